// XPath node items and values, and the XPath 1.0 comparison, logical and
// arithmetic operators on values. Node-set comparisons cost linear time:
// relational ones need only the smallest and largest number of each side;
// = and != read string values only as far as they can still match, never
// building a long value whole to learn that it differs from a short one.
#include "xpath/ktxpathvalue.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/ktworkcount.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathruncount.h"

// ---- KTXPathNodeItem ----

int KTXPathNodeItem::ItemKindOf(const KTXPathNode* node) noexcept {
  if (!node) return kItemNoNode;
  switch (node->GetKind()) {
    case kXPathRoot: return kItemRoot;
    case kXPathElement: return kItemElement;
    case kXPathText:
    case kXPathCData: return kItemText;
    case kXPathAttribute: return kItemAttribute;
    case kXPathNamespace: return kItemNamespace;
    case kXPathPI: return kItemPI;
    case kXPathComment: return kItemComment;
    default: return kItemOther;
  }
}

int KTXPathNodeItem::TreePosition() const noexcept { return node_ ? node_->GetPosition() : -1; }

KTXPathNodeItem& KTXPathNodeItem::ParentItem(KTXPathNodeItem& out) const noexcept {
  out = KTXPathNodeItem(node_ ? node_->GetParent() : nullptr);
  return out;
}

namespace {

// Where a node stands in document order: document number, position, and a
// tier that puts an unnumbered namespace node right after its element.
struct OrderKey {
  int32_t document;
  int32_t position;
  int tier;
};

OrderKey KeyOf(const KTXPathNode* node) noexcept {
  if (node->GetKind() == kXPathNamespace && node->GetPosition() < 0 && node->GetParent()) {
    const KTXPathNode* element = node->GetParent();
    return {element->GetDocumentNumber(), element->GetPosition(), 1};
  }
  return {node->GetDocumentNumber(), node->GetPosition(), 0};
}

}  // namespace

bool DocumentOrderLess(const KTXPathNodeItem& a, const KTXPathNodeItem& b) noexcept {
  const KTXPathNode* x = a.GetNode();
  const KTXPathNode* y = b.GetNode();
  // Items without a node should not reach a sort; if one does, it sorts
  // first instead of being followed.
  if (!x || !y) return !x && y;
  if (x->GetDocumentNumber() != y->GetDocumentNumber() && x->GetKind() != kXPathNamespace &&
      y->GetKind() != kXPathNamespace) {
    return x->GetDocumentNumber() < y->GetDocumentNumber();
  }
  OrderKey kx = KeyOf(x);
  OrderKey ky = KeyOf(y);
  if (kx.document != ky.document) return kx.document < ky.document;
  if (kx.position != ky.position) return kx.position < ky.position;
  if (kx.tier != ky.tier) return kx.tier < ky.tier;
  if (kx.tier == 1 && x->GetParent() == y->GetParent()) {
    // Two namespace nodes of one element: a fixed order, not their
    // addresses, which vary with the allocator's state.
    const int rx = x->GetParent()->NamespaceNodeRank(x);
    const int ry = y->GetParent()->NamespaceNodeRank(y);
    if (rx != ry && rx >= 0 && ry >= 0) return rx < ry;
  }
  return std::less<const KTXPathNode*>()(x, y);
}

// ---- KTXPathValue: construction and setters ----

namespace {

const KTXPathValue::ItemVector& EmptyItems() {
  static const KTXPathValue::ItemVector empty;
  return empty;
}

// Item vectors given up by the values that held them alone, emptied but with
// their capacity: a location path makes and drops several node-sets for each
// context node, and a spare saves the shared block and the growth of each.
// Constant-initialised, so it outlives every value destroyed at exit.
using SharedItems = std::shared_ptr<KTXPathValue::ItemVector>;
constinit std::vector<SharedItems> gSpareItems;
// Enough for the node-sets alive in nested evaluations at once.
constexpr size_t kSpareVectors = 64;
// A larger vector goes back to the allocator, so that the spares never hold
// more than about 64 x 4096 items.
constexpr size_t kSpareCapacity = 4096;

SharedItems TakeItemVector() {
  if (gSpareItems.empty()) {
    // The spares get their room here, where an allocation may fail, so that
    // giving a vector back never allocates.
    if (gSpareItems.capacity() == 0) gSpareItems.reserve(kSpareVectors);
    return std::make_shared<KTXPathValue::ItemVector>();
  }
  SharedItems items = std::move(gSpareItems.back());
  gSpareItems.pop_back();
  return items;
}

}  // namespace

