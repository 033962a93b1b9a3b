// The syntax-tree node classes that evaluate XPath expressions: location
// paths and steps, node tests, operators, literals, numbers, variable
// references, and the default node of every kind without a class. Each is
// registered by kind in the prototype table (ktxpathprototypes.cpp).
#pragma once

#include <memory>
#include <optional>

#include "xpath/ktxpathastnode.h"
#include "xpath/ktxpathnodetest.h"
#include "xpath/ktxpathtyped.h"
#include "xpath/ktxpathvalue.h"
#include "xpath/ktxpathvariableslot.h"

class KTXPathNodeFilters;

class KTXPathEvalContext;
class KTXPathKeptStrings;

// Shapes the compile reads off the syntax tree to choose a faster way.
// The node of `kind` reached from `node` through nodes of one child each
// (null when the chain ends elsewhere).
const KTXPathAstNode* KTSoleChainDown(const KTXPathAstNode* node, int kind);
// The last step of a location path under a chain of one-child nodes (a
// predicate's expression or a function argument as the parser builds it),
// or null when the expression is anything else.
const KTXPathAstNode* LastStepOfPath(const KTXPathAstNode* node);
// Whether the expression is a relative location path of one step without
// predicates, under a chain of one-child nodes.
bool KTIsSingleStepPath(const KTXPathAstNode* node);
// Whether the operand is a relative path of the one step "." alone.
bool KTIsSelfStep(const KTXPathAstNode* operand);
// The local name token of a relative path of one abbreviated step (a child
// step "n", or with `attribute` an attribute step "@n") whose test is an
// unprefixed name and which has no predicates; null otherwise.
const KTXPathAstNode* KTSoleNameStep(const KTXPathAstNode* operand, bool attribute);

// Kinds without a class of their own; evaluates its children in order.
class DefaultNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  KTXPathAstNode* SoleTarget() const override {
    return GetKind() != kAstFunctionCall && ChildCount() == 1 ? FirstChild() : nullptr;
  }
};

// A run of characters of a name, number or literal.
class CharacterNode : public KTXPathAstNode {};

// ---- Numbers, literals, expressions ----
class NumberNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  const KTXPathValue* ConstantValue() override;

 private:
  KTXPathValue value_;  // the constant, made on first use
  bool made_ = false;
};

class LiteralNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  const KTXPathValue* ConstantValue() override;

 private:
  KTXPathValue value_;
  bool made_ = false;
};

class ExprNode : public KTXPathAstNode {
 public:
  KTXPathAstNode* SoleTarget() const override { return ChildCount() == 1 ? FirstChild() : nullptr; }
};

// "$" and a QName. The XSLT compile resolves it to the binding it names
// where it stands: a slot of the template (or other body of local bindings)
// it stands in, or a slot of the top-level bindings, so that the run reads
// the value by number instead of looking the name up. An unresolved
// reference (slot -1) is looked up by name.
class VariableReferenceNode : public KTXPathAstNode {
 public:
  // `scope`: the body of the local binding (null for a top-level one).
  // The compile writes the resolution into a tree it otherwise only reads;
  // a tree met again with another resolution (a text shared by places that
  // see other bindings) keeps none, and the run looks the name up.
  void Resolve(const void* scope, int slot) const {
    if (slot_.resolved && (scope != slot_.scope || slot != slot_.slot)) {
      slot_.scope = nullptr;
      slot_.slot = -1;
      return;
    }
    if (slot_.resolved) return;
    slot_.resolved = true;
    slot_.scope = scope;
    slot_.slot = slot;
  }
  const void* SlotScope() const { return slot_.scope; }
  int Slot() const { return slot_.slot; }
  const KTXPathVariableSlot& SlotRecord() const { return slot_; }

 private:
  mutable KTXPathVariableSlot slot_;
};

