// Invariant operands: the parts of a compiled XPath expression that no context
// node, position or size inside it can change, marked on the tree at compile
// time, and the store in which one evaluation keeps their values.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "xpath/ktxpathvalue.h"

class KTXPathAstNode;
class KTXPathEvalContext;
class KTXPathNode;

// Marks every invariant operand of the tree that a predicate would run again
// for each of its candidates, giving each a slot of its own (0, 1, ...). An
// operand inside a marked one is marked only when a predicate of its own
// repeats it. Walks with explicit stacks: trees may nest deeply.
void MarkInvariantOperands(KTXPathAstNode* root);

// A kept string or node-set as one side of = and != against many strings
// (XPath 1.0 §3.4: a string and a node-set compare by the string values of
// its nodes), made once for the comparisons of a predicate's candidates.
// A few nodes are compared one by one as their values are read; more go
// into a hash set of the values of up to kValueLimit characters, beside the
// nodes of longer values, which only a string as long can equal. Memory and
// reading stay in proportion to the node count.
class KTXPathKeptStrings {
 public:
  // `value` is a node-set or a string; its items stay shared while this lives.
  explicit KTXPathKeptStrings(const KTXPathValue& value);
  // Whether some string of the value equals the text.
  bool HasEqual(std::u16string_view text) const;
  // Whether some string of the value differs from the text.
  bool HasDifferent(std::u16string_view text) const;

  static constexpr size_t kFewNodes = 8;
  static constexpr size_t kValueLimit = 256;

 private:
  KTXPathValue value_;
  bool isString_ = false;
  // Whether the nodes of the value have one string value: 1 or 0, -1 until
  // the first != asks.
  mutable int allSame_ = -1;
  bool hashed_ = false;
  std::unordered_set<std::u16string, KTTextViewHash, std::equal_to<>> fitting_;
  std::vector<const KTXPathNode*> longer_;
};

// The values of the invariant operands during one evaluation of one tree,
// by slot. It lives on the stack of KTXPathExpression::Evaluate, so nothing
// outlives the evaluation: the next one, with other variables or another
// context node, starts empty.
class KTXPathInvariantValues {
 public:
  struct Entry {
    bool filled = false;
    // The root of the context node's document, for an operand that reads it
    // (key(), id()); null otherwise.
    const KTXPathNode* document = nullptr;
    KTXPathValue value;
    // What the operand's own run left in the context for a following "/" or
    // predicate: the path marker and the axis.
    const char16_t* marker = u"";
    int axis = 0;
    // The value prepared for = and != (StringsOf), made at its first use.
    std::unique_ptr<KTXPathKeptStrings> strings;
  };

  // The entry of the slot when it was filled for this document, else null.
  const Entry* Find(int slot, const KTXPathNode* document) const {
    if (slot < 0 || !entries_ || static_cast<size_t>(slot) >= entries_->size())
      return nullptr;
    const Entry& entry = (*entries_)[slot];
    return entry.filled && entry.document == document ? &entry : nullptr;
  }
  // Fills the slot (a value for another document replaces the one it held).
  // Entries never move: a value found stays where it is while other slots
  // fill.
  void Keep(int slot, const KTXPathNode* document, const KTXPathValue& value, const char16_t* marker, int axis);
  // The value of the filled slot prepared for = and != against strings;
  // null when the slot is not filled for this document or its value is
  // neither a node-set nor a string.
  const KTXPathKeptStrings* StringsOf(int slot, const KTXPathNode* document);

 private:
  // Made at the first Keep: most evaluations keep nothing, and an empty
  // deque allocates.
  std::optional<std::deque<Entry>> entries_;
};

// The value the marked operand keeps in the evaluation's store for the
// context's document, or null when it has not run yet (or the context has no
// store, or the operand is not marked). It stays in place for the rest of the
// evaluation, whatever other operands run.
const KTXPathValue* KTKeptValueOf(KTXPathAstNode* operand, const KTXPathEvalContext& context);

// The kept value of the marked operand prepared for = and != against
// strings, the operand run first (on a copy of the context) when it has not
// run yet. False when that run fails (the error is set as by any run);
// otherwise `strings` is null when the context has no store, the operand is
// not marked or its value is neither a node-set nor a string.
bool KTKeptStringsOf(KTXPathAstNode* operand, KTXPathEvalContext& context, const KTXPathKeptStrings*& strings);
