// The schema model: construction and passes, error recording, declaration
// lookups, where fragments came from, and the services the XPath tree
// context asks of it.
#include "schema/ktschemamodel.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ktwchar.h"
#include "platform/ktworkcount.h"
#include "schema/ktdtdwalker.h"
#include "xml/ktxname.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"

namespace {


// Whether sibling `a` stands before sibling `b`. Both walk forward in
// step, so the cost is the distance between them or from the later one to
// the end, never the whole child list: problems reported in document order
// under one parent cost linear time in all. The steps go to KTWorkCount.
bool SiblingBefore(KTXNode* a, KTXNode* b) {
  // Each round moves both walkers one sibling on, a first; a walker that meets the other node
  // settles the order at once. A walker that falls off the end settles it too, since the other
  // node cannot follow it. For siblings x, y, z with a = x and b = z, round one takes a to y and b
  // past the end, so a stands before b.
  KTXNode* fromA = a;
  KTXNode* fromB = b;
  // Counts rounds, starting at one so that even a first-round answer adds work.
  uint64_t steps = 1;
  bool before;
  for (;; ++steps) {
    fromA = fromA->GetNextSibling();
    if (fromA == b || !fromA) {
      before = fromA == b;
      break;
    }
    fromB = fromB->GetNextSibling();
    if (fromB == a || !fromB) {
      // b ran off the end without meeting a, so a comes before b.
      before = !fromB;
      break;
    }
  }
  KTWorkCount::Add(steps);
  return before;
}

}  // namespace

// The next node after `node` in a preorder walk of root's subtree, over made children only: the
// first made child, else the next sibling of the nearest ancestor below root. It climbs by
// GetParent alone, so a walk from a fragment root does not pass into the tree the fragment was
// adopted under. Null ends the walk.
const KTXNode* NextMadeInSubtree(const KTXNode* node, const KTXNode* root) {
  if (const KTXNode* first = node->GetFirstMadeChild()) return first;
  for (const KTXNode* n = node; n && n != root; n = n->GetParent()) {
    if (const KTXNode* next = n->GetNextSibling()) return next;
  }
  return nullptr;
}

// Reset runs first so that Clear sees pass 1, empties the entity sets and declares the predefined
// entities before the internal subset is read.
KTSchemaModel::KTSchemaModel(KTDocumentManager* manager, KTXNode* internalSubset,
                             const KTSchemaModelSettings& settings)
    : strict_(settings.strict),
      unsearchedNamespace_(settings.unsearchedNamespace),
      documents_(*this, manager),
      fragments_(*this, manager) {
  Reset();
  if (internalSubset) KTDtdLoader(*this).ParseExtSubsetDecl(internalSubset, true, false);
}

KTSchemaModel::~KTSchemaModel() {
  // Element types point at one another through particles: drop them all
  // before anything they point at.
  elements_.clear();
  noNamespaceElements_.clear();
  elementsByInternedName_.clear();
  dtdAttlists_.clear();
  groups_.clear();
  attributeGroups_.clear();
  complexTypes_.clear();
  simpleTypes_.clear();
}

// Back to pass 1 with no reference, DOCTYPE, error or declarations. This also empties the element
// types set aside beside a schema, which Clear keeps.
void KTSchemaModel::Reset() {
  currentPass_ = 1;
  lastPassAllowed_ = 1;
  anotherPass_ = false;
  referenceName_ = KTString();
  referenceNode_ = nullptr;
  doctypeSeen_ = false;
  doctypeName_ = KTString();
  // Each entity's parsed value is dropped before Clear destroys the records.
  for (EntitySet* set : {&notations_, &generalEntities_, &parameterEntities_}) {
    for (auto& [name, record] : *set) {
      record->DropParsedValue();
      record->declaredThisPass = false;
    }
  }
  ResetErrorBlock();
  Clear();
  dtdElements_.clear();
}

