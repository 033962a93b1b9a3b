// The DTD walk (KTDtdLoader) and the readers of element and attribute-list
// declarations it hands nodes to. The walk fills a KTSchemaModel; these
// helpers are shared by the walker and the declaration readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ktstring.h"

class KTXNode;
class KTSchemaModel;
class KTElementType;
class KTEntityDecl;
struct KTGrammarEntry;
struct KTSchemaProblem;

enum class SectionKind { kInclude, kIgnore, kPending, kUnknown };

// One DTD load into a model: the passes over a DTD document or a document's
// DOCTYPE, the internal subset before the external one, conditional
// sections and parameter-entity references between declarations. Each
// markup declaration goes to its reader; what a declaration says goes into
// the model.
class KTDtdLoader {
 public:
  explicit KTDtdLoader(KTSchemaModel& model) : model_(model) {}
  KTDtdLoader(const KTDtdLoader&) = delete;
  KTDtdLoader& operator=(const KTDtdLoader&) = delete;

  // Walks a DTD document or a document's DOCTYPE once, or twice when the
  // first walk met a reference to an entity declared later.
  bool LoadDtdPasses(KTXNode* root);
  // Walks the children of a DTD tree; `start` begins a pass, `expandedText`
  // marks a tree parsed from text in which several references were expanded.
  bool ParseExtSubsetDecl(KTXNode* root, bool start, bool expandedText);
  bool ParseExternalSubset(KTXNode* root) { return ParseExtSubsetDecl(root, false, false); }

  // The readers of the markup declarations the walk meets (ktelementdecl.cpp,
  // ktattlistdecl.cpp, ktentitydecl.cpp); false after a reported problem.
  // An element declaration (DOCTYPE-ELEMENT node) into its element type; the
  // walker passes a top-level node, null and both flags false.
  bool ParseElementDecl(KTXNode* node, KTElementType* type, bool parameterText, bool splice);
  // An attribute-list declaration (DOCTYPE-ATTLIST node) into attribute
  // declarations of its element type; the walker passes null.
  bool ParseAttlistDecl(KTXNode* node, KTElementType* type);
  // Entity and notation declarations (DOCTYPE-ENTITY and DOCTYPE-NOTATION).
  bool ParseEntityDecl(KTXNode* node);
  bool ParseNotationDecl(KTXNode* node);
  // The meaning of a conditional section's keyword ("INCLUDE", "IGNORE" or a
  // parameter entity holding one of them). kPending: the entity is not
  // declared yet and another pass was requested. False after a report.
  bool ResolveSectionKeyword(KTXNode* node, std::u16string_view keyword, SectionKind& kind);

  // ---- What the walk and its readers keep while this load lasts ----
  // Counts one visited declaration, reference or content particle; past
  // KTSchemaModel::kMaxDtdVisits records 7524 and answers false.
  bool CountDtdVisit(KTXNode* node);
  void ResetDtdVisits() { dtdVisits_ = 0; }
  // Nesting of the declaration being read (groups, entity values), bounded
  // by KTSchemaModel::kMaxDtdNesting.
  int& DeclarationDepth() { return declarationDepth_; }
  // Content models given by parameter entities: many declarations expand to
  // the same text (DocBook's mixes), so a tree parsed from one and read
  // without a problem is read again for the next instead of parsing the text
  // once more. Null when there is none, it was parsed in another grammar, or
  // reading it could reach the bound on visits.
  // `key`: KTSchemaModel::ContentModelKey(expanded), worked out once for
  // both calls.
  KTXNode* FindReadContentModel(const KTString& expanded, size_t key, KTXNode* node);
  void KeepReadContentModel(const KTString& expanded, size_t key, KTXNode* root);
  // After an element or attribute-list declaration failed to read: refuses
  // the document when the kept problem says its text, with the references
  // replaced, is not a declaration (a well-formedness error).
  void RefuseMalformedDeclaration(KTXNode* node);
  // A declaration that breaks a validity constraint of XML 1.0 (an element
  // type declared twice, a default outside its enumeration...): the walk
  // goes on and uses it as far as it can (§5.1), and one warning line names
  // the document the declaration is in and `what` failed. The line is listed
  // with the model's problems (KTSchemaModel::NoteDeclarationWarning) and
  // written in its turn by the model's warning.
  void WarnAboutDeclaration(int id, KTXNode* node, const KTString& what);
  struct DeclarationWarning {
    int id;
    std::string line;
  };
  // The declaration warnings of the last pass, in the order met.
  std::vector<DeclarationWarning> GetDeclarationWarnings() const;
  // The warning line ("Warning: ...\n") the model's warning writes for a
  // problem of a DTD load, in plain words: the document, what failed and
  // where, and the id.
  std::string WarningLineFor(KTXNode* documentRoot, const KTSchemaProblem& problem);

