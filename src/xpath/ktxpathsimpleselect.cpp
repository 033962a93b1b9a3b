// The shapes of compiled selects that are read straight from the document
// tree, and the node tests they make.
#include "xpath/ktxpathsimpleselect.h"

#include "platform/ktwchar.h"
#include "xpath/ktxpathastnode.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathpattern.h"

// Accepts only plain ASCII names: a letter or underscore may stand anywhere, while a digit, hyphen
// or dot may stand only after the first character. For example, "a-1" and "_x.y" pass, "1a" and
// "-a" fail at the first character, and an empty string or any non-ASCII character fails.
bool KTSimpleSelect::IsAsciiNCName(std::u16string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    bool other = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

namespace {

// The one step of an expression that is a relative location path of one
// step, or null.
const KTXPathAstNode* SoleStep(const KTXPathAstNode* tree) {
  // A path with more than one child, as in "a/b", gives null, so only one-step paths reach the
  // shape checks.
  const KTXPathAstNode* path = KTSoleChainTo(tree, kAstRelativeLocationPath);
  return path && path->ChildCount() == 1 ? path->FirstChild() : nullptr;
}

bool IsSelfStep(const KTXPathAstNode* step) {
  // A null step gives false; only the text "." counts, so ".." is refused here.
  return step && step->FirstChild()->GetKind() == kAstAbbreviatedStep && KTTextBelow(step->FirstChild()) == u".";
}

}  // namespace

bool KTSimpleSelect::Read(const KTXPathAstNode* tree) {
  const KTXPathAstNode* step = SoleStep(tree);
  if (!step) return false;
  // "." is settled before the axis checks, because it has no axis step or name test to inspect.
  if (IsSelfStep(step)) {
    shape_ = Shape::kSelf;
    return true;
  }
  // An abbreviated child or attribute step with an unprefixed name test
  // and no predicate.
  const KTXPathAstNode* axisStep = step->FirstChild();
  // Exactly two children are required, the specifier and the name test; any other count leaves the
  // tree to the general evaluator.
  if (axisStep->GetKind() != kAstAxisStep || axisStep->ChildCount() != 2) return false;
  const KTXPathAstNode* specifier = axisStep->FirstChild();
  if (specifier->GetKind() != kAstAbbreviatedAxisSpecifier) return false;
  const KTXPathAstNode* test = axisStep->ChildAt(1);
  if (test->GetKind() != kAstNameTest) return false;
  const KTXPathAstNode* qname = test->FirstChild();
  // Only a QName with one child is accepted, and its text must then pass IsAsciiNCName.
  if (!qname || qname->GetKind() != kAstQName || qname->ChildCount() != 1) return false;
  std::u16string_view name = KTTextBelow(qname);
  if (!IsAsciiNCName(name)) return false;
  // The specifier text "@" gives the attribute shape; any other abbreviated specifier gives the
  // child shape.
  shape_ = KTTextBelow(specifier) == u"@" ? Shape::kAttribute : Shape::kChild;
  name_ = KTString(name);
  return true;
}

bool KTSimpleSelect::Selects(const KTXPathNode* child) const {
  // A child must be an element on the child axis; otherwise, as in the attribute shape, only the
  // node's kind and its unprefixed name are checked.
  if (shape_ == Shape::kChild)
    return child->GetKind() == kXPathElement && IsContentNode(child) && MatchesUnprefixedName(child, name_.View());
  return child->GetKind() == kXPathAttribute && MatchesUnprefixedName(child, name_.View());
}

KTXPathNode* KTSimpleSelect::First(KTXPathNode* context) const {
  if (!context) return nullptr;
  if (shape_ == Shape::kSelf) return context;
  // Selects as one loop: an element child is on the child axis unless the
  // context is a declaration node; attributes hang on elements only.
  if (shape_ == Shape::kAttribute ? context->GetKind() != kXPathElement : context->GetKind() >= kXPathXmlDecl)
    return nullptr;
  // Attributes are found among the context's children, the same list that ForEach walks.
  const int wanted = shape_ == Shape::kChild ? kXPathElement : kXPathAttribute;
  const std::u16string_view name = name_.View();
  const int count = context->GetChildCount();
  for (int i = 0; i < count; ++i) {
    KTXPathNode* child = context->GetChild(i);
    if (child->GetKind() == wanted && MatchesUnprefixedName(child, name)) return child;
  }
  return nullptr;
}

std::u16string_view KTSimpleSelect::StringValue(const KTXPathNode* node, KTString& scratch, bool* inTree) {
  // A null node is treated as the root, so inTree stays false, as it does for the root and for
  // elements. Nodes of other kinds report their own text as in the tree.
  const int kind = node ? node->GetKind() : kXPathRoot;
  if (inTree) *inTree = node && kind != kXPathRoot && kind != kXPathElement;
  // Only an element with exactly one text or CDATA child is answered without copying. An element
  // with two text children falls through to the library.
  if (node && kind == kXPathElement && node->GetChildCount() == 1) {
    const KTXPathNode* child = node->GetChild(0);
    if (child->GetKind() == kXPathText || child->GetKind() == kXPathCData) {
      if (inTree) *inTree = true;
      return std::u16string_view(child->GetValue());
    }
  }
  return KTXPathFunctionLibrary::StringValueView(node, scratch);
}

KTSimpleSelect::ContextFunction KTSimpleSelect::ContextFunctionOf(const KTXPathAstNode* tree) {
  const KTXPathAstNode* filter = KTSoleChainTo(tree, kAstFilterExpr);
  // The call is the grandchild of a filter with one child; any other shape yields kNone.
  const KTXPathAstNode* call = filter && filter->ChildCount() == 1 ? filter->FirstChild()->FirstChild() : nullptr;
  if (!call || call->GetKind() != kAstFunctionCall) return ContextFunction::kNone;
  const KTXPathAstNode* qname = call->FirstChild()->FirstChild();
  // A name with more than one child is refused, so only unprefixed function names are matched.
  if (qname->ChildCount() != 1) return ContextFunction::kNone;
  const std::u16string_view name = KTTextBelow(qname);
  const ContextFunction function = name == u"name"              ? ContextFunction::kName
                                   : name == u"local-name"      ? ContextFunction::kLocalName
                                   : name == u"normalize-space" ? ContextFunction::kNormalizeSpace
                                                                : ContextFunction::kNone;
  if (function == ContextFunction::kNone) return function;
  // Name, "(", the arguments when there are any, ")": none, or "." alone.
  const KTXPathAstNode* arguments = call->ChildAt(2);
  if (arguments->GetKind() != kAstArguments) return function;
  return arguments->ChildCount() == 1 && IsSelfStep(SoleStep(arguments->FirstChild())) ? function
                                                                                        : ContextFunction::kNone;
}
