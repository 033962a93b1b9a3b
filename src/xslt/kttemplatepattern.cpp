// KTTemplatePattern: reading a compiled pattern alternative into steps, its
// default priority and index key, and the direct match from the tested node.
#include "xslt/kttemplatepattern.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "platform/ktworkcount.h"
#include "xpath/ktxpathvalue.h"

void KTTemplatePattern::Read(const KTXPathProgram* program, const KTPrefixMap* namespaces) {
  understood_ = direct_ = nothing_ = false;
  indexKind_ = -1;
  indexName_ = false;
  if (!program || !program->ReadPattern(shape_)) {
    shape_.anchor = kRelative;
    shape_.steps.clear();
    return;
  }
  if (shape_.anchor == kIdKey && shape_.steps.empty()) {
    // id() or key() alone.
    understood_ = true;
    return;
  }
  if (shape_.anchor == kRoot && shape_.steps.empty()) {
    understood_ = direct_ = true;
    indexKind_ = kItemRoot;
    return;
  }
  bool anyPredicates = false;
  for (KTPatternStep& step : shape_.steps) {
    if (!step.prefix.IsEmpty()) {
      const KTString* bound = nullptr;
      if (namespaces) {
        auto found = namespaces->find(step.prefix);
        if (found != namespaces->end()) bound = found->second;
      }
      // An unbound prefix is the evaluation's error to report.
      if (!bound) {
        shape_.anchor = kRelative;
        shape_.steps.clear();
        return;
      }
      step.uri = bound->IsEmpty() ? nullptr : bound;
    }
    anyPredicates = anyPredicates || step.hasPredicates;
  }
  understood_ = true;
  direct_ = shape_.anchor != kIdKey && !anyPredicates;
  ComputeIndexKey();
}

void KTTemplatePattern::ComputeIndexKey() {
  indexKind_ = -1;
  indexName_ = false;
  if (shape_.steps.empty()) return;
  const KTPatternStep& last = shape_.steps.back();
  if (last.attributeAxis) {
    switch (last.test) {
      case KTPatternStep::kName: indexName_ = true; [[fallthrough]];
      case KTPatternStep::kNamespaceWildcard:
      case KTPatternStep::kAnyName:
      case KTPatternStep::kNode: indexKind_ = kItemAttribute; break;
      default: nothing_ = true; break;
    }
    return;
  }
  switch (last.test) {
    case KTPatternStep::kName: indexName_ = true; [[fallthrough]];
    case KTPatternStep::kNamespaceWildcard:
    case KTPatternStep::kAnyName: indexKind_ = kItemElement; break;
    case KTPatternStep::kText: indexKind_ = kItemText; break;
    case KTPatternStep::kComment: indexKind_ = kItemComment; break;
    case KTPatternStep::kPI: indexKind_ = kItemPI; break;
    case KTPatternStep::kNode: indexKind_ = -1; break;
  }
}

double KTTemplatePattern::DefaultPriority() const {
  if (!understood_ || shape_.anchor != kRelative || shape_.steps.size() != 1) return 0.5;
  const KTPatternStep& step = shape_.steps.front();
  if (step.hasPredicates) return 0.5;
  switch (step.test) {
    case KTPatternStep::kName: return 0;
    case KTPatternStep::kPI: return step.hasLiteral ? 0 : -0.5;
    case KTPatternStep::kNamespaceWildcard: return -0.25;
    default: return -0.5;
  }
}

bool KTTemplatePattern::TestsKindOnly() const {
  if (!direct_ || shape_.anchor != kRelative || shape_.steps.size() != 1) return false;
  const KTPatternStep& step = shape_.steps.front();
  switch (step.test) {
    case KTPatternStep::kName:
    case KTPatternStep::kNamespaceWildcard: return false;
    case KTPatternStep::kPI: return !step.hasLiteral;
    default: return true;
  }
}

bool KTTemplatePattern::MayMatch(const KTXPathNode* node) const {
  if (!node || nothing_) return false;
  if (!understood_) return true;
  if (shape_.steps.empty()) return shape_.anchor == kIdKey || node->GetKind() == kXPathRoot;
  return shape_.steps.back().Passes(node);
}

bool KTTemplatePattern::Matches(const KTXPathNode* node) const {
  if (!direct_) return false;
  return MatchesSteps(node);
}

bool KTTemplatePattern::MatchesSteps(const KTXPathNode* node) const {
  if (!understood_ || shape_.anchor == kIdKey || !node) return false;
  if (shape_.steps.empty()) return node->GetKind() == kXPathRoot;
  // One step of a relative pattern: passing it is the match, as the step
  // asks for the parent its axis needs.
  if (shape_.steps.size() == 1 && shape_.anchor == kRelative) return shape_.steps.front().Passes(node);
  return MatchesUpTo(node, shape_.steps.size());
}

bool KTTemplatePattern::ReadNodeFilters(const KTXPathProgram& program, KTXPathNodeFilters& filters) const {
  if (!understood_ || shape_.anchor == kIdKey || shape_.steps.empty() || !shape_.steps.back().hasPredicates ||
      !program.IsCompiled())
    return false;
  for (size_t i = 0; i + 1 < shape_.steps.size(); ++i)
    if (shape_.steps[i].hasPredicates) return false;
  KTXPathNodeFilters read;
  if (!program.ReadNodeFilters(read)) return false;
  // A position counts the children of the parent that pass the step; only
  // element tests on the child axis are counted here.
  const KTPatternStep& last = shape_.steps.back();
  if (read.HasPosition() &&
      (last.attributeAxis || (last.test != KTPatternStep::kName && last.test != KTPatternStep::kAnyName &&
                              last.test != KTPatternStep::kNamespaceWildcard)))
    return false;
  filters = std::move(read);
  return true;
}

