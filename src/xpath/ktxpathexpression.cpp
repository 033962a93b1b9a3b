// KTXPathExpression: initialisation, compilation and the copies of a
// compiled expression.
#include "xpath/ktxpathexpression.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "net/ktnetmessages.h"
#include "platform/ktutf8.h"
#include "xpath/ktxpathevalcontext.h"
#include "xpath/ktxpathinvariant.h"
#include "xpath/ktxpathnodes.h"
#include "xpath/ktxpathschemapaths.h"

KTXPathExpression::KTXPathExpression() { Init(&ownNamespaces_, &ownUris_, KTString(), 0); }

KTXPathExpression::KTXPathExpression(const NamespaceMap* namespaces, const UriList* uris, const KTString& text) {
  Init(namespaces, uris, text, 0);
}

KTXPathExpression::KTXPathExpression(const KTXPathExpression& other)
    : text_(other.text_),
      compileMode_(other.compileMode_),
      namespaces_(other.namespaces_ == &other.ownNamespaces_ ? &ownNamespaces_ : other.namespaces_),
      uris_(other.uris_ == &other.ownUris_ ? &ownUris_ : other.uris_),
      keyTables_(other.keyTables_),
      xsltFunctions_(other.xsltFunctions_),
      allowFragments_(other.allowFragments_),
      currentNode_(other.currentNode_),
      stylesheetNode_(other.stylesheetNode_),
      stylesheetRoot_(other.stylesheetRoot_),
      rootInstruction_(other.rootInstruction_),
      rootResolver_(other.rootResolver_),
      rootResolverOwner_(other.rootResolverOwner_),
      ownNamespaces_(other.ownNamespaces_) {
  if (other.ownedTree_)
    ownedTree_.reset(other.ownedTree_->CloneSubtree());
}

KTXPathExpression& KTXPathExpression::operator=(const KTXPathExpression& other) {
  if (this == &other)
    return *this;
  compileMode_ = other.compileMode_;
  ownNamespaces_ = other.ownNamespaces_;
  namespaces_ = other.namespaces_ == &other.ownNamespaces_ ? &ownNamespaces_ : other.namespaces_;
  uris_ = other.uris_ == &other.ownUris_ ? &ownUris_ : other.uris_;
  refusedVariable_ = other.refusedVariable_;
  errorCode_ = other.errorCode_;
  functionIndex_ = other.functionIndex_;
  errorPosition_ = other.errorPosition_;
  errorSubject_ = other.errorSubject_;
  errorMark_ = other.errorMark_;
  text_ = other.text_;
  currentNode_ = other.currentNode_;
  stylesheetNode_ = other.stylesheetNode_;
  xsltFunctions_ = other.xsltFunctions_;
  allowFragments_ = other.allowFragments_;
  ownedTree_.reset(other.ownedTree_ ? other.ownedTree_->CloneSubtree() : nullptr);
  ownedShape_ = KTXPathTopShape();
  lentTree_ = nullptr;
  lentShape_ = nullptr;
  return *this;
}

KTXPathExpression::~KTXPathExpression() = default;

void KTXPathExpression::DocumentRefused(const KTString& uri, const KTString& reason) {
  std::u16string report = u"Failed to load " + std::u16string(KTUrlForMessage(uri.View()).View()) + u"\n" +
                          std::u16string(reason.View()) + u"\n";
  KTWriteConsole(stderr, report);
  std::fflush(stderr);
}

void KTXPathExpression::Init(const NamespaceMap* namespaces, const UriList* uris, const KTString& text,
                             int restrictions) {
  ownedTree_.reset();
  ownedShape_ = KTXPathTopShape();
  compileMode_ = kModeNone;
  text_ = text;
  text_.TrimLeft();
  text_.TrimRight();
  namespaces_ = namespaces;
  uris_ = uris;
  restrictions_ = restrictions;
}

