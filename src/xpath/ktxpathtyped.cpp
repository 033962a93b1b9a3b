// The typed form of operator expressions (or, and, =, !=, <, <=, >, >=, +, -,
// *, div, mod) and of calls at the top of a test: each operand is read once
// from the tree into a plan of what it is (a constant, a variable, a nested
// operator, "@n", "n", ".", a negation, a call of a core function that gives
// a number or a boolean, or anything else), and the expression runs on
// numbers, booleans and strings, reading the nodes of "@n", "n" and "."
// where they stand.
#include "xpath/ktxpathtyped.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "xml/ktxpathnode.h"
#include "xpath/ktxpathcallfunction.h"
#include "xpath/ktxpathevalcontext.h"
#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathinvariant.h"
#include "xpath/ktxpathnodes.h"
#include "xpath/ktxpathnodetest.h"
#include "xpath/ktxpathruncount.h"

namespace {

enum TypedOperator : uint8_t { kOr, kAnd, kEq, kNe, kLt, kLe, kGt, kGe, kAdd, kSub, kMul, kDiv, kMod };

enum OperandKind : uint8_t {
  kGeneralOperand,  // evaluated as the general form evaluates it
  kConstantOperand,
  kVariableOperand,
  kNestedOperand,
  kAttributeOperand,  // "@n"
  kChildOperand,      // "n"
  kSelfOperand,       // "."
  kNegatedOperand,    // "-" and an operand
  kPositionOperand,   // position()
  kLastOperand,       // last()
  kCallOperand,       // a core function that gives a number or boolean, its arguments operands
};

bool TokenIs(const KTXPathAstNode* node, std::u16string_view text) { return node && node->Token().View() == text; }

double NodeNumber(const KTXPathNode* node) {
  KTString scratch;
  return KTXPathFunctionLibrary::StringToNumber(KTXPathFunctionLibrary::StringValueView(node, scratch));
}

// The operator that gives the same answer with the operands swapped.
TypedOperator Mirror(TypedOperator op) {
  switch (op) {
    case kLt: return kGt;
    case kLe: return kGe;
    case kGt: return kLt;
    case kGe: return kLe;
    default: return op;
  }
}

// IEEE 754 comparisons: every one but != is false for a NaN operand.
bool CompareNumbers(double a, double b, TypedOperator op) {
  switch (op) {
    case kEq: return a == b;
    case kNe: return a != b;
    case kLt: return a < b;
    case kLe: return a <= b;
    case kGt: return a > b;
    default: return a >= b;
  }
}

// Whether some node of a kNode or kChildren value passes `test`; the nodes
// are read one at a time, so the first that passes decides.
template <typename Test>
bool AnyNode(const KTXPathTypedValue& nodes, Test test) {
  if (nodes.kind == KTXPathTypedValue::kNode) return nodes.node && test(nodes.node);
  if (nodes.kind == KTXPathTypedValue::kNodeSet) {
    for (const KTXPathNodeItem& item : nodes.value->Items())
      if (test(item.GetNode())) return true;
    return false;
  }
  for (const auto& child : nodes.node->Children())
    if (nodes.test->Passes(child.get()) && test(child.get())) return true;
  return false;
}

// XPath 1.0 §3.4: the nodes of a step or a node-set (left) against a value
// that is no node-set (right), as KTXPathValue compares them.
bool CompareNodesWith(const KTXPathTypedValue& nodes, const KTXPathTypedValue& other, TypedOperator op) {
  if (other.kind == KTXPathTypedValue::kBoolean) {
    const bool b = nodes.ToBoolean();
    if (op == kEq) return b == other.boolean;
    if (op == kNe) return b != other.boolean;
    return CompareNumbers(b ? 1.0 : 0.0, other.boolean ? 1.0 : 0.0, op);
  }
  if (other.kind == KTXPathTypedValue::kString && (op == kEq || op == kNe)) {
    const bool wanted = op == kEq;
    return AnyNode(nodes, [&](const KTXPathNode* node) { return KTStringValueIs(node, other.text) == wanted; });
  }
  const double n = other.ToNumber();
  return AnyNode(nodes, [&](const KTXPathNode* node) { return CompareNumbers(NodeNumber(node), n, op); });
}

bool CompareTyped(const KTXPathTypedValue& left, const KTXPathTypedValue& right, TypedOperator op) {
  const bool leftNodes = left.IsNodes();
  const bool rightNodes = right.IsNodes();
  if (leftNodes && rightNodes) {
    // Node-sets on both sides: KTXPathValue compares them.
    KTXPathValue l;
    KTXPathValue r;
    left.Materialize(l);
    right.Materialize(r);
    switch (op) {
      case kEq: return l.Equals(r);
      case kNe: return l.NotEquals(r);
      case kLt: return l.Less(r);
      case kLe: return l.LessOrEqual(r);
      case kGt: return l.Greater(r);
      default: return l.GreaterOrEqual(r);
    }
  }
  if (leftNodes) return CompareNodesWith(left, right, op);
  if (rightNodes) return CompareNodesWith(right, left, Mirror(op));
  if (op == kEq || op == kNe) {
    bool equal;
    if (left.kind == KTXPathTypedValue::kBoolean || right.kind == KTXPathTypedValue::kBoolean)
      equal = left.ToBoolean() == right.ToBoolean();
    else if (left.kind == KTXPathTypedValue::kNumber || right.kind == KTXPathTypedValue::kNumber)
      equal = left.ToNumber() == right.ToNumber();
    else
      equal = left.text == right.text;
    return op == kEq ? equal : !equal;
  }
  return CompareNumbers(left.ToNumber(), right.ToNumber(), op);
}

// A scalar KTXPathValue as it stands (its string's text stays in `value`),
// a node-set as kNodeSet.
KTXPathTypedValue FromValue(const KTXPathValue& value) {
  KTXPathTypedValue typed;
  switch (value.GetKind()) {
    case kValueNumber: typed.number = value.GetNumber(); break;
    case kValueBoolean:
      typed.kind = KTXPathTypedValue::kBoolean;
      typed.boolean = value.GetBoolean();
      break;
    case kValueString:
      typed.kind = KTXPathTypedValue::kString;
      typed.text = value.StringText();
      break;
    default:
      typed.kind = KTXPathTypedValue::kNodeSet;
      typed.value = &value;
      break;
  }
  return typed;
}

// The one context node of a step read in place, or null where the general
// form must run the step: it alone finds the errors of a step (a value that
// is no node-set, a fragment after "$", "." in a pattern outside its
// predicates) and it alone knows the steps of patterns.
const KTXPathNode* StepContextNode(const KTXPathEvalContext& context) {
  const KTXPathExpression* owner = context.GetOwner();
  if (!owner || owner->GetCompileMode() != KTXPathExpression::kModeExpr) return nullptr;
  if (!context.InPredicate() && owner->HasPatternAxes()) return nullptr;
  const KTXPathValue& current = context.Current();
  if (!current.IsNodeSet() || current.ItemCount() != 1 || std::u16string_view(context.GetNameTest()) == u"$")
    return nullptr;
  return current.Items()[0].GetNode();
}

}  // namespace

