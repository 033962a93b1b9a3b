// KTXPathProgram: one expression or pattern as the compile leaves it for the
// layers above: the syntax tree, which only this layer reads, and what the
// compile read off it once (the shapes its fast paths answer without running
// the tree, the steps of a pattern, the names it refers to). The fast paths
// evaluate here as well, so a caller never walks the tree itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/ktstring.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathsimpleselect.h"
#include "xpath/ktxpathvalue.h"
#include "xpath/ktxpathvariableslot.h"

class KTXPathAstNode;
class KTXPathNodeFilters;
class BinaryExprNode;
class VariableReferenceNode;

// One step of a pattern (XSLT 1.0 §5.2) as the compile reads it: its axis,
// its node test and names; the prefix is the caller's to resolve (`uri`).
struct KTPatternStep {
  enum Test : int {
    kName,               // QName
    kNamespaceWildcard,  // NCName:*
    kAnyName,            // *
    kNode,               // node()
    kText,               // text()
    kComment,            // comment()
    kPI,                 // processing-instruction() with or without a literal
  };
  bool attributeAxis = false;
  // The step follows "//" (from the previous step, or from the root for the
  // first step).
  bool descendant = false;
  Test test = kNode;
  KTString prefix;
  KTString local;  // local name; the literal of processing-instruction('x')
  bool hasLiteral = false;
  // The namespace URI a prefix is bound to; null for no namespace.
  const KTString* uri = nullptr;
  bool hasPredicates = false;

  // Whether the node passes this step's axis (principal node type) and node
  // test; whether it has the parent the axis needs is the caller's part.
  bool Passes(const KTXPathNode* node) const;
};

// What a pattern of one alternative starts with and its steps, as
// KTXPathProgram::ReadPattern reads them.
struct KTXPathPatternShape {
  enum Anchor : int {
    kRelative,    // a step pattern
    kRoot,        // '/'
    kDescendant,  // '//'
    kIdKey,       // id(...) or key(...)
  };
  Anchor anchor = kRelative;
  std::vector<KTPatternStep> steps;
};

// Where a tree leaves the pattern grammar (see FindPatternProblem).
struct KTXPathProgramProblem {
  bool found = false;
  // Characters from the problem's start to the end of the trimmed text.
  int sourcePosition = 0;
  // A step on an axis other than child or attribute, named as written with
  // "::" ("parent::" for "..").
  bool wrongAxis = false;
  KTString axis;
};

// The names a tree refers to, in the order a check meets them (see
// KTXPathProgram::VisitNames). Positions count the characters from the
// name's start to the end of the trimmed text.
class KTXPathNameVisitor {
 public:
  virtual ~KTXPathNameVisitor() = default;
  // A function call: its prefix (empty: none), local name and number of
  // arguments.
  virtual void FunctionCall(std::u16string_view prefix, std::u16string_view local, int argumentCount,
                            int sourcePosition) = 0;
  // A variable reference ("$" at `sourcePosition`); `reference` is the
  // handle KTXPathProgram's static members take.
  virtual void VariableReference(const VariableReferenceNode* reference, std::u16string_view prefix,
                                 std::u16string_view local, int sourcePosition) = 0;
  // A name test with a prefix: "p:name", or "p:*" (`local` is "*").
  virtual void PrefixedNameTest(std::u16string_view prefix, std::u16string_view local, int sourcePosition) = 0;
};

class KTXPathProgram {
 public:
  // Shapes the fast paths answer without the tree.
  enum Shape : int {
    kShapeTree,      // any other: the tree runs
    kShapeSelf,      // "."
    kShapeVariable,  // "$name"
    kShapeSteps,     // child or attribute steps, alone or in a union
    kShapeKey,       // "key('name', argument)", then child or attribute steps
  };
  // The argument of a key shape.
  enum KeyArgument : int {
    kArgumentLiteral,  // a string literal
    kArgumentSelf,     // "."
    kArgumentStep,     // one step (the first term)
  };
  // One abbreviated child or attribute step without predicates: its axis,
  // its node test and the unprefixed name.
  struct Term {
    enum Test : int { kTestNode, kTestAnyName, kTestText, kTestName };
    bool attribute = false;
    int test = kTestNode;
    KTString name;
  };

