// KTCompiledStylesheet: the declaration records, the template-rule list
// (registration with the split of union patterns, ordering, the index), the
// built-in rules, key definitions and decimal formats, namespace aliases,
// attribute sets and the space rules of the stylesheet.
#include "xslt/ktcompiledstylesheet.h"

#include <algorithm>
#include <string_view>

#include "platform/ktworkcount.h"
#include "xml/ktschemaservices.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathexpression.h"
#include "xslt/ktcompiledtemplate.h"
#include "xslt/ktdeclrecord.h"
#include "xslt/ktkeytable.h"
#include "xslt/ktnumberformatter.h"
#include "xslt/ktstylesheetcompiler.h"
#include "xslt/kttemplateruleindex.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltkeywords.h"
#include "xslt/ktxsltprocessor.h"

namespace {

KTXPathNode* AttributeNamed(KTXPathNode* element, const char16_t* name) {
  for (const auto& child : element->Children()) {
    if (child->GetKind() == kXPathAttribute && std::u16string_view(child->GetName()) == name) return child.get();
  }
  return nullptr;
}

const KTXPathNode* TopOf(const KTXPathNode* node) {
  while (node->GetParent()) node = node->GetParent();
  return node;
}

// The match text as rules hold it: line ends become spaces, then spaces and
// then tabs are trimmed from both ends.
KTString NormalizeMatch(const KTString& text) {
  KTString match(text);
  match.Replace(u'\r', u' ');
  match.Replace(u'\n', u' ');
  match.TrimLeft(u' ');
  match.TrimRight(u' ');
  match.TrimLeft(u'\t');
  match.TrimRight(u'\t');
  return match;
}

}  // namespace

KTCompiledStylesheet::KTCompiledStylesheet(KTXSLTProcessor& processor)
    : processor_(processor), compiler_(std::make_unique<KTStylesheetCompiler>(&processor)) {
  decimalFormats_.emplace(KTString(), std::make_unique<KTDecimalFormat>());
}

KTCompiledStylesheet::~KTCompiledStylesheet() = default;

void KTCompiledStylesheet::Clear() {
  compiler_->Clear();
  // Keys and decimal formats are registered while the stylesheet compiles.
  keyTables_.clear();
  keyElements_.clear();
  namespacesByStylesheet_.clear();
  literalNamespaces_.clear();
  decimalFormats_.clear();
  decimalFormats_.emplace(KTString(), std::make_unique<KTDecimalFormat>());
  defaultFormatDeclared_ = false;
}

void KTCompiledStylesheet::ClearModules() {
  globalWinners_.clear();
  globalOrder_.clear();
  // The rules of the previous run go; the built-in rules come first.
  templateRules_.clear();
  rulesToSort_ = 0;
  templateIndex_.reset();
  namedTemplates_.clear();
  // Indexes refer to the trees of the previous run.
  for (auto& entry : keyTables_) entry.second->ClearIndexes();
  RegisterBuiltinRules();
  namespaceAliases_.clear();
  namespaceAliasUris_.clear();
  literalNamespaces_.clear();
  attributeSets_.Clear();
  importPrecedence_ = 0;
  importSubtreeStarts_.clear();
  outputSettings_.Reset();
}

// ---- Declaration records ----

int KTCompiledStylesheet::ElementIdOf(const KTXPathNode* node) const {
  if (!node) return 0;
  int id = compiler_->FindElementId(node);
  return id ? id : compiler_->ElementRecognizer().ElementId(node);
}

int KTCompiledStylesheet::ElementIdOf(const KTXPathNode* node, const KTDeclRecord** record) const {
  *record = nullptr;
  if (!node) return 0;
  KTDeclRecord* found = nullptr;
  int id = compiler_->FindElementId(node, &found);
  *record = found;
  return id ? id : compiler_->ElementRecognizer().ElementId(node);
}

int KTCompiledStylesheet::AttributeIdOf(const KTXPathNode* node) const {
  return node ? compiler_->AttributeRecognizer().AttributeId(node) : kAttrOther;
}

const KTDeclRecord* KTCompiledStylesheet::FindDeclaration(const KTXPathNode* node) const {
  return node ? compiler_->FindDeclRecord(node) : nullptr;
}

