// KTCompiledTemplate: construction (names, match, priority), conflict order
// and the match test with its per-document cache of selected nodes.
#include "xslt/ktcompiledtemplate.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathprogram.h"
#include "xslt/ktcompiledexpression.h"
#include "xslt/ktdeclrecord.h"
#include "xslt/kttemplateruleindex.h"
#include "xslt/ktvariableexecutors.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltnames.h"
#include "xslt/ktxsltprocessor.h"

namespace {

// Returns the first attribute child with exactly this name, or null. Only the element's own
// attribute children are looked at, not its descendants.
KTXPathNode* FindAttributeNamed(KTXPathNode* element, const char16_t* name) {
  for (const auto& child : element->Children()) {
    if (child->GetKind() == kXPathAttribute && std::u16string_view(child->GetName()) == name) return child.get();
  }
  return nullptr;
}

}  // namespace

KTCompiledTemplate::KTCompiledTemplate(KTTemplateRuleSource source)
    : modeAsWritten_(std::move(source.modeAsWritten)),
      expandedMode_(std::move(source.expandedMode)),
      templateElement_(source.templateElement),
      matchNode_(source.matchNode),
      importPrecedence_(source.importPrecedence),
      declarationPosition_(source.declarationPosition) {
  KTXPathNode* templateElement = source.templateElement;
  const KTCompiledExpression* matchExpression = source.matchExpression;
  // The pattern's prefixes come from the source when it gives a map, else from the template
  // element. The name's prefix below is always resolved against the element's own map.
  const KTPrefixMap* namespaces =
      source.namespaces ? source.namespaces : KTXPathNode::GetNodeNamespaceMap(templateElement);
  KTXPathNode* priorityNode = nullptr;
  for (const auto& child : templateElement->Children()) {
    if (child->GetKind() != kXPathAttribute) continue;
    std::u16string_view attribute(child->GetName());
    if (attribute == u"name") {
      name_ = child->GetValue();
      if (!IsQName(name_.c_str())) throw KTXSLTError::About(KTXSLTError::kNotQName, child.get());
      std::u16string_view name = name_.View();
      size_t colon = name.find(u':');
      // The expanded name starts as the name as written. An unprefixed name, or a prefix bound to
      // null or an empty namespace, keeps that form. For example, "p:x" with p bound to "urn:a"
      // becomes "urn:a:x".
      expandedName_ = name_;
      if (colon != std::u16string_view::npos) {
        // XSLT 1.0 §2.4: a prefix must be bound.
        const KTPrefixMap* map = KTXPathNode::GetNodeNamespaceMap(templateElement);
        // With no map, `found` stays default-constructed, but the next line throws before it is
        // compared or read.
        auto found = map ? map->find(KTString(name.substr(0, colon))) : KTPrefixMap::const_iterator();
        if (!map || found == map->end()) throw KTXSLTError::About(KTXSLTError::kUndefinedPrefix, child.get());
        if (found->second && !found->second->IsEmpty()) {
          expandedName_ = *found->second;
          expandedName_ += u':';
          expandedName_ += KTString(name.substr(colon + 1));
        }
      }
    } else if (attribute == u"priority") {
      // The priority attribute is only noted here and converted after the pattern is set, because
      // without it the default priority comes from the pattern.
      priorityNode = child.get();
    }
  }
  // The registrar gives each alternative of the match pattern; an empty
  // alternative (a||b) matches nothing.
  match_ = std::move(source.match);
  matchExpression_ = matchExpression;
  // This tests whether the match attribute is present on the element, not whether match_ is empty.
  // A rule whose alternative is empty still passes when the attribute exists.
  if (!FindAttributeNamed(templateElement, u"match") && name_.IsEmpty())
    throw KTXSLTError(KTXSLTError::kTemplateNeedsNameOrMatch, templateElement);
  // A pattern read during the stylesheet compile is only pointed to, not owned. Otherwise
  // ownPattern_ reads the compiled program, or null when there is no match expression. pattern_
  // already points at ownPattern_ by default.
  if (source.pattern)
    pattern_ = source.pattern;
  else
    ownPattern_.Read(matchExpression ? &matchExpression->program : nullptr, namespaces);
  if (priorityNode) {
    // std::isnormal is false for zero, so zero is let through explicitly. For example, "0.5" and
    // "-0.25" pass, and a text that converts to NaN is rejected at the attribute.
    double value = KTXPathFunctionLibrary::StringToNumber(priorityNode->GetValue());
    // Zero is a normal priority; NaN, infinities and denormals are not.
    if (value != 0 && !std::isnormal(value)) throw KTXSLTError::About(KTXSLTError::kUnexpectedValue, priorityNode);
    priority_ = value;
  } else {
    priority_ = pattern_->DefaultPriority();
  }
}

