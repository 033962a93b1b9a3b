// Invariant operands: what each kind of syntax-tree node reads of its context,
// the compile-time marking of the operands a predicate would run once per
// candidate, and their replay from the store of one evaluation.
#include "xpath/ktxpathinvariant.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ktworkcount.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathastnode.h"
#include "xpath/ktxpathevalcontext.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathnodes.h"

namespace {

// What a subtree's value depends on, from least to most.
enum Dependence : uint8_t {
  kOnNothing = 0,   // the same everywhere in one evaluation
  kOnDocument = 1,  // the same for context nodes of one document
  kOnContext = 2,   // the context node, position or size
};
// The function a call names, or null for a prefixed or unknown name (left to
// run every time, so that its error stays where it is raised).
const KTXPathFunctionInfo* CalledFunction(const KTXPathAstNode* call) {
  const KTXPathAstNode* name = call->FirstChild();
  const KTXPathAstNode* qname = name ? name->FirstChild() : nullptr;
  const KTXPathAstNode* part = qname ? qname->FirstChild() : nullptr;
  if (!part || part->GetKind() == kAstQNamePrefix)
    return nullptr;
  return KTXPathFunctionLibrary::FindFunction(NodeText(part).View(), true);
}

int ArgumentCount(const KTXPathAstNode* call) {
  for (int i = 1; i < call->ChildCount(); ++i) {
    if (call->ChildAt(i)->GetKind() == kAstArguments)
      return call->ChildAt(i)->ChildCount();
  }
  return 0;
}

// What the function reads of the context itself, its arguments aside
// (XPath 1.0 §4, XSLT 1.0 §12).
Dependence FunctionDependence(const KTXPathFunctionInfo& function, int argumentCount) {
  switch (function.index) {
    case kFnLast:
    case kFnPosition:
    case kFnLang:
    // A document that cannot be loaded is reported at every call.
    case kFnDocument:
      return kOnContext;
    // Without an argument these take the context node.
    case kFnLocalName:
    case kFnNamespaceUri:
    case kFnName:
    case kFnString:
    case kFnStringLength:
    case kFnNormalizeSpace:
    case kFnNumber:
    case kFnGenerateId:
      return argumentCount == 0 ? kOnContext : kOnNothing;
    // These look in the context node's document.
    case kFnId:
    case kFnKey:
    case kFnUnparsedEntityUri:
      return kOnDocument;
    // current() is the node the whole evaluation started at (XSLT 1.0
    // §12.4), the same in every predicate of the expression.
    case kFnCurrent:
    default:
      return kOnNothing;
  }
}

// The dependence of one node from those of its children. Steps, predicates
// and the relative path after a filter work on their own context nodes: what
// they read of the context is their input, not the caller's context.
// `childDependence` holds the dependence of each child, in child order.
uint8_t NodeDependence(const KTXPathAstNode* node, const uint8_t* childDependence) {
  uint8_t children = kOnNothing;
  for (int i = 0; i < node->ChildCount(); ++i)
    children = std::max<uint8_t>(children, childDependence[i]);
  const KTXPathFunctionInfo* function = node->GetKind() == kAstFunctionCall ? CalledFunction(node) : nullptr;
  switch (node->GetKind()) {
    case kAstLiteral:
    case kAstNumber:
    case kAstVariableReference:
    case kAstToken:
    case kAstCharacterRun:
      return kOnNothing;
    case kAstFunctionCall: {
      if (!function)
        return kOnContext;
      // The name and the parentheses are no operands.
      uint8_t arguments = FunctionDependence(*function, ArgumentCount(node));
      for (int i = 1; i < node->ChildCount(); ++i) {
        if (node->ChildAt(i)->GetKind() == kAstArguments)
          arguments = std::max<uint8_t>(arguments, childDependence[i]);
      }
      return arguments;
    }
    case kAstLocationPath:
      // An absolute path starts at the root of the context node's document.
      return node->FirstChild() && node->FirstChild()->GetKind() == kAstAbsoluteLocationPath ? kOnDocument
                                                                                              : kOnContext;
    case kAstFilterExpr:
    case kAstFilterChildPath:
    case kAstFilterDescendantPath:
      return childDependence[0];
    case kAstExpr:
    case kAstPredicateExpr:
    case kAstOrExpr:
    case kAstOrOperand:
    case kAstAndExpr:
    case kAstAndOperand:
    case kAstEqualityExpr:
    case kAstEqualityOperand:
    case kAstEqualityOperator:
    case kAstRelationalExpr:
    case kAstRelationalOperand:
    case kAstRelationalOperator:
    case kAstAdditiveExpr:
    case kAstAdditiveOperand:
    case kAstMultiplicativeExpr:
    case kAstMultiplicativeOperand:
    case kAstMultiplyOperand:
    case kAstDivOperand:
    case kAstModOperand:
    case kAstUnaryExpr:
    case kAstNegation:
    case kAstUnionExpr:
    case kAstUnionOperand:
    case kAstPathExpr:
    case kAstPrimaryExpr:
    case kAstParenthesizedExpr:
    case kAstArguments:
    case kAstArgument:
    case kAstArgumentTail:
      return children;
    default:
      return kOnContext;
  }
}

// Kinds whose subtrees hold no operand and no predicate (names, literals,
// numbers, references, axis and node type specifiers, operator tokens):
// the walks below take their dependence from the kind alone, as
// NodeDependence gives it, and do not go below them.
bool HoldsNoOperands(int kind) {
  switch (kind) {
    case kAstLiteral:
    case kAstNumber:
    case kAstVariableReference:
    case kAstToken:
    case kAstCharacterRun:
    case kAstEqualityOperator:
    case kAstRelationalOperator:
    case kAstQName:
    case kAstNameTest:
    case kAstFunctionName:
    case kAstAbbreviatedStep:
    case kAstAbbreviatedAxisSpecifier:
    case kAstNamedAxis:
    case kAstNodeTypeTest:
    case kAstProcessingInstructionTest:
      return true;
    default:
      return false;
  }
}

// NodeDependence of a node of those kinds: a value of its own or an
// operator's tokens depend on nothing; a name or a test is read against the
// context.
uint8_t DependenceOfKind(int kind) {
  switch (kind) {
    case kAstLiteral:
    case kAstNumber:
    case kAstVariableReference:
    case kAstToken:
    case kAstCharacterRun:
    case kAstEqualityOperator:
    case kAstRelationalOperator:
      return kOnNothing;
    default:
      return kOnContext;
  }
}

bool IsBinaryOperator(int kind) {
  return kind == kAstOrExpr || kind == kAstAndExpr || kind == kAstEqualityExpr || kind == kAstRelationalExpr ||
         kind == kAstAdditiveExpr || kind == kAstMultiplicativeExpr;
}

// Whether the operator, call or predicate evaluates the child as an operand
// (through KTXPathAstNode::EvaluateOperand).
bool IsOperandOf(const KTXPathAstNode* parent, int index) {
  const int kind = parent->GetKind();
  if (IsBinaryOperator(kind) || kind == kAstUnionExpr)
    return index == 0 && parent->ChildCount() > 1;
  switch (kind) {
    case kAstMultiplyOperand:
    case kAstDivOperand:
    case kAstModOperand:
    case kAstNegation:
    case kAstPredicate:
      return index == 1;
    case kAstOrOperand:
    case kAstAndOperand:
    case kAstEqualityOperand:
    case kAstRelationalOperand:
    case kAstAdditiveOperand:
    case kAstUnionOperand:
      return index == 1;
    case kAstArguments:
      return parent->ChildAt(index)->GetKind() == kAstArgument;
    case kAstArgumentTail:
      return index == parent->ChildCount() - 1;
    default:
      return false;
  }
}

// A literal or number: replaying it would cost what running it costs. A
// variable reference is not: its run looks the name up and copies the value,
// and a comparison with a kept value reads what it prepared of it (see
// KTXPathInvariantValues::StringsOf).
bool IsTrivial(KTXPathAstNode* operand) {
  const KTXPathAstNode* target = operand->Resolved();
  if (target->GetKind() == kAstPrimaryExpr && target->ChildCount() == 1)
    target = target->FirstChild();
  const int kind = target->GetKind();
  return kind == kAstLiteral || kind == kAstNumber;
}

// The root of the document of the context node as a function call sees it.
const KTXPathNode* ContextDocument(const KTXPathEvalContext& context) {
  const KTXPathNode* node = context.ContextNodeItem().GetNode();
  while (node && node->GetParent())
    node = node->GetParent();
  return node;
}

// Marks the invariant operands of the subtree of an outermost predicate,
// numbering their slots on from `slots`.
void MarkUnderPredicate(KTXPathAstNode* predicate, int& slots) {
  // Every node in breadth-first order, so that the children of the node at
  // index k stand together from first[k] on; read backwards, children come
  // before their parent.
  // The buffers keep their room from one compiled expression to the next:
  // a stylesheet compiles tens of thousands of them.
  thread_local std::vector<KTXPathAstNode*> order;
  thread_local std::vector<uint32_t> first;
  order.assign(1, predicate);
  first.clear();
  for (size_t k = 0; k < order.size(); ++k) {
    KTXPathAstNode* node = order[k];
    first.push_back(static_cast<uint32_t>(order.size()));
    if (HoldsNoOperands(node->GetKind()))
      continue;
    for (int i = 0; i < node->ChildCount(); ++i)
      order.push_back(node->ChildAt(i));
  }
  thread_local std::vector<uint8_t> dependence;
  dependence.assign(order.size(), 0);
  for (size_t k = order.size(); k-- > 0;) {
    const int kind = order[k]->GetKind();
    dependence[k] = HoldsNoOperands(kind) ? DependenceOfKind(kind)
                                          : NodeDependence(order[k], dependence.data() + first[k]);
  }

  // From the predicate down: an operand that a predicate repeats and that
  // depends on nothing the candidate changes takes a slot; below it, only
  // what a further predicate repeats again.
  struct Visit {
    uint32_t index;
    bool repeated;
    bool operand;
  };
  thread_local std::vector<Visit> visits;
  visits.assign(1, Visit{0, false, false});
  while (!visits.empty()) {
    const Visit visit = visits.back();
    visits.pop_back();
    KTXPathAstNode* node = order[visit.index];
    const uint8_t depends = dependence[visit.index];
    bool repeated = visit.repeated || node->GetKind() == kAstPredicate;
    if (visit.repeated && visit.operand && depends <= kOnDocument && !IsTrivial(node)) {
      node->SetInvariant(slots++, depends == kOnDocument);
      repeated = false;
    }
    if (HoldsNoOperands(node->GetKind()))
      continue;
    for (int i = 0; i < node->ChildCount(); ++i)
      visits.push_back({first[visit.index] + static_cast<uint32_t>(i), repeated, IsOperandOf(node, i)});
  }
}

}  // namespace