void KTXPathValue::RecycleItems() noexcept {
  if (items_->capacity() <= kSpareCapacity && gSpareItems.size() < gSpareItems.capacity()) {
    items_->clear();
    gSpareItems.push_back(std::move(items_));
  }
  items_.reset();
}

namespace {

// A result-tree fragment's item vector with the tree whose root it lists:
// one block with the count of sharers, so that binding a fragment costs one
// allocation besides the item's. The tree goes with the last copy.
struct OwnedTree {
  KTXPathValue::ItemVector items;
  std::unique_ptr<KTXPathNode> root;
};

}  // namespace

KTXPathValue KTXPathValue::OwningTree(std::unique_ptr<KTXPathNode> root) {
  KTXPathValue v;
  auto owned = std::make_shared<OwnedTree>();
  // Should the item fail to fit, `root` still owns the tree and deletes it.
  owned->items.push_back(KTXPathNodeItem(root.get(), 1));
  owned->root = std::move(root);
  v.items_ = SharedItems(owned, &owned->items);
  v.ownsTree_ = true;
  return v;
}

KTXPathValue KTXPathValue::Number(double number) {
  KTXPathValue v;
  v.SetNumber(number);
  return v;
}

KTXPathValue KTXPathValue::Boolean(bool value) {
  KTXPathValue v;
  v.SetBoolean(value);
  return v;
}

KTXPathValue KTXPathValue::String(const KTString& text) {
  KTXPathValue v;
  v.SetString(text);
  return v;
}

KTXPathValue KTXPathValue::String(KTString&& text) {
  KTXPathValue v;
  v.SetString(std::move(text));
  return v;
}

KTXPathValue KTXPathValue::StringPiece(const KTXPathValue& whole, std::u16string_view piece) {
  if (whole.kind_ == kValueString && whole.string_) {
    const char16_t* begin = whole.string_->c_str();
    const size_t length = static_cast<size_t>(whole.string_->GetLength());
    const std::less_equal<const char16_t*> notAfter;
    if (notAfter(begin, piece.data()) && piece.data() + piece.size() == begin + length && piece.size() * 2 >= length) {
      KTXPathValue v;
      v.kind_ = kValueString;
      v.string_ = whole.string_;
      v.stringStart_ = static_cast<uint32_t>(piece.data() - begin);
      return v;
    }
  }
  return String(KTString(piece));
}

void KTXPathValue::DropContents() noexcept {
  boolean_ = false;
  ordered_ = false;
  number_ = 0.0;
  if (items_ && items_.use_count() == 1 && !ownsTree_) RecycleItems();
  items_.reset();
  ownsTree_ = false;
  string_.reset();
  stringStart_ = 0;
}

void KTXPathValue::SetString(const KTString& text) {
  auto copy = std::make_shared<const KTString>(text);
  DropContents();
  kind_ = kValueString;
  string_ = std::move(copy);
}

void KTXPathValue::SetString(KTString&& text) {
  auto moved = std::make_shared<const KTString>(std::move(text));
  DropContents();
  kind_ = kValueString;
  string_ = std::move(moved);
}

void KTXPathValue::SetNumber(const double& number) noexcept {
  double n = number;  // the argument may live in this value
  DropContents();
  kind_ = kValueNumber;
  number_ = n;
}

void KTXPathValue::SetBoolean(const bool& value) noexcept {
  bool b = value;
  DropContents();
  kind_ = kValueBoolean;
  boolean_ = b;
}

void KTXPathValue::SetNodeSet() noexcept {
  DropContents();
  kind_ = kValueNodeSet;
}