// A variable reference, or the parenthesised expression, literal, number or
// function call it passes on; node-sets come out in document order.
class PrimaryExprNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  // A literal's or number's; a variable's value is not constant.
  const KTXPathValue* ConstantValue() override;
  bool IsVariableReference() const;
  // The value of the variable this node refers to (not yet put in document
  // order), as the evaluation finds it; null, with the error set on the
  // expression, when the variable or its prefix is unknown.
  const KTXPathValue* VariableValue(KTXPathEvalContext& context);
};

// ---- Operators ----
// or, and, =/!=, relational, additive and multiplicative levels: a head
// operand and operator-and-operand pairs, grouped from the left.
class BinaryExprNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  KTXPathAstNode* SoleTarget() const override { return ChildCount() == 1 ? FirstChild() : nullptr; }
  // Whether the expression is of the child-literal shape below.
  bool IsChildLiteral();
  // Its value, for an expression of that shape, with `node` as the context
  // node (as a predicate of a template pattern's last step sees it).
  bool TestChildLiteral(const KTXPathNode* node) const;
  // The operator expression an operand stands for, bare or in parentheses,
  // when it runs every time and is not of the child-literal shape (null for
  // any other operand). Its value, a boolean or a number, is computed in
  // place by ComputeValue.
  static BinaryExprNode* NestedOperator(KTXPathAstNode* operand);
  // The expression's value into `result`, the context left as it is: what
  // Evaluate commits. An operand that is itself an operator expression is
  // computed the same way, without a context of its own or a value passed
  // through one. It runs the typed form (ComputeTyped) unless a test turned
  // that off for the thread.
  bool ComputeValue(KTXPathEvalContext& context, KTXPathValue& result);
  // The same value as a number or a boolean in `result` (its kind kNumber
  // or kBoolean), for a caller that converts it at once: no KTXPathValue is
  // made where the typed form runs.
  bool ComputeScalar(KTXPathEvalContext& context, KTXPathTypedValue& result);
  // The typed form (ktxpathtyped.cpp): the value as a number or a boolean,
  // its operands read as numbers, booleans, strings or the nodes of a step
  // from the context node, so that no KTXPathValue is made for an operand
  // whose kind the compile knows. False, with the error set, where the
  // general form fails.
  bool ComputeTyped(KTXPathEvalContext& context, KTXPathTypedValue& result);
  // Whether ComputeValue runs the typed form on this thread (on unless a
  // test compares it with the general form).
  static bool TypedEvaluation() { return typedEvaluation_; }
  static void SetTypedEvaluation(bool on) { typedEvaluation_ = on; }
  // The expression a predicate holds when it is of the attribute shape
  // below (and not itself marked invariant); null otherwise.
  static BinaryExprNode* AttributeCompareOf(KTXPathAstNode* expression);
  // Its value for the candidate as a predicate's context node, read from
  // the candidate's attributes once the kept operand has run for the
  // candidate's document: 1 or 0. -1 while it has not, or when its value is
  // neither a node-set nor a string: the expression then runs as usual.
  int AttributeAnswer(const KTXPathNode* candidate, const KTXPathEvalContext& context) const;

 private:
  // An equality of one unprefixed child step without predicates, or of
  // ".", and a string literal ("name = 'text'", ". = 'text'", either side,
  // = or !=), as predicates often test: read from the tree at the first
  // evaluation, then answered from the context node (its children) without
  // evaluating the two sides.
  struct ChildLiteral {
    int shape = -1;  // -1: not read yet, 0: another expression, 1: this shape
    bool equals = true;
    KTString literal;
    std::unique_ptr<KTElementNameTest> test;  // null: the context node itself
  };
  void ReadChildLiteral();
  // The operand's value: a constant or a variable's scalar as it stands, a
  // nested operator expression computed into `scratch`, any other operand
  // evaluated in `operand`, made a copy of the context. Null on an error.
  const KTXPathValue* OperandValue(KTXPathAstNode* node, KTXPathEvalContext& context,
                                   std::optional<KTXPathEvalContext>& operand, KTXPathValue& scratch);
  // False when the context is not one node: the full evaluation runs.
  bool EvaluateChildLiteral(KTXPathEvalContext& context);
  // Whether some child that passes the test compares as the shape says.
  bool AnyChildCompares(const KTXPathNode* node, KTString& scratch) const;
  ChildLiteral childLiteral_;

  // An equality of one attribute step of an unprefixed name without
  // predicates ("@n") and an operand the compile marked invariant (either
  // side, = or !=), as predicates over many candidates test: the kept
  // value's strings are prepared once (KTXPathKeptStrings) and each
  // candidate's attribute compared with them, without running the step.
  struct AttributeCompare {
    explicit AttributeCompare(const KTString& localName) : name(localName) {}
    bool equals = true;
    KTXPathAstNode* kept = nullptr;  // the invariant operand
    KTLocalNameTest name;
  };
  void ReadAttributeCompare();
  // Whether an attribute of the node of the shape's name, in no namespace,
  // compares as the shape says with some string of the kept value.
  static bool AttributeCompares(const AttributeCompare& shape, const KTXPathNode* node,
                                const KTXPathKeptStrings& strings);
  // The comparison's value into `result` (true). False with `failed` unset
  // when the context is not one node or the kept value is neither a
  // node-set nor a string: the full evaluation runs. False with `failed`
  // set when the kept operand's run failed.
  bool CompareAttribute(KTXPathEvalContext& context, KTXPathValue& result, bool& failed);
  std::unique_ptr<AttributeCompare> attributeCompare_;
  int8_t attributeShape_ = -1;  // -1: not read yet, 0: another expression, 1: this shape

  // The general form: each operand's KTXPathValue, then the operators of
  // KTXPathValue.
  bool ComputeGeneral(KTXPathEvalContext& context, KTXPathValue& result);
  // The operands and operators read once for the typed form.
  void ReadTypedPlan();
  std::unique_ptr<KTXPathTypedPlan, KTXPathTypedPlanDeleter> typedPlan_;
  // The runs of ComputeValue in the general form so far: a stylesheet holds
  // many expressions that run once (top-level bindings, templates called
  // once), for which reading a plan costs more than it saves, so the plan
  // is read at the run after kGeneralRunsBeforePlan.
  static constexpr uint8_t kGeneralRunsBeforePlan = 1;
  uint8_t generalRuns_ = 0;
  static inline thread_local bool typedEvaluation_ = true;
};