// Drops the declarations of one load. Notations and entities go only in pass 1: a later pass keeps
// the entities the earlier pass declared. Element types set aside by SetDtdAside are kept here.
void KTSchemaModel::Clear() {
  schemaKind_ = kSchemaNone;
  twoPassMode_ = false;
  namespaces_.Reset();
  elements_.clear();
  noNamespaceElements_.clear();
  elementsByInternedName_.clear();
  dtdAttlists_.clear();
  idAttributes_.clear();
  tokenizedAttributes_.clear();
  groups_.clear();
  attributeGroups_.clear();
  complexTypes_.clear();
  simpleTypes_.clear();
  globalAttributes_.clear();
  globalAttributeIndex_.clear();
  identityConstraints_.clear();
  // Predefined entities are declared again only when the sets were emptied.
  if (currentPass_ == 1) {
    notations_.clear();
    generalEntities_.clear();
    parameterEntities_.clear();
    entityTrees_.clear();
    DeclarePredefinedEntities();
  }
  // The tree context is rebuilt on demand by GetTreeContext.
  treeContext_.reset();
  documents_.ForgetLoadedDocuments();
}

// Made lazily on first request after construction or Clear, so the pointer returned is valid only
// until the next Clear.
KTXPathTreeContext* KTSchemaModel::GetTreeContext() const {
  if (!treeContext_) treeContext_ = std::make_unique<KTXPathTreeContext>();
  return treeContext_.get();
}

void KTSchemaModel::DeclarePredefinedEntities() {
  // "lt" and "amp" expand to character references, so that the expanded
  // text never holds markup that was written as data (XML 1.0 §4.6).
  static const struct {
    const char16_t* name;
    const char16_t* value;
  } kPredefined[] = {{u"lt", u"&#60;"}, {u"gt", u">"}, {u"amp", u"&#38;"}, {u"apos", u"'"}, {u"quot", u"\""}};
  for (const auto& e : kPredefined) {
    KTEntityDecl* record = DeclareGeneralEntity(KTString(e.name));
    record->value = e.value;
    // Each predefined value is marked as one token.
    record->singleToken = true;
  }
}

// Opens the next DTD pass with no error kept, no missing subset noted and no entity value parsed
// yet; declarations themselves stay.
void KTSchemaModel::BeginDtdPass() {
  BeginPass(currentPass_ + 1);
  ResetErrorBlock();
  missingSubsetId_ = KTString();
  missingSubsetNode_ = nullptr;
  missingSubsetReason_ = KTString();
  DropParsedEntityValues();
}

void KTSchemaModel::NoteMissingSubset(const KTString& systemId, KTXNode* node, const KTString& reason) {
  // Only the first missing subset with a node is kept; later ones are dropped until BeginDtdPass
  // clears the note.
  if (missingSubsetNode_) return;
  missingSubsetId_ = systemId;
  missingSubsetNode_ = node;
  missingSubsetReason_ = reason;
}

// Unlike Reset, notations keep their state here.
void KTSchemaModel::DropParsedEntityValues() {
  for (EntitySet* set : {&generalEntities_, &parameterEntities_}) {
    for (auto& [name, record] : *set) {
      record->DropParsedValue();
      record->declaredThisPass = false;
    }
  }
}

void KTSchemaModel::RequestAnotherPass() {
  // Only pass 1 may ask: the request allows exactly one more pass, so from pass 1 lastPassAllowed_
  // becomes 2 and a request made during pass 2 is ignored.
  if (currentPass_ > 1) return;
  anotherPass_ = true;
  lastPassAllowed_ = static_cast<int16_t>(currentPass_ + 1);
}

int64_t KTSchemaModel::TextSizeOf(const KTXNode* node) {
  // The nodes that stand, and the pending attributes of each element read
  // in place: the count is the same as over the attribute nodes, which this
  // walk, run on every document loaded, does not make.
  int64_t size = 0;
  // The sum over the made nodes of name length plus value length, with pending compact attributes
  // added for elements.
  for (const KTXNode* n = node; n; n = NextMadeInSubtree(n, node)) {
    size += n->GetNameLength() + n->GetValueLength();
    if (n->GetKind() != kElement) continue;
    if (const KTXCompactAttributes* pending = static_cast<const KTXContainerNode*>(n)->GetPendingAttributes()) {
      for (const KTXCompactAttribute& a : *pending) size += a.name.GetLength() + a.value.GetLength();
    }
  }
  return size;
}

// The budget is the larger of the fixed floor and the document's text size times the factor, so a
// small document still gets the floor. budgetDocument_ is cleared, so HasExpansionRoom will not
// measure again.
void KTSchemaModel::SetExpansionBudget(int64_t documentTextSize) {
  expansionBudget_ = std::max<int64_t>(kMaxEntityExpansionChars, documentTextSize * kExpansionPerDocumentFactor);
  expandedChars_ = 0;
  budgetDocument_ = nullptr;
}

