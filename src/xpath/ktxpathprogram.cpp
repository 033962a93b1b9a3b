// KTXPathProgram: reading the shapes of a compiled tree once (the fast
// paths' expressions, a pattern's steps, the names a check looks at) and the
// evaluation of the fast paths from the context node.
#include "xpath/ktxpathprogram.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/ktworkcount.h"
#include "xpath/ktxpathastnode.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathnodes.h"
#include "xpath/ktxpathparser.h"
#include "xpath/ktxpathpattern.h"

namespace {

using Term = KTXPathProgram::Term;

std::u16string_view TextBelow(const KTXPathAstNode* node) { return KTTextBelow(node); }

// The name of an unprefixed QName node made of plain ASCII name characters,
// or empty.
std::u16string_view PlainName(const KTXPathAstNode* qname) {
  if (!qname || qname->GetKind() != kAstQName || qname->ChildCount() != 1) return {};
  std::u16string_view name = TextBelow(qname->FirstChild());
  return KTSimpleSelect::IsAsciiNCName(name) ? name : std::u16string_view();
}

// The contents of a Literal node (the run between its quotes; none when
// empty).
KTString LiteralText(const KTXPathAstNode* literal) {
  const KTXPathAstNode* quoted = literal->FirstChild();
  for (int i = 0; quoted && i < quoted->ChildCount(); ++i) {
    if (quoted->ChildAt(i)->GetKind() == kAstCharacterRun) return quoted->ChildAt(i)->Token();
  }
  return KTString();
}

bool TermOfAxisStep(const KTXPathAstNode* axisStep, Term& term);

// One abbreviated child or attribute step without predicates, with the
// test node(), *, text() (child axis only) or an unprefixed name; false
// for any other step.
bool TermOfStep(const KTXPathAstNode* step, Term& term) {
  const KTXPathAstNode* axisStep = step ? step->FirstChild() : nullptr;
  if (!axisStep || axisStep->GetKind() != kAstAxisStep || axisStep->ChildCount() != 2) return false;
  return TermOfAxisStep(axisStep, term);
}

// The axis and node test of an axis step, as TermOfStep reads them; its
// predicates are the caller's.
bool TermOfAxisStep(const KTXPathAstNode* axisStep, Term& term) {
  const KTXPathAstNode* specifier = axisStep->FirstChild();
  if (!specifier || specifier->GetKind() != kAstAbbreviatedAxisSpecifier) return false;
  term.attribute = TextBelow(specifier) == u"@";
  const KTXPathAstNode* test = axisStep->ChildAt(1);
  if (test->GetKind() == kAstNodeTypeTest) {
    std::u16string_view type = TextBelow(test->FirstChild());
    if (type == u"node") {
      term.test = Term::kTestNode;
    } else if (type == u"text" && !term.attribute) {
      term.test = Term::kTestText;
    } else {
      return false;
    }
    return true;
  }
  if (test->GetKind() != kAstNameTest) return false;
  const KTXPathAstNode* name = test->FirstChild();
  if (name && name->GetKind() == kAstToken) {
    term.test = Term::kTestAnyName;  // "*"
    return true;
  }
  std::u16string_view plain = PlainName(name);
  if (plain.empty()) return false;
  term.test = Term::kTestName;
  term.name = KTString(plain);
  return true;
}

// The one step of a relative location path of one step, or null.
const KTXPathAstNode* SoleStep(const KTXPathAstNode* path) {
  const KTXPathAstNode* location = path && path->ChildCount() == 1 ? path->FirstChild() : nullptr;
  if (!location || location->GetKind() != kAstLocationPath) return nullptr;
  const KTXPathAstNode* relative = location->FirstChild();
  if (!relative || relative->GetKind() != kAstRelativeLocationPath || relative->ChildCount() != 1) return nullptr;
  return relative->FirstChild();
}

// A key() call whose key name is a literal of a plain ASCII name and whose
// argument is a literal, "." or one step, without predicates, followed by
// single "/" steps ("key('k', @ref)/name").
bool KeyShapeOf(const KTXPathAstNode* path, KTString& name, int& keyArgument, KTString& keyLiteral,
                std::vector<Term>& keyTerms) {
  const KTXPathAstNode* form = path->ChildCount() == 1 ? path->FirstChild() : nullptr;
  if (!form) return false;
  const KTXPathAstNode* filter = form->GetKind() == kAstFilterChildPath ? form->FirstChild() : form;
  if (filter->GetKind() != kAstFilterExpr || filter->ChildCount() != 1) return false;
  const KTXPathAstNode* call = filter->FirstChild()->FirstChild();
  if (!call || call->GetKind() != kAstFunctionCall) return false;
  if (PlainName(call->FirstChild()->FirstChild()) != u"key") return false;
  const KTXPathAstNode* arguments = call->ChildAt(2);
  if (!arguments || arguments->GetKind() != kAstArguments || arguments->ChildCount() != 2) return false;
  const KTXPathAstNode* nameLiteral = KTSoleChainTo(arguments->ChildAt(0), kAstLiteral);
  if (!nameLiteral) return false;
  KTString keyName = LiteralText(nameLiteral);
  if (!KTSimpleSelect::IsAsciiNCName(keyName.View())) return false;
  const KTXPathAstNode* argument = arguments->ChildAt(1)->ChildAt(1);
  std::vector<Term> terms(1);
  if (const KTXPathAstNode* literal = KTSoleChainTo(argument, kAstLiteral)) {
    keyArgument = KTXPathProgram::kArgumentLiteral;
    keyLiteral = LiteralText(literal);
  } else {
    const KTXPathAstNode* step = SoleStep(KTSoleChainTo(argument, kAstPathExpr));
    if (!step) return false;
    if (step->FirstChild()->GetKind() == kAstAbbreviatedStep && TextBelow(step->FirstChild()) == u".") {
      keyArgument = KTXPathProgram::kArgumentSelf;
    } else if (TermOfStep(step, terms[0])) {
      keyArgument = KTXPathProgram::kArgumentStep;
    } else {
      return false;
    }
  }
  if (form->GetKind() == kAstFilterChildPath) {
    const KTXPathAstNode* relative = form->ChildAt(2);
    for (int i = 0; i < relative->ChildCount(); ++i) {
      const KTXPathAstNode* step = relative->ChildAt(i);
      if (step->GetKind() == kAstStepContinuation) {
        if (TextBelow(step->FirstChild()) != u"/") return false;
        step = step->ChildAt(1);
      }
      Term term;
      if (!TermOfStep(step, term)) return false;
      terms.push_back(std::move(term));
    }
  } else if (form->GetKind() != kAstFilterExpr) {
    return false;
  }
  name = std::move(keyName);
  keyTerms = std::move(terms);
  return true;
}

// The shape of a compiled tree, with what it names. The levels of one
// operand each (or, and, equality, ... union) lie between the Expr node and
// the path that matters.
int ShapeOf(const KTXPathAstNode* tree, KTString& name, int& keyArgument, KTString& keyLiteral,
            std::vector<Term>& terms) {
  const KTXPathAstNode* unionExpr = KTSoleChainTo(tree, kAstUnionExpr);
  if (!unionExpr) return KTXPathProgram::kShapeTree;
  const KTXPathAstNode* path = unionExpr->FirstChild();
  if (unionExpr->ChildCount() == 1) {
    const KTXPathAstNode* form = path->ChildCount() == 1 ? path->FirstChild() : nullptr;
    if (!form) return KTXPathProgram::kShapeTree;
    if (form->GetKind() == kAstFilterExpr && form->ChildCount() == 1) {
      const KTXPathAstNode* variable = form->FirstChild()->FirstChild();
      if (variable && variable->GetKind() == kAstVariableReference) {
        std::u16string_view plain = PlainName(variable->ChildAt(1));
        if (plain.empty()) return KTXPathProgram::kShapeTree;
        name = KTString(plain);
        return KTXPathProgram::kShapeVariable;
      }
    }
    if (KeyShapeOf(path, name, keyArgument, keyLiteral, terms)) return KTXPathProgram::kShapeKey;
    const KTXPathAstNode* step = SoleStep(path);
    if (step && step->FirstChild()->GetKind() == kAstAbbreviatedStep)
      return TextBelow(step->FirstChild()) == u"." ? KTXPathProgram::kShapeSelf : KTXPathProgram::kShapeTree;
  }
  std::vector<Term> steps;
  for (int i = 0; i < unionExpr->ChildCount(); ++i) {
    const KTXPathAstNode* operand = unionExpr->ChildAt(i);
    if (operand->GetKind() == kAstUnionOperand) operand = operand->ChildAt(1);
    Term term;
    if (!TermOfStep(SoleStep(operand), term)) return KTXPathProgram::kShapeTree;
    steps.push_back(std::move(term));
  }
  terms = std::move(steps);
  return KTXPathProgram::kShapeSteps;
}

}  // namespace

