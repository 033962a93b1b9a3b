// KTXSLTProcessor: the evaluation of patterns over a whole document (the
// rule list itself is KTCompiledStylesheet's).
#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/ktworkcount.h"
#include "xml/ktschemaservices.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathexpression.h"
#include "xslt/ktcompiledtemplate.h"
#include "xslt/ktdeclrecord.h"
#include "xslt/kttemplatepattern.h"
#include "xslt/kttemplateruleindex.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltkeywords.h"
#include "xslt/ktxsltprocessor.h"

// Matches by evaluating the pattern once over every node of the node's document, taking the cached
// list from PatternContexts as the context set, and leaving the matches in out; a null node gives
// an empty node-set and success.
bool KTXSLTProcessor::MatchesPattern(KTXPathValue* out, const KTCompiledExpression& pattern, KTXPathNode* node,
                                     KTXPathNode* stylesheetNode, bool privateEvaluation) {
  out->SetNodeSet();
  if (!node) return true;
  // The climb to the topmost parent finds the root that keys the cached context list, so all nodes
  // of one tree share a single list.
  KTXPathNode* root = node;
  while (root->GetParent()) root = root->GetParent();
  return EvaluatePattern(out, pattern,
                         {.root = root,
                          .contexts = &PatternContexts(root),
                          .stylesheetNode = stylesheetNode,
                          .privateEvaluation = privateEvaluation});
}

namespace {

// Calls `visit` with the root and every node the child and descendant axes
// reach, in document order: attributes, namespace nodes and declarations
// aside.
template <class Visit>
void WalkPatternContexts(KTXPathNode* root, Visit&& visit) {
  // Depth-first with an explicit stack: children are pushed last to first, so the first child is
  // popped next and the visit order comes out in document order.
  std::vector<KTXPathNode*> stack{root};
  while (!stack.empty()) {
    KTXPathNode* at = stack.back();
    stack.pop_back();
    visit(at);
    for (int i = at->GetChildCount(); i-- > 0;) {
      KTXPathNode* child = at->GetChild(i);
      int kind = child->GetKind();
      if (kind != kXPathAttribute && kind != kXPathNamespace && kind < kXPathXmlDecl) stack.push_back(child);
    }
  }
}

}  // namespace

// Builds the list on the first request for a root and keeps it in patternContexts_; each item gets
// its 1-based visit position, so the root is 1 and the next node visited is 2.
const KTXPathValue& KTXSLTProcessor::PatternContexts(KTXPathNode* root) {
  auto found = patternContexts_.find(root);
  if (found == patternContexts_.end()) {
    KTXPathValue list;
    KTXPathValue::ItemVector& items = list.MutableItems();
    WalkPatternContexts(root, [&items](KTXPathNode* at) { items.emplace_back(at, static_cast<int>(items.size()) + 1); });
    found = patternContexts_.emplace(root, std::move(list)).first;
  }
  return found->second;
}

// Uses the cached list when one exists; otherwise it walks the tree directly without caching, so a
// one-off visit builds no list. Either way the nodes come in the same order.
void KTXSLTProcessor::VisitPatternContexts(KTXPathNode* root, const std::function<void(KTXPathNode*)>& visit) {
  auto found = patternContexts_.find(root);
  if (found == patternContexts_.end()) {
    WalkPatternContexts(root, visit);
    return;
  }
  for (const KTXPathNodeItem& item : found->second.Items()) visit(item.GetNode());
}

void KTXSLTProcessor::VisitNodeMatches(KTXPathNode* root, const KTTemplatePattern& pattern,
                                       const KTXPathNodeFilters* filters,
                                       const std::function<void(KTXPathNode*)>& visit) {
  auto matches = [&pattern, filters](const KTXPathNode* node) {
    return filters ? pattern.MatchesFiltered(node, *filters) : pattern.Matches(node);
  };
  const std::vector<KTPatternStep>& steps = pattern.Steps();
  // When the last step is a name test not on the attribute axis, only elements with that local
  // name can match, so the element index narrows the candidates. If the index has no entry for the
  // name, nothing is visited. If the root has no index, the code falls back to the full walk
  // below.
  if (!steps.empty() && !steps.back().attributeAxis && steps.back().test == KTPatternStep::kName) {
    if (KTXPathElementIndex* index = ElementIndexOf(root)) {
      if (const KTXPathElementIndex::Elements* elements = index->Find(steps.back().local.View()))
        for (KTXPathNode* element : *elements)
          if (matches(element)) visit(element);
      return;
    }
  }
  // Fallback: tests each node reached from the root through NextInDocumentOrder.
  for (KTXPathNode* at = root; at; at = at->NextInDocumentOrder(true))
    if (matches(at)) visit(at);
}

// Evaluates the pattern with every node of `contexts` as a context node at
// once; errors are stylesheet errors of the pattern's node.
bool KTXSLTProcessor::EvaluatePattern(KTXPathValue* out, const KTCompiledExpression& pattern,
                                      const PatternRequest& request) {
  // Template and key patterns see no variables (their compile refuses
  // references).
  static const KTBindingMap noBindings;
  KTBindingMapSource none(&noBindings);
  // Only number patterns can see the caller's variables, and only when the request supplies them;
  // all other patterns get the empty map.
  const bool seesVariables = pattern.restrictions == KTXPathExpression::kRestrictNumberPattern && request.variables;
  const KTEvaluationRequest evaluation{.stylesheetNode = request.stylesheetNode,
                                       .evaluationRoot = request.root,
                                       .contextValue = request.contexts,
                                       .position = -1,
                                       .variables = seesVariables ? request.variables : &none};
  // The same request goes to EvaluateExpression for a private evaluation and to CompileExpression
  // otherwise.
  return request.privateEvaluation ? EvaluateExpression(pattern, evaluation, out)
                                   : CompileExpression(pattern, evaluation, out);
}