// Starts at the floor and keeps the document, so that its size is measured only if expansion ever
// needs more than the floor.
void KTSchemaModel::SetExpansionBudgetWhenNeeded(const KTXNode* documentRoot) {
  expansionBudget_ = kMaxEntityExpansionChars;
  expandedChars_ = 0;
  budgetDocument_ = documentRoot;
}

// Only tests whether `more` characters still fit; it does not add them to expandedChars_.
bool KTSchemaModel::HasExpansionRoom(int64_t more) {
  if (expandedChars_ + more <= expansionBudget_) return true;
  // Measured at most once: budgetDocument_ is cleared before the new budget is set, so a second
  // overflow is answered from that budget.
  if (const KTXNode* root = budgetDocument_) {
    // Past the least budget: now the document's size tells its own.
    budgetDocument_ = nullptr;
    expansionBudget_ = std::max<int64_t>(kMaxEntityExpansionChars, TextSizeOf(root) * kExpansionPerDocumentFactor);
  }
  return expandedChars_ + more <= expansionBudget_;
}

// ---- Error recording ----

void KTSchemaModel::NoteDeclarationWarning(int id, KTXNode* node, std::string line) {
  ++reportsMade_;
  KTSchemaProblem warning;
  warning.id = id;
  warning.node = node;
  warning.line = std::move(line);
  problems_.push_back(std::move(warning));
}

// Writes each distinct non-empty line once, in list order, flushing after each. All entries with a
// line are then removed, even those not written because there was no stream or the line was a
// duplicate. Entries with an empty line stay.
void KTSchemaModel::WriteDeclarationWarnings() {
  std::unordered_set<std::string> written;
  for (const KTSchemaProblem& problem : problems_) {
    if (problem.line.empty() || !warningStream_ || !written.insert(problem.line).second) continue;
    std::fputs(problem.line.c_str(), warningStream_);
    std::fflush(warningStream_);
  }
  std::erase_if(problems_, [](const KTSchemaProblem& problem) { return !problem.line.empty(); });
}

void KTSchemaModel::ForgetMendedProblems(size_t listed) {
  // The kept error is dropped in any case.
  error_ = KTSchemaErrorBlock();
  if (problems_.size() <= listed) return;
  // Past the first `listed` entries, the ReportError entries (empty line) are removed while
  // declaration warnings stay. With listed = 3 and six entries of which the fourth and sixth have
  // no line, four entries remain.
  auto mended = problems_.begin() + static_cast<std::ptrdiff_t>(listed);
  problems_.erase(std::remove_if(mended, problems_.end(),
                                 [](const KTSchemaProblem& problem) { return problem.line.empty(); }),
                  problems_.end());
}