  // The body of an included conditional section (blanks before it left
  // out) parsed as declarations, with the sections nested in it made the
  // text nodes the grammar makes of them without reading their text again:
  // the tree ParseFragmentOfLength(body, kExtSubsetDecl) gives, offsets and
  // all. Null when the body is not split that way (a part between nested
  // sections that does not parse on its own, a nested section's keyword of
  // another form); the caller then parses the whole body.
  // `known`: the sections nested in the body at every depth when they are
  // known already (the body of a section node made here), else found here.
  // The nested sections of each section node made are kept for when the
  // walk reaches it (NestedSectionsOf), as long as this loader lasts.
  struct SectionRange {
    size_t begin;  // "<![" and after "]]>", in the text searched
    size_t end;
    int depth;  // 1: directly in that text
  };
  std::unique_ptr<KTXNode> ParseSectionBody(std::u16string_view body, KTXNode* contextNode,
                                            const std::vector<SectionRange>* known = nullptr);
  // The sections nested in the text of a section node ParseSectionBody
  // made, at every depth, from the start of that text; null for another node.
  const std::vector<SectionRange>* NestedSectionsOf(const KTXNode* node) const {
    auto it = knownSections_.find(node);
    return it == knownSections_.end() ? nullptr : &it->second.nested;
  }
  // The text of a Text node the walk reads: a section node ParseSectionBody
  // made keeps no copy of its text, which stays a view into the body it
  // was cut from while the walk lasts; any other node's value.
  std::u16string_view DtdTextOf(const KTXNode* node) const;
  // The content model `text` (a contentspec between blanks, its parameter
  // references expanded) as ParseFragmentOfLength(text, kElementSpecFormatted)
  // gives it. A model of groups, names and #PCDATA written in printable
  // ASCII is read here without the grammar, into the same tree; any other
  // goes to the grammar.
  std::unique_ptr<KTXNode> ParseContentModel(std::u16string_view text, KTXNode* contextNode);
  // Only the reading without the grammar: null for a model it leaves to
  // the grammar.
  std::unique_ptr<KTXNode> ReadPlainContentModel(std::u16string_view text, KTXNode* contextNode);

 private:
  enum class TextWalk { kGoOn, kEndWalk, kFailed };
  TextWalk WalkConditionalSection(KTXNode* node, std::u16string_view text);
  TextWalk WalkReferenceText(KTXNode* node, const KTString& text, bool expandedText);
  bool WalkEntityTree(KTXNode* node, KTEntityDecl* entity);
  // `textOffset`: where the text stands in the value of `node`, when it is
  // a verbatim part of it (-1 otherwise).
  bool WalkFragment(const KTString& text, KTXNode* node, bool expandedText, int failureId, int textOffset = -1);

  KTSchemaModel& model_;
  int sectionDepth_ = 0;  // included sections walked inside one another
  // Only the walk and the declaration readers it calls use these, so they
  // live as long as this load. What run-time entity expansion also needs
  // (the active entities for cycle checks, the expansion budget, the
  // fragment parser, KTFragmentParser) stays with the model.
  int64_t dtdVisits_ = 0;
  int declarationDepth_ = 0;
  // Expanded content-model text -> the adopted tree read from it.
  struct ReadContentModel {
    KTXNode* root = nullptr;
    const KTGrammarEntry* grammar = nullptr;
    int64_t nodes = 0;
  };
  // By ContentModelKey, each with its text.
  std::unordered_multimap<size_t, std::pair<KTString, ReadContentModel>> readContentModels_;
  // The section nodes ParseSectionBody made -> the text of each (a view
  // into the body it stands in) and the sections nested in it.
  struct KnownSection {
    std::u16string_view text;
    std::vector<SectionRange> nested;
  };
  std::unordered_map<const KTXNode*, KnownSection> knownSections_;
};

// The next node after `node` in document order within the subtree of
// `root`, among the nodes that stand: the pending attributes of an element
// (ktxnode.h) are passed over, and no node is made for them.
const KTXNode* NextMadeInSubtree(const KTXNode* node, const KTXNode* root);

// True when the whole text is one parameter-entity reference "%name;".
bool IsParameterEntityReference(const KTString& text);
