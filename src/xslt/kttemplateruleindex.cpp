// KTTemplateRuleIndex: building the per-mode lists and the merged lookup.
#include "xslt/kttemplateruleindex.h"

#include <algorithm>
#include <string_view>

#include "xml/ktxpathnode.h"
#include "xpath/ktxpathvalue.h"
#include "xslt/ktcompiledtemplate.h"

const KTString& KTTemplateRuleIndex::AnyModeMarker() {
  // The marker is constructed once and shared, so callers can compare against it by reference or
  // value.
  static const KTString marker(u"?");
  return marker;
}

// Rebuilding drops every memo, because they hold pointers into modes_ and the old rule list, and
// modes_ is cleared here.
void KTTemplateRuleIndex::Build(const std::vector<std::unique_ptr<KTCompiledTemplate>>& rules) {
  // Indexes are built by the thread that compiles, one at a time.
  static unsigned long long builds = 0;
  generation_ = ++builds;
  rules_ = &rules;
  // -1 means not yet computed; LookupsWithoutEvaluation fills it in on first use.
  withoutEvaluation_ = -1;
  memoValid_ = false;
  memoIndex_ = nullptr;
  memoInterned_ = nullptr;
  textMemo_ = TextMemo();
  elementMemo_ = TextMemo();
  anyMode_ = nullptr;
  modes_.clear();
  named_.clear();
  for (int position = 0; position < static_cast<int>(rules.size()); ++position) {
    const KTCompiledTemplate& rule = *rules[position];
    // For a duplicate name, emplace keeps the earlier position, which is the first in rule order.
    if (!rule.Name().IsEmpty()) named_.emplace(rule.Name(), position);
    // A rule without a match pattern is reachable only by name.
    if (rule.Match().IsEmpty()) continue;
    const KTTemplatePattern& pattern = rule.Pattern();
    if (pattern.MatchesNothing()) continue;
    // The loop runs in ascending position, so every list stays sorted. The lower_bound calls and
    // the merges in the lookups depend on this.
    ModeIndex& index = modes_[rule.Mode()];
    int kind = pattern.IndexKind();
    if (const KTString* name = pattern.IndexName()) {
      (kind == kItemAttribute ? index.attributeNames : index.elementNames)[name->View()].push_back(position);
    } else if (kind >= 0 && kind < static_cast<int>(index.byKind.size())) {
      // Kind -1, for several or unknown kinds, or any kind outside byKind goes to the "any" list.
      index.byKind[kind].push_back(position);
    } else {
      index.any.push_back(position);
    }
  }
  // Merging has to wait until every list of every mode is complete.
  for (auto& [mode, index] : modes_) Merge(index);
  auto any = modes_.find(AnyModeMarker());
  // Rules in the "?" mode form a second index, consulted next to the exact mode's.
  if (any != modes_.end()) anyMode_ = &any->second;
}