const KTXSLTElementRecognizer& KTCompiledStylesheet::ElementRecognizer() const {
  return compiler_->ElementRecognizer();
}

// ---- Namespace aliases and attribute sets ----

void KTCompiledStylesheet::AddNamespaceAlias(const char16_t* key, const char16_t* value) {
  namespaceAliases_.emplace(KTString(key), KTString(value));
}

const std::vector<KTXPathNode*>& KTCompiledStylesheet::AttributeSetInstructions(KTXPathNode* useAttribute) {
  return attributeSets_.Instructions(useAttribute, processor_);
}

// ---- Template rules ----

KTString KTCompiledStylesheet::ExpandMode(const KTString& mode, const KTPrefixMap* namespaces) {
  std::u16string_view text = mode.View();
  size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos) return mode;
  if (!namespaces) return mode;
  auto found = namespaces->find(KTString(text.substr(0, colon)));
  if (found == namespaces->end()) return mode;
  KTString local(text.substr(colon + 1));
  if (!found->second || found->second->IsEmpty()) return local;
  KTString expanded(*found->second);
  expanded += u':';
  expanded += local;
  return expanded;
}

void KTCompiledStylesheet::RegisterTemplate(KTXPathNode* templateElement, int precedence) {
  KTXPathNode* matchNode = AttributeNamed(templateElement, u"match");
  KTString match = matchNode ? KTString(matchNode->GetValue()) : KTString();
  const KTPrefixMap* namespaces = KTXPathNode::GetNodeNamespaceMap(matchNode ? matchNode : templateElement);
  KTString mode;
  KTString expandedMode;
  if (KTXPathNode* modeNode = AttributeNamed(templateElement, u"mode")) {
    mode = modeNode->GetValue();
    expandedMode = ExpandMode(mode, KTXPathNode::GetNodeNamespaceMap(templateElement));
  }
  if (match.IsEmpty() && !mode.IsEmpty()) throw KTXSLTError(KTXSLTError::kMatchExpected, templateElement);
  if (templateRules_.empty()) importPrecedence_ = 0;
  int position = static_cast<int>(templateRules_.size());
  int stamp = precedence == -1 ? -1 : importPrecedence_;
  // The compiler cut the pattern into its alternatives, compiled each and
  // read its steps.
  const auto* record = dynamic_cast<const KTDeclTemplate*>(FindDeclaration(templateElement));
  std::vector<KTDeclTemplate::Alternative> own;
  const std::vector<KTDeclTemplate::Alternative>* alternatives = &own;
  bool patternsRead = false;
  if (match.IsEmpty()) {
    own.emplace_back();
  } else if (record && !record->alternatives.empty()) {
    alternatives = &record->alternatives;
    patternsRead = true;
  } else {
    // A template element the compiler did not see.
    for (KTString& text : MatchAlternatives(match, matchNode)) {
      KTDeclTemplate::Alternative& alternative = own.emplace_back();
      if (!text.IsEmpty())
        alternative.compiled = processor_.PrecompileExpression(matchNode, text, KTXPathExpression::kRestrictPattern);
      alternative.text = std::move(text);
    }
  }
  for (const KTDeclTemplate::Alternative& alternative : *alternatives) {
    const KTCompiledExpression* compiled = alternative.compiled;
    if (compiled && compiled->error) throw *compiled->error;
    auto rule = std::make_unique<KTCompiledTemplate>(
        KTTemplateRuleSource{.templateElement = templateElement,
                             .matchNode = matchNode,
                             .match = alternative.text,
                             .matchExpression = compiled,
                             .modeAsWritten = mode,
                             .expandedMode = expandedMode,
                             .importPrecedence = stamp,
                             .declarationPosition = position++,
                             .namespaces = namespaces,
                             .pattern = patternsRead ? &alternative.pattern : nullptr});
    rule->SetProcessor(&processor_);
    AddTemplateRule(std::move(rule));
  }
}

