// KTInstructionExecutor: the template rule lookups of apply-templates,
// apply-imports and call-template, through the processor's rule index.
#include <algorithm>

#include "xml/ktxpathnode.h"
#include "xpath/ktxpathexpression.h"
#include "xslt/ktcompiledtemplate.h"
#include "xslt/ktexecframe.h"
#include "xslt/ktinstructionexecutor.h"
#include "xslt/kttemplateruleindex.h"
#include "xslt/ktxsltprocessor.h"

namespace {

// The requested mode expanded in the scope of the frame's node, with "?"
// standing for the mode the frame's template was selected in.
const KTString* ResolveMode(KTRunContext* run, KTExecFrame* frame, const KTString& mode) {
  // An empty mode is interned as given and needs no namespace scope.
  if (mode.IsEmpty()) return run->Stylesheet().InternMode(mode);
  // The "?" marker takes the mode the frame's template was selected in. Without a frame, or when
  // the frame records none, it falls back to the empty mode.
  if (mode == KTTemplateRuleIndex::AnyModeMarker()) {
    const KTString* invoked = frame ? frame->InvokedMode() : nullptr;
    return invoked ? invoked : run->Stylesheet().InternMode(KTString());
  }
  // A prefixed mode resolves through the namespaces in scope at the frame's own node, or else at
  // the node it runs. With no frame, or no such node, the map is null.
  const KTXPathNode* scope = frame ? (frame->OwnNode() ? frame->OwnNode() : frame->NodeToRun()) : nullptr;
  const KTPrefixMap* namespaces = scope ? KTXPathNode::GetNodeNamespaceMap(scope) : nullptr;
  return run->Stylesheet().InternMode(KTCompiledStylesheet::ExpandMode(mode, namespaces));
}

}  // namespace

int KTInstructionExecutor::FindTemplateRule(const KTXPathNodeItem& item, KTExecFrame* frame, const KTString& mode,
                                            const KTString** invokedMode) {
  const KTString* requested = ResolveMode(run_, frame, mode);
  // The interned mode is handed back before the lookup, so the caller has it whether or not a rule
  // is found.
  if (invokedMode) *invokedMode = requested;
  return FindTemplateRuleInMode(item, requested);
}

const KTString* KTInstructionExecutor::ResolveTemplateMode(KTExecFrame* frame, const KTString& mode) {
  return ResolveMode(run_, frame, mode);
}

int KTInstructionExecutor::FindTemplateRuleInMode(const KTXPathNodeItem& item, const KTString* resolvedMode,
                                                  bool* sameForTextSiblings) {
  // The search starts at position 0, the whole rule list. The index's kNotFound is translated to
  // the frame's kNoTemplate.
  int found = run_->Stylesheet().TemplateIndex().FindInterned(item.GetNode(), resolvedMode, 0, sameForTextSiblings);
  return found == KTTemplateRuleIndex::kNotFound ? KTExecFrame::kNoTemplate : found;
}

int KTInstructionExecutor::FindImportedTemplateRule(const KTXPathNodeItem& item, KTExecFrame* frame,
                                                    const KTString& mode) {
  // apply-imports outside a template rule finds nothing.
  if (!frame || !frame->GetCurrentTemplate()) return KTExecFrame::kNoTemplate;
  const auto& rules = run_->Stylesheet().TemplateRules();
  int from = frame->CurrentTemplate();
  const int count = static_cast<int>(rules.size());
  int precedence = frame->GetCurrentTemplate()->ImportPrecedence();
  // XSLT 1.0 §5.6: only the rules imported into the module of the current
  // rule count, those of its import subtree; the rule list is sorted by
  // precedence, highest first, with the built-in rules (-1) last.
  int lowest = run_->Stylesheet().ImportSubtreeStart(precedence);
  // The list is sorted by precedence, highest first, so a binary search from `from` finds the
  // first rule whose precedence is below `bound`.
  auto firstBelow = [&](int bound) {
    auto at = std::partition_point(rules.begin() + from, rules.end(),
                                   [bound](const auto& rule) { return rule->ImportPrecedence() >= bound; });
    return static_cast<int>(at - rules.begin());
  };
  // The search begins after every rule that shares the current rule's precedence, including the
  // current rule itself.
  from = firstBelow(precedence);
  // The search range is [from, subtreeEnd). For example, at precedence 5 with a subtree reaching
  // down to 3, it holds the later rules of precedence 4 and 3. A built-in current rule (precedence
  // below 0) leaves the rest of the list open.
  const int subtreeEnd = precedence < 0 ? count : firstBelow(lowest);
  const KTString* requested = ResolveMode(run_, frame, mode);
  const KTTemplateRuleIndex& index = run_->Stylesheet().TemplateIndex();
  // Find may return a rule past subtreeEnd; such a hit lies outside the import subtree and is
  // discarded below.
  int found = from < subtreeEnd ? index.Find(item.GetNode(), *requested, from) : KTTemplateRuleIndex::kNotFound;
  if (found == KTTemplateRuleIndex::kNotFound || found >= subtreeEnd) {
    // The fallback searches only the built-in rules, those of precedence below 0.
    int builtins = precedence < 0 ? count : firstBelow(0);
    found = builtins < count ? index.Find(item.GetNode(), *requested, builtins) : KTTemplateRuleIndex::kNotFound;
  }
  return found == KTTemplateRuleIndex::kNotFound ? KTExecFrame::kNoTemplate : found;
}

int KTInstructionExecutor::FindNamedTemplate(const KTString& expandedName) {
  // A named template is looked up by its expanded name in every mode.
  int found = run_->Stylesheet().TemplateIndex().FindNamed(expandedName);
  return found == KTTemplateRuleIndex::kNotFound ? KTExecFrame::kNoTemplate : found;
}