// Lists every problem, then decides whether it replaces the one kept error. The answer is true
// only for an unsupported construct when not strict, which is neither listed nor kept; every other
// call returns false.
bool KTSchemaModel::ReportError(int id, KTXNode* node, const KTElementType* declaration,
                                const KTString& contextText, const KTSchemaErrorDetail& detail) {
  ++reportsMade_;
  if (id == kSchemaUnsupported && !strict_) return true;
  // The context is contextText, or else the declaration's local name when one is given. The empty
  // line marks a ReportError entry.
  problems_.push_back({id, node, contextText, detail.firstWord, detail.secondWord, detail.position,
                       declaration && contextText.IsEmpty() ? declaration->GetName().localName : KTString(),
                       std::string()});
  std::vector<KTXNode*> path;
  if (node) {
    // The path runs from node up to its top through ParentOf, so a fragment's chain goes on
    // through the node it was adopted under; the last entry is the top.
    for (KTXNode* n = node; n; n = ParentOf(n)) path.push_back(n);
  }
  bool record = true;
  if (error_.node) {
    const std::vector<KTXNode*>& kept = error_.ancestorPath;
    // A kept error with an id below the severity boundary is not replaced by one above it.
    if (error_.id < kSchemaSeverityBoundary && id > kSchemaSeverityBoundary) {
      record = false;
    } else if (!node) {
      // A problem with no node never replaces one that has a node.
      record = false;
    } else if (kept.empty()) {
      record = true;
    } else if (kept.back() != path.back()) {
      record = true;  // different documents
    } else {
      // Walk both paths down from the common top.
      size_t i = kept.size(), j = path.size();
      // Strips the shared top of both paths, leaving i and j as the lengths of the parts below the
      // deepest common ancestor.
      while (i > 0 && j > 0 && kept[i - 1] == path[j - 1]) {
        --i;
        --j;
      }
      // The kept node is an ancestor of the new one, so the deeper one is kept.
      if (i == 0 && j > 0) {
        record = true;  // the new node lies inside the kept node
      } else if (j == 0) {
        record = false;  // the same node, or an ancestor of it
      } else {
        // The paths part below a common ancestor: the later branch wins.
        record = SiblingBefore(kept[i - 1], path[j - 1]);
      }
    }
  } else {
    // With no node kept, a new error replaces only an empty block or one kept without a
    // declaration; an error kept with a declaration and no node stays.
    record = error_.declaration == nullptr;
  }
  if (!record) return false;
  error_.id = id;
  error_.node = node;
  error_.declaration = declaration;
  error_.firstWord = detail.firstWord;
  error_.secondWord = detail.secondWord;
  error_.position = detail.position;
  // The context follows the same order as the listed entry: the given text first, then the
  // declaration's local name.
  if (!contextText.IsEmpty()) {
    error_.contextText = contextText;
  } else if (declaration) {
    error_.contextText = declaration->GetName().localName;
  } else {
    error_.contextText = KTString();
  }
  error_.ancestorPath = std::move(path);
  return false;
}

// ---- The XML Schema definitions ----

namespace {

// The record a name maps to in one of the model's sets, or null.
template <typename Set>
auto FindIn(Set& set, const KTQName& name) -> decltype(set.begin()->second.get()) {
  // Null when the name is absent; the set keeps ownership.
  auto it = set.find(name);
  return it == set.end() ? nullptr : it->second.get();
}

}  // namespace

KTSimpleTypeDef* KTSchemaModel::FindSimpleType(const KTQName& name) { return FindIn(simpleTypes_, name); }

KTComplexTypeDef* KTSchemaModel::FindComplexType(const KTQName& name) { return FindIn(complexTypes_, name); }

KTElementType* KTSchemaModel::FindGroup(const KTQName& name) { return FindIn(groups_, name); }

KTElementType* KTSchemaModel::FindAttributeGroup(const KTQName& name) { return FindIn(attributeGroups_, name); }

KTIdentityConstraint* KTSchemaModel::FindIdentityConstraint(const KTQName& name) {
  return FindIn(identityConstraints_, name);
}

// A redefinition is assigned into the stored object, so pointers returned earlier by
// FindSimpleType stay on the same object and see the new definition.
void KTSchemaModel::StoreSimpleType(const KTSimpleTypeDef& definition) {
  std::unique_ptr<KTSimpleTypeDef>& slot = simpleTypes_[definition.name];
  if (slot) {
    *slot = definition;
  } else {
    slot = std::make_unique<KTSimpleTypeDef>(definition);
  }
}

// Same in-place replacement as StoreSimpleType.
void KTSchemaModel::StoreComplexType(const KTComplexTypeDef& definition) {
  std::unique_ptr<KTComplexTypeDef>& slot = complexTypes_[definition.name];
  if (slot) {
    *slot = definition;
  } else {
    slot = std::make_unique<KTComplexTypeDef>(definition);
  }
}

namespace {

// A blank element type is made only for a new name; the definition is then copied into the slot,
// so a redefinition keeps the same object and the returned pointer stays the one handed out
// before.
KTElementType* StoreGroupIn(KTSchemaModel::GroupSet& set, KTSchemaModel* model, const KTElementType& definition) {
  std::unique_ptr<KTElementType>& slot = set[definition.GetName()];
  if (!slot) slot = std::make_unique<KTElementType>(definition.GetName(), model, nullptr);
  *slot = definition;
  return slot.get();
}

}  // namespace

KTElementType* KTSchemaModel::StoreGroup(const KTElementType& definition) {
  return StoreGroupIn(groups_, this, definition);
}

