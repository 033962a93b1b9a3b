// The parse of a piece of DTD or content text in the grammar of the
// document it came from: the grammar found through the document manager (or
// the fragment the text stands in), a parser per grammar kept while a DTD
// is walked, and the holder element the parsed nodes go into.
#include "schema/ktfragmentparser.h"

#include "platform/ktwchar.h"
#include "schema/ktschemamodel.h"
#include "xml/ktdocmanager.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktloadstatus.h"
#include "xml/ktparserdriver.h"
#include "xml/ktxdoctype.h"
#include "xml/ktxnode.h"

namespace {

KTXNode* Topmost(KTXNode* node) {
  while (node && node->GetParent()) node = node->GetParent();
  return node;
}

}  // namespace

KTFragmentParser::KTFragmentParser(const KTSchemaModel& model, KTDocumentManager* manager)
    : model_(model), manager_(manager) {}

KTFragmentParser::~KTFragmentParser() = default;

void KTFragmentParser::KeepFragmentDrivers(bool on) {
  keepFragmentDrivers_ = on;
  if (on) return;
  fragmentDrivers_.clear();
}

const KTGrammarEntry* KTFragmentParser::GrammarOfDocument(KTXNode* contextNode) {
  KTXNode* root = Topmost(contextNode);
  // Only fragment holders (elements without a parent) are entered in
  // fragmentGrammars_, and an entry outlives its holder (an entity's tree
  // is dropped between passes): a document loaded later may stand at that
  // address, and must not be read in the grammar of the dropped fragment.
  if (root && root->GetKind() == kElement) {
    auto known = fragmentGrammars_.find(root);
    if (known != fragmentGrammars_.end()) return known->second;
  }
  root = model_.DocumentRootOf(contextNode);
  if (!manager_ || !manager_->GetGrammarCache()) return nullptr;
  KTDocumentRecord* record = manager_->FindByDocument(root);
  if (!record) return nullptr;
  return manager_->GetGrammarCache()->FindGrammar(record->GetGrammarId());
}

std::unique_ptr<KTXNode> KTFragmentParser::ParseFragment(const char16_t* text, const char16_t* startRule,
                                                      KTXNode* contextNode) {
  if (!text) return nullptr;
  // The name is told apart once here; the parse compares identifiers.
  return ParseFragmentFrom(text, static_cast<int>(KTStrLen(text)), startRule, DtdRuleOf(startRule), contextNode);
}

std::unique_ptr<KTXNode> KTFragmentParser::ParseDtdFragment(const char16_t* text, KTDtdRule rule, KTXNode* contextNode) {
  if (!text) return nullptr;
  return ParseFragmentFrom(text, static_cast<int>(KTStrLen(text)), DtdRuleName(rule), rule, contextNode);
}

KTParserDriver* KTFragmentParser::FragmentDriver(const KTGrammarEntry* entry, std::unique_ptr<KTParserDriver>& own) {
  if (keepFragmentDrivers_) {
    auto kept = fragmentDrivers_.find(entry);
    if (kept != fragmentDrivers_.end()) return kept->second.get();
  }
  own = std::make_unique<KTParserDriver>();
  if (!own->Init(entry, true, true, true)) return nullptr;
  KTParserDriver* driver = own.get();
  if (keepFragmentDrivers_) fragmentDrivers_.emplace(entry, std::move(own));
  return driver;
}

std::unique_ptr<KTXNode> KTFragmentParser::ParseFragmentOfLength(const char16_t* text, int length, KTDtdRule rule,
                                                              KTXNode* contextNode) {
  return ParseFragmentFrom(text, length, DtdRuleName(rule), rule, contextNode);
}

std::unique_ptr<KTXNode> KTFragmentParser::ParseFragmentFrom(const char16_t* text, int length, const char16_t* startRule,
                                                          KTDtdRule rule, KTXNode* contextNode) {
  if (!manager_ || !contextNode || !text) return nullptr;
  const KTGrammarEntry* entry = GrammarOfDocument(contextNode);
  if (!entry) return nullptr;
  std::unique_ptr<KTParserDriver> own;
  KTParserDriver* driver = FragmentDriver(entry, own);
  if (!driver) return nullptr;
  std::unique_ptr<KTXNode> holder = CreateXNode(kElement);
  KTXNode* target = holder.get();
  if (rule == KTDtdRule::kAttlistText) {
    target = holder->AppendChild(CreateXNode(kDoctypeAttlist));
  } else if (rule == KTDtdRule::kElementSpecFormatted || rule == KTDtdRule::kElementMixed ||
             rule == KTDtdRule::kElementChoice || rule == KTDtdRule::kElementSeq) {
    auto element = CreateXNode(kDoctypeElement);
    if (rule == KTDtdRule::kElementMixed) {
      static_cast<KTDoctypeElementNode*>(element.get())->SetContentType(kContentMixed);
    }
    target = holder->AppendChild(std::move(element));
  }
  KTLoadStatus status;
  if (!driver->Parse(text, length, status, target, startRule, false)) return nullptr;
  fragmentGrammars_[holder.get()] = entry;
  return holder;
}