// ---- Conversions ----

bool KTXPathTypedValue::ConvertToBoolean() const {
  switch (kind) {
    case kNumber: return number != 0.0 && !std::isnan(number);
    case kBoolean: return boolean;
    case kString: return !text.empty();
    case kNode: return node != nullptr;
    case kChildren: return AnyNode(*this, [](const KTXPathNode*) { return true; });
    default: return value->ItemCount() > 0;
  }
}

double KTXPathTypedValue::ConvertToNumber() const {
  switch (kind) {
    case kNumber: return number;
    case kBoolean: return boolean ? 1.0 : 0.0;
    case kString: return KTXPathFunctionLibrary::StringToNumber(text);
    case kNode: return node ? NodeNumber(node) : std::nan("");
    case kChildren: {
      double first = std::nan("");
      AnyNode(*this, [&](const KTXPathNode* child) {
        first = NodeNumber(child);
        return true;
      });
      return first;
    }
    default: return KTXPathFunctionLibrary::ToNumber(*value);
  }
}

void KTXPathTypedValue::Materialize(KTXPathValue& out) const {
  switch (kind) {
    case kNumber: out.SetNumber(number); break;
    case kBoolean: out.SetBoolean(boolean); break;
    case kString: out.SetString(KTString(text)); break;
    case kNodeSet: out = *value; break;
    default: {
      out.SetNodeSet();
      int position = 0;
      AnyNode(*this, [&](const KTXPathNode* node) {
        out.PushItem(KTXPathNodeItem(const_cast<KTXPathNode*>(node), ++position));
        return false;
      });
      break;
    }
  }
}

