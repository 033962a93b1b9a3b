// The value the typed form of an operator expression passes between its
// operands (BinaryExprNode::ComputeTyped, ktxpathtyped.cpp): a number, a
// boolean or a string as it stands, the nodes a step selects from the
// context node read where they are, or a general KTXPathValue node-set.
#pragma once

#include <string_view>

#include "xpath/ktxpathvalue.h"

class KTXPathNode;
class KTElementNameTest;

struct KTXPathTypedValue {
  enum Kind : uint8_t {
    kNumber,
    kBoolean,
    kString,
    // The node `node` alone, or no node when it is null ("@n", ".").
    kNode,
    // The children of `node` that pass `test`, in document order ("n").
    kChildren,
    // The node-set `value` holds (any other operand that gives one).
    kNodeSet,
  };
  Kind kind = kNumber;
  bool boolean = false;
  double number = 0.0;
  // kString: the text, valid while the operand's holder or constant is.
  std::u16string_view text;
  const KTXPathNode* node = nullptr;
  const KTElementNameTest* test = nullptr;
  const KTXPathValue* value = nullptr;

  static KTXPathTypedValue Number(double n) {
    KTXPathTypedValue v;
    v.number = n;
    return v;
  }
  static KTXPathTypedValue Boolean(bool b) {
    KTXPathTypedValue v;
    v.kind = kBoolean;
    v.boolean = b;
    return v;
  }
  // Makes the value a number or a boolean; the fields of other kinds are
  // left as they are and read no more.
  void SetNumber(double n) {
    kind = kNumber;
    number = n;
  }
  void SetBoolean(bool b) {
    kind = kBoolean;
    boolean = b;
  }
  bool IsNodes() const { return kind == kNode || kind == kChildren || kind == kNodeSet; }
  // The conversions of XPath 1.0 §4.3 (boolean()) and §4.4 (number()): a
  // node-set by its first node in document order. Inline for the kind each
  // reads most.
  bool ToBoolean() const { return kind == kBoolean ? boolean : ConvertToBoolean(); }
  double ToNumber() const { return kind == kNumber ? number : ConvertToNumber(); }
  bool ConvertToBoolean() const;
  double ConvertToNumber() const;
  // The same value as a KTXPathValue (the nodes numbered 1..n).
  void Materialize(KTXPathValue& out) const;
};

class KTXPathAstNode;
class KTXPathEvalContext;
struct KTXPathTypedPlan;
// Frees a typed plan where its type is complete (ktxpathtyped.cpp).
struct KTXPathTypedPlanDeleter {
  void operator()(KTXPathTypedPlan* plan) const noexcept;
};
// The typed form of a call at the top of an expression (a core function of
// numbers, booleans or strings whose value is a number or a boolean: not(),
// count() of a step, string-length(), starts-with(), contains() and the
// like), read from the tree; null for any other expression.
KTXPathTypedPlan* KTReadTopCallPlan(KTXPathAstNode* tree);
// Its number or boolean, as the general form would give it; false with the
// general form's error.
bool KTComputeTopCall(const KTXPathTypedPlan& plan, KTXPathEvalContext& context, KTXPathTypedValue& result);