std::vector<KTString> KTCompiledStylesheet::MatchAlternatives(const KTString& text, KTXPathNode* matchNode) {
  const KTString match = NormalizeMatch(text);
  std::vector<KTString> alternatives;
  // Alternatives are cut at every '|' outside quotes, brackets and
  // parentheses (a[b[1]|c]|d has two; id('a|b') one).
  std::u16string_view view = match.View();
  size_t cut = 0;
  int depth = 0;
  char16_t quote = 0;
  bool split = false;
  for (size_t i = 0; i < view.size(); ++i) {
    char16_t c = view[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'[' || c == u'(') {
      ++depth;
    } else if ((c == u']' || c == u')') && depth > 0) {
      --depth;
    } else if (c == u'|' && depth == 0) {
      alternatives.emplace_back(view.substr(cut, i - cut));
      cut = i + 1;
      split = true;
    }
  }
  if (split && cut == view.size()) throw KTXSLTError::About(KTXSLTError::kUnexpectedValue, matchNode);
  alternatives.push_back(split ? KTString(view.substr(cut)) : match);
  return alternatives;
}

void KTCompiledStylesheet::RegisterTemplatesOf(KTXPathNode* parent, int precedence) {
  int first = parent->FirstChildOfKind(kXPathElement);
  for (int i = first; i < parent->GetChildCount(); ++i) {
    KTXPathNode* child = parent->GetChild(i);
    if (child->GetKind() == kXPathElement && ElementIdOf(child) == kXSLTTemplate) RegisterTemplate(child, precedence);
  }
}

void KTCompiledStylesheet::AddTemplateRule(std::unique_ptr<KTCompiledTemplate> rule) {
  if (!rule->Name().IsEmpty()) {
    std::vector<KTXPathNode*>& elements = namedTemplates_[rule->Name()];
    KTXPathNode* element = rule->TemplateElement();
    const KTXPathNode* document = TopOf(element);
    bool known = false;
    for (KTXPathNode* other : elements) {
      if (other == element) {
        known = true;  // another alternative of the same template
      } else if (TopOf(other) == document) {
        KTXSLTError error(KTXSLTError::kTemplateExists, element);
        error.SetSubject(KTString(u"\"") + rule->Name() + u"\"");
        throw error;
      }
    }
    if (!known) elements.push_back(element);
  }
  templateRules_.push_back(std::move(rule));
  templateIndex_.reset();
}

void KTCompiledStylesheet::SortTemplateRules() {
  rulesToSort_ = templateRules_.size();
  templateIndex_.reset();
}

void KTCompiledStylesheet::SortPendingRules() const {
  uint64_t comparisons = 0;
  std::sort(templateRules_.begin(), templateRules_.begin() + static_cast<std::ptrdiff_t>(rulesToSort_),
            [&comparisons](const std::unique_ptr<KTCompiledTemplate>& a, const std::unique_ptr<KTCompiledTemplate>& b) {
              ++comparisons;
              return KTCompiledTemplate::Compare(a.get(), b.get());
            });
  rulesToSort_ = 0;
  KTWorkCount::Add(comparisons);
}

const KTTemplateRuleIndex& KTCompiledStylesheet::BuildTemplateIndex() const {
  if (rulesToSort_ != 0) SortPendingRules();
  if (!templateIndex_) {
    templateIndex_ = std::make_unique<KTTemplateRuleIndex>();
    templateIndex_->Build(templateRules_);
  }
  return *templateIndex_;
}