bool KTXPathExpression::Compile(bool keepTree, int mode) {
  ++compileCount_;
  compileMode_ = mode;
  ownedTree_.reset();
  ownedShape_ = KTXPathTopShape();
  refusedVariable_ = 0;
  errorPosition_ = 0;
  errorSubject_ = KTString();
  errorMark_ = 0;
  // Each compile reports the position of its own text only.
  parser_.Reset();
  KTXPathParser::Pos pos = text_.c_str();
  KTXPathNodeHolder tree;
  bool ok = false;
  if (mode == kModeExpr) {
    try {
      ok = parser_.ParseExpr(tree, pos);
    } catch (const KTXPathAstNode::TooManyChildren&) {
      // More operands of one operator (or steps, or arguments) than a node
      // holds: the text is refused as one the parser could not take, at the
      // farthest point it reached, not reported as memory run out.
      tree.reset();
      pos = text_.c_str();
      ok = false;
    }
  } else if (mode == kModeField || mode == kModeSelector) {
    // Identity-constraint paths: their parsers record no farthest terminal,
    // so text left over is the error position itself.
    ok = mode == kModeField ? ParseFieldPath(tree, pos) : ParseSelectorPath(tree, pos);
    if (ok && *pos) {
      errorPosition_ = static_cast<int>(text_.GetLength() - (pos - text_.c_str()));
      ok = false;
    }
  }
  if (ok && keepTree && (restrictions_ == kRestrictPattern || restrictions_ == kRestrictKey) &&
      parser_.BuiltVariableReference()) {
    if (const KTXPathAstNode* reference = KTXPathParser::FindNodeOfKind(tree.get(), kAstVariableReference)) {
      refusedVariable_ = 1;
      ok = false;
      // Placed at its "$" for the message.
      if (reference->FirstChild()) errorMark_ = reference->FirstChild()->SourcePosition();
    }
  }
  // Text left after the parse (a failed parse leaves all of it) is a syntax
  // error at the farthest terminal reached. When no terminal matched, the
  // whole text remains: the error lies at its first character, not at the
  // parser's "nothing matched" mark.
  const int textLength = static_cast<int>(text_.GetLength());
  auto farthest = [&] { return std::min(parser_.GetMinRemainingLength(), textLength); };
  if (mode == kModeExpr && !refusedVariable_ && *pos) {
    ok = false;
    errorPosition_ = farthest();
  }
  if (ok && parser_.NestingExceeded())
    ok = false;
  if (!ok) {
    if (parser_.NestingExceeded() && errorPosition_ == 0)
      errorPosition_ = farthest();
    compileMode_ = kModeNone;
    return false;
  }
  if (keepTree) {
    if (mode == kModeExpr && parser_.BuiltPredicate())
      MarkInvariantOperands(tree.get());
    ownedTree_ = std::move(tree);
  }
  return true;
}

KTXPathAstNode* KTXPathExpression::DetachTree() {
  ownedShape_ = KTXPathTopShape();
  return ownedTree_.release();
}

void KTXPathExpression::SetVariables(const VariableMap& variables) {
  if (&variables != &variables_)
    variables_ = variables;
}

const KTXPathValue* KTXPathExpression::FindVariable(const KTString& name) const {
  auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : &it->second;
}

const KTXPathNodeItem* KTXPathExpression::GetRootItem() const {
  if (!hasRootItem_)
    return nullptr;
  if (!rootFound_) {
    KTXPathNodeItem root(rootLookup_);
    while (root.GetKind() != kItemRoot && !root.IsEmpty()) {
      KTXPathNodeItem parent;
      root = root.ParentItem(parent);
    }
    rootItem_ = root;
    rootFound_ = true;
  }
  return &rootItem_;
}

bool KTXPathExpression::Evaluate(KTXPathNode* rootLookupNode, KTXPathNode* contextNode, KTXPathValue* result,
                                 const KTXPathValue* startValue, int position, int size, bool allowFragments) {
  return EvaluateFrom<false>(rootLookupNode, contextNode, result, startValue, nullptr, false, position, size,
                             allowFragments, nullptr);
}

bool KTXPathExpression::EvaluateAtItem(KTXPathNode* rootLookupNode, KTXPathNode* contextNode, KTXPathValue* result,
                                       const KTXPathNodeItem* startItem, int position, int size,
                                       bool allowFragments) {
  return EvaluateFrom<false>(rootLookupNode, contextNode, result, nullptr, startItem, true, position, size,
                             allowFragments, nullptr);
}

bool KTXPathExpression::EvaluateScalarAtItem(KTXPathNode* rootLookupNode, KTXPathNode* contextNode,
                                             KTXPathValue* result, KTXPathTypedValue* scalar,
                                             const KTXPathNodeItem* startItem, int position, int size,
                                             bool existence) {
  scalar->kind = KTXPathTypedValue::kNodeSet;
  scalar->value = nullptr;
  return EvaluateFrom<true>(rootLookupNode, contextNode, result, nullptr, startItem, true, position, size, true,
                            scalar, existence);
}