void MarkInvariantOperands(KTXPathAstNode* root) {
  if (!root)
    return;
  // Only a predicate repeats an operand, and what a node depends on is read
  // from its own subtree: the outermost predicates are found first, and only
  // their subtrees are read further (most of a tree lies outside them).
  thread_local std::vector<KTXPathAstNode*> found;
  found.assign(1, root);
  int slots = 0;
  while (!found.empty()) {
    KTXPathAstNode* node = found.back();
    found.pop_back();
    if (node->GetKind() == kAstPredicate) {
      MarkUnderPredicate(node, slots);
      continue;
    }
    // A leaf holds no predicate (a predicate holds its brackets), and
    // neither does a name, literal or other node of HoldsNoOperands.
    for (int i = node->ChildCount() - 1; i >= 0; --i) {
      const KTXPathAstNode* child = node->ChildAt(i);
      if (child->ChildCount() != 0 && !HoldsNoOperands(child->GetKind()))
        found.push_back(node->ChildAt(i));
    }
  }
}

void KTXPathInvariantValues::Keep(int slot, const KTXPathNode* document, const KTXPathValue& value,
                                  const char16_t* marker, int axis) {
  if (static_cast<size_t>(slot) >= entries_.size())
    entries_.resize(slot + 1);
  if (!entries_[slot])
    entries_[slot] = std::make_unique<Entry>();
  Entry& entry = *entries_[slot];
  entry.filled = true;
  entry.document = document;
  entry.value = value;
  entry.marker = marker;
  entry.axis = axis;
  entry.strings.reset();
}