  // An empty program: no tree (an expression kept with its error).
  KTXPathProgram() = default;
  ~KTXPathProgram() = default;
  KTXPathProgram(const KTXPathProgram&) = delete;
  KTXPathProgram& operator=(const KTXPathProgram&) = delete;
  KTXPathProgram(KTXPathProgram&&) noexcept = default;
  KTXPathProgram& operator=(KTXPathProgram&&) noexcept = default;

  // Takes the tree `expression` compiled last (none when it holds none) and
  // reads its shapes; what the program held before goes. A program is held
  // in its owner's record, so that a compile allocates nothing more than
  // the tree.
  void Take(KTXPathExpression& expression) {
    // A program made for the compile holds nothing to forget.
    if (tree_ || shape_ != kShapeTree) *this = KTXPathProgram();
    tree_.reset(expression.DetachTree());
    const KTXPathParser& parser = expression.GetParser();
    holdsNames_ = parser.BuiltVariableReference() || parser.BuiltCallOrPrefix();
    ReadShapes(parser.BuiltVariableReference());
  }
  bool IsCompiled() const { return tree_ != nullptr; }
  // Makes this program a copy of `other` with a tree of its own, as a
  // compile of the same text would give it, without parsing the text
  // again: a place whose variable references resolve otherwise than
  // another's needs its own tree.
  void CopyOf(const KTXPathProgram& other);

  // Lends the tree to `expression` for its next evaluation.
  void AttachTo(KTXPathExpression& expression, int mode) const {
    expression.AttachTree(tree_.get(), mode, &topShape_);
  }

  int GetShape() const { return shape_; }
  // "$name": the name; the key shape: the key's name.
  const KTString& Name() const { return name_; }
  // Whether the tree holds a variable reference, as the parser saw it
  // build one; NamesVariables looks for one in the tree itself.
  bool ReadsVariables() const { return readsVariables_; }
  bool NamesVariables() const;
  // "$name": the slot the compile resolved it to (-1: none, looked up by
  // name) and the body of local bindings it lies in (null: top level).
  const void* VariableSlotScope() const { return variableSlot_ ? variableSlot_->scope : nullptr; }
  int VariableSlot() const { return variableSlot_ ? variableSlot_->slot : -1; }
  // The steps of the steps shape (one for each operand of a union).
  size_t StepCount() const { return terms_.size(); }
  // The key shape's argument and literal.
  int GetKeyArgument() const { return keyArgument_; }
  const KTString& KeyLiteral() const { return literal_; }
  // The shapes key tables and sort keys read nodes with (".", "name",
  // "@name"); false for any other.
  bool ReadSimpleSelect(KTSimpleSelect& select) const {
    return (shape_ == kShapeSelf || (shape_ == kShapeSteps && terms_.size() == 1)) && ReadSelect(select);
  }
  // name() or normalize-space() of the context node, else kNone.
  KTSimpleSelect::ContextFunction GetContextFunction() const { return contextFunction_; }

  // ---- The fast paths' evaluation ----
  // "." or the steps from the node of `item` (non-null), as the tree would
  // give them: the same nodes, positions and order.
  // Inline for ".", which instructions evaluate most.
  void SelectFrom(const KTXPathNodeItem& item, KTXPathValue* result) const {
    if (shape_ != kShapeSelf) return SelectSteps(item, result);
    KTXPathNodeItem self = item;
    self.SetPosition(1);
    result->SetNodeSet();
    result->PushItem(self);
  }
  // "." or one step from `node`: the first node selected in document order
  // (null: none), found without reading the nodes after it.
  const KTXPathNode* FirstSelected(KTXPathNode* node) const;
  // "." or one step from `node`: how many nodes are selected.
  int CountSelected(KTXPathNode* node) const;
  // The string of a function of the context node (GetContextFunction).
  void StringOfContextFunction(const KTXPathNode* node, KTString& out) const;
  // The key shape: the nodes of the argument's step from `node`, numbered
  // along the axis; then, from the key's nodes, the steps after the call.
  void SelectKeyArgument(KTXPathNode* node, KTXPathValue::ItemVector& out) const;
  void FollowKeySteps(KTXPathValue::ItemVector& items) const;

