// KTFragmentParser: parses a piece of DTD or content text (a section body,
// an entity's value, a content model, attribute definitions, the expanded
// text of a reference) in the grammar of the document it came from. The
// model owns one: the DTD readers parse through it while they load, and
// the tree context's entity expansion (ParseFragment) at run time.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>

#include "schema/ktentitydecl.h"

class KTXNode;
class KTSchemaModel;
class KTDocumentManager;
class KTParserDriver;
struct KTGrammarEntry;

class KTFragmentParser final {
 public:
  // Without a manager no grammar is known, and nothing parses. The model
  // tells the document a fragment came from (DocumentRootOf).
  KTFragmentParser(const KTSchemaModel& model, KTDocumentManager* manager);
  ~KTFragmentParser();
  KTFragmentParser(const KTFragmentParser&) = delete;
  KTFragmentParser& operator=(const KTFragmentParser&) = delete;

  // Parses text in the grammar of the context node's document from the start
  // rule into a new Element holder (the caller owns it); null without a
  // document manager, a known document or a grammar, or when it does not parse.
  std::unique_ptr<KTXNode> ParseFragment(const char16_t* text, const char16_t* startRule, KTXNode* contextNode);
  // ParseFragment from one of the rules the DTD readers use.
  std::unique_ptr<KTXNode> ParseDtdFragment(const char16_t* text, KTDtdRule rule, KTXNode* contextNode);
  // ParseDtdFragment of text[0, length), a text whose length is known and
  // holds no NUL.
  std::unique_ptr<KTXNode> ParseFragmentOfLength(const char16_t* text, int length, KTDtdRule rule,
                                                 KTXNode* contextNode);
  // Attribute definitions `text` (an entity's value, a declaration's
  // expanded text) as ParseFragmentOfLength(text, kAttlistText) gives
  // them; those written in printable ASCII with ASCII names are read
  // without the grammar (ktdtdplaintext.cpp), into the same tree.
  std::unique_ptr<KTXNode> ParseAttlistText(std::u16string_view text, KTXNode* contextNode);
  // Only the reading without the grammar: null for text it leaves to it.
  std::unique_ptr<KTXNode> ReadPlainAttlistText(std::u16string_view text, KTXNode* contextNode);
  // The grammar the document of the context node was parsed in (a
  // fragment's: the grammar of the document it came from).
  const KTGrammarEntry* GrammarOfDocument(KTXNode* contextNode);
  // Records the grammar of a fragment parsed outside ParseFragment (a
  // section body or content model the DTD walk read).
  void NoteFragmentGrammar(const KTXNode* holder, const KTGrammarEntry* entry) { fragmentGrammars_[holder] = entry; }
  // While a DTD is walked, one fragment parser per grammar serves every
  // fragment; they are dropped when the walk ends (on false).
  void KeepFragmentDrivers(bool on);
  // The parser of a grammar: the one kept for the walk, or a new one left
  // in `own`. Null when it cannot be set up.
  KTParserDriver* FragmentDriver(const KTGrammarEntry* entry, std::unique_ptr<KTParserDriver>& own);

 private:
  // The parse behind ParseFragment: `startRule` is the name of `rule`, or
  // the name the caller gave for kOther.
  std::unique_ptr<KTXNode> ParseFragmentFrom(const char16_t* text, int length, const char16_t* startRule,
                                             KTDtdRule rule, KTXNode* contextNode);

  const KTSchemaModel& model_;
  KTDocumentManager* manager_;
  // Grammar of the fragments parsed here, so that text inside a fragment
  // parses in the grammar of the document it came from. By the address of
  // each fragment's holder element; an entry stays when its fragment is
  // freed, so it is read for a holder only (GrammarOfDocument).
  std::unordered_map<const KTXNode*, const KTGrammarEntry*> fragmentGrammars_;
  // While a DTD is walked, one parser per grammar serves every fragment
  // (section bodies, entity values, content models) instead of a parser
  // made and dropped for each; dropped when the walk ends.
  bool keepFragmentDrivers_ = false;
  std::unordered_map<const KTGrammarEntry*, std::unique_ptr<KTParserDriver>> fragmentDrivers_;
};