template <bool kScalar>
bool KTXPathExpression::EvaluateFrom(KTXPathNode* rootLookupNode, KTXPathNode* contextNode, KTXPathValue* result,
                                     const KTXPathValue* startValue, const KTXPathNodeItem* startItem,
                                     bool emptyStart, int position, int size, bool allowFragments,
                                     KTXPathTypedValue* scalar, bool existence) {
  static const KTXPathValue kEmptyStart;
  if (!namespaces_ || !uris_)
    return false;
  KTXPathEvalContext context;
  context.SetOwner(this);
  KTXPathInvariantValues invariants;
  context.SetInvariantValues(&invariants);
  allowFragments_ = allowFragments;
  KTXPathAstNode* tree = GetTree();
  if (!result || !tree || !rootLookupNode || !contextNode)
    return false;
  // The record of the tree's top: the lent one, else one for this call.
  KTXPathTopShape ownShape;
  KTXPathTopShape& shape = lentTree_ == tree ? (lentShape_ ? *lentShape_ : ownShape)
                           : tree == ownedTree_.get() ? ownedShape_ : ownShape;
  // An operator expression at the top gives its number or boolean as it
  // stands to a caller that asks for one.
  BinaryExprNode* scalarTop = nullptr;
  // A call of a core function that gives a number or boolean, likewise,
  // from its second run on.
  const KTXPathTypedPlan* callTop = nullptr;
  if constexpr (kScalar) {
    if (!shape.scalarKnown) {
      shape.scalarTop = BinaryExprNode::NestedOperator(tree);
      shape.scalarKnown = true;
    }
    scalarTop = shape.scalarTop;
    if (!scalarTop && BinaryExprNode::TypedEvaluation() && &shape != &ownShape) {
      if (shape.callRuns == 1) {
        shape.callPlan.reset(KTReadTopCallPlan(tree));
        shape.callRuns = 2;
      } else if (shape.callRuns == 0) {
        shape.callRuns = 1;
      }
      callTop = shape.callPlan.get();
    }
  }
  if (!scalarTop && !callTop) result->SetNodeSet();
  if (startValue)
    context.SetResult(*startValue);
  else if (startItem)
    context.SetCurrentItem(*startItem);
  else if (emptyStart)
    context.SetResult(kEmptyStart);
  else
    context.SetCurrentItem(KTXPathNodeItem(contextNode, 1));
  context.SetContextPosition(position);
  context.SetContextSize(size);
  contextItem_ = KTXPathNodeItem(contextNode, position);
  hasContextItem_ = true;
  rootLookup_ = rootLookupNode;
  rootFound_ = false;
  hasRootItem_ = true;
  errorCode_ = kXPathErrNone;
  functionIndex_ = -1;
  errorPosition_ = 0;
  errorMark_ = 0;
  if (!errorSubject_.IsEmpty()) errorSubject_ = KTString();

  bool ok;
  if (scalarTop) {
    ok = scalarTop->ComputeScalar(context, *scalar);
  } else if (callTop) {
    ok = KTComputeTopCall(*callTop, context, *scalar);
  } else {
    if (existence) {
      // As a predicate that is a path alone: a step on its own stops at
      // its first node, the last step of a longer path at the first
      // context node that gives one, where the predicates it would leave
      // untested could raise nothing.
      if (!shape.existenceKnown) {
        shape.singleStep = KTIsSingleStepPath(tree);
        const KTXPathAstNode* last = LastStepOfPath(tree);
        shape.existenceStep = last && KTStepRaisesNothing(last) ? last : nullptr;
        shape.existenceKnown = true;
      }
      if (shape.singleStep) context.SetStepLimit(1);
      if (shape.existenceStep) context.SetExistenceStep(shape.existenceStep);
    }
    ok = tree->Resolved()->Evaluate(context);
    // The context goes with this call: its value moves out, no count of
    // sharers taken and given back.
    if (ok)
      *result = std::move(context.Current());
  }
  // A variable's result-tree fragment where the caller allows none (XSLT
  // 1.0 §11.1).
  if (ok && !scalarTop && !callTop && !allowFragments && std::u16string_view(context.GetNameTest()) == u"$" && result->IsNodeSet() &&
      result->ItemCount() == 1) {
    const KTXPathNode* node = result->Items()[0].GetNode();
    if (node && node->GetKind() == kXPathRoot && !node->GetXNode()) {
      errorCode_ = kXPathErrResultTreeFragment;
      ok = false;
    }
  }
  lentTree_ = nullptr;
  lentShape_ = nullptr;
  contextItem_ = KTXPathNodeItem();
  hasContextItem_ = false;
  currentNode_ = nullptr;
  stylesheetRoot_ = nullptr;
  rootResolver_ = nullptr;
  return ok;
}
