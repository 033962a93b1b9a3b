// KTTemplatePattern: one alternative of a template rule's match pattern (no
// top-level '|'), read into its steps (XSLT 1.0 §5.2). From the steps come
// the default priority (XSLT 1.0 §5.5), the kind and name of node the
// pattern can match (the key of the rule index) and, for patterns without
// predicates and without id() or key(), a direct match: the node is tested
// against the last step, then its parent or ancestors against the steps
// before it, right to left. Patterns with predicates or id()/key() are
// matched by evaluating them over the document (KTCompiledTemplate); the
// last step still serves as a quick test before that.
#pragma once

#include <unordered_map>
#include <vector>

#include "core/ktstring.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathprogram.h"

class KTXPathNode;
class KTXPathValue;

class KTTemplatePattern {
 public:
  // What the pattern starts with.
  using Anchor = KTXPathPatternShape::Anchor;
  static constexpr Anchor kRelative = KTXPathPatternShape::kRelative;      // a step pattern
  static constexpr Anchor kRoot = KTXPathPatternShape::kRoot;              // '/'
  static constexpr Anchor kDescendant = KTXPathPatternShape::kDescendant;  // '//'
  static constexpr Anchor kIdKey = KTXPathPatternShape::kIdKey;            // id(...) or key(...)

  // Reads one alternative from its compiled program (null: it did not
  // compile); prefixes resolve through `namespaces` (may be null). A
  // program outside the pattern grammar, or with a prefix not bound in
  // `namespaces`, is kept as not understood: it has priority 0.5, no index
  // key and no direct match, and its evaluation reports the error.
  void Read(const KTXPathProgram* program, const KTPrefixMap* namespaces);

  bool IsUnderstood() const { return understood_; }
  // The pattern is matched without evaluation.
  bool IsDirect() const { return direct_; }
  // A direct pattern of one relative step that tests no name: whether a
  // node matches depends on its kind and its parent's alone.
  bool TestsKindOnly() const;
  // XSLT 1.0 §5.5.
  double DefaultPriority() const;

  // Direct match (only for IsDirect patterns).
  bool Matches(const KTXPathNode* node) const;
  // The same test of the steps for a pattern with predicates, the
  // predicates left out (false for id()/key() or a pattern not understood).
  bool MatchesSteps(const KTXPathNode* node) const;
  // A necessary condition for any pattern: the node passes the last step
  // (for "/", it is a root; for id()/key() alone, or not understood, true).
  bool MayMatch(const KTXPathNode* node) const;

  // Reads the predicates of a pattern whose steps before the last have none
  // into `filters`, when each decides by the node alone
  // (KTXPathProgram::ReadNodeFilters; a leading number only on an element
  // step of the child axis); false for any other pattern. `program` is the
  // one the pattern was read from.
  bool ReadNodeFilters(const KTXPathProgram& program, KTXPathNodeFilters& filters) const;
  // Where a leading number puts its match among the children of each
  // parent that a rule has tested, so that testing every child of a large
  // parent, in any order, reads its children about once, not once for
  // each child tested.
  struct PositionMemo {
    // Parents with more children than this have their child at the
    // position found once and kept; fewer are counted back from the node.
    static constexpr int kFewChildren = 64;
    // The parent last looked up, and the index of its child at the position.
    const KTXPathNode* parent = nullptr;
    int index = -1;
    // Parent -> the index of its child at the position (-1: none).
    std::unordered_map<const KTXPathNode*, int> found;
  };
  // Whether the node matches a pattern whose predicates ReadNodeFilters
  // read into `filters`: it passes the steps, stands at the filters'
  // position among its parent's children that pass the last step, and
  // passes every other filter. `memo` (may be null) keeps what one test of
  // a position learnt for the next; it belongs to one caller and one
  // pattern.
  bool MatchesFiltered(const KTXPathNode* node, const KTXPathNodeFilters& filters,
                       PositionMemo* memo = nullptr) const;

  // The rule index key: the node item kind the pattern matches (-1: several
  // or unknown kinds) and, for a name test, the local name (null otherwise).
  int IndexKind() const { return indexKind_; }
  const KTString* IndexName() const { return indexName_ ? &shape_.steps.back().local : nullptr; }
  // The pattern can match no node at all (text() on the attribute axis).
  bool MatchesNothing() const { return nothing_; }

  // For a relative pattern of k steps joined by '/' (no "//"): the k-th
  // ancestors of the nodes of the document of `root` that pass the last
  // step, in document order, each once. Only they can select anything, so
  // evaluating the pattern from them alone gives the set that evaluating it
  // from every node gives, its predicates tried on the same nodes in the
  // same order. False (and `contexts` untouched) for another pattern.
  bool NarrowContexts(KTXPathNode* root, KTXPathValue& contexts) const;

  Anchor GetAnchor() const { return shape_.anchor; }
  const std::vector<KTPatternStep>& Steps() const { return shape_.steps; }

 private:
  // Matches steps [0, end) so that step end-1 is `node`.
  bool MatchesUpTo(const KTXPathNode* node, size_t end) const;
  // Whether the node, which passes the last step, is the position-th of
  // its parent's children that pass it.
  bool StandsAt(const KTXPathNode* node, double position, PositionMemo* memo) const;
  void ComputeIndexKey();

  // The anchor and steps, as the program reads them.
  KTXPathPatternShape shape_;
  bool understood_ = false;
  bool direct_ = false;
  bool nothing_ = false;
  int indexKind_ = -1;
  bool indexName_ = false;
};