  // ---- Patterns ----
  // Whether the tree keeps to the pattern grammar (found once, then kept);
  // where it leaves it, the first place.
  bool KeepsToPatterns() const {
    if (patternGrammar_ == kGrammarUnknown) CheckPatternGrammar();
    return patternGrammar_ == kWithinPatterns;
  }
  KTXPathProgramProblem FindPatternProblem() const;
  // The steps of a pattern of one alternative within the pattern grammar;
  // false for any other tree, or one whose steps it cannot read.
  bool ReadPattern(KTXPathPatternShape& shape) const;
  // The predicates of a pattern (its last step's, the caller makes sure no
  // other step has any) when each decides by the candidate node alone, as
  // KTXPathNodeFilters tells; false otherwise.
  bool ReadNodeFilters(KTXPathNodeFilters& filters) const;

  // ---- Names ----
  // Calls the visitor for every function call, variable reference and
  // prefixed name test, in text order; counts the nodes walked as work.
  // `stack` is the walk's scratch, which a caller that checks trees by the
  // thousand keeps from one walk to the next.
  using WalkStack = std::vector<const void*>;
  void VisitNames(KTXPathNameVisitor& visitor, WalkStack& stack) const;
  void VisitNames(KTXPathNameVisitor& visitor) const {
    WalkStack stack;
    VisitNames(visitor, stack);
  }
  // A variable reference as written ("$" and its QName).
  static KTString WrittenReference(const VariableReferenceNode* reference);
  // Resolves the reference to a slot (see VariableReferenceNode::Resolve).
  static void ResolveVariable(const VariableReferenceNode* reference, const void* scope, int slot);

 private:
  friend class KTXPathNodeFilters;
  void ReadShapes(bool builtVariableReference);
  // SelectFrom for the steps shape; inline, as instructions evaluate such
  // selects by the million.
  inline void SelectSteps(const KTXPathNodeItem& item, KTXPathValue* result) const;
  // Whether a child (attribute step: an attribute) passes the term's test,
  // as the location step and its node test would decide.
  static inline bool PassesTerm(const KTXPathNode* child, const Term& term);
  bool ReadSelect(KTSimpleSelect& select) const;
  void CheckPatternGrammar() const;

  std::unique_ptr<KTXPathAstNode> tree_;
  // Filled by the evaluations of the tree (KTXPathTopShape).
  mutable KTXPathTopShape topShape_;
  int shape_ = kShapeTree;
  KTString name_;
  // "$name": the reference's slot record, read on every evaluation.
  const KTXPathVariableSlot* variableSlot_ = nullptr;
  std::vector<Term> terms_;
  int keyArgument_ = kArgumentLiteral;
  KTString literal_;
  bool readsVariables_ = false;
  // False where the compile built no function call, variable reference or
  // prefixed name: VisitNames then has nothing to visit.
  bool holdsNames_ = true;
  KTSimpleSelect::ContextFunction contextFunction_ = KTSimpleSelect::ContextFunction::kNone;
  // Whether the tree keeps to the pattern grammar, once a check found out.
  enum : int8_t { kGrammarUnknown, kWithinPatterns, kOutsidePatterns };
  mutable int8_t patternGrammar_ = kGrammarUnknown;
  // Whether the tree's nodes are marked for KTXPathAstNode::HoldsReference
  // (at the first copy made of it).
  mutable bool referencesMarked_ = false;
};

inline bool KTXPathProgram::PassesTerm(const KTXPathNode* child, const Term& term) {
  const int kind = child->GetKind();
  if (term.attribute) {
    if (kind != kXPathAttribute) return false;
    return term.test != Term::kTestName || KTSimpleSelect::MatchesUnprefixedName(child, term.name.View());
  }
  // A name test passes elements alone: the other children (most often the
  // white space between them) are passed by before anything else is read.
  if ((term.test == Term::kTestName || term.test == Term::kTestAnyName) && kind != kXPathElement) return false;
  if (!KTSimpleSelect::IsContentNode(child)) return false;
  switch (term.test) {
    case Term::kTestNode:
      return true;
    case Term::kTestAnyName:
      return kind == kXPathElement;
    case Term::kTestText:
      return kind == kXPathText || kind == kXPathCData;
    default:
      return kind == kXPathElement && KTSimpleSelect::MatchesUnprefixedName(child, term.name.View());
  }
}