void KTXPathProgram::CopyOf(const KTXPathProgram& other) {
  if (tree_ || shape_ != kShapeTree) *this = KTXPathProgram();
  if (!other.tree_) return;
  // Only the references and the nodes above them are the copy's own: the
  // rest of the tree holds nothing of a place and is shared. The source's
  // nodes are marked at its first copy.
  if (!other.referencesMarked_) {
    other.tree_->MarkReferences();
    other.referencesMarked_ = true;
  }
  tree_.reset(other.tree_->CloneSubtree(true, true));
  referencesMarked_ = true;
  if (!tree_) throw std::bad_alloc();
  // An exact copy reads as its source does: the shapes are taken as read
  // there, and only the slot of a variable shape, which lives in the
  // reference node, is the copy's own.
  shape_ = other.shape_;
  name_ = other.name_;
  terms_ = other.terms_;
  keyArgument_ = other.keyArgument_;
  literal_ = other.literal_;
  readsVariables_ = other.readsVariables_;
  holdsNames_ = other.holdsNames_;
  contextFunction_ = other.contextFunction_;
  if (shape_ == kShapeVariable) {
    const KTXPathAstNode* reference = KTXPathParser::FindNodeOfKind(tree_.get(), kAstVariableReference);
    variableSlot_ = &static_cast<const VariableReferenceNode*>(reference)->SlotRecord();
  }
}