KTCompiledTemplate::~KTCompiledTemplate() = default;

// Equal priorities, or any NaN, fall to declaration position, so the result never rests on a NaN
// comparison. Example: precedence 2 beats precedence 1 whatever the priorities. At equal
// precedence, 0.5 beats 0. At equal precedence and 0 against 0, the later declaration comes first.
bool KTCompiledTemplate::Compare(const KTCompiledTemplate* a, const KTCompiledTemplate* b) {
  if (a->importPrecedence_ != b->importPrecedence_) return a->importPrecedence_ > b->importPrecedence_;
  if (a->priority_ == b->priority_ || std::isnan(a->priority_) || std::isnan(b->priority_))
    return a->declarationPosition_ > b->declarationPosition_;
  return a->priority_ > b->priority_;
}

// The id and record, including a null record, are cached after the first call. processor_ must be
// set through SetProcessor before this is called.
int KTCompiledTemplate::TemplateElementId(const KTDeclRecord** record) {
  if (!elementIdKnown_) {
    elementId_ = processor_->Stylesheet().ElementIdOf(templateElement_, &elementRecord_);
    elementIdKnown_ = true;
  }
  *record = elementRecord_;
  return elementId_;
}

bool KTCompiledTemplate::HasEmptyBody() {
  // The result is cached as 0 or 1. A null template element, or one that is not an element, counts
  // as not empty.
  if (emptyBody_ < 0)
    emptyBody_ = templateElement_ && templateElement_->GetKind() == kXPathElement && !KTFirstContentChild(templateElement_);
  return emptyBody_ == 1;
}

bool KTCompiledTemplate::CopiesStringValue(bool* escape) {
  if (stringValueCopy_ < 0) {
    stringValueCopy_ = 0;
    KTXPathNode* first = templateElement_ && templateElement_->GetKind() == kXPathElement
                             ? KTFirstContentChild(templateElement_)
                             : nullptr;
    const KTDeclRecord* record = nullptr;
    if (first && !KTInstructionExecutor::NextInstructionSibling(first) &&
        processor_->Stylesheet().ElementIdOf(first, &record) == kXSLTValueOf && record && record->elementId == kXSLTValueOf) {
      // The shape KTValueOfExecutor writes without an evaluation.
      const auto* valueOf = static_cast<const KTDeclValueOf*>(record);
      const KTCompiledExpression* select = valueOf->select;
      // Any other select, a compile error or a restriction leaves stringValueCopy_ at 0, and
      // copyEscapes_ then keeps its default of true.
      if (select && select->shape == KTCompiledExpression::kShapeSelf && !select->error && select->restrictions == 0) {
        stringValueCopy_ = 1;
        copyEscapes_ = !valueOf->disableOutputEscaping;
      }
    }
  }
  *escape = copyEscapes_;
  return stringValueCopy_ == 1;
}