class OrExprNode : public BinaryExprNode {};
class AndExprNode : public BinaryExprNode {};
class EqualityExprNode : public BinaryExprNode {};
class RelationalExprNode : public BinaryExprNode {};
class AdditiveExprNode : public BinaryExprNode {};
class MultiplicativeExprNode : public BinaryExprNode {};

class UnaryExprNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  // Without a minus sign the node evaluates its first child alone.
  KTXPathAstNode* SoleTarget() const override {
    KTXPathAstNode* child = FirstChild();
    return child && child->GetKind() != kAstNegation ? child : nullptr;
  }
};

class UnionExprNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  KTXPathAstNode* SoleTarget() const override { return ChildCount() == 1 ? FirstChild() : nullptr; }
};

// ---- Location paths ----
class LocationPathNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

class AbsoluteLocationPathNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

class RelativeLocationPathNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
  // With descendFirst the path follows a "//": the nodes of the context
  // node-set and their descendants are its context.
  bool EvaluatePath(KTXPathEvalContext& context, bool descendFirst);
};

// '//' RelativeLocationPath at the start of an absolute path.
class DescendantPathNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

// The '/' of an absolute path.
class RootSlashNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

// FilterExpr '//' RelativeLocationPath.
class FilterDescendantPathNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

class StepNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;

 private:
  // How many nodes the first predicate needs to keep, at most, for the
  // second to select what it selects: n when the first keeps a candidate by
  // the candidate alone and may leave the later candidates untested
  // (PredicateNode::IsOrderFree, PredicateNode::StopsSafely) and the second
  // is the number n ("following-sibling::x[@k = $v][1]"); 0 otherwise; -1
  // until looked up.
  int keepLimit_ = -1;
};

class AxisNameNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;

 private:
  int axis_ = -2;  // the keyword's axis code, -1 for none; -2 until looked up
};

// "@" or the empty specifier of an abbreviated step.
class AbbreviatedAxisNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

// "." and "..".
class AbbreviatedStepNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

class PredicateNode : public KTXPathAstNode {
 public:
  // Out of line: the members' type is complete only there.
  PredicateNode();
  ~PredicateNode() override;
  bool Evaluate(KTXPathEvalContext& context) override;

 private:
  // The expression read as a test of the candidate alone, where it is one
  // (KTXPathNodeFilters::ReadPredicate: it compares a child, "." or an
  // attribute with a literal, asks whether a relative path selects a node,
  // or joins such tests with "or", "and" and not()); read at the first
  // evaluation (nodeTestRead_).
  std::unique_ptr<KTXPathNodeFilters> nodeTest_;
  bool nodeTestRead_ = false;
  // 1 when the expression is one relative step without predicates, whose
  // value counts only as empty or not; 0 otherwise; -1 until looked up.
  int existenceTest_ = -1;
  // The last step of the expression when it is a location path (its value
  // is only tested for emptiness) whose predicates raise nothing for any
  // node (KTStepRaisesNothing); null otherwise. Looked up once.
  const KTXPathAstNode* existenceStep_ = nullptr;
  bool existenceStepKnown_ = false;
  // 1 when the expression keeps or drops a candidate the same way at any
  // position and for any candidate count (see IsPositionFree); 0 when it
  // may not; -1 until looked up.
  int8_t positionFree_ = -1;
  // The same for IsOrderFree.
  int8_t orderFree_ = -1;
  // The same for RaisesNothing.
  int8_t raisesNothing_ = -1;
  // The same for StopsSafely.
  int8_t stopsSafely_ = -1;

 public:
  // Whether the predicate's value is a boolean or a node-set and nothing in
  // it calls position() or last(): it then selects the same candidates
  // whichever set they are counted in.
  bool IsPositionFree();
  // Whether the predicate's value is a boolean or a node-set and nothing in
  // it calls position(), last() or a function this engine does not know:
  // it keeps a candidate by the candidate alone, the same in any split of
  // the candidates into runs (evaluated in their order).
  bool IsOrderFree();
  // Whether the predicate can raise no error and report nothing for any
  // candidate: it reads no variable, calls only core functions that convert
  // their arguments (with counts they take), and applies no step or
  // predicate to anything but a location path. A walk that only asks
  // whether a node is kept may then stop at the first one without leaving
  // out what a later candidate would have raised.
  bool RaisesNothing();
  // Whether the predicate, run over the candidates in order, may stop
  // before the last of them without leaving out an error a later one would
  // raise: as RaisesNothing, but a variable may be read and a path may
  // start from current(), which never fail (what a variable holds is read
  // from its slot; a step from a node raises nothing).
  bool StopsSafely();
};

// Whether a step's predicates, if it has any, all raise nothing (see
// PredicateNode::RaisesNothing).
bool KTStepRaisesNothing(const KTXPathAstNode* step);

// ---- Node tests ----
class NodeTypeTestNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

class PITargetTestNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;
};

class NameTestNode : public KTXPathAstNode {
 public:
  bool Evaluate(KTXPathEvalContext& context) override;

 private:
  // The test built for the last axis and namespace URI, kept because one
  // tree is evaluated for many context nodes.
  KTXPathNodeTestPtr test_;
  int testAxis_ = -1;
  const KTString* testUri_ = nullptr;
  // The text of a name test without a prefix ("title", "*"), set at its
  // first evaluation: such a test needs no prefix lookup, and once its test
  // is built for the axis the walk starts at once.
  const char16_t* plainNameTest_ = nullptr;
};

// The text of the character runs below a node (a name, digits or a
// literal's content); empty when there is none.
const KTString& NodeText(const KTXPathAstNode* node);