KTElementType* KTSchemaModel::StoreAttributeGroup(const KTElementType& definition) {
  return StoreGroupIn(attributeGroups_, this, definition);
}

KTIdentityConstraint* KTSchemaModel::AddIdentityConstraint(const KTQName& name,
                                                           std::shared_ptr<KTIdentityConstraint> constraint) {
  // emplace does not replace: when the name is already present the stored constraint is returned
  // and the new one is not stored.
  return identityConstraints_.emplace(name, std::move(constraint)).first->second.get();
}

// ---- Declarations ----

KTElementType* KTSchemaModel::DeclareElement(const KTQName& name) {
  // DTD element names carry no namespace, so a namespaced name is declared under its local name
  // alone.
  if (schemaKind_ == kSchemaDtd && name.ns != KTNamespaceId::None()) {
    return DeclareElement(KTQName(name.localName, KTNamespaceId::None()));
  }
  auto it = elements_.find(name);
  if (it == elements_.end()) {
    it = elements_.emplace(name, std::make_unique<KTElementType>(name, this, nullptr)).first;
    // New no-namespace types are also indexed by a view of the key stored in elements_, for
    // lookups by text alone.
    if (it->first.ns == KTNamespaceId::None()) noNamespaceElements_.emplace(it->first.localName.View(), it->second.get());
  }
  return it->second.get();
}

KTElementType* KTSchemaModel::DeclareDtdElement(const char16_t* name) {
  // A null name is looked up as the empty name; the fast index is tried before building a KTQName.
  auto it = noNamespaceElements_.find(std::u16string_view(name ? name : u""));
  if (it != noNamespaceElements_.end()) return it->second;
  return DeclareElement(KTQName(name, KTNamespaceId::None()));
}

KTElementType* KTSchemaModel::DeclareDtdElementNamed(const KTXName& name) {
  // Keyed by the address of the interned string, so repeated lookups of the same interned name
  // skip text comparison; the name is stored beside its type.
  const KTString* key = &name.Str();
  auto known = elementsByInternedName_.find(key);
  if (known != elementsByInternedName_.end()) return known->second.second;
  KTElementType* type = DeclareDtdElement(name.c_str());
  elementsByInternedName_.emplace(key, std::make_pair(name, type));
  return type;
}

size_t KTSchemaModel::DtdNameSet::Hash(std::u16string_view name) {
  // FNV-1a over the code units, its high bits spread over the low ones the
  // table's mask keeps.
  uint64_t h = 14695981039346656037ull;
  for (char16_t c : name) h = (h ^ c) * 1099511628211ull;
  // The shift folds high bits down before the caller masks off the low ones.
  return static_cast<size_t>(h ^ (h >> 29));
}

// Open addressing with linear probing over a power-of-two table (16, then doubled), where a view
// with null data marks an empty slot. The views are stored, not the text, so the caller keeps the
// text alive. Returns the stored view and whether it was added.
std::pair<std::u16string_view*, bool> KTSchemaModel::DtdNameSet::Insert(std::u16string_view name) {
  // Grown to twice the size before it is half full, every name placed
  // again: linear in all.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<std::u16string_view> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (std::u16string_view kept : old) {
      if (kept.data() == nullptr) continue;
      size_t at = Hash(kept) & mask;
      while (slots_[at].data() != nullptr) at = (at + 1) & mask;
      slots_[at] = kept;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t at = Hash(name) & mask;
  for (; slots_[at].data() != nullptr; at = (at + 1) & mask) {
    if (slots_[at] == name) return {&slots_[at], false};
  }
  // A name's view is never null: an empty name views its string's buffer.
  slots_[at] = name.data() ? name : std::u16string_view(u"", 0);
  ++count_;
  return {&slots_[at], true};
}

KTSchemaModel::DtdAttlistIndex& KTSchemaModel::DtdAttlistOf(KTElementType* type) {
  // Built once per type on first request, from the attribute list as it is then; idName is the
  // first ID attribute.
  auto [it, added] = dtdAttlists_.try_emplace(type);
  if (added) {
    for (const KTAttributeDecl& a : type->GetAttributeList()) {
      it->second.names.Insert(a.name.localName.View());
      if (a.id && it->second.idName.IsEmpty()) it->second.idName = a.name.localName;
    }
  }
  return it->second;
}