void KTXPathValue::SetNodeSet(ItemVector&& items) {
  // A vector this value holds alone takes the items in place: no new block
  // for each step's result. Items that fit are copied, so that the vector
  // keeps its room; an empty or small vector moved in would leave the next
  // items to allocate again.
  if (kind_ == kValueNodeSet && items_ && items_.use_count() == 1 && &items != items_.get()) {
    if (items.size() <= items_->capacity())
      items_->assign(items.begin(), items.end());
    else
      *items_ = std::move(items);
    boolean_ = false;
    ordered_ = false;
    number_ = 0.0;
    return;
  }
  SharedItems vector = TakeItemVector();
  if (items.size() <= vector->capacity())
    vector->assign(items.begin(), items.end());
  else
    *vector = std::move(items);
  DropContents();
  kind_ = kValueNodeSet;
  items_ = std::move(vector);
}

// ---- KTXPathValue: items ----

const KTXPathValue::ItemVector& KTXPathValue::Items() const noexcept { return items_ ? *items_ : EmptyItems(); }

KTXPathValue::ItemVector& KTXPathValue::OwnItems() {
  if (kind_ != kValueNodeSet) SetNodeSet();
  ordered_ = false;
  if (!items_) {
    items_ = TakeItemVector();
    ownsTree_ = false;
  } else if (items_.use_count() > 1) {
    SharedItems copy = TakeItemVector();
    copy->assign(items_->begin(), items_->end());
    items_ = std::move(copy);
    ownsTree_ = false;
  }
  return *items_;
}

// The check of the order reads every item (KTWorkCount): a set marked
// ordered is not read again.
void KTXPathValue::SortDocumentOrder() {
  if (kind_ != kValueNodeSet || !items_ || items_->empty() || ordered_) return;
  const ItemVector& items = *items_;
  KTWorkCount::Add(items.size());
  bool ordered = std::is_sorted(items.begin(), items.end(), DocumentOrderLess);
  bool numbered = true;
  for (size_t i = 0; i < items.size() && numbered; ++i) numbered = items[i].GetPosition() == static_cast<int>(i) + 1;
  if (!(ordered && numbered)) {
    ItemVector& own = MutableItems();
    if (!ordered) {
      KTXPathRunCount::AddSort();
      std::stable_sort(own.begin(), own.end(), DocumentOrderLess);
    }
    for (size_t i = 0; i < own.size(); ++i) own[i].SetPosition(static_cast<int>(i) + 1);
  }
  ordered_ = true;
}

const KTXPathNodeItem* KTXPathValue::FirstInDocumentOrder() const noexcept {
  if (kind_ != kValueNodeSet || !items_ || items_->empty()) return nullptr;
  if (ordered_) {
    // Items without a node sort first: the first with one is the answer.
    for (const KTXPathNodeItem& item : *items_)
      if (!item.IsEmpty()) return &item;
    return items_->data();
  }
  // Not known to be ordered: every item is read (KTWorkCount).
  KTWorkCount::Add(items_->size());
  const KTXPathNodeItem* first = nullptr;
  for (const KTXPathNodeItem& item : *items_) {
    if (item.IsEmpty()) continue;
    if (!first || DocumentOrderLess(item, *first)) first = &item;
  }
  return first ? first : items_->data();
}

KTString& KTXPathValue::ToString(KTString* out) const {
  return KTXPathFunctionLibrary::ToString(*out, *this);
}

// ---- Comparisons ----