inline void KTXPathProgram::SelectSteps(const KTXPathNodeItem& item, KTXPathValue* result) const {
  // Each step gives its nodes numbered along the axis; one step is put in
  // document order, a union is sorted, each node kept once, and numbered
  // anew, as the union operator does.
  KTXPathNode* node = item.GetNode();
  KTXPathValue::ItemVector items;
  const int count = node->GetChildCount();
  items.reserve(static_cast<size_t>(count) * terms_.size());
  for (const Term& term : terms_) {
    if (term.attribute && node->GetKind() != kXPathElement) continue;
    int counter = 1;
    for (int i = 0; i < count; ++i) {
      KTXPathNode* child = node->GetChild(i);
      if (PassesTerm(child, term)) items.emplace_back(child, counter++);
    }
  }
  if (items.empty()) {
    result->SetNodeSet();
    return;
  }
  if (terms_.size() > 1) {
    // Attributes before children, as "@*|node()" gives them, are in order
    // already.
    if (!std::is_sorted(items.begin(), items.end(), DocumentOrderLess))
      std::stable_sort(items.begin(), items.end(), DocumentOrderLess);
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (size_t i = 0; i < items.size(); ++i) items[i].SetPosition(static_cast<int>(i) + 1);
    result->SetNodeSet(std::move(items));
    return;
  }
  result->SetNodeSet(std::move(items));
  result->SortDocumentOrder();
}

// The predicates of a pattern's last step read as tests of the candidate
// node alone (XSLT 1.0 §5.2), so that a rule is decided at the node instead
// of by the set the pattern selects in its document. Each predicate, in
// order, is one of: a number literal, first only ("row[6]": the position
// the caller counts among the parent's children that pass the step); an
// equality of a child step (or ".") and a string literal; an equality of an
// unprefixed attribute step and a string literal ("@type = 'x'");
// contains(., 'x') or starts-with(., 'x'); a relative path of "/" steps,
// each a child or attribute term (whose predicates are such equalities) or
// "." or "..", true when it selects a node; "or", "and" and not() of any
// of these but the number. None counts positions, calls a function of the
// context or can fail, so a test needs no evaluation context.
class KTXPathNodeFilters {
 public:
  KTXPathNodeFilters() = default;
  KTXPathNodeFilters(const KTXPathNodeFilters&) = delete;
  KTXPathNodeFilters& operator=(const KTXPathNodeFilters&) = delete;
  KTXPathNodeFilters(KTXPathNodeFilters&&) noexcept = default;
  KTXPathNodeFilters& operator=(KTXPathNodeFilters&&) noexcept = default;

  // Reads the expression of one predicate of a step as a test of the
  // candidate node alone, where it is one of the tests above (a number
  // aside) or not() of one; false, `filters` unchanged, for another.
  static bool ReadPredicate(KTXPathAstNode* expression, KTXPathNodeFilters& filters);

  // A leading number predicate and its value.
  bool HasPosition() const { return hasPosition_; }
  double Position() const { return position_; }
  // Whether the node passes every predicate after the number.
  bool Passes(const KTXPathNode* node) const;

 private:
  friend class KTXPathProgram;
  using Term = KTXPathProgram::Term;
  enum Kind : int { kChildLiteral, kAttributeLiteral, kContains, kStartsWith, kPathSelects, kAnyOf, kAllOf, kNot };
  // How deep "or", "and" and not() may nest in one predicate read so.
  static constexpr int kMaxLogicalDepth = 8;
  struct PathStep {
    enum Move : int { kSelf, kParent, kChildren };
    int move = kChildren;
    Term term;
    std::vector<const BinaryExprNode*> equalities;
  };
  struct Filter {
    int kind = kChildLiteral;
    const BinaryExprNode* equality = nullptr;
    // kAttributeLiteral: the attribute's name, the literal (also that of
    // contains() and starts-with()) and whether the operator is "=".
    KTString name;
    KTString literal;
    bool equals = true;
    std::vector<PathStep> path;
    // The operands of "or" (kAnyOf) and "and" (kAllOf); the argument of
    // not() (kNot).
    std::vector<Filter> operands;
  };
  // Reads one predicate, or one operand of "or", "and" or not() in it,
  // `depth` such operators down; false where it does not decide by the node
  // alone.
  static bool ReadFilter(KTXPathAstNode* expression, Filter& filter, int depth);
  bool PassesFilter(const Filter& filter, const KTXPathNode* node, KTString& scratch) const;
  bool PathSelects(const std::vector<PathStep>& path, const KTXPathNode* node) const;

  std::vector<Filter> filters_;
  bool hasPosition_ = false;
  double position_ = 0;
  // The nodes a path reached so far and those of its next step; kept from
  // one test to the next.
  mutable std::vector<const KTXPathNode*> from_;
  mutable std::vector<const KTXPathNode*> to_;
};