KTElementType* KTSchemaModel::FindDtdElementBesideSchema(const char16_t* nameAsWritten) {
  // dtdElements_ is filled only by SetDtdAside.
  if (dtdElements_.empty()) return nullptr;
  // One name object for every lookup: its buffer is kept.
  dtdLookupName_.localName = nameAsWritten;
  dtdLookupName_.ns = KTNamespaceId::None();
  auto it = dtdElements_.find(dtdLookupName_);
  return it == dtdElements_.end() ? nullptr : it->second.get();
}

KTElementType* KTSchemaModel::FindElement(const KTQName& name) {
  // In a DTD, or for a name without namespace, only the local name is used, through the
  // no-namespace index.
  if (schemaKind_ == kSchemaDtd || name.ns == KTNamespaceId::None()) {
    auto known = noNamespaceElements_.find(name.localName.View());
    return known == noNamespaceElements_.end() ? nullptr : known->second;
  }
  auto it = FindElementPosition(name);
  return it == elements_.end() ? nullptr : it->second.get();
}

KTSchemaModel::ElementSet::iterator KTSchemaModel::FindElementPosition(const KTQName& name) {
  // A DTD key has no namespace, as DeclareElement stored it.
  if (schemaKind_ == kSchemaDtd) return elements_.find(KTQName(name.localName, KTNamespaceId::None()));
  return elements_.find(name);
}

namespace {
// One search of the set: a new record goes where the search ended.
KTEntityDecl* DeclareIn(KTSchemaModel::EntitySet& set, const KTString& name, bool* added = nullptr) {
  // On a new name the record is made in place; if making it throws, the name is removed again so
  // the set never maps a name to null.
  auto [it, missing] = set.try_emplace(name);
  if (missing) {
    try {
      it->second = std::make_unique<KTEntityDecl>(name);
    } catch (...) {
      set.erase(it);  // no name without its record
      throw;
    }
  }
  if (added) *added = missing;
  return it->second.get();
}
template <typename Name>
KTEntityDecl* FindIn(KTSchemaModel::EntitySet& set, const Name& name) {
  auto it = set.find(name);
  return it == set.end() ? nullptr : it->second.get();
}
}  // namespace

// The raw pointers stay owned by `set` and are valid only as long as its records.
KTSchemaModel::OrderedEntities KTSchemaModel::InNameOrder(const EntitySet& set) {
  OrderedEntities ordered;
  for (const auto& [name, record] : set) ordered.emplace(name, record.get());
  return ordered;
}

const KTAttributeDecl* KTSchemaModel::FindGlobalAttribute(const KTQName& name) const {
  auto it = globalAttributeIndex_.find(name);
  return it == globalAttributeIndex_.end() ? nullptr : &globalAttributes_[it->second.first];
}

// The first declaration of a name in a pass wins. A declaration from a later pass overwrites the
// same index and takes that pass number: declared in pass 1 at index 0, a second pass 1
// declaration is ignored, and one in pass 2 replaces index 0.
void KTSchemaModel::AddGlobalAttribute(const KTAttributeDecl& decl) {
  auto it = globalAttributeIndex_.find(decl.name);
  if (it == globalAttributeIndex_.end()) {
    globalAttributeIndex_.emplace(decl.name, std::make_pair(globalAttributes_.size(), static_cast<int>(currentPass_)));
    globalAttributes_.push_back(decl);
  } else if (it->second.second != currentPass_) {
    globalAttributes_[it->second.first] = decl;
    it->second.second = currentPass_;
  }
}

KTEntityDecl* KTSchemaModel::DeclareNotation(const KTString& name) { return DeclareIn(notations_, name); }
KTEntityDecl* KTSchemaModel::FindNotation(const KTString& name) { return FindIn(notations_, name); }
KTEntityDecl* KTSchemaModel::DeclareGeneralEntity(const KTString& name) { return DeclareIn(generalEntities_, name); }
KTEntityDecl* KTSchemaModel::FindGeneralEntity(const KTString& name) { return FindIn(generalEntities_, name); }
KTEntityDecl* KTSchemaModel::DeclareParameterEntity(const KTString& name) {
  return DeclareIn(parameterEntities_, name);
}
KTEntityDecl* KTSchemaModel::FindParameterEntity(const KTString& name) { return FindIn(parameterEntities_, name); }
// `added` tells whether the name was new.
KTEntityDecl* KTSchemaModel::FindOrDeclareEntity(const KTString& name, bool parameter, bool& added) {
  return DeclareIn(parameter ? parameterEntities_ : generalEntities_, name, &added);
}
KTEntityDecl* KTSchemaModel::FindEntity(std::u16string_view name, bool parameter) {
  // Looks up by a view, with no KTString built.
  return FindIn(parameter ? parameterEntities_ : generalEntities_, name);
}