void KTXPathProgram::ReadShapes(bool builtVariableReference) {
  if (!tree_) return;
  // The fast paths are rewrites of this one tree, read here once.
  shape_ = ShapeOf(tree_.get(), name_, keyArgument_, literal_, terms_);
  if (builtVariableReference) {
    const KTXPathAstNode* reference = KTXPathParser::FindNodeOfKind(tree_.get(), kAstVariableReference);
    readsVariables_ = reference != nullptr;
    if (shape_ == kShapeVariable)
      variableSlot_ = &static_cast<const VariableReferenceNode*>(reference)->SlotRecord();
  }
  if (shape_ == kShapeTree) contextFunction_ = KTSimpleSelect::ContextFunctionOf(tree_.get());
}


// The select shapes (".", "name", "@name") are among the shapes above.
bool KTXPathProgram::ReadSelect(KTSimpleSelect& select) const { return select.Read(tree_.get()); }

const KTXPathNode* KTXPathProgram::FirstSelected(KTXPathNode* node) const {
  // One step's nodes are the node's children (or attributes) in order: the
  // first that passes is the first in document order, and the ones after it
  // are not read.
  if (shape_ == kShapeSelf) return node;
  const Term& term = terms_[0];
  if (term.attribute && node->GetKind() != kXPathElement) return nullptr;
  const int children = node->GetChildCount();
  for (int i = 0; i < children; ++i) {
    const KTXPathNode* child = node->GetChild(i);
    if (PassesTerm(child, term)) return child;
  }
  return nullptr;
}

int KTXPathProgram::CountSelected(KTXPathNode* node) const {
  if (shape_ == kShapeSelf) return 1;
  const Term& term = terms_[0];
  if (term.attribute && node->GetKind() != kXPathElement) return 0;
  int found = 0;
  const int children = node->GetChildCount();
  for (int i = 0; i < children; ++i)
    if (PassesTerm(node->GetChild(i), term)) ++found;
  return found;
}

void KTXPathProgram::StringOfContextFunction(const KTXPathNode* node, KTString& out) const {
  if (contextFunction_ == KTSimpleSelect::ContextFunction::kName ||
      contextFunction_ == KTSimpleSelect::ContextFunction::kLocalName) {
    const std::u16string_view name = contextFunction_ == KTSimpleSelect::ContextFunction::kName
                                         ? KTXPathFunctionLibrary::NameOf(node)
                                         : KTXPathFunctionLibrary::LocalNameOf(node);
    out.Assign(name.data(), static_cast<int>(name.size()));
  } else {
    KTString scratch;
    KTXPathFunctionLibrary::NormalizeSpace(KTXPathFunctionLibrary::StringValueView(node, scratch), out);
  }
}

void KTXPathProgram::SelectKeyArgument(KTXPathNode* node, KTXPathValue::ItemVector& out) const {
  const Term& term = terms_[0];
  if (term.attribute && node->GetKind() != kXPathElement) return;
  const int count = node->GetChildCount();
  for (int i = 0; i < count; ++i) {
    KTXPathNode* child = node->GetChild(i);
    if (PassesTerm(child, term)) out.emplace_back(child, static_cast<int>(out.size()) + 1);
  }
}

void KTXPathProgram::FollowKeySteps(KTXPathValue::ItemVector& items) const {
  // Each step gives its nodes from every node before it, in document order,
  // each once, numbered 1..n, as a location step does.
  KTXPathValue::ItemVector next;
  for (size_t n = 1; n < terms_.size(); ++n) {
    const Term& term = terms_[n];
    next.clear();
    for (const KTXPathNodeItem& context : items) {
      KTXPathNode* from = context.GetNode();
      if (term.attribute && from->GetKind() != kXPathElement) continue;
      int counter = 1;
      const int count = from->GetChildCount();
      for (int i = 0; i < count; ++i) {
        KTXPathNode* child = from->GetChild(i);
        if (PassesTerm(child, term)) next.emplace_back(child, counter++);
      }
    }
    if (items.size() > 1) {
      if (!std::is_sorted(next.begin(), next.end(), DocumentOrderLess))
        std::stable_sort(next.begin(), next.end(), DocumentOrderLess);
      next.erase(std::unique(next.begin(), next.end()), next.end());
      for (size_t i = 0; i < next.size(); ++i) next[i].SetPosition(static_cast<int>(i) + 1);
    }
    items.swap(next);
  }
}

bool KTXPathProgram::NamesVariables() const {
  return tree_ && KTXPathParser::FindNodeOfKind(tree_.get(), kAstVariableReference) != nullptr;
}

// ---- Patterns ----