// ---- The plan ----

// The copy of the caller's context that an operand of the general form runs
// in, made at the first such operand of an expression and reset from the
// caller's for each later one. Unlike std::optional, whose storage the
// compiler clears at every entry, it costs nothing to an expression whose
// operands all run in the typed form.
class KTOperandContext {
 public:
  KTOperandContext() {}
  ~KTOperandContext() {
    if (made_) Get().~KTXPathEvalContext();
  }
  KTOperandContext(const KTOperandContext&) = delete;
  KTOperandContext& operator=(const KTOperandContext&) = delete;

  KTXPathEvalContext& Reset(const KTXPathEvalContext& from) {
    if (made_) {
      Get() = from;
    } else {
      new (storage_) KTXPathEvalContext(from);
      made_ = true;
    }
    return Get();
  }

 private:
  KTXPathEvalContext& Get() { return *std::launder(reinterpret_cast<KTXPathEvalContext*>(storage_)); }
  alignas(KTXPathEvalContext) unsigned char storage_[sizeof(KTXPathEvalContext)];
  bool made_ = false;
};

struct KTXPathTypedPlan {
  struct Operand {
    KTXPathAstNode* node = nullptr;  // the operand as the general form reads it
    OperandKind kind = kGeneralOperand;
    KTXPathTypedValue constant;          // kConstantOperand
    PrimaryExprNode* variable = nullptr;  // kVariableOperand
    BinaryExprNode* nested = nullptr;     // kNestedOperand
    std::unique_ptr<KTLocalNameTest> attribute;
    std::unique_ptr<KTElementNameTest> child;
    std::unique_ptr<Operand> negated;  // the operand of "-", a call's (first) argument
    std::unique_ptr<Operand> second;   // a call's second argument (starts-with, contains)
    int function = -1;                 // kCallOperand: the core function
    // The argument of not() or boolean() run in the general form: what
    // CallFunctionNode::Evaluate sets for it, as only whether it gives a
    // node counts (its last step need not sort; a step alone stops at its
    // first node, the last step of a longer path at the first context node
    // that gives one where that raises nothing).
    bool callArgument = false;  // the argument of a call
    bool existenceArgument = false;
    const KTXPathAstNode* unorderedStep = nullptr;
    const KTXPathAstNode* existenceStep = nullptr;
    bool stepLimit = false;
  };
  // The head operand, then the right operand of each pair.
  std::vector<Operand> operands;
  // The operator of each pair.
  std::vector<TypedOperator> operators;

  static void Read(KTXPathAstNode* node, Operand& operand);
  // The operand into `result`; a value it needs kept (a variable's string or
  // node-set, a general operand's value) is kept in `hold`.
  static bool Evaluate(const Operand& operand, KTXPathEvalContext& context,
                       KTOperandContext& operandContext, KTXPathValue& hold,
                       KTXPathTypedValue& result);
};

void KTXPathTypedPlanDeleter::operator()(KTXPathTypedPlan* plan) const noexcept { delete plan; }

namespace {

// The string value of a typed value (XPath 1.0 §4.2), read where it stands:
// a string as it is, nodes by the first in document order, a number or a
// boolean converted. The view may point into `scratch`.
std::u16string_view StringView(const KTXPathTypedValue& value, KTString& scratch) {
  if (value.kind == KTXPathTypedValue::kString) return value.text;
  if (value.IsNodes()) {
    const KTXPathNode* first = nullptr;
    if (value.kind == KTXPathTypedValue::kNodeSet) {
      const KTXPathNodeItem* item = value.value->FirstInDocumentOrder();
      first = item ? item->GetNode() : nullptr;
    } else {
      AnyNode(value, [&](const KTXPathNode* node) {
        first = node;
        return true;
      });
    }
    return first ? KTXPathFunctionLibrary::StringValueView(first, scratch) : std::u16string_view();
  }
  KTXPathValue converted;
  value.Materialize(converted);
  return KTXPathFunctionLibrary::ToString(scratch, converted).View();
}

}  // namespace