// ---- Documents ----

KTXNode* KTSchemaModel::AdoptFragment(std::unique_ptr<KTXNode> fragment, KTXNode* parent) {
  // A null fragment is neither kept nor given a parent.
  KTXNode* root = fragment.get();
  if (!root) return nullptr;
  // The model owns the fragment, and its recorded parent lets ParentOf climb from the fragment
  // into the tree it was parsed for.
  fragmentParents_[root] = parent;
  fragmentRoots_.push_back(std::move(fragment));
  return root;
}

KTXNode* KTSchemaModel::ParentOf(const KTXNode* node) const {
  if (!node) return nullptr;
  // A tree parent is preferred; only a node without one is looked up among adopted fragment roots.
  if (KTXNode* parent = node->GetParent()) return parent;
  auto it = fragmentParents_.find(node);
  return it == fragmentParents_.end() ? nullptr : it->second;
}

KTXNode* KTSchemaModel::DocumentRootOf(KTXNode* node) const {
  while (KTXNode* parent = ParentOf(node)) node = parent;
  return node;
}

KTXNode* KTSchemaModel::BaseDocumentOf(KTXNode* node) const {
  KTXNode* root = DocumentRootOf(node);
  // Each hop leaves one entity's text for the place the entity was declared
  // in; entities nest no deeper than the walk allows.
  for (int hops = 0; root && hops <= kMaxDtdNesting; ++hops) {
    auto tree = entityTrees_.find(root);
    if (tree == entityTrees_.end() || tree->second->parsedValue != root || !tree->second->declaringNode) break;
    root = DocumentRootOf(tree->second->declaringNode);
  }
  return root;
}

bool KTSchemaModel::IsActive(const void* entity) const {
  // The stack is at most kMaxDtdNesting deep.
  return std::find(active_.begin(), active_.end(), entity) != active_.end();
}

// ---- A DTD beside a schema ----

KTSchemaModel::DtdEntitySets KTSchemaModel::SetDtdAside() {
  dtdElements_ = std::move(elements_);
  // A moved-from container is left valid but unspecified, so each one is cleared explicitly.
  elements_.clear();
  noNamespaceElements_.clear();
  elementsByInternedName_.clear();
  DtdEntitySets dtd{{std::move(notations_), std::move(generalEntities_), std::move(parameterEntities_)}};
  notations_.clear();
  generalEntities_.clear();
  parameterEntities_.clear();
  entityTrees_.clear();
  DeclarePredefinedEntities();
  return dtd;
}

void KTSchemaModel::RestoreDtdEntities(DtdEntitySets& dtd) {
  EntitySet* sets[3] = {&notations_, &generalEntities_, &parameterEntities_};
  for (int i = 0; i < 3; ++i) {
    // A DTD record replaces any record of the same name declared meanwhile; other names stay. The
    // records are moved out of `dtd`.
    for (auto& [name, record] : dtd.sets[i]) (*sets[i])[name] = std::move(record);
  }
}

void KTSchemaModel::BindReferenceNamespaces() {
  // With no reference node the bindings are left as they are.
  if (!referenceNode_) return;
  namespaces_.Reset();
  namespaces_.AddDeclarations(referenceNode_, false);
}

// ---- The tree context's view ----

std::unique_ptr<KTXNode> KTSchemaModel::ParseFragment(const char16_t* text, const char16_t* startRule,
                                                      KTXNode* contextNode) {
  return fragments_.ParseFragment(text, startRule, contextNode);
}

bool KTSchemaModel::ExpandContentReferences(KTXNode* node, const char16_t* text, KTString& out) {
  return ExpandEntityReferences(node, text, out, false, false, false);
}