namespace {

// The name a QName node holds (prefix and local part), or a prefix
// wildcard's prefix; false for another node.
bool NameParts(const KTXPathAstNode* name, KTString& prefix, KTString& local) {
  if (name->GetKind() == kAstPrefixWildcard) {
    prefix = KTString(KTTextBelow(name));
    return true;
  }
  if (name->GetKind() != kAstQName) return false;
  if (name->ChildCount() == 2) prefix = KTString(KTTextBelow(name->ChildAt(0)));
  local = KTString(KTTextBelow(name->ChildAt(name->ChildCount() - 1)));
  return true;
}

// A node's namespace URI, null for none (an empty URI counts as none).
const KTString* UriOf(const KTXPathNode* node) {
  const KTString* uri = node->GetNamespaceUri();
  return uri && !uri->IsEmpty() ? uri : nullptr;
}

bool SameUri(const KTString* a, const KTString* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// The node has a parent that is not a declaration.
bool HasContentParent(const KTXPathNode* node) {
  const KTXPathNode* parent = node->GetParent();
  return parent && parent->GetKind() < kXPathXmlDecl;
}

// Nodes the child axis holds: content whose parent is not a declaration.
bool IsContentChild(const KTXPathNode* node) {
  int kind = node->GetKind();
  if (kind == kXPathRoot || kind == kXPathAttribute || kind == kXPathNamespace || kind >= kXPathXmlDecl) return false;
  return HasContentParent(node);
}

// Whether the local part of the node's name is `local` (which holds no
// colon). An unprefixed name is compared in one pass; only a name whose
// characters part from `local` is looked at further, for a prefix.
bool LocalNameIs(const KTXPathNode* node, std::u16string_view local) {
  const char16_t* name = node->GetName();
  size_t at = 0;
  while (at < local.size() && name[at] == local[at]) ++at;
  if (at == local.size() && name[at] == u'\0') return true;
  // The characters matched so far hold no colon: a prefix ends after them,
  // found in one pass over the rest of the name.
  for (const char16_t* p = name + at; *p; ++p) {
    if (*p == u':') return std::u16string_view(p + 1) == local;
  }
  return false;
}

}  // namespace

bool KTPatternStep::Passes(const KTXPathNode* node) const {
  if (!node) return false;
  // Node kinds are read straight from the node: an element, text (or
  // CDATA), comment or processing instruction on the child axis, an
  // attribute on the attribute axis. The cheap kind test comes first, as
  // most nodes offered fail it.
  const int kind = node->GetKind();
  if (attributeAxis) {
    if (kind != kXPathAttribute || !node->GetParent() || node->GetParent()->GetKind() != kXPathElement) return false;
    switch (test) {
      case kName: return LocalNameIs(node, local.View()) && SameUri(UriOf(node), uri);
      case kNamespaceWildcard: return SameUri(UriOf(node), uri);
      case kAnyName:
      case kNode: return true;
      default: return false;
    }
  }
  switch (test) {
    case kName:
      return kind == kXPathElement && HasContentParent(node) && LocalNameIs(node, local.View()) &&
             SameUri(UriOf(node), uri);
    case kNamespaceWildcard: return kind == kXPathElement && HasContentParent(node) && SameUri(UriOf(node), uri);
    case kAnyName: return kind == kXPathElement && HasContentParent(node);
    case kNode: return IsContentChild(node);
    case kText: return (kind == kXPathText || kind == kXPathCData) && HasContentParent(node);
    case kComment: return kind == kXPathComment && HasContentParent(node);
    case kPI:
      return kind == kXPathPI && HasContentParent(node) &&
             (!hasLiteral || std::u16string_view(node->GetName()) == local.View());
  }
  return false;
}

void KTXPathProgram::CheckPatternGrammar() const {
  patternGrammar_ = ::FindPatternProblem(tree_.get()).node ? kOutsidePatterns : kWithinPatterns;
}

KTXPathProgramProblem KTXPathProgram::FindPatternProblem() const {
  KTXPathProgramProblem out;
  const KTXPathPatternProblem problem = ::FindPatternProblem(tree_.get());
  patternGrammar_ = problem.node ? kOutsidePatterns : kWithinPatterns;
  if (!problem.node) return out;
  out.found = true;
  out.sourcePosition = problem.node->SourcePosition();
  out.wrongAxis = problem.wrongAxis;
  out.axis = problem.axis;
  return out;
}

bool KTXPathProgram::ReadPattern(KTXPathPatternShape& shape) const {
  shape.anchor = KTXPathPatternShape::kRelative;
  shape.steps.clear();
  // Only a tree within the pattern grammar (XSLT 1.0 §5.2) and of one
  // alternative is read.
  const KTXPathAstNode* tree = tree_.get();
  // The grammar check of the compile is not made twice.
  if (!tree || !KeepsToPatterns()) return false;
  const KTXPathAstNode* unionExpr = KTSoleChainTo(tree, kAstUnionExpr);
  if (!unionExpr || unionExpr->ChildCount() != 1) return false;
  const KTXPathAstNode* form = unionExpr->FirstChild()->FirstChild();
  const KTXPathAstNode* relative = nullptr;
  bool descendantNext = false;
  switch (form->GetKind()) {
    case kAstLocationPath: {
      const KTXPathAstNode* path = form->FirstChild();
      if (path->GetKind() == kAstRelativeLocationPath) {
        relative = path;
        break;
      }
      const KTXPathAstNode* absolute = path->FirstChild();
      if (absolute->GetKind() == kAstAbbreviatedAbsoluteLocationPath) {
        shape.anchor = KTXPathPatternShape::kDescendant;
        descendantNext = true;
      } else {
        // "/" alone: no steps.
        shape.anchor = KTXPathPatternShape::kRoot;
        if (absolute->ChildCount() < 2) return true;
      }
      relative = absolute->ChildAt(1);
      break;
    }
    case kAstFilterExpr:
      // id() or key() alone.
      shape.anchor = KTXPathPatternShape::kIdKey;
      return true;
    default:
      shape.anchor = KTXPathPatternShape::kIdKey;
      descendantNext = form->GetKind() == kAstFilterDescendantPath;
      relative = form->ChildAt(2);
      break;
  }

  for (int i = 0; i < relative->ChildCount(); ++i) {
    const KTXPathAstNode* at = relative->ChildAt(i);
    if (at->GetKind() == kAstStepContinuation) {
      descendantNext = KTTextBelow(at->FirstChild()) == u"//";
      at = at->ChildAt(1);
    }
    // The grammar check let only axis steps on the child and attribute
    // axes through.
    const KTXPathAstNode* axisStep = at->FirstChild();
    KTPatternStep step;
    step.descendant = descendantNext;
    const KTXPathAstNode* specifier = axisStep->FirstChild();
    step.attributeAxis = specifier->GetKind() == kAstNamedAxis ? KTTextBelow(specifier) == u"attribute"
                                                                : KTTextBelow(specifier) == u"@";
    const KTXPathAstNode* test = axisStep->ChildAt(1);
    switch (test->GetKind()) {
      case kAstNameTest: {
        const KTXPathAstNode* name = test->FirstChild();
        if (name->GetKind() == kAstToken) {
          step.test = KTPatternStep::kAnyName;
        } else if (!NameParts(name, step.prefix, step.local)) {
          return false;
        } else {
          step.test = name->GetKind() == kAstPrefixWildcard ? KTPatternStep::kNamespaceWildcard : KTPatternStep::kName;
        }
        break;
      }
      case kAstNodeTypeTest: {
        std::u16string_view type = KTTextBelow(test->FirstChild());
        step.test = type == u"node"      ? KTPatternStep::kNode
                    : type == u"text"    ? KTPatternStep::kText
                    : type == u"comment" ? KTPatternStep::kComment
                                         : KTPatternStep::kPI;
        break;
      }
      case kAstProcessingInstructionTest:
        step.test = KTPatternStep::kPI;
        step.hasLiteral = true;
        step.local = LiteralText(test->ChildAt(2));
        break;
      default: return false;
    }
    step.hasPredicates = axisStep->ChildCount() > 2;
    shape.steps.push_back(std::move(step));
    descendantNext = false;
  }
  return true;
}

namespace {

// The predicates of a tree, those inside another predicate left out. The
// parser bounds the nesting, and so the depth of this walk.
void CollectPredicates(KTXPathAstNode* node, std::vector<KTXPathAstNode*>& out) {
  if (node->GetKind() == kAstPredicate) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->ChildCount(); ++i) CollectPredicates(node->ChildAt(i), out);
}

// The node of `kind` reached through nodes of one child each (null: none).
KTXPathAstNode* SoleChainDown(KTXPathAstNode* node, int kind) {
  while (node && node->GetKind() != kind && node->ChildCount() == 1) node = node->FirstChild();
  return node && node->GetKind() == kind ? node : nullptr;
}

}  // namespace