namespace {

// The positions of the lists, in order (each position is in one list).
std::vector<int> MergeSorted(std::initializer_list<const std::vector<int>*> lists) {
  // The lists are concatenated and then sorted; each position lies in one list, so there are no
  // duplicates. For example, {2,7} and {4} give {2,4,7}.
  std::vector<int> merged;
  for (const std::vector<int>* list : lists) merged.insert(merged.end(), list->begin(), list->end());
  std::sort(merged.begin(), merged.end());
  return merged;
}

std::u16string_view LocalPart(const KTXPathNode* node) {
  std::u16string_view name(node->GetName());
  size_t colon = name.find(u':');
  // For example, "x:item" becomes "item", while a name without a colon is left unchanged.
  if (colon != std::u16string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

}  // namespace

void KTTemplateRuleIndex::Merge(ModeIndex& index) {
  // Each kind list is merged with "any" ahead of time, so a lookup in one mode walks a single
  // sorted list beside the name list.
  for (size_t kind = 0; kind < index.byKind.size(); ++kind)
    index.mergedByKind[kind] = MergeSorted({&index.byKind[kind], &index.any});
  index.mergedAny = index.any;
}

const KTTemplateRuleIndex::List* KTTemplateRuleIndex::NameListFor(const ModeIndex& index, const KTXPathNode* node,
                                                                 int kind) {
  // Only elements and attributes have name lists.
  if (kind != kItemElement && kind != kItemAttribute) return nullptr;
  const auto& names = kind == kItemElement ? index.elementNames : index.attributeNames;
  if (names.empty()) return nullptr;
  auto found = names.find(LocalPart(node));
  return found != names.end() ? &found->second : nullptr;
}

const KTTemplateRuleIndex::List& KTTemplateRuleIndex::KindListFor(const ModeIndex& index, int kind) {
  // Kinds without a list of their own use the "any" list alone.
  if (kind >= 0 && kind < static_cast<int>(index.mergedByKind.size())) return index.mergedByKind[kind];
  return index.mergedAny;
}

void KTTemplateRuleIndex::Candidates(const ModeIndex& index, const KTXPathNode* node, int kind,
                                     CandidateLists& out) const {
  // This adds up to three unmerged lists: the name's, the kind's and "any". Empty lists are left
  // out so the merge loop never visits them.
  if (kind == kItemElement || kind == kItemAttribute) {
    std::u16string_view name(node->GetName());
    size_t colon = name.find(u':');
    if (colon != std::u16string_view::npos) name.remove_prefix(colon + 1);
    const auto& names = kind == kItemElement ? index.elementNames : index.attributeNames;
    if (!names.empty()) {
      auto found = names.find(name);
      if (found != names.end()) out.Add(&found->second);
    }
  }
  if (kind >= 0 && kind < static_cast<int>(index.byKind.size()) && !index.byKind[kind].empty())
    out.Add(&index.byKind[kind]);
  if (!index.any.empty()) out.Add(&index.any);
}

const KTTemplateRuleIndex::ModeIndex* KTTemplateRuleIndex::FindMode(const KTString& mode) const {
  // A one-entry cache of the last mode string. A mode with no rules is cached too, as null.
  if (memoValid_ && memoMode_.View() == mode.View()) return memoIndex_;
  auto found = modes_.find(mode);
  memoIndex_ = found == modes_.end() ? nullptr : &found->second;
  memoMode_ = mode;
  memoValid_ = true;
  return memoIndex_;
}

bool KTTemplateRuleIndex::LookupsWithoutEvaluation() const {
  if (withoutEvaluation_ < 0) {
    // This is computed once. It is 0 as soon as one rule needs evaluation, and 1 when there are no
    // rules at all.
    withoutEvaluation_ = 1;
    if (rules_)
      for (const auto& rule : *rules_)
        if (!rule->MatchesWithoutEvaluation()) withoutEvaluation_ = 0;
  }
  return withoutEvaluation_ == 1;
}

int KTTemplateRuleIndex::Find(const KTXPathNode* node, const KTString& mode, int from) const {
  if (!rules_ || !node) return kNotFound;
  return FindIn(node, FindMode(mode), AnyModeFor(mode), from, nullptr);
}

int KTTemplateRuleIndex::FindInterned(const KTXPathNode* node, const KTString* mode, int from,
                                      bool* sameForTextSiblings) const {
  // The flag is cleared first, so every early return reports false.
  if (sameForTextSiblings) *sameForTextSiblings = false;
  if (!rules_ || !node) return kNotFound;
  // The pair of indexes is cached by the interned pointer. A new pointer recomputes it, even if
  // the string is equal.
  if (mode != memoInterned_) {
    memoInternedExact_ = FindMode(*mode);
    memoInternedAny_ = AnyModeFor(*mode);
    memoInterned_ = mode;
  }
  return FindIn(node, memoInternedExact_, memoInternedAny_, from, sameForTextSiblings);
}

int KTTemplateRuleIndex::FindIn(const KTXPathNode* node, const ModeIndex* exact, const ModeIndex* anyMode,
                                int from, bool* sameForTextSiblings) const {
  const int kind = KTXPathNodeItem::ItemKindOf(node);
  const KTXPathNode* parent = kind == kItemText ? node->GetParent() : nullptr;
  // A text node directly under an element or the root.
  const bool contentText = parent && (parent->GetKind() == kXPathElement || parent->GetKind() == kXPathRoot);
  // A stored answer is reused only for the same indexes and the same start. It was stored only
  // when every rule tested looked at the node's kind alone.
  if (contentText && textMemo_.valid && textMemo_.exact == exact && textMemo_.anyMode == anyMode &&
      textMemo_.from == from) {
    if (sameForTextSiblings) *sameForTextSiblings = true;
    return textMemo_.found;
  }
  // This shortcut applies only to a single mode with no "?" index.
  if (kind == kItemElement && exact && !anyMode) {
    // An element whose name no rule names, under an element or the root:
    // when every rule of its kind's list tested tests the kind alone, the
    // answer holds for every such element.
    const KTXPathNode* up = node->GetParent();
    if (up && (up->GetKind() == kXPathElement || up->GetKind() == kXPathRoot)) {
      const List* names = NameListFor(*exact, node, kind);
      Tested tested;
      // Answers that involve a name list depend on the name, so they are never memoized.
      if (names) return FindInLists(node, KindListFor(*exact, kind), *names, from, tested);
      if (elementMemo_.valid && elementMemo_.exact == exact && elementMemo_.from == from) return elementMemo_.found;
      const int found = FindInKindList(node, KindListFor(*exact, kind), from, tested);
      // The answer is memoized only if every rule tested was kind-only; otherwise it may differ
      // for the next element.
      if (tested.kindOnly) elementMemo_ = {true, exact, nullptr, from, found};
      return found;
    }
  }
  Tested tested;
  const int found = FindListed(node, kind, exact, anyMode, from, tested);
  // A text node's answer carries over to its siblings when every rule tested matched directly.
  if (sameForTextSiblings) *sameForTextSiblings = kind == kItemText && tested.direct;
  if (contentText && tested.kindOnly) textMemo_ = {true, exact, anyMode, from, found};
  return found;
}

int KTTemplateRuleIndex::FindInKindList(const KTXPathNode* node, const List& kinds, int from, Tested& tested) const {
  // Skipping positions below `from` takes a binary search; a start of 0 needs none.
  auto k = from == 0 ? kinds.begin() : std::lower_bound(kinds.begin(), kinds.end(), from);
  for (; k != kinds.end(); ++k) {
    if (Test(*k, node, tested)) return *k;
  }
  return kNotFound;
}

int KTTemplateRuleIndex::FindInLists(const KTXPathNode* node, const List& kinds, const List& names, int from,
                                     Tested& tested) const {
  auto k = from == 0 ? kinds.begin() : std::lower_bound(kinds.begin(), kinds.end(), from);
  auto n = from == 0 ? names.begin() : std::lower_bound(names.begin(), names.end(), from);
  while (k != kinds.end() || n != names.end()) {
    // A two-way merge of disjoint sorted lists, smaller position first. For example, kinds {1,5}
    // and names {3} test 1, then 3, then 5.
    int position = n == names.end() || (k != kinds.end() && *k < *n) ? *k++ : *n++;
    if (Test(position, node, tested)) return position;
  }
  return kNotFound;
}

bool KTTemplateRuleIndex::Test(int position, const KTXPathNode* node, Tested& tested) const {
  // tests_ counts every pattern test, hits and misses alike.
  ++tests_;
  KTCompiledTemplate& rule = *(*rules_)[position];
  const KTTemplatePattern& pattern = rule.Pattern();
  // These flags are only ever cleared, so afterwards they tell whether every rule tested had the
  // property.
  if (!pattern.IsDirect()) tested.direct = false;
  if (!pattern.TestsKindOnly()) tested.kindOnly = false;
  return rule.Matches(node);
}

int KTTemplateRuleIndex::FindListed(const KTXPathNode* node, int kind, const ModeIndex* exact,
                                    const ModeIndex* anyMode, int from, Tested& tested) const {
  if (!anyMode) {
    // One mode: the node's name list beside its kind's, merged with "any"
    // already.
    if (!exact) return kNotFound;
    const List& kinds = KindListFor(*exact, kind);
    const List* names = NameListFor(*exact, node, kind);
    if (!names) return FindInKindList(node, kinds, from, tested);
    return FindInLists(node, kinds, *names, from, tested);
  }
  // At most three lists per mode: the name's, the kind's and "any".
  CandidateLists lists;
  if (exact) Candidates(*exact, node, kind, lists);
  Candidates(*anyMode, node, kind, lists);
  // Merge the sorted lists, smallest position first.
  size_t at[CandidateLists::kMax];
  for (size_t i = 0; i < lists.count; ++i) {
    const List& list = *lists.lists[i];
    // Each list's cursor starts at its first position not below `from`.
    at[i] = from == 0 ? 0 : static_cast<size_t>(std::lower_bound(list.begin(), list.end(), from) - list.begin());
  }
  for (;;) {
    int best = -1;
    size_t bestList = 0;
    for (size_t i = 0; i < lists.count; ++i) {
      const List& list = *lists.lists[i];
      // The smallest head among the lists is picked. For example, heads 4, 2 and 9 test 2 first,
      // then advance that list.
      if (at[i] < list.size() && (best < 0 || list[at[i]] < best)) {
        best = list[at[i]];
        bestList = i;
      }
    }
    // Every list is exhausted, so no rule matched.
    if (best < 0) return kNotFound;
    ++at[bestList];
    if (Test(best, node, tested)) return best;
  }
}

int KTTemplateRuleIndex::FindNamed(const KTString& name) const {
  // A name not registered by Build yields kNotFound.
  auto found = named_.find(name);
  return found == named_.end() ? kNotFound : found->second;
}