namespace {

enum class CompareOp { kEq, kNe, kLt, kLe, kGt, kGe };

// The operator that gives the same answer with the operands swapped.
CompareOp Mirror(CompareOp op) {
  switch (op) {
    case CompareOp::kLt: return CompareOp::kGt;
    case CompareOp::kLe: return CompareOp::kGe;
    case CompareOp::kGt: return CompareOp::kLt;
    case CompareOp::kGe: return CompareOp::kLe;
    default: return op;
  }
}

// IEEE 754 comparisons: every one but != is false for a NaN operand.
bool CompareNumbers(double a, double b, CompareOp op) {
  switch (op) {
    case CompareOp::kEq: return a == b;
    case CompareOp::kNe: return a != b;
    case CompareOp::kLt: return a < b;
    case CompareOp::kLe: return a <= b;
    case CompareOp::kGt: return a > b;
    case CompareOp::kGe: return a >= b;
  }
  return false;
}

double NodeNumber(const KTXPathNodeItem& item, KTString& scratch) {
  return KTXPathFunctionLibrary::StringToNumber(KTXPathFunctionLibrary::StringValueView(item.GetNode(), scratch));
}

// The smallest and largest non-NaN number among the nodes; false when no node
// has one.
bool NumberRange(const KTXPathValue::ItemVector& items, double& low, double& high) {
  KTString scratch;
  bool any = false;
  for (const KTXPathNodeItem& item : items) {
    double n = NodeNumber(item, scratch);
    if (std::isnan(n)) continue;
    if (!any || n < low) low = n;
    if (!any || n > high) high = n;
    any = true;
  }
  return any;
}

// A node's string value read one character at a time, in place, text by
// text: a comparison stops at the first difference, so that it reads no more
// of either value than the shorter holds.
class ValueReader {
 public:
  explicit ValueReader(const KTXPathNode* node) noexcept : texts_(node) {}
  // The next character, or false at the end of the value.
  bool Next(char16_t& c) noexcept {
    while (*at_ == 0) {
      const char16_t* text = nullptr;
      if (!texts_.Next(text)) return false;
      at_ = text ? text : u"";
    }
    c = *at_++;
    return true;
  }