namespace {

// The literal a predicate's operand is, alone (null: another operand).
const KTXPathAstNode* OperandLiteral(const KTXPathAstNode* operand) { return KTSoleChainTo(operand, kAstLiteral); }

// Whether an operand is "." alone.
bool OperandIsSelf(const KTXPathAstNode* operand) {
  const KTXPathAstNode* step = SoleStep(KTSoleChainTo(operand, kAstPathExpr));
  return step && step->FirstChild()->GetKind() == kAstAbbreviatedStep && TextBelow(step->FirstChild()) == u".";
}

// An equality of a child step (or ".") and a string literal.
BinaryExprNode* ChildLiteralOf(KTXPathAstNode* expression) {
  auto* equality = dynamic_cast<BinaryExprNode*>(SoleChainDown(expression, kAstEqualityExpr));
  return equality && equality->IsChildLiteral() ? equality : nullptr;
}

}  // namespace

namespace {

// An equality of an unprefixed attribute step and a string literal
// ("@type = 'x'", "'x' != @type"): the attribute's name, the literal and
// whether the operator is "="; false for another expression.
bool ReadAttributeLiteral(KTXPathAstNode* expression, KTString& name, KTString& literal, bool& equals) {
  const KTXPathAstNode* equality = SoleChainDown(expression, kAstEqualityExpr);
  if (!equality || equality->ChildCount() != 2) return false;
  const KTXPathAstNode* pair = equality->ChildAt(1);
  if (pair->ChildCount() != 2 || pair->ChildAt(0)->ChildCount() != 1) return false;
  const KTXPathAstNode* path = equality->FirstChild();
  const KTXPathAstNode* quoted = OperandLiteral(pair->ChildAt(1));
  if (!quoted) {
    quoted = OperandLiteral(path);
    path = pair->ChildAt(1);
  }
  const KTXPathAstNode* attribute = quoted ? KTSoleNameStep(path, true) : nullptr;
  if (!attribute) return false;
  name = KTString(TextBelow(attribute));
  literal = LiteralText(quoted);
  equals = TextBelow(pair->ChildAt(0)->FirstChild()) == u"=";
  return true;
}

}  // namespace