const KTXPathKeptStrings* KTXPathInvariantValues::StringsOf(int slot, const KTXPathNode* document) {
  if (!Find(slot, document))
    return nullptr;
  Entry& entry = *entries_[slot];
  if (!entry.strings) {
    const int kind = entry.value.GetKind();
    if (kind != kValueNodeSet && kind != kValueString)
      return nullptr;
    entry.strings = std::make_unique<KTXPathKeptStrings>(entry.value);
  }
  return entry.strings.get();
}

KTXPathKeptStrings::KTXPathKeptStrings(const KTXPathValue& value) : value_(value) {
  isString_ = value.GetKind() == kValueString;
  if (isString_)
    return;
  const KTXPathValue::ItemVector& items = value_.Items();
  if (items.size() <= kFewNodes)
    return;
  hashed_ = true;
  fitting_.reserve(items.size());
  std::u16string text;
  for (const KTXPathNodeItem& item : items) {
    if (KTStringValueUpTo(item.GetNode(), kValueLimit, text))
      fitting_.insert(text);
    else
      longer_.push_back(item.GetNode());
  }
  KTWorkCount::Add(items.size());
}

bool KTXPathKeptStrings::HasEqual(std::u16string_view text) const {
  if (isString_)
    return value_.StringText() == text;
  if (!hashed_) {
    for (const KTXPathNodeItem& item : value_.Items()) {
      if (KTStringValueIs(item.GetNode(), text))
        return true;
    }
    return false;
  }
  if (text.size() <= kValueLimit)
    return fitting_.find(text) != fitting_.end();
  for (const KTXPathNode* node : longer_) {
    if (KTStringValueIs(node, text))
      return true;
  }
  return false;
}