void KTCompiledTemplate::ReadChildrenApply() {
  // Setting 0 first means this runs once: every early return leaves the answer cached as "no".
  childrenApply_ = 0;
  KTXPathNode* first =
      templateElement_ && templateElement_->GetKind() == kXPathElement ? KTFirstContentChild(templateElement_) : nullptr;
  const KTDeclRecord* record = nullptr;
  // No content, or more than one instruction, cannot be the single apply-templates shape.
  if (!first || KTInstructionExecutor::NextInstructionSibling(first)) return;
  int id = processor_->Stylesheet().ElementIdOf(first, &record);
  if (id == kXSLTCopy && record && record->elementId == kXSLTCopy &&
      !static_cast<const KTDeclCopy*>(record)->useAttributeSetsNode) {
    // xsl:copy around the xsl:apply-templates alone.
    KTXPathNode* inner = KTFirstContentChild(first);
    // The xsl:copy must itself hold exactly one instruction. That instruction then takes the place
    // of `first` for the checks below.
    if (!inner || KTInstructionExecutor::NextInstructionSibling(inner)) return;
    first = inner;
    record = nullptr;
    id = processor_->Stylesheet().ElementIdOf(first, &record);
    childrenApplyCopies_ = true;
  }
  // The last test requires FirstChildOfKind(kXPathElement) to equal the child count. This refuses
  // an apply-templates that has element children, such as sorts or parameters.
  if (id != kXSLTApplyTemplates || !record || record->elementId != kXSLTApplyTemplates ||
      first->FirstChildOfKind(kXPathElement) != first->GetChildCount())
    return;
  // Without a select attribute the record names the element itself.
  const auto* apply = static_cast<const KTDeclApplyTemplates*>(record);
  const bool anyMode = apply->mode == KTTemplateRuleIndex::AnyModeMarker();
  // An empty mode is the default mode. The any-mode marker makes templates apply in the mode the
  // rule was invoked in.
  if (apply->selectNode == first && (apply->mode.IsEmpty() || anyMode)) {
    childrenApply_ = 1;
    childrenApplySameMode_ = anyMode;
  }
}

void KTCompiledTemplate::ReadNodeFilters() {
  // The result becomes 1 or -1, so the filters are read at most once; 0 means not read yet.
  // Callers reach this only after checking that matchExpression_ is non-null.
  filtersRead_ = pattern_->ReadNodeFilters(matchExpression_->program, filters_) ? 1 : -1;
}

bool KTCompiledTemplate::Matches(const KTXPathNode* node) {
  if (match_.IsEmpty() || !matchExpression_) return false;
  // A direct match tests the last step itself first.
  if (pattern_->IsDirect()) return pattern_->Matches(node);
  // MayMatch is a cheap test at the node, done before any filter reading or evaluation over the
  // document.
  if (!pattern_->MayMatch(node)) return false;
  if (filtersRead_ == 0) ReadNodeFilters();
  // positions_ keeps leading-number positions between calls, so siblings are not counted again for
  // each node.
  if (filtersRead_ == 1) return pattern_->MatchesFiltered(node, filters_, &positions_);
  // The last resort evaluates the pattern over the node's whole document. That happens once per
  // document root.
  return MatchedNodes(node).count(node) != 0;
}

bool KTCompiledTemplate::MatchesWithoutEvaluation() {
  // A missing match counts as needing no evaluation, since Matches then returns false at once.
  if (match_.IsEmpty() || !matchExpression_ || pattern_->IsDirect()) return true;
  if (filtersRead_ == 0) ReadNodeFilters();
  return filtersRead_ == 1;
}

const KTCompiledTemplate::NodeSet& KTCompiledTemplate::MatchedNodes(const KTXPathNode* node) {
  // The topmost ancestor keys the cache, so every node of one tree shares a single evaluation.
  KTXPathNode* root = const_cast<KTXPathNode*>(node);
  while (root->GetParent()) root = root->GetParent();
  auto found = matched_.find(root);
  if (found != matched_.end()) return found->second;
  // The pattern is resolved against the match attribute node when known, else against the template
  // element.
  KTXPathNode* resolver = matchNode_ ? matchNode_ : templateElement_;
  KTXPathValue selected;
  KTXPathValue contexts;
  // When the pattern can narrow its context nodes, it is evaluated from those alone, and no
  // contexts means nothing is selected. Otherwise the processor matches from the node itself.
  if (pattern_->NarrowContexts(root, contexts)) {
    if (contexts.ItemCount() > 0)
      processor_->EvaluatePattern(&selected, *matchExpression_,
                                  {.root = root, .contexts = &contexts, .stylesheetNode = resolver});
  } else {
    processor_->MatchesPattern(&selected, *matchExpression_, const_cast<KTXPathNode*>(node), resolver, false);
  }
  // The entry is made even when nothing, or no node-set, was selected, so that document is not
  // evaluated again. An evaluation that throws makes no entry.
  NodeSet& set = matched_[root];
  if (selected.GetKind() == kValueNodeSet) {
    for (const KTXPathNodeItem& item : selected.Items()) set.insert(item.GetNode());
  }
  // The returned reference stays valid as matched_ grows, because std::unordered_map keeps element
  // references across rehashing.
  return set;
}