KTXPathTypedPlan* KTReadTopCallPlan(KTXPathAstNode* tree) {
  KTXPathTypedPlan::Operand operand;
  KTXPathTypedPlan::Read(tree, operand);
  if (operand.kind != kCallOperand) return nullptr;
  auto* plan = new KTXPathTypedPlan;
  plan->operands.push_back(std::move(operand));
  return plan;
}

bool KTComputeTopCall(const KTXPathTypedPlan& plan, KTXPathEvalContext& context, KTXPathTypedValue& result) {
  KTOperandContext operandContext;
  KTXPathValue hold;
  return KTXPathTypedPlan::Evaluate(plan.operands[0], context, operandContext, hold, result);
}

void KTXPathTypedPlan::Read(KTXPathAstNode* node, Operand& operand) {
  operand.node = node;
  KTXPathAstNode* resolved = node->Resolved();
  // A marked operand is replayed from the evaluation's store.
  if (node->InvariantSlot() >= 0 || resolved->InvariantSlot() >= 0) return;
  if (const KTXPathValue* constant = resolved->ConstantValue()) {
    operand.kind = kConstantOperand;
    operand.constant = FromValue(*constant);
    return;
  }
  if (resolved->GetKind() == kAstPrimaryExpr && static_cast<PrimaryExprNode*>(resolved)->IsVariableReference()) {
    operand.kind = kVariableOperand;
    operand.variable = static_cast<PrimaryExprNode*>(resolved);
    return;
  }
  if (BinaryExprNode* nested = BinaryExprNode::NestedOperator(node)) {
    operand.kind = kNestedOperand;
    operand.nested = nested;
    return;
  }
  if (const KTXPathAstNode* name = KTSoleNameStep(node, true)) {
    operand.kind = kAttributeOperand;
    operand.attribute = std::make_unique<KTLocalNameTest>(NodeText(name));
    return;
  }
  if (const KTXPathAstNode* name = KTSoleNameStep(node, false)) {
    operand.kind = kChildOperand;
    operand.child = std::make_unique<KTElementNameTest>(NodeText(name), nullptr);
    return;
  }
  if (KTIsSelfStep(node)) {
    operand.kind = kSelfOperand;
    return;
  }
  // A call stands in a primary expression, which passes its value on.
  KTXPathAstNode* callNode = resolved;
  if (callNode->GetKind() == kAstPrimaryExpr && callNode->FirstChild() &&
      callNode->FirstChild()->GetKind() != kAstVariableReference)
    callNode = callNode->FirstChild()->Resolved();
  if (auto* call = callNode->GetKind() == kAstFunctionCall ? dynamic_cast<CallFunctionNode*>(callNode) : nullptr) {
    // Functions of numbers and booleans called with the arguments they
    // take; any other call (and a call with a wrong count, whose error the
    // general form raises) runs as a whole.
    const int function = call->CoreFunction();
    const std::vector<KTXPathAstNode*>& arguments = call->Arguments();
    if (arguments.empty()) {
      if (function == kFnPosition) operand.kind = kPositionOperand;
      if (function == kFnLast) operand.kind = kLastOperand;
      if (function == kFnTrue || function == kFnFalse) {
        operand.kind = kCallOperand;
        operand.function = function;
      }
      return;
    }
    if (function == kFnStartsWith || function == kFnContains) {
      // Two strings in, a boolean out: both arguments are operands.
      if (arguments.size() != 2) return;
      operand.kind = kCallOperand;
      operand.function = function;
      operand.negated = std::make_unique<Operand>();
      Read(arguments[0], *operand.negated);
      operand.negated->callArgument = true;
      operand.second = std::make_unique<Operand>();
      Read(arguments[1], *operand.second);
      operand.second->callArgument = true;
      return;
    }
    const bool oneArgument = function == kFnNot || function == kFnBoolean || function == kFnNumber ||
                             function == kFnFloor || function == kFnCeiling || function == kFnRound ||
                             function == kFnCount || function == kFnStringLength;
    if (!oneArgument || arguments.size() != 1) return;
    auto argument = std::make_unique<Operand>();
    Read(arguments[0], *argument);
    argument->callArgument = true;
    if ((function == kFnNot || function == kFnBoolean) && argument->kind == kGeneralOperand) {
      const KTXPathAstNode* last = LastStepOfPath(arguments[0]);
      argument->existenceArgument = true;
      argument->unorderedStep = last;
      argument->stepLimit = KTIsSingleStepPath(arguments[0]);
      argument->existenceStep = last && KTStepRaisesNothing(last) ? last : nullptr;
    }
    // count() of a step read in place; of anything else as a whole, where
    // the general form raises the error of a value that is no node-set.
    if (function == kFnCount && argument->kind != kAttributeOperand && argument->kind != kChildOperand &&
        argument->kind != kSelfOperand)
      return;
    operand.kind = kCallOperand;
    operand.function = function;
    operand.negated = std::move(argument);
    return;
  }
  if (resolved->GetKind() == kAstUnaryExpr) {
    KTXPathAstNode* negation = resolved->FirstChild();
    if (negation && negation->GetKind() == kAstNegation && negation->ChildAt(1)) {
      operand.kind = kNegatedOperand;
      operand.negated = std::make_unique<Operand>();
      Read(negation->ChildAt(1), *operand.negated);
    }
  }
}