 private:
  KTStringValueTexts texts_;
  const char16_t* at_ = u"";
};

// Whether two nodes have the same string value; reads (KTWorkCount) at most
// one character more than the shorter value holds.
bool SameStringValue(const KTXPathNode* a, const KTXPathNode* b) {
  if (a == b) return true;
  ValueReader left(a);
  ValueReader right(b);
  uint64_t read = 0;
  bool same = true;
  for (;;) {
    char16_t x = 0;
    char16_t y = 0;
    const bool more = left.Next(x);
    ++read;
    if (more != right.Next(y) || x != y) {
      same = false;
      break;
    }
    if (!more) break;
  }
  KTWorkCount::Add(read);
  return same;
}

// Whether the node's string value is the text; reads (KTWorkCount) at most
// one character more than the text holds.
bool StringValueIs(const KTXPathNode* node, std::u16string_view text) {
  ValueReader reader(node);
  size_t i = 0;
  char16_t c = 0;
  bool same = true;
  for (;; ++i) {
    const bool more = reader.Next(c);
    if (!more || i == text.size()) {
      same = !more && i == text.size();
      break;
    }
    if (c != text[i]) {
      same = false;
      break;
    }
  }
  KTWorkCount::Add(i + 1);
  return same;
}

// The node's string value into out when it holds at most `limit`
// characters (true); otherwise its first limit + 1 characters (false), which
// tell it from every value that fits. Reads (KTWorkCount) no further.
bool StringValueUpTo(const KTXPathNode* node, size_t limit, std::u16string& out) {
  out.clear();
  ValueReader reader(node);
  char16_t c = 0;
  while (out.size() <= limit && reader.Next(c)) out.push_back(c);
  KTWorkCount::Add(out.size() + 1);
  return out.size() <= limit;
}


// The first round of a node-set = reads values up to this many characters.
constexpr size_t kFirstValueLimit = 256;

// Sets that make at most this many pairs are compared pair by pair.
constexpr size_t kPairwisePairs = 16;

// Two node-sets: = holds when some pair of nodes has equal string values.
// A single node on one side, or two sets that make only a few pairs, are
// compared pair by pair as the two values are read, each pair only up to its
// first difference: a long value among them (an ancestor's, say) is read
// only as far as it agrees with the other, not to a round's limit.
// Otherwise in rounds: the values that fit within a
// limit go into a hash set of the side with fewer nodes, which the other
// side's values probe; a value that does not fit can equal only one that does not
// fit either, so only such values go on to the next round, under a limit
// four times as high, and only while both sides still have one. No value is
// read much further than the longest value on the other side.
bool NodeSetsEqual(const KTXPathValue::ItemVector& left, const KTXPathValue::ItemVector& right) {
  const auto& small = left.size() <= right.size() ? left : right;
  const auto& large = left.size() <= right.size() ? right : left;
  if (small.size() == 1 || small.size() * large.size() <= kPairwisePairs) {
    for (const KTXPathNodeItem& one : small) {
      for (const KTXPathNodeItem& item : large) {
        if (SameStringValue(one.GetNode(), item.GetNode())) return true;
      }
    }
    return false;
  }
  // A node on both sides equals itself, however long its value.
  std::unordered_set<const KTXPathNode*> smallNodes;
  smallNodes.reserve(small.size());
  std::vector<const KTXPathNode*> sides[2];
  for (const KTXPathNodeItem& item : small) {
    smallNodes.insert(item.GetNode());
    sides[0].push_back(item.GetNode());
  }
  for (const KTXPathNodeItem& item : large) {
    if (smallNodes.count(item.GetNode())) return true;
    sides[1].push_back(item.GetNode());
  }
  KTWorkCount::Add(small.size() + large.size());
  std::u16string value;
  for (size_t limit = kFirstValueLimit; !sides[0].empty() && !sides[1].empty(); limit *= 4) {
    std::unordered_set<std::u16string, KTTextViewHash, std::equal_to<>> fitting;
    std::vector<const KTXPathNode*> longer[2];
    for (const KTXPathNode* node : sides[0]) {
      if (StringValueUpTo(node, limit, value)) fitting.insert(value);
      else longer[0].push_back(node);
    }
    for (const KTXPathNode* node : sides[1]) {
      if (!StringValueUpTo(node, limit, value)) longer[1].push_back(node);
      else if (fitting.find(std::u16string_view(value)) != fitting.end()) return true;
    }
    sides[0] = std::move(longer[0]);
    sides[1] = std::move(longer[1]);
  }
  return false;
}

// Two node-sets: != holds when some pair differs, that is unless every node
// of both sides has one and the same string value. Each node is compared with
// the first as the two values are read.
bool NodeSetsDiffer(const KTXPathValue::ItemVector& left, const KTXPathValue::ItemVector& right) {
  const KTXPathNode* first = left[0].GetNode();
  for (const auto* items : {&left, &right}) {
    for (const KTXPathNodeItem& item : *items) {
      if (!SameStringValue(first, item.GetNode())) return true;
    }
  }
  return false;
}

bool CompareNodeSets(const KTXPathValue& left, const KTXPathValue& right, CompareOp op) {
  const auto& l = left.Items();
  const auto& r = right.Items();
  if (l.empty() || r.empty()) return false;
  if (op == CompareOp::kEq) return NodeSetsEqual(l, r);
  if (op == CompareOp::kNe) return NodeSetsDiffer(l, r);
  double lLow = 0, lHigh = 0, rLow = 0, rHigh = 0;
  if (!NumberRange(l, lLow, lHigh) || !NumberRange(r, rLow, rHigh)) return false;
  switch (op) {
    case CompareOp::kLt: return lLow < rHigh;
    case CompareOp::kLe: return lLow <= rHigh;
    case CompareOp::kGt: return lHigh > rLow;
    default: return lHigh >= rLow;
  }
}

// A node-set (left) against a value of another kind (right).
bool CompareNodeSetWith(const KTXPathValue& nodes, const KTXPathValue& other, CompareOp op) {
  if (other.GetKind() == kValueBoolean) {
    bool b = !nodes.Items().empty();
    if (op == CompareOp::kEq) return b == other.GetBoolean();
    if (op == CompareOp::kNe) return b != other.GetBoolean();
    return CompareNumbers(b ? 1.0 : 0.0, other.GetBoolean() ? 1.0 : 0.0, op);
  }
  KTString scratch;
  if (other.GetKind() == kValueString && (op == CompareOp::kEq || op == CompareOp::kNe)) {
    std::u16string_view text = other.StringText();
    for (const KTXPathNodeItem& item : nodes.Items()) {
      if (StringValueIs(item.GetNode(), text) == (op == CompareOp::kEq)) return true;
    }
    return false;
  }
  double n = KTXPathFunctionLibrary::ToNumber(other);
  for (const KTXPathNodeItem& item : nodes.Items()) {
    if (CompareNumbers(NodeNumber(item, scratch), n, op)) return true;
  }
  return false;
}

bool CompareValues(const KTXPathValue& left, const KTXPathValue& right, CompareOp op) {
  bool leftNodes = left.IsNodeSet();
  bool rightNodes = right.IsNodeSet();
  if (leftNodes && rightNodes) return CompareNodeSets(left, right, op);
  if (leftNodes) return CompareNodeSetWith(left, right, op);
  if (rightNodes) return CompareNodeSetWith(right, left, Mirror(op));
  if (op == CompareOp::kEq || op == CompareOp::kNe) {
    bool equal;
    if (left.GetKind() == kValueBoolean || right.GetKind() == kValueBoolean) {
      equal = KTXPathFunctionLibrary::ToBoolean(left) == KTXPathFunctionLibrary::ToBoolean(right);
    } else if (left.GetKind() == kValueNumber || right.GetKind() == kValueNumber) {
      equal = KTXPathFunctionLibrary::ToNumber(left) == KTXPathFunctionLibrary::ToNumber(right);
    } else {
      equal = left.StringText() == right.StringText();
    }
    return op == CompareOp::kEq ? equal : !equal;
  }
  return CompareNumbers(KTXPathFunctionLibrary::ToNumber(left), KTXPathFunctionLibrary::ToNumber(right), op);
}

}  // namespace

