// The equality of an attribute step and a kept operand ("@n = current()/@n",
// "@n != $v") in a predicate: read from the tree once, then answered for
// each candidate from its attributes against the kept value's strings,
// prepared once per evaluation (ktxpathinvariant.h).
#include "xpath/ktxpathnodes.h"

#include <memory>
#include <string_view>

#include "xml/ktxpathnode.h"
#include "xpath/ktxpathevalcontext.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathinvariant.h"
#include "xpath/ktxpathnodetest.h"

namespace {

bool TokenIs(const KTXPathAstNode* node, std::u16string_view text) { return node && node->Token().View() == text; }

}  // namespace

void BinaryExprNode::ReadAttributeCompare() {
  attributeShape_ = 0;
  if (GetKind() != kAstEqualityExpr || ChildCount() != 2) return;
  KTXPathAstNode* pair = ChildAt(1);
  if (pair->ChildCount() != 2 || pair->ChildAt(0)->ChildCount() != 1) return;
  KTXPathAstNode* left = FirstChild();
  KTXPathAstNode* right = pair->ChildAt(1);
  KTXPathAstNode* kept = right;
  const KTXPathAstNode* name = right->InvariantSlot() >= 0 ? KTSoleNameStep(left, true) : nullptr;
  if (!name && left->InvariantSlot() >= 0) {
    kept = left;
    name = KTSoleNameStep(right, true);
  }
  if (!name) return;
  attributeCompare_ = std::make_unique<AttributeCompare>(NodeText(name));
  attributeCompare_->equals = TokenIs(pair->ChildAt(0)->FirstChild(), u"=");
  attributeCompare_->kept = kept;
  attributeShape_ = 1;
}

bool BinaryExprNode::AttributeCompares(const AttributeCompare& shape, const KTXPathNode* node,
                                       const KTXPathKeptStrings& strings) {
  const KTXPathNode* attribute = KTFindUnprefixedAttribute(node, shape.name);
  if (!attribute) return false;
  KTString scratch;
  const std::u16string_view value = KTXPathFunctionLibrary::StringValueView(attribute, scratch);
  return shape.equals ? strings.HasEqual(value) : strings.HasDifferent(value);
}

// XPath 1.0 §3.4: the attribute step gives a node-set of at most one node
// (an unprefixed name is in no namespace); = and != hold when its string
// value compares so with some string of the kept value.
bool BinaryExprNode::CompareAttribute(KTXPathEvalContext& context, KTXPathValue& result, bool& failed) {
  failed = false;
  const KTXPathValue& current = context.Current();
  if (!context.GetInvariantValues() || !current.IsNodeSet() || current.ItemCount() != 1 ||
      std::u16string_view(context.GetNameTest()) == u"$")
    return false;
  const KTXPathNode* node = current.Items()[0].GetNode();
  if (!node) return false;
  const AttributeCompare& shape = *attributeCompare_;
  // The kept operand runs first, whatever the candidate: its error, if
  // any, is raised as the full evaluation raises it.
  const KTXPathKeptStrings* strings = nullptr;
  if (!KTKeptStringsOf(shape.kept, context, strings)) {
    failed = true;
    return false;
  }
  if (!strings) return false;
  result.SetBoolean(AttributeCompares(shape, node, *strings));
  return true;
}

BinaryExprNode* BinaryExprNode::AttributeCompareOf(KTXPathAstNode* expression) {
  if (!expression || expression->InvariantSlot() >= 0) return nullptr;
  KTXPathAstNode* node = expression->Resolved();
  if (node->GetKind() != kAstEqualityExpr || node->ChildCount() != 2) return nullptr;
  auto* binary = static_cast<BinaryExprNode*>(node);
  if (binary->attributeShape_ < 0) binary->ReadAttributeCompare();
  return binary->attributeShape_ == 1 ? binary : nullptr;
}

int BinaryExprNode::AttributeAnswer(const KTXPathNode* candidate, const KTXPathEvalContext& context) const {
  KTXPathInvariantValues* store = context.GetInvariantValues();
  if (!store || !candidate) return -1;
  const AttributeCompare& shape = *attributeCompare_;
  const KTXPathNode* document = nullptr;
  if (shape.kept->InvariantPerDocument()) {
    document = candidate;
    while (document->GetParent()) document = document->GetParent();
  }
  const KTXPathKeptStrings* strings = store->StringsOf(shape.kept->InvariantSlot(), document);
  if (!strings) return -1;
  return AttributeCompares(shape, candidate, *strings) ? 1 : 0;
}