bool KTXPathTypedPlan::Evaluate(const Operand& operand, KTXPathEvalContext& context,
                                KTOperandContext& operandContext, KTXPathValue& hold,
                                KTXPathTypedValue& result) {
  switch (operand.kind) {
    case kConstantOperand:
      result = operand.constant;
      return true;
    case kVariableOperand: {
      const KTXPathValue* value = operand.variable->VariableValue(context);
      if (!value) return false;
      // A number or boolean is read at once; a string or node-set is held
      // while the other operand runs, as the general form holds it.
      if (value->GetKind() == kValueNumber || value->GetKind() == kValueBoolean) {
        result = FromValue(*value);
        return true;
      }
      hold = *value;
      hold.SortDocumentOrder();
      result = FromValue(hold);
      return true;
    }
    case kNestedOperand:
      return operand.nested->ComputeTyped(context, result);
    case kAttributeOperand:
    case kChildOperand:
    case kSelfOperand: {
      const KTXPathNode* node = StepContextNode(context);
      if (!node) break;
      // One path run, as the general form counts it ("." as a call's
      // argument is the context node-set there, run as no path).
      if (!operand.callArgument || operand.kind != kSelfOperand) KTXPathRunCount::AddPath();
      result = KTXPathTypedValue();
      if (operand.kind == kAttributeOperand) {
        result.kind = KTXPathTypedValue::kNode;
        result.node = KTFindUnprefixedAttribute(node, *operand.attribute);
      } else if (operand.kind == kSelfOperand) {
        result.kind = KTXPathTypedValue::kNode;
        result.node = node;
      } else if (node->GetKind() == kXPathElement || node->GetKind() == kXPathRoot) {
        result.kind = KTXPathTypedValue::kChildren;
        result.node = node;
        result.test = operand.child.get();
      } else {
        // Only an element or the root has children.
        result.kind = KTXPathTypedValue::kNode;
      }
      return true;
    }
    case kNegatedOperand:
      if (!Evaluate(*operand.negated, context, operandContext, hold, result)) return false;
      // The sign bit flips for -0 and NaN as well.
      result.SetNumber(-result.ToNumber());
      return true;
    case kCallOperand: {
      if (operand.negated &&
          !Evaluate(*operand.negated, context, operandContext, hold, result))
        return false;
      if (operand.second) {
        // The second argument runs after the first, as the general form
        // runs them; the first one's string stays in `hold`.
        KTXPathValue secondHold;
        KTXPathTypedValue second;
        if (!Evaluate(*operand.second, context, operandContext, secondHold, second)) return false;
        KTXPathRunCount::AddCall();
        KTString firstScratch;
        KTString secondScratch;
        const std::u16string_view text = StringView(result, firstScratch);
        const std::u16string_view part = StringView(second, secondScratch);
        result.SetBoolean(operand.function == kFnStartsWith ? text.starts_with(part)
                                                            : text.find(part) != std::u16string_view::npos);
        return true;
      }
      // One call, as the general form counts it, once its argument has run.
      KTXPathRunCount::AddCall();
      switch (operand.function) {
        case kFnTrue: result.SetBoolean(true); break;
        case kFnFalse: result.SetBoolean(false); break;
        case kFnNot: result.SetBoolean(!result.ToBoolean()); break;
        case kFnBoolean: result.SetBoolean(result.ToBoolean()); break;
        case kFnNumber: result.SetNumber(result.ToNumber()); break;
        case kFnFloor: result.SetNumber(std::floor(result.ToNumber())); break;
        case kFnCeiling: result.SetNumber(std::ceil(result.ToNumber())); break;
        case kFnRound: result.SetNumber(KTXPathFunctionLibrary::RoundDouble(result.ToNumber())); break;
        case kFnStringLength: {
          KTString scratch;
          const std::u16string_view text = StringView(result, scratch);
          result.SetNumber(static_cast<double>(KTXPathFunctionLibrary::CharacterCount(text)));
          break;
        }
        default: {  // count() of a step
          int count = 0;
          AnyNode(result, [&](const KTXPathNode*) {
            ++count;
            return false;
          });
          result.SetNumber(count);
          break;
        }
      }
      return true;
    }
    case kPositionOperand:
    case kLastOperand:
      // One call, as the general form counts it; last() as the function
      // library reads the context size.
      KTXPathRunCount::AddCall();
      result.SetNumber(operand.kind == kPositionOperand ? context.GetContextPosition()
                       : context.GetContextSize() != 0  ? context.GetContextSize()
                                                        : context.GetNodeSetSize());
      return true;
    default: break;
  }
  // What BinaryExprNode::OperandValue does for an operand that is no
  // constant, variable or nested operator: a marked operand that has run is
  // read where the store keeps it, any other evaluated in a copy of the
  // context.
  const KTXPathValue* value = KTKeptValueOf(operand.node, context);
  if (!value) {
    KTXPathEvalContext& copy = operandContext.Reset(context);
    if (operand.existenceArgument) {
      copy.SetUnorderedStep(operand.unorderedStep);
      if (operand.stepLimit) copy.SetStepLimit(1);
      if (operand.existenceStep) copy.SetExistenceStep(operand.existenceStep);
    }
    if (!operand.node->EvaluateOperand(copy)) return false;
    // The copy is reset for the next operand, so a string or node-set left
    // there moves to the holder; a kept value stays in place.
    if (copy.Current().GetKind() != kValueNumber && copy.Current().GetKind() != kValueBoolean) {
      hold = std::move(copy.Current());
      value = &hold;
    } else {
      value = &copy.Current();
    }
  }
  result = FromValue(*value);
  return true;
}

