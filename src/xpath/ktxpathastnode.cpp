// The syntax-tree node base, its counted child handles and the node-factory
// registry. Deletion and copying of subtrees walk explicit stacks, so a tree
// of any depth is freed or copied without deep recursion.
#include "xpath/ktxpathastnode.h"

#include <atomic>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/ktmemory.h"
#include "platform/ktwchar.h"

// ---------------------------------------------------------------------------
// KTNodeHandle

KTNodeHandle::KTNodeHandle(KTXPathAstNode* node) noexcept : node_(node) {
  if (node_)
    ++node_->refCount_;
}

KTNodeHandle::KTNodeHandle(const KTNodeHandle& other) noexcept : node_(other.node_) {
  if (node_)
    ++node_->refCount_;
}

KTNodeHandle& KTNodeHandle::operator=(const KTNodeHandle& other) noexcept {
  if (node_ != other.node_) {
    KTNodeHandle copy(other);
    std::swap(node_, copy.node_);
  }
  return *this;
}

KTNodeHandle& KTNodeHandle::operator=(KTNodeHandle&& other) noexcept {
  if (this != &other) {
    Release();
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

void KTNodeHandle::Release() noexcept {
  KTXPathAstNode* node = node_;
  node_ = nullptr;
  if (node && --node->refCount_ == 0)
    delete node;
}

// ---------------------------------------------------------------------------
// Pool of node blocks

namespace {

// Node sizes in steps of 8 bytes (a node's alignment), each size with a free
// list; carved out of page blocks that are never given back. Per thread, so
// no lock; a node freed on another thread joins that thread's lists. An
// address sanitizer build takes every node on its own, so that it still sees
// a node used after it was freed.
constexpr bool kPoolNodes = !kKTAddressSanitizerBuild;
constexpr size_t kNodeStep = 8;

struct NodePool {
  void* free[KTXPathAstNode::kPooledNodeBytes / kNodeStep + 1];
  KTPageFill chunk;
};
thread_local constinit NodePool tNodePool = {};

size_t NodeBlockSize(size_t bytes) { return (bytes + kNodeStep - 1) / kNodeStep * kNodeStep; }

// Child arrays of up to kPooledNodeBytes share the nodes' pool: most arrays
// hold two to eight children, and the general allocator's header and
// rounding would double the smallest of them.
KTXPathAstNode** NewChildArray(uint32_t capacity) {
  return static_cast<KTXPathAstNode**>(KTXPathAstNode::operator new(capacity * sizeof(KTXPathAstNode*)));
}

void DeleteChildArray(KTXPathAstNode** array, uint32_t capacity) {
  KTXPathAstNode::operator delete(array, capacity * sizeof(KTXPathAstNode*));
}

}  // namespace

void* KTXPathAstNode::operator new(size_t size) {
  const size_t bytes = NodeBlockSize(size);
  if (!kPoolNodes || bytes > kPooledNodeBytes)
    return ::operator new(size);
  NodePool& pool = tNodePool;
  if (void* block = pool.free[bytes / kNodeStep]) {
    pool.free[bytes / kNodeStep] = *static_cast<void**>(block);
    return block;
  }
  if (!pool.chunk.Fit(bytes)) {
    // What is left of the old chunk serves the size that fits it exactly.
    const size_t rest = pool.chunk.Rest();
    if (rest >= kNodeStep) {
      *reinterpret_cast<void**>(pool.chunk.next) = pool.free[rest / kNodeStep];
      pool.free[rest / kNodeStep] = pool.chunk.next;
    }
    if (!pool.chunk.Take(false))
      throw std::bad_alloc();
  }
  return pool.chunk.Cut(bytes);
}

void KTXPathAstNode::operator delete(void* block, size_t size) noexcept {
  if (!block)
    return;
  const size_t bytes = NodeBlockSize(size);
  if (!kPoolNodes || bytes > kPooledNodeBytes) {
    ::operator delete(block);
    return;
  }
  NodePool& pool = tNodePool;
  *static_cast<void**>(block) = pool.free[bytes / kNodeStep];
  pool.free[bytes / kNodeStep] = block;
}

// ---------------------------------------------------------------------------
// KTXPathAstNode

KTXPathAstNode::~KTXPathAstNode() {
  // Children whose last reference this node holds are taken apart here
  // without recursion and without a side stack (a destructor also runs while
  // an out-of-memory error unwinds, so nothing may be allocated): the walk
  // goes down through last children held only by their parent, keeping the
  // way back in each one's resolved link (no longer needed once the node
  // goes), and drops a child from the end of its parent's list once it has
  // no children left. Each node is reached and dropped once.
  KTXPathAstNode* node = this;
  while (true) {
    if (node->childCount_ != 0) {
      KTXPathAstNode* child = node->Children()[node->childCount_ - 1];
      if (child->refCount_ == 1 && child->childCount_ != 0) {
        child->resolved_ = node;
        node = child;
        continue;
      }
      // A node without children, or one that another reference keeps.
      node->childCount_ = node->childCount_ - 1;
      if (--child->refCount_ == 0)
        delete child;
      continue;
    }
    if (node == this) break;
    KTXPathAstNode* parent = node->resolved_;
    parent->childCount_ = parent->childCount_ - 1;
    node->refCount_ = 0;
    delete node;  // now without children
    node = parent;
  }
  if (capacityShift_ != 0)
    DeleteChildArray(manyChildren_, uint32_t{1} << capacityShift_);
}

bool KTXPathAstNode::Evaluate(KTXPathEvalContext& context) { return EvaluateChildren(context); }

void KTXPathAstNode::ResolveChain() {
  KTXPathAstNode* node = this;
  while (KTXPathAstNode* next = node->SoleTarget())
    node = next;
  resolved_ = node;
}

void KTXPathAstNode::GrowChildren() {
  if (capacityShift_ >= kMaxChildShift)
    throw TooManyChildren();
  MoveChildrenTo(capacityShift_ + 1);
}

void KTXPathAstNode::MoveChildrenTo(uint32_t shift) {
  KTXPathAstNode** grown = NewChildArray(uint32_t{1} << shift);
  KTXPathAstNode** old = Children();
  for (uint32_t i = 0; i < childCount_; ++i)
    grown[i] = old[i];
  if (capacityShift_ != 0)
    DeleteChildArray(manyChildren_, uint32_t{1} << capacityShift_);
  manyChildren_ = grown;
  capacityShift_ = shift;
}

bool KTXPathAstNode::AddChildGrowing(KTXPathAstNode* child, int role) {
  if (!child)
    return false;
  if (childCount_ == uint32_t{1} << capacityShift_) {
    // The caller has handed the child over: one that nothing else holds goes
    // when there is no room for it.
    std::unique_ptr<KTXPathAstNode> unheld(child->refCount_ == 0 ? child : nullptr);
    GrowChildren();
    unheld.release();
  }
  Place(child, role);
  return true;
}

bool KTXPathAstNode::SetTokenText(const char16_t* text, int length, int position) {
  if (length >= kMaxSetTokenLength || length < 0)
    return false;
  // A token keeps its text for the tree's life: an exact pooled block,
  // filled in the same step when the text holds no NUL.
  if (text && length > 0) {
    if (!KTFindUnit(text, static_cast<size_t>(length), 0)) {
      token_.AssignPooled(text, length);
      sourcePosition_ = position;
      return true;
    }
    token_.SetCapacityPooled(length);
  }
  token_.Assign(text ? text : u"", text ? length : 0);
  sourcePosition_ = position;
  return true;
}

bool KTXPathAstNode::AppendTokenChar(char16_t c) { return AppendTokenRun(&c, 1); }

bool KTXPathAstNode::AppendTokenRun(const char16_t* text, int length) {
  if (length <= 0)
    return true;
  KTXPathAstNode* run = ChildAt(ChildCount() - 1);
  if (!run || run->role_ != kRoleCharacterRun) {
    KTXPathNodeHolder made = CreateNodeOfKind(kAstCharacterRun);
    if (!made)
      return false;
    run = made.get();
    AddChild(made.release(), kRoleCharacterRun);
  }
  // A run is mostly taken whole: an exact pooled block, like a token's,
  // filled in the same step when the text holds no NUL.
  if (run->token_.IsEmpty()) {
    if (!KTFindUnit(text, static_cast<size_t>(length), 0)) {
      run->token_.AssignPooled(text, length);
      return true;
    }
    run->token_.SetCapacityPooled(length);
  }
  int runLength = run->token_.GetLength();
  run->token_.AppendAtLength(text, runLength, 0, length);
  return true;
}

bool KTXPathAstNode::EvaluateChildren(KTXPathEvalContext& context) {
  // Indexing instead of the shared cursor: a node evaluated again inside its
  // own evaluation (a predicate run per context node) keeps its place.
  for (uint32_t i = 0; i < childCount_; ++i) {
    if (!Children()[i]->Resolved()->Evaluate(context))
      return false;
  }
  return true;
}

namespace {

KTXPathAstNode* NewNodeLike(KTIndividualFactory* factory, const KTXPathAstNode& source) {
  KTXPathAstNode* copy = factory->Create(source.GetKind());
  if (!copy)
    copy = factory->Create(kAstDefault);
  return copy;
}

}  // namespace

void KTXPathAstNode::ReserveChildren(uint32_t count) {
  // The room growing one child at a time would end with: the smallest power
  // of two that holds them all.
  uint32_t shift = 0;
  while ((uint32_t{1} << shift) < count)
    ++shift;
  if (shift <= capacityShift_)
    return;
  if (shift > kMaxChildShift)
    throw TooManyChildren();
  MoveChildrenTo(shift);
}

KTXPathAstNode* KTXPathAstNode::CloneSubtree(bool exact, bool shareUnreferenced) const {
  KTIndividualFactory* factory = KTIndividualFactory::Instance();
  KTXPathAstNode* top = NewNodeLike(factory, *this);
  if (!top)
    return nullptr;
  KTXPathNodeHolder topHolder(top);
  top->token_ = token_;
  top->kind_ = kind_;
  top->holdsReference_ = holdsReference_;
  top->role_ = role_;
  top->invariantSlot_ = invariantSlot_;
  top->invariantPerDocument_ = invariantPerDocument_;
  // Pairs of (source, copy) whose children are still to be copied; the
  // stack is kept from one copy to the next.
  thread_local std::vector<std::pair<const KTXPathAstNode*, KTXPathAstNode*>> work;
  work.clear();
  work.emplace_back(this, top);
  while (!work.empty()) {
    auto [source, copy] = work.back();
    work.pop_back();
    // The copy's child array is made once at the size the source's ended
    // with, instead of growing through every smaller one.
    copy->ReserveChildren(source->childCount_);
    for (uint32_t i = 0; i < source->childCount_; ++i) {
      const KTXPathAstNode* from = source->Children()[i];
      // A terminal token the parser shares among its trees is shared here
      // too: it is read for its text alone (and so is, for a place's copy,
      // a subtree without a reference).
      if (exact && (shareUnreferenced ? !from->holdsReference_
                                      : from->kind_ == kAstToken && from->refCount_ > 1 && from->childCount_ == 0)) {
        copy->AddChild(const_cast<KTXPathAstNode*>(from), from->role_);
        continue;
      }
      KTXPathAstNode* to = NewNodeLike(factory, *from);
      if (!to)
        return nullptr;
      // The text in an exact pooled block, as the parser keeps it.
      if (!from->token_.IsEmpty())
        to->token_.AssignPooled(from->token_.c_str(), from->token_.GetLength());
      to->kind_ = from->kind_;
      to->holdsReference_ = from->holdsReference_;
      to->invariantSlot_ = from->invariantSlot_;
      to->invariantPerDocument_ = from->invariantPerDocument_;
      copy->AddChild(to, exact ? from->role_ : kRoleChild);
      // A leaf is done here: only nodes with children wait on the stack.
      if (from->childCount_ == 0) {
        if (exact)
          to->sourcePosition_ = from->sourcePosition_;
        continue;
      }
      work.emplace_back(from, to);
    }
    // Set once the children are in: adding a child gives a parent at
    // position 0 the child's.
    if (exact)
      copy->sourcePosition_ = source->sourcePosition_;
  }
  return topHolder.release();
}

void KTXPathAstNode::MarkReferences() {
  // Every node in breadth-first order, so that the children of the node at
  // index k stand together from first[k] on; read backwards, children come
  // before their parent. The buffers keep their room from one tree to the
  // next.
  thread_local std::vector<KTXPathAstNode*> order;
  thread_local std::vector<uint32_t> first;
  order.assign(1, this);
  first.clear();
  for (size_t k = 0; k < order.size(); ++k) {
    KTXPathAstNode* node = order[k];
    first.push_back(static_cast<uint32_t>(order.size()));
    for (uint32_t i = 0; i < node->childCount_; ++i)
      order.push_back(node->Children()[i]);
  }
  for (size_t k = order.size(); k-- > 0;) {
    KTXPathAstNode* node = order[k];
    bool holds = node->kind_ == kAstVariableReference;
    for (uint32_t i = 0; i < node->childCount_ && !holds; ++i)
      holds = order[first[k] + i]->holdsReference_;
    node->holdsReference_ = holds;
  }
}

// ---------------------------------------------------------------------------
// KTIndividualFactory

namespace {

constinit KTIndividualFactory* cachedFactory = nullptr;
constinit bool factoryDestroyed = false;

// Registrations so far, which tells a thread's table of creators (see
// CreateNodeOfKind) whether it is still good.
constinit std::atomic<uint64_t> registrations{0};
// The kinds below kFlatKinds (every kind of the grammar) take their creator
// from a table of this thread; 2 KB.
constexpr unsigned kFlatKinds = 256;
struct FlatCreators {
  KTXPathNodeCreator creators[kFlatKinds] = {};
  uint64_t registrations = ~uint64_t{0};
};
thread_local constinit FlatCreators tFlatCreators = {};

KTIndividualFactory* FactoryStorage();

}  // namespace

KTIndividualFactory* KTIndividualFactory::Instance() {
  if (cachedFactory)
    return cachedFactory;
  KTNullLockGuard guard(GetLock());
  if (!cachedFactory) {
    if (factoryDestroyed)
      CheckInstance(nullptr, u"This class has already been destroyed");
    KTIndividualFactory* factory = FactoryStorage();
    CheckInstance(factory, u"The Individual Factory Could Not Be Created");
    factory->lock_ = GetLock();
    cachedFactory = factory;
  }
  return cachedFactory;
}

KTNullLock* KTIndividualFactory::GetLock() {
  static KTNullLock lock;
  return &lock;
}

KTIndividualFactory::~KTIndividualFactory() {
  cachedFactory = nullptr;
  factoryDestroyed = true;
}

namespace {

KTIndividualFactory* FactoryStorage() {
  static KTIndividualFactory storage;
  return &storage;
}

}  // namespace

KTXPathNodeCreator KTIndividualFactory::Find(int kind) const {
  if (kind >= 0 && kind <= kAstDefault) {
    const KindBlock* block = blocks_[kind / kKindsPerBlock].get();
    return block ? block->creators[kind % kKindsPerBlock] : nullptr;
  }
  for (const auto& [other, creator] : otherKinds_) {
    if (other == kind)
      return creator;
  }
  return nullptr;
}

void KTIndividualFactory::BuildIfEmpty() {
  if (entryCount_ == 0) {
    KTNullLockGuard guard(lock_);
    if (entryCount_ == 0)
      BuildNodePrototypes();
  }
}

KTXPathAstNode* KTIndividualFactory::Create(int kind) {
  if (entryCount_ == 0)
    BuildIfEmpty();
  KTXPathNodeCreator creator = Find(kind);
  return creator ? creator() : nullptr;
}

KTXPathAstNode* KTIndividualFactory::CreateOrDefault(int kind) {
  KTXPathNodeCreator creator = CreatorOrDefault(kind);
  return creator ? creator() : nullptr;
}

KTXPathNodeCreator KTIndividualFactory::CreatorOrDefault(int kind) {
  if (entryCount_ == 0)
    BuildIfEmpty();
  KTXPathNodeCreator creator = Find(kind);
  return creator ? creator : defaultCreator_;
}

bool KTIndividualFactory::Register(int kind, KTXPathNodeCreator creator) {
  if (Find(kind))
    return false;
  if (kind >= 0 && kind <= kAstDefault) {
    std::unique_ptr<KindBlock>& block = blocks_[kind / kKindsPerBlock];
    if (!block)
      block = std::make_unique<KindBlock>();
    block->creators[kind % kKindsPerBlock] = creator;
  } else {
    otherKinds_.emplace_back(kind, creator);
  }
  if (kind == kAstDefault)
    defaultCreator_ = creator;
  ++entryCount_;
  registrations.fetch_add(1, std::memory_order_relaxed);
  return true;
}

KTXPathNodeHolder CreateNodeOfKind(int kind) {
  // The parser makes a node per grammar level: the creators of the grammar's
  // kinds are read from this thread's table, filled as kinds are first met
  // and emptied after any registration.
  if (static_cast<unsigned>(kind) < kFlatKinds) {
    FlatCreators& flat = tFlatCreators;
    const uint64_t current = registrations.load(std::memory_order_relaxed);
    if (flat.registrations != current) {
      flat = FlatCreators{};
      flat.registrations = current;
    }
    KTXPathNodeCreator creator = flat.creators[kind];
    if (!creator) {
      KTIndividualFactory* factory = cachedFactory ? cachedFactory : KTIndividualFactory::Instance();
      creator = factory->CreatorOrDefault(kind);
      if (!creator)
        return nullptr;
      // The look-up may have built the prototypes, which registers them.
      const uint64_t after = registrations.load(std::memory_order_relaxed);
      if (after != flat.registrations) {
        flat = FlatCreators{};
        flat.registrations = after;
      }
      flat.creators[kind] = creator;
    }
    KTXPathNodeHolder node(creator());
    if (node)
      node->SetKind(kind);
    return node;
  }
  KTIndividualFactory* factory = cachedFactory ? cachedFactory : KTIndividualFactory::Instance();
  KTXPathNodeHolder node(factory->CreateOrDefault(kind));
  if (node)
    node->SetKind(kind);
  return node;
}

int CompareChars(const char16_t* a, const char16_t* b, int n) {
  if (!a && !b)
    return 0;
  if (!a || !b)
    return -1;
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i])
      return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0)
      return 0;
  }
  return 0;
}