bool KTXPathNodeFilters::ReadFilter(KTXPathAstNode* expression, Filter& filter, int depth) {
  if (BinaryExprNode* equality = ChildLiteralOf(expression)) {
    filter.kind = kChildLiteral;
    filter.equality = equality;
    return true;
  }
  if (ReadAttributeLiteral(expression, filter.name, filter.literal, filter.equals)) {
    filter.kind = kAttributeLiteral;
    return true;
  }
  // "or" and "and" of such tests; their operands have no side effects and
  // raise nothing, so all of them may be tried in any order.
  KTXPathAstNode* logical = SoleChainDown(expression, kAstOrExpr);
  if (!logical) logical = SoleChainDown(expression, kAstAndExpr);
  if (logical && logical->ChildCount() > 1) {
    if (depth >= kMaxLogicalDepth) return false;
    filter.kind = logical->GetKind() == kAstOrExpr ? kAnyOf : kAllOf;
    for (int i = 0; i < logical->ChildCount(); ++i) {
      KTXPathAstNode* operand = i == 0 ? logical->FirstChild() : logical->ChildAt(i)->ChildAt(1);
      if (!operand || !ReadFilter(operand, filter.operands.emplace_back(), depth + 1)) return false;
    }
    return true;
  }
  if (KTXPathAstNode* call = SoleChainDown(expression, kAstFunctionCall)) {
    const std::u16string_view name = PlainName(call->FirstChild()->FirstChild());
    if (name == u"not") {
      // not() of such a test.
      KTXPathAstNode* arguments = call->ChildCount() > 2 ? call->ChildAt(2) : nullptr;
      if (!arguments || arguments->GetKind() != kAstArguments || arguments->ChildCount() != 1) return false;
      if (depth >= kMaxLogicalDepth) return false;
      filter.kind = kNot;
      return ReadFilter(arguments->FirstChild(), filter.operands.emplace_back(), depth + 1);
    }
    // contains(., 'x') or starts-with(., 'x').
    if (name != u"contains" && name != u"starts-with") return false;
    const KTXPathAstNode* arguments = call->ChildAt(2);
    if (!arguments || arguments->GetKind() != kAstArguments || arguments->ChildCount() != 2) return false;
    const KTXPathAstNode* literal = OperandLiteral(arguments->ChildAt(1)->ChildAt(1));
    if (!OperandIsSelf(arguments->ChildAt(0)) || !literal) return false;
    filter.kind = name == u"contains" ? kContains : kStartsWith;
    filter.literal = LiteralText(literal);
    return true;
  }
  // A relative path of "/" steps: child or attribute terms, "." and "..".
  const KTXPathAstNode* path = KTSoleChainTo(expression, kAstPathExpr);
  const KTXPathAstNode* location = path && path->ChildCount() == 1 ? path->FirstChild() : nullptr;
  const KTXPathAstNode* relative = location && location->GetKind() == kAstLocationPath ? location->FirstChild() : nullptr;
  if (!relative || relative->GetKind() != kAstRelativeLocationPath) return false;
  filter.kind = kPathSelects;
  for (int i = 0; i < relative->ChildCount(); ++i) {
    const KTXPathAstNode* at = relative->ChildAt(i);
    if (at->GetKind() == kAstStepContinuation) {
      if (TextBelow(at->FirstChild()) != u"/") return false;
      at = at->ChildAt(1);
    }
    PathStep step;
    const KTXPathAstNode* first = at->FirstChild();
    if (first->GetKind() == kAstAbbreviatedStep) {
      step.move = TextBelow(first) == u"." ? PathStep::kSelf : PathStep::kParent;
    } else if (first->GetKind() == kAstAxisStep && first->ChildCount() > 2) {
      // A step with predicates: each an equality of a child step and a
      // literal, which decides by the node the step reached alone.
      for (int p = 2; p < first->ChildCount(); ++p) {
        KTXPathAstNode* inner = first->ChildAt(p);
        BinaryExprNode* equality = inner->GetKind() == kAstPredicate && inner->ChildCount() > 1
                                       ? ChildLiteralOf(inner->ChildAt(1))
                                       : nullptr;
        if (!equality) return false;
        step.equalities.push_back(equality);
      }
      if (!TermOfAxisStep(first, step.term)) return false;
    } else if (!TermOfStep(at, step.term)) {
      return false;
    }
    filter.path.push_back(std::move(step));
  }
  return !filter.path.empty();
}