// ---- The typed form ----

void BinaryExprNode::ReadTypedPlan() {
  typedPlan_.reset(new KTXPathTypedPlan);
  KTXPathTypedPlan& plan = *typedPlan_;
  const int kind = GetKind();
  plan.operands.resize(static_cast<size_t>(ChildCount()));
  KTXPathTypedPlan::Read(FirstChild(), plan.operands[0]);
  for (int i = 1; i < ChildCount(); ++i) {
    const KTXPathAstNode* pair = ChildAt(i);
    // As in ComputeGeneral: the multiplicative pair holds one operator node
    // with the token and the operand; the other pairs hold both.
    KTXPathAstNode* right = kind == kAstMultiplicativeExpr ? pair->ChildAt(0)->ChildAt(1) : pair->ChildAt(1);
    KTXPathTypedPlan::Read(right, plan.operands[static_cast<size_t>(i)]);
    TypedOperator op;
    switch (kind) {
      case kAstOrExpr: op = kOr; break;
      case kAstAndExpr: op = kAnd; break;
      case kAstEqualityExpr: op = TokenIs(pair->ChildAt(0)->FirstChild(), u"=") ? kEq : kNe; break;
      case kAstRelationalExpr: {
        const KTXPathAstNode* token = pair->ChildAt(0)->FirstChild();
        op = TokenIs(token, u"<") ? kLt : TokenIs(token, u">") ? kGt : TokenIs(token, u"<=") ? kLe : kGe;
        break;
      }
      case kAstAdditiveExpr: op = TokenIs(pair->ChildAt(0), u"+") ? kAdd : kSub; break;
      default: {
        const int token = pair->ChildAt(0)->GetKind();
        op = token == kAstMultiplyOperand ? kMul : token == kAstDivOperand ? kDiv : kMod;
        break;
      }
    }
    plan.operators.push_back(op);
  }
}