KTElementType* KTSchemaModel::FindChildElementDecl(KTElementType* parent, const KTQName& name) {
  // DTD declarations are global: a child has its declaration whatever its
  // parent's content model says.
  if (schemaKind_ == kSchemaDtd) return FindElement(name);
  if (!parent) return nullptr;
  if (KTElementType* found = parent->FindChildElementDecl(name)) return found;
  // An element declared without a type (anyType) takes any child, and so
  // does a content model with an element wildcard; XML Schema's anyType
  // wildcard is lax, so a child that has a global declaration is given it
  // (unless the wildcard says skip; its namespace list is not consulted).
  if (schemaKind_ != kSchemaXsd) return nullptr;
  if (parent->IsAny() || HasElementWildcard(parent)) return FindElement(name);
  return nullptr;
}

bool KTSchemaModel::HasElementWildcard(KTElementType* type) {
  // A depth-first walk over group particles only; element particles are not entered, and the
  // visited set stops cycles of groups. The starting type itself is not tested for being a
  // wildcard.
  std::vector<KTElementType*> work{type};
  std::set<const KTElementType*> visited{type};
  while (!work.empty()) {
    KTElementType* t = work.back();
    work.pop_back();
    for (KTParticle& p : t->GetEffectiveParticles()) {
      KTElementType* child = p.child;
      if (!child->IsGroup()) continue;
      if (child->IsAny() && child->elementWildcardProcess_ != 1) return true;
      if (visited.insert(child).second) work.push_back(child);
    }
  }
  return false;
}

bool KTSchemaModel::CollectDefaults(KTElementType* declaration, std::vector<KTDefaultAttribute>& attributes,
                                    KTString& text, bool& hasText) {
  // The outputs are cleared first, so a false answer leaves them empty; `text` is written only
  // when a default text exists.
  attributes.clear();
  hasText = false;
  if (!declaration) return false;
  std::vector<KTAttributeDecl*> decls;
  const KTString* defaultText = nullptr;
  if (!declaration->CollectDefaultAttributes(decls, defaultText)) return false;
  for (const KTAttributeDecl* d : decls) attributes.push_back({d->name, d->defaultText});
  if (defaultText) {
    text = *defaultText;
    hasText = true;
  }
  return true;
}

bool KTSchemaModel::IsIdAttribute(KTElementType* declaration, const KTQName& attributeName) {
  if (!declaration) return false;
  // The first ID attribute of each declaration is cached, null included, so its list is scanned
  // once. The test compares the whole qualified name.
  auto [entry, added] = idAttributes_.try_emplace(declaration, nullptr);
  if (added) {
    for (const KTAttributeDecl& a : declaration->GetAttributeList()) {
      if (a.id) {
        entry->second = &a;
        break;
      }
    }
  }
  return entry->second && QNameEqual(entry->second->name, attributeName);
}

bool KTSchemaModel::IsTokenizedAttribute(KTElementType* declaration, const KTQName& attributeName) {
  // Only DTD types have this normalisation; an XML Schema type's white-space
  // facet is another matter.
  if (!declaration || schemaKind_ != kSchemaDtd) return false;
  // Caches each declaration's tokenized attribute local names; the test compares the local name
  // alone.
  auto [entry, added] = tokenizedAttributes_.try_emplace(declaration);
  if (added) {
    for (const KTAttributeDecl& a : declaration->GetAttributeList()) {
      if (a.IsTokenized()) entry->second.insert(a.name.localName);
    }
  }
  return !entry->second.empty() && entry->second.count(attributeName.localName) != 0;
}

void KTSchemaModel::ReportViewProblem(int messageId, KTXNode* node, const KTString& contextText) {
  // An expansion failure also records why expansion stopped, before it is reported.
  if (messageId == kSchemaExpansionFailed) NoteExpansionStopped(contextText);
  ReportError(messageId, node, nullptr, contextText);
}

void KTSchemaModel::NoteExpansionStopped(const KTString& why) {
  // Only the first reason is kept; an empty one is recorded as a fixed text so that
  // ExpansionStopped still sees one.
  if (expansionStopped_.IsEmpty()) expansionStopped_ = why.IsEmpty() ? KTString(u"entity not expanded") : why;
}

// Fills `why` only when a reason was recorded.
bool KTSchemaModel::ExpansionStopped(KTString& why) const {
  if (expansionStopped_.IsEmpty()) return false;
  why = expansionStopped_;
  return true;
}