bool KTXPathKeptStrings::HasDifferent(std::u16string_view text) const {
  if (isString_)
    return value_.StringText() != text;
  const KTXPathValue::ItemVector& items = value_.Items();
  if (items.empty())
    return false;
  // != against a node-set of one string value is != against that string;
  // against one of two values or more it holds for every string.
  if (allSame_ < 0) {
    allSame_ = 1;
    for (size_t i = 1; i < items.size() && allSame_; ++i)
      allSame_ = KTSameStringValue(items[0].GetNode(), items[i].GetNode()) ? 1 : 0;
  }
  return !allSame_ || !KTStringValueIs(items[0].GetNode(), text);
}

bool KTXPathAstNode::EvaluateInvariant(KTXPathEvalContext& context) {
  KTXPathInvariantValues* store = context.GetInvariantValues();
  if (!store)
    return Resolved()->Evaluate(context);
  const KTXPathNode* document = invariantPerDocument_ ? ContextDocument(context) : nullptr;
  if (const KTXPathInvariantValues::Entry* entry = store->Find(invariantSlot_, document)) {
    context.SetResult(entry->value);
    context.SetNameTest(entry->marker);
    context.SetAxis(entry->axis);
    return true;
  }
  // A run of the operand is a step of its own for KTWorkCount.
  KTWorkCount::Add(1);
  if (!Resolved()->Evaluate(context))
    return false;
  store->Keep(invariantSlot_, document, context.Current(), context.GetNameTest(), context.GetAxis());
  return true;
}

const KTXPathValue* KTKeptValueOf(KTXPathAstNode* operand, const KTXPathEvalContext& context) {
  KTXPathInvariantValues* store = context.GetInvariantValues();
  const int slot = operand->InvariantSlot();
  if (!store || slot < 0)
    return nullptr;
  const KTXPathNode* document = operand->InvariantPerDocument() ? ContextDocument(context) : nullptr;
  const KTXPathInvariantValues::Entry* entry = store->Find(slot, document);
  return entry ? &entry->value : nullptr;
}

bool KTKeptStringsOf(KTXPathAstNode* operand, KTXPathEvalContext& context, const KTXPathKeptStrings*& strings) {
  strings = nullptr;
  KTXPathInvariantValues* store = context.GetInvariantValues();
  const int slot = operand->InvariantSlot();
  if (!store || slot < 0)
    return true;
  const KTXPathNode* document = operand->InvariantPerDocument() ? ContextDocument(context) : nullptr;
  if (!store->Find(slot, document)) {
    KTXPathEvalContext run(context);
    if (!operand->EvaluateOperand(run))
      return false;
  }
  strings = store->StringsOf(slot, document);
  return true;
}