bool BinaryExprNode::ComputeTyped(KTXPathEvalContext& context, KTXPathTypedValue& result) {
  if (attributeShape_ < 0) ReadAttributeCompare();
  if (attributeShape_ == 1) {
    KTXPathValue answer;
    bool failed = false;
    if (CompareAttribute(context, answer, failed)) {
      result.SetBoolean(answer.GetBoolean());
      return true;
    }
    if (failed) return false;
  }
  if (!typedPlan_) ReadTypedPlan();
  const KTXPathTypedPlan& plan = *typedPlan_;
  // Made only for an operand that needs a context of its own.
  KTOperandContext operandContext;
  KTXPathValue leftHold;
  KTXPathValue rightHold;
  // The value so far is the result itself.
  KTXPathTypedValue& left = result;
  if (!KTXPathTypedPlan::Evaluate(plan.operands[0], context, operandContext, leftHold, left)) return false;
  KTXPathTypedValue right;
  for (size_t i = 0; i < plan.operators.size(); ++i) {
    const TypedOperator op = plan.operators[i];
    // "or" and "and" leave the right operand alone when the left decides.
    if (op == kOr || op == kAnd) {
      const bool leftValue = left.ToBoolean();
      if (leftValue == (op == kOr)) {
        left.SetBoolean(leftValue);
        continue;
      }
    }
    if (!KTXPathTypedPlan::Evaluate(plan.operands[i + 1], context, operandContext, rightHold, right))
      return false;
    switch (op) {
      case kOr:
      case kAnd: left.SetBoolean(right.ToBoolean()); break;
      case kAdd: left.SetNumber(left.ToNumber() + right.ToNumber()); break;
      case kSub: left.SetNumber(left.ToNumber() - right.ToNumber()); break;
      case kMul: left.SetNumber(left.ToNumber() * right.ToNumber()); break;
      // IEEE 754 division never traps here: x div 0 is an infinity, 0 div 0 NaN.
      case kDiv: left.SetNumber(left.ToNumber() / right.ToNumber()); break;
      // XPath 1.0 §3.5: the remainder of a truncating division (fmod).
      case kMod: left.SetNumber(std::fmod(left.ToNumber(), right.ToNumber())); break;
      default: left.SetBoolean(CompareTyped(left, right, op)); break;
    }
  }
  return true;
}

bool BinaryExprNode::ComputeValue(KTXPathEvalContext& context, KTXPathValue& result) {
  if (!typedEvaluation_ || ChildCount() < 2) return ComputeGeneral(context, result);
  if (!typedPlan_ && generalRuns_ < kGeneralRunsBeforePlan) {
    ++generalRuns_;
    return ComputeGeneral(context, result);
  }
  KTXPathTypedValue value;
  if (!ComputeTyped(context, value)) return false;
  if (value.kind == KTXPathTypedValue::kBoolean)
    result.SetBoolean(value.boolean);
  else
    result.SetNumber(value.number);
  return true;
}

bool BinaryExprNode::ComputeScalar(KTXPathEvalContext& context, KTXPathTypedValue& result) {
  if (!typedEvaluation_ || ChildCount() < 2 || (!typedPlan_ && generalRuns_ < kGeneralRunsBeforePlan)) {
    KTXPathValue value;
    if (!ComputeValue(context, value)) return false;
    if (value.GetKind() == kValueBoolean)
      result.SetBoolean(value.GetBoolean());
    else
      result.SetNumber(value.GetNumber());
    return true;
  }
  return ComputeTyped(context, result);
}