void KTCompiledStylesheet::BuildBuiltinRules() {
  builtinRules_.reset();
  builtinDocument_.reset();
  KTXPathTreeContext* treeContext = processor_.TreeContext();
  if (!treeContext) return;
  treeContext->InternUri(kXSLTNamespaceUri);

  auto document = CreateXNode(kXmlDocument);
  auto element = [](KTXNode* parent, const char16_t* name) {
    KTXNode* node = parent->AppendChild(CreateXNode(kElement));
    node->SetName(name);
    return node;
  };
  auto attribute = [](KTXNode* parent, const char16_t* name, const char16_t* value) {
    KTXNode* node = parent->AppendChild(CreateXNode(kAttribute));
    node->SetName(name);
    node->SetValue(value);
  };
  KTXNode* stylesheet = element(document.get(), u"xsl:stylesheet");
  attribute(stylesheet, u"version", u"1.0");
  attribute(stylesheet, u"xmlns:xsl", kXSLTNamespaceUri);
  // The built-in rules of XSLT 1.0 §5.8, once for the default mode and once
  // for every other mode ("?"); the namespace-node rule does nothing and
  // needs no template.
  for (const char16_t* mode : {static_cast<const char16_t*>(nullptr), u"?"}) {
    KTXNode* nodes = element(stylesheet, u"xsl:template");
    attribute(nodes, u"match", u"*|/");
    if (mode) attribute(nodes, u"mode", mode);
    KTXNode* apply = element(nodes, u"xsl:apply-templates");
    if (mode) attribute(apply, u"mode", mode);
    KTXNode* values = element(stylesheet, u"xsl:template");
    attribute(values, u"match", u"text()|@*");
    if (mode) attribute(values, u"mode", mode);
    KTXNode* valueOf = element(values, u"xsl:value-of");
    attribute(valueOf, u"select", u".");
  }
  for (const char16_t* mode : {static_cast<const char16_t*>(nullptr), u"?"}) {
    KTXNode* others = element(stylesheet, u"xsl:template");
    attribute(others, u"match", u"processing-instruction()|comment()");
    if (mode) attribute(others, u"mode", mode);
  }
  std::unique_ptr<KTSchemaServices> model = processor_.NewSchemaModel();
  builtinRules_ = treeContext->WrapTree(document.get(), model.get(), false, nullptr);
  if (builtinRules_) builtinDocument_ = std::move(document);
}

bool KTCompiledStylesheet::RegisterBuiltinRules() {
  if (!builtinRules_) return false;
  int first = builtinRules_->FirstChildOfKind(kXPathElement);
  if (first >= builtinRules_->GetChildCount()) return false;
  RegisterTemplatesOf(builtinRules_->GetChild(first), -1);
  return true;
}

// ---- Keys and decimal formats ----

KTKeyTable* KTCompiledStylesheet::AddKeyDefinition(KTDeclKey* record, KTXPathNode* keyElement) {
  if (!record || !record->nameNode || !record->match || !record->use) return nullptr;
  KTString written(record->nameNode->GetValue());
  KTString name;
  if (record->namespaceId) {
    name = *record->namespaceId;
    name += u':';
    name += written.GetLocalNamePtr();
  } else {
    name = written;
  }
  std::unique_ptr<KTKeyTable>& table = keyTables_[name];
  if (!table) {
    table = std::make_unique<KTKeyTable>();
    table->SetName(name);
    table->SetNamespaceId(record->namespaceId);
    table->SetProcessor(&processor_);
    table->SetExpressionNode(keyElement);
  }
  if (keyElements_.insert(keyElement).second)
    table->AddDefinition(record->match, record->use, keyElement);
  record->keyTable = table.get();
  return table.get();
}

bool KTCompiledStylesheet::RegisterDecimalFormat(std::unique_ptr<KTDecimalFormat> format) {
  if (!format) return false;
  auto found = decimalFormats_.find(format->name);
  if (found == decimalFormats_.end()) {
    KTString name = format->name;
    decimalFormats_.emplace(std::move(name), std::move(format));
    return true;
  }
  if (format->name.IsEmpty() && !defaultFormatDeclared_) {
    defaultFormatDeclared_ = true;
    found->second = std::move(format);
    return true;
  }
  return *found->second == *format;
}

// ---- Space rules ----