bool KTTemplatePattern::MatchesFiltered(const KTXPathNode* node, const KTXPathNodeFilters& filters,
                                        PositionMemo* memo) const {
  if (!MatchesSteps(node)) return false;
  if (filters.HasPosition() && !StandsAt(node, filters.Position(), memo)) return false;
  return filters.Passes(node);
}

bool KTTemplatePattern::StandsAt(const KTXPathNode* node, double position, PositionMemo* memo) const {
  const KTXPathNode* parent = node->GetParent();
  if (!parent) return false;
  // Only a whole number from 1 names a place among the children.
  const int children = parent->GetChildCount();
  if (!(position >= 1) || position != std::floor(position) || position > children) return false;
  const KTPatternStep& last = shape_.steps.back();
  const int index = node->GetIndexInParent();
  int read = 0;
  if (!memo || children <= PositionMemo::kFewChildren) {
    // Few children: counted back from the node, stopping past the position.
    double at = 1;
    for (int i = index; i-- > 0 && at <= position; ++read)
      if (last.Passes(parent->GetChild(i))) ++at;
    KTWorkCount::Add(static_cast<uint64_t>(read));
    return at == position;
  }
  // Many: the child at the position is found once per parent, by a scan
  // from the first child that stops there; every other test of a child of
  // that parent, in any order, compares its index.
  if (memo->parent != parent) {
    auto [entry, added] = memo->found.try_emplace(parent, -1);
    if (added) {
      double passed = 0;
      for (int i = 0; i < children; ++i, ++read) {
        if (last.Passes(parent->GetChild(i)) && ++passed == position) {
          entry->second = i;
          ++read;
          break;
        }
      }
      KTWorkCount::Add(static_cast<uint64_t>(read));
    }
    memo->parent = parent;
    memo->index = entry->second;
  }
  return memo->index == index;
}

namespace {

// Steps [to, from] matched by n and its parents: step `from` by n, step
// from-1 by n's parent, and so on; *top is the node step `to` matched.
bool MatchChain(const std::vector<KTPatternStep>& steps, const KTXPathNode* n, size_t from, size_t to,
                const KTXPathNode** top) {
  for (size_t k = from + 1; k-- > to;) {
    if (!n || !steps[k].Passes(n)) return false;
    *top = n;
    if (k > to) n = n->GetParent();
  }
  return true;
}

const KTXPathNode* TreeTop(const KTXPathNode* node) {
  while (node->GetParent()) node = node->GetParent();
  return node;
}

}  // namespace

// Right to left: the steps joined by '/' form chains; a chain after "//"
// may end at any ancestor-or-self of the node where the chain to its right
// began. Without predicates the nearest such place leaves the most room for
// the chains further left, so the first found is taken (except for the
// first chain under a '/' anchor, whose place is fixed by the root).
bool KTTemplatePattern::MatchesUpTo(const KTXPathNode* node, size_t end) const {
  const KTXPathNode* at = node;
  bool fixed = true;
  size_t last = end - 1;
  for (;;) {
    size_t first = last;
    while (first > 0 && !shape_.steps[first].descendant) --first;
    const KTXPathNode* top = nullptr;
    bool found = false;
    for (const KTXPathNode* c = at; c; c = fixed ? nullptr : c->GetParent()) {
      if (!MatchChain(shape_.steps, c, last, first, &top)) continue;
      const KTXPathNode* parent = top->GetParent();
      if (!parent) continue;
      if (first == 0) {
        if (shape_.anchor == kRoot && parent->GetKind() != kXPathRoot) continue;
        if (shape_.anchor == kDescendant && TreeTop(parent)->GetKind() != kXPathRoot) continue;
      }
      found = true;
      break;
    }
    if (!found) return false;
    if (first == 0) return true;
    at = top->GetParent();
    fixed = false;
    last = first - 1;
  }
}

bool KTTemplatePattern::NarrowContexts(KTXPathNode* root, KTXPathValue& contexts) const {
  if (!understood_ || shape_.anchor != kRelative || shape_.steps.empty() ||
      std::any_of(shape_.steps.begin(), shape_.steps.end(), [](const KTPatternStep& step) { return step.descendant; }))
    return false;
  contexts.SetNodeSet();
  std::unordered_set<KTXPathNode*> seen;
  // A last step that tests element (or attribute) names passes no node of
  // another kind: those are let by without the test.
  const int onlyKind = indexKind_ == kItemElement ? kXPathElement : indexKind_ == kItemAttribute ? kXPathAttribute : -1;
  // A name test passes no name that neither starts with the local name's
  // first character nor has a prefix: most names are let by on that look.
  const KTString* local = IndexName();
  const char16_t first = local && !local->IsEmpty() ? local->View().front() : u'\0';
  for (KTXPathNode* at = root; at; at = at->NextInDocumentOrder(true)) {
    if (onlyKind >= 0 && at->GetKind() != onlyKind) continue;
    if (first) {
      const char16_t* name = at->GetName();
      if (name[0] != first && std::u16string_view(name).find(u':') == std::u16string_view::npos) continue;
    }
    if (!MayMatch(at)) continue;
    KTXPathNode* context = at;
    for (size_t i = 0; context && i < shape_.steps.size(); ++i) context = context->GetParent();
    if (context && seen.insert(context).second) contexts.PushItem(KTXPathNodeItem(context));
  }
  if (contexts.ItemCount() > 0) contexts.SortDocumentOrder();
  return true;
}