bool KTXPathNodeFilters::ReadPredicate(KTXPathAstNode* expression, KTXPathNodeFilters& filters) {
  Filter filter;
  if (!expression || !ReadFilter(expression, filter, 0)) return false;
  filters.filters_.push_back(std::move(filter));
  return true;
}

bool KTXPathProgram::ReadNodeFilters(KTXPathNodeFilters& filters) const {
  if (!tree_) return false;
  std::vector<KTXPathAstNode*> predicates;
  CollectPredicates(tree_.get(), predicates);
  KTXPathNodeFilters read;
  for (KTXPathAstNode* predicate : predicates) {
    KTXPathAstNode* expression = predicate->ChildCount() > 1 ? predicate->ChildAt(1) : nullptr;
    if (!expression) return false;
    // A number is a position test (XPath 1.0 §2.4), read only before any
    // other predicate narrows the nodes it counts among.
    if (KTXPathAstNode* number = SoleChainDown(expression, kAstNumber)) {
      const KTXPathValue* value = number->ConstantValue();
      if (predicate != predicates.front() || !value) return false;
      read.hasPosition_ = true;
      read.position_ = value->GetNumber();
      continue;
    }
    if (!KTXPathNodeFilters::ReadFilter(expression, read.filters_.emplace_back(), 0)) return false;
  }
  filters = std::move(read);
  return true;
}

bool KTXPathNodeFilters::Passes(const KTXPathNode* node) const {
  KTString scratch;
  for (const Filter& filter : filters_)
    if (!PassesFilter(filter, node, scratch)) return false;
  return true;
}

bool KTXPathNodeFilters::PassesFilter(const Filter& filter, const KTXPathNode* node, KTString& scratch) const {
  switch (filter.kind) {
    case kChildLiteral: return filter.equality->TestChildLiteral(node);
    case kAttributeLiteral: {
      // XPath 1.0 §3.4: true when some attribute of the name compares so;
      // a node other than an element has none. The attributes lead an
      // element's children.
      if (node->GetKind() != kXPathElement) return false;
      for (int i = 0, count = node->GetChildCount(); i < count; ++i) {
        const KTXPathNode* child = node->GetChild(i);
        const int kind = child->GetKind();
        if (kind == kXPathNamespace) continue;
        if (kind != kXPathAttribute) break;
        if (!KTSimpleSelect::MatchesUnprefixedName(child, filter.name.View())) continue;
        const bool equal = KTXPathFunctionLibrary::StringValueView(child, scratch) == filter.literal.View();
        if (equal == filter.equals) return true;
      }
      return false;
    }
    case kContains:
    case kStartsWith: {
      // XPath 1.0 §4.2 on the string value of the context node.
      const std::u16string_view value = KTXPathFunctionLibrary::StringValueView(node, scratch);
      const std::u16string_view literal = filter.literal.View();
      return filter.kind == kContains ? value.find(literal) != std::u16string_view::npos
                                      : value.substr(0, literal.size()) == literal;
    }
    case kAnyOf:
      for (const Filter& operand : filter.operands)
        if (PassesFilter(operand, node, scratch)) return true;
      return false;
    case kAllOf:
      for (const Filter& operand : filter.operands)
        if (!PassesFilter(operand, node, scratch)) return false;
      return true;
    case kNot: return !PassesFilter(filter.operands.front(), node, scratch);
    default: return PathSelects(filter.path, node);
  }
}

bool KTXPathNodeFilters::PathSelects(const std::vector<PathStep>& path, const KTXPathNode* node) const {
  // Step by step over the distinct nodes reached, as the location path
  // would: the children of distinct nodes are distinct; the parents of
  // distinct nodes are made distinct again. Each step costs the nodes it
  // reads, never a pair of them.
  from_.assign(1, node);
  for (size_t s = 0; s < path.size(); ++s) {
    const PathStep& step = path[s];
    if (step.move == PathStep::kSelf) continue;
    to_.clear();
    if (step.move == PathStep::kParent) {
      for (const KTXPathNode* at : from_) {
        const KTXPathNode* parent = at->GetParent();
        if (parent && parent->GetKind() < kXPathXmlDecl) to_.push_back(parent);
      }
      if (from_.size() > 1) {
        std::sort(to_.begin(), to_.end());
        to_.erase(std::unique(to_.begin(), to_.end()), to_.end());
      }
    } else {
      const bool last = s + 1 == path.size();
      for (const KTXPathNode* at : from_) {
        if (step.term.attribute && at->GetKind() != kXPathElement) continue;
        for (const auto& child : at->Children()) {
          if (!KTXPathProgram::PassesTerm(child.get(), step.term)) continue;
          bool passes = true;
          for (const BinaryExprNode* equality : step.equalities) {
            if (!equality->TestChildLiteral(child.get())) {
              passes = false;
              break;
            }
          }
          if (!passes) continue;
          // The last step needs one node, not all of them.
          if (last) return true;
          to_.push_back(child.get());
        }
      }
    }
    if (to_.empty()) return false;
    from_.swap(to_);
  }
  return !from_.empty();
}