namespace {

// The space declarations are collected from the last to the first in the
// order that ranks them: a module after the modules it imports (XSLT 1.0
// §2.6.2, post-order), its declarations in document order with its
// includes in place. A module that stands twice in that order contributes
// nothing at its earlier place that its later place does not override (the
// same tests, ranked higher), so walking backwards, each module is read
// once, at the first place met: the walk costs time linear in the number of
// distinct modules however often they import or include one another.
struct SpaceWalk {
  std::unordered_set<const KTXPathNode*> seen;  // document roots of modules read
  size_t depth = 1;  // modules open, the top stylesheet's included (as the include stack counts)
  // Declarations met, last first, with their module's rank (higher first).
  std::vector<std::pair<KTXPathNode*, int>> declarations;
  int precedence = 0;  // counts down from the top stylesheet's 0
};

// The stylesheet element of the module that `reference` (an xsl:import or
// xsl:include) names when it loads, is an xsl:stylesheet or xsl:transform
// and has not been read yet; null otherwise.
KTXPathNode* UnreadModule(KTXSLTProcessor& processor, KTXPathNode* reference, SpaceWalk& walk) {
  if (walk.depth >= KTXSLTProcessor::kMaxIncludeDepth) return nullptr;
  KTXPathNode* href = processor.Stylesheet().Compiler().FindAttribute(reference, u"href", nullptr);
  if (!href) return nullptr;
  KTXPathNode* root =
      processor.GetDocument(KTXPathNode::GetDocumentUri(reference), KTString(href->GetValue()), true, href);
  if (!root || !walk.seen.insert(root).second) return nullptr;
  KTXPathNode* element = processor.FindStylesheetElement(root);
  if (element == root || processor.Stylesheet().ElementIdOf(element) != kXSLTStylesheet) return nullptr;
  return element;
}

// The declarations of one module with its includes in place, last first, at
// `precedence`; its imports (those of its includes after its own) go to
// `imports`, last first.
void ReadModuleBackwards(KTXSLTProcessor& processor, KTXPathNode* element, SpaceWalk& walk, int precedence,
                         std::vector<KTXPathNode*>& imports) {
  const KTXPathChildren& children = element->Children();
  for (size_t index = children.size(); index-- > 0;) {
    KTXPathNode* child = children[index].get();
    if (child->GetKind() != kXPathElement) continue;
    switch (processor.Stylesheet().ElementIdOf(child)) {
      case kXSLTImport:
        imports.push_back(child);
        break;
      case kXSLTInclude:
        if (KTXPathNode* included = UnreadModule(processor, child, walk)) {
          ++walk.depth;
          ReadModuleBackwards(processor, included, walk, precedence, imports);
          --walk.depth;
        }
        break;
      case kXSLTStripSpace:
      case kXSLTPreserveSpace:
        walk.declarations.emplace_back(child, precedence);
        break;
      default:
        break;
    }
  }
}

void CollectModuleBackwards(KTXSLTProcessor& processor, KTXPathNode* element, SpaceWalk& walk) {
  const int precedence = walk.precedence--;
  std::vector<KTXPathNode*> imports;
  ReadModuleBackwards(processor, element, walk, precedence, imports);
  // The imports of the module's includes follow its own; backwards, they
  // come first. Each import ranks below those after it.
  for (KTXPathNode* reference : imports) {
    if (KTXPathNode* imported = UnreadModule(processor, reference, walk)) {
      ++walk.depth;
      CollectModuleBackwards(processor, imported, walk);
      --walk.depth;
    }
  }
}

}  // namespace

void KTCompiledStylesheet::CollectSpaceRules(KTXPathNode* stylesheetRoot) {
  spaceRules_.Clear();
  if (!stylesheetRoot) return;
  KTXPathNode* element = processor_.FindStylesheetElement(stylesheetRoot);
  if (element == stylesheetRoot || ElementIdOf(element) != kXSLTStylesheet) return;
  SpaceWalk walk;
  walk.seen.insert(stylesheetRoot);
  CollectModuleBackwards(processor_, element, walk);
  // Added first to last, so that of two equal tests the later one wins.
  for (auto at = walk.declarations.rbegin(); at != walk.declarations.rend(); ++at) {
    KTXPathNode* declaration = at->first;
    KTXPathNode* elements = Compiler().FindAttribute(declaration, u"elements", nullptr);
    if (!elements) continue;
    std::vector<KTSpaceRules::NameTest> tests;
    // A faulty list is reported when the declaration compiles.
    if (KTSpaceRules::ParseNameTests(declaration, elements->GetValue(), tests) != KTSpaceRules::ParseResult::kParsed)
      continue;
    spaceRules_.Add(tests, ElementIdOf(declaration) == kXSLTStripSpace, at->second);
  }
}