bool KTStringValueIs(const KTXPathNode* node, std::u16string_view text) { return StringValueIs(node, text); }
bool KTSameStringValue(const KTXPathNode* a, const KTXPathNode* b) { return SameStringValue(a, b); }
bool KTStringValueUpTo(const KTXPathNode* node, size_t limit, std::u16string& out) {
  return StringValueUpTo(node, limit, out);
}

bool KTXPathValue::Equals(const KTXPathValue& right) const { return CompareValues(*this, right, CompareOp::kEq); }
bool KTXPathValue::NotEquals(const KTXPathValue& right) const { return CompareValues(*this, right, CompareOp::kNe); }
bool KTXPathValue::Less(const KTXPathValue& right) const { return CompareValues(*this, right, CompareOp::kLt); }
bool KTXPathValue::LessOrEqual(const KTXPathValue& right) const {
  return CompareValues(*this, right, CompareOp::kLe);
}
bool KTXPathValue::Greater(const KTXPathValue& right) const { return CompareValues(*this, right, CompareOp::kGt); }
bool KTXPathValue::GreaterOrEqual(const KTXPathValue& right) const {
  return CompareValues(*this, right, CompareOp::kGe);
}

// ---- Logical and arithmetic operators ----

bool KTXPathValue::Or(const KTXPathValue& right) const {
  return KTXPathFunctionLibrary::ToBoolean(*this) || KTXPathFunctionLibrary::ToBoolean(right);
}

bool KTXPathValue::And(const KTXPathValue& right) const {
  return KTXPathFunctionLibrary::ToBoolean(*this) && KTXPathFunctionLibrary::ToBoolean(right);
}

double KTXPathValue::Add(const KTXPathValue& right) const {
  return KTXPathFunctionLibrary::ToNumber(*this) + KTXPathFunctionLibrary::ToNumber(right);
}

double KTXPathValue::Subtract(const KTXPathValue& right) const {
  return KTXPathFunctionLibrary::ToNumber(*this) - KTXPathFunctionLibrary::ToNumber(right);
}

double KTXPathValue::Multiply(const KTXPathValue& right) const {
  return KTXPathFunctionLibrary::ToNumber(*this) * KTXPathFunctionLibrary::ToNumber(right);
}

double KTXPathValue::Divide(const KTXPathValue& right) const {
  // IEEE 754 division never traps here: x div 0 is an infinity, 0 div 0 NaN.
  return KTXPathFunctionLibrary::ToNumber(*this) / KTXPathFunctionLibrary::ToNumber(right);
}

double KTXPathValue::Modulo(const KTXPathValue& right) const {
  // XPath 1.0 §3.5: the remainder of a truncating division, like fmod
  // (5.5 mod 2 is 1.5, x mod 0 is NaN).
  return std::fmod(KTXPathFunctionLibrary::ToNumber(*this), KTXPathFunctionLibrary::ToNumber(right));
}