// ---- Names ----

namespace {

// The number of arguments of a function call, counted as the call node
// gathers them: Arguments hold an Argument, then ArgumentTails.
int ArgumentCount(const KTXPathAstNode* call) {
  int count = 0;
  for (int i = 1; i < call->ChildCount(); ++i) {
    const KTXPathAstNode* list = call->ChildAt(i);
    if (list->GetKind() == kAstArguments) count += list->ChildCount();
  }
  return count;
}

}  // namespace

namespace {

// Kinds whose subtrees hold no function call, variable reference or name
// test (their children are tokens, character runs and names).
bool HoldsNoNames(int kind) {
  switch (kind) {
    case kAstLiteral:
    case kAstNumber:
    case kAstQName:
    case kAstFunctionName:
    case kAstAbbreviatedStep:
    case kAstAbbreviatedAxisSpecifier:
    case kAstNamedAxis:
    case kAstNodeTypeTest:
    case kAstProcessingInstructionTest:
    case kAstStepSeparator:
    case kAstEqualityOperator:
    case kAstRelationalOperator:
      return true;
    default:
      return false;
  }
}

}  // namespace

void KTXPathProgram::VisitNames(KTXPathNameVisitor& visitor, WalkStack& stack) const {
  if (!tree_ || !holdsNames_) return;
  stack.clear();
  stack.push_back(tree_.get());
  uint64_t visited = 0;
  while (!stack.empty()) {
    const auto* node = static_cast<const KTXPathAstNode*>(stack.back());
    stack.pop_back();
    ++visited;
    switch (node->GetKind()) {
      case kAstFunctionCall: {
        // FunctionName -> QName -> [QNamePrefix] LocalPart.
        const KTXPathAstNode* functionName = node->FirstChild();
        const KTXPathAstNode* qname = functionName ? functionName->FirstChild() : nullptr;
        if (!qname || qname->ChildCount() == 0) break;
        if (qname->ChildCount() == 2)
          visitor.FunctionCall(NodeText(qname->ChildAt(0)).View(), NodeText(qname->ChildAt(1)).View(),
                               ArgumentCount(node), node->SourcePosition());
        else
          visitor.FunctionCall({}, NodeText(qname).View(), ArgumentCount(node), node->SourcePosition());
        break;
      }
      case kAstVariableReference: {
        // "$" and a QName.
        const KTXPathAstNode* qname = node->ChildAt(1);
        if (!qname) break;
        const int position = (node->FirstChild() ? node->FirstChild() : node)->SourcePosition();
        const auto* reference = static_cast<const VariableReferenceNode*>(node);
        if (qname->ChildCount() == 2)
          visitor.VariableReference(reference, NodeText(qname->ChildAt(0)).View(),
                                    NodeText(qname->ChildAt(1)).View(), position);
        else
          visitor.VariableReference(reference, {}, NodeText(qname).View(), position);
        break;
      }
      case kAstNameTest: {
        // "*", a prefix wildcard "p:*" (its text is the prefix), or a QName.
        const KTXPathAstNode* first = node->FirstChild();
        if (!first) break;
        const bool prefixWildcard = first->GetKind() == kAstPrefixWildcard;
        if (!prefixWildcard && (first->GetKind() == kAstToken || first->ChildCount() != 2)) break;
        visitor.PrefixedNameTest(NodeText(prefixWildcard ? first : first->ChildAt(0)).View(),
                                 prefixWildcard ? std::u16string_view(u"*") : NodeText(first->ChildAt(1)).View(),
                                 node->SourcePosition());
        break;
      }
      default:
        break;
    }
    // Below a reference or a name test lies only its name. A leaf is none
    // of the nodes looked at above (each of those holds its name), and
    // neither are a literal, a number, a name and an axis or node type
    // specifier, which hold nothing else: these are passed over without a
    // visit of their own.
    const int kind = node->GetKind();
    if (kind == kAstVariableReference || kind == kAstNameTest) continue;
    for (int i = node->ChildCount() - 1; i >= 0; --i) {
      const KTXPathAstNode* child = node->ChildAt(i);
      if (child->ChildCount() == 0 || HoldsNoNames(child->GetKind())) {
        ++visited;
        continue;
      }
      stack.push_back(child);
    }
  }
  KTWorkCount::Add(visited);
}

KTString KTXPathProgram::WrittenReference(const VariableReferenceNode* reference) {
  KTString written(u"$");
  const KTXPathAstNode* qname = reference ? reference->ChildAt(1) : nullptr;
  if (!qname) return written;
  if (qname->ChildCount() != 2) {
    written += NodeText(qname);
    return written;
  }
  written += NodeText(qname->ChildAt(0));
  written += u':';
  written += NodeText(qname->ChildAt(1));
  return written;
}

void KTXPathProgram::ResolveVariable(const VariableReferenceNode* reference, const void* scope, int slot) {
  if (reference && reference->GetKind() == kAstVariableReference) reference->Resolve(scope, slot);
}
