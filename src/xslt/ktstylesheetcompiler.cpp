// The stylesheet compiler's walk and its structural checks: element ids,
// allowed places, allowed attributes and allowed children. The per-element
// compile functions are in ktstylesheetcompile_elements.cpp.
#include "xslt/ktstylesheetcompiler.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "xml/ktxpathnode.h"
#include "xslt/ktxslterror.h"
#include "xslt/ktxsltprocessor.h"

namespace {

static_assert(kXSLTElementIdCount <= 64 && kXSLTAttributeIdCount <= 64, "every id has a bit of a KTIdSet");

constexpr KTIdSet ElementIds(std::initializer_list<KTXSLTElementId> ids) {
  KTIdSet set = 0;
  for (int id : ids) set |= KTIdSet(1) << id;
  return set;
}

constexpr KTIdSet AttributeIds(std::initializer_list<KTXSLTAttributeId> ids) {
  KTIdSet set = 0;
  for (int id : ids) set |= KTIdSet(1) << id;
  return set;
}

// The content of a template body: the literal result element and the XSLT
// instructions, and also elements that are not instructions (they pass the
// parent's check and are refused by their own context check or compile
// function).
constexpr KTIdSet kInstructions = ElementIds({
    kXSLTLiteralResult, kXSLTApplyImports, kXSLTApplyTemplates, kXSLTAttribute, kXSLTCallTemplate, kXSLTChoose,
    kXSLTComment, kXSLTCopy, kXSLTCopyOf, kXSLTElement, kXSLTFallback, kXSLTForEach, kXSLTIf, kXSLTMessage,
    kXSLTNamespaceAlias, kXSLTNumber, kXSLTOutput, kXSLTParam, kXSLTPreserveSpace, kXSLTProcessingInstruction,
    kXSLTStripSpace, kXSLTStylesheet, kXSLTTemplate, kXSLTText, kXSLTUnassigned, kXSLTValueOf, kXSLTVariable,
});

// The children of xsl:stylesheet (XSLT 1.0 §2.2).
constexpr KTIdSet kTopLevelElements =
    ElementIds({kXSLTAttributeSet, kXSLTDecimalFormat, kXSLTImport, kXSLTInclude, kXSLTKey, kXSLTNamespaceAlias,
                kXSLTOutput, kXSLTParam, kXSLTPreserveSpace, kXSLTStripSpace, kXSLTTemplate, kXSLTVariable});

constexpr KTIdSet kNoIds = 0;
constexpr bool kChecked = true;
constexpr bool kUnchecked = false;
constexpr KTElementPlace kInstruction = KTElementPlace::kInstruction;
constexpr KTElementPlace kTopLevel = KTElementPlace::kTopLevel;
constexpr KTElementPlace kEither = KTElementPlace::kEither;

// One row per element id, in id order: the place, the attributes and the
// children XSLT 1.0 allows each element (its element syntax summaries).
constexpr KTElementRule kElementRules[] = {
    {kXSLTNoElement, kInstruction, kChecked, kNoIds, kNoIds},
    // Literal result elements, text and every other node outside the XSLT
    // namespace: attributes are value templates, not checked here.
    {kXSLTLiteralResult, kInstruction, kUnchecked, kNoIds, kInstructions},
    {kXSLTApplyImports, kInstruction, kChecked, kNoIds, kNoIds},
    {kXSLTApplyTemplates, kInstruction, kChecked, AttributeIds({kAttrSelect, kAttrMode}),
     ElementIds({kXSLTSort, kXSLTWithParam})},
    {kXSLTAttribute, kInstruction, kChecked, AttributeIds({kAttrName, kAttrNamespace}), kInstructions},
    {kXSLTAttributeSet, kTopLevel, kChecked, AttributeIds({kAttrName, kAttrUseAttributeSets}),
     ElementIds({kXSLTAttribute})},
    {kXSLTCallTemplate, kInstruction, kChecked, AttributeIds({kAttrName}), ElementIds({kXSLTWithParam})},
    {kXSLTChoose, kInstruction, kChecked, kNoIds, ElementIds({kXSLTWhen, kXSLTOtherwise})},
    {kXSLTComment, kInstruction, kChecked, kNoIds, kInstructions},
    {kXSLTCopy, kInstruction, kChecked, AttributeIds({kAttrUseAttributeSets}), kInstructions},
    {kXSLTCopyOf, kInstruction, kChecked, AttributeIds({kAttrSelect}), kNoIds},
    {kXSLTDecimalFormat, kTopLevel, kChecked,
     AttributeIds({kAttrName, kAttrDecimalSeparator, kAttrGroupingSeparator, kAttrInfinity, kAttrMinusSign, kAttrNaN,
                   kAttrPercent, kAttrPerMille, kAttrZeroDigit, kAttrDigit, kAttrPatternSeparator}),
     kNoIds},
    {kXSLTElement, kInstruction, kChecked, AttributeIds({kAttrName, kAttrNamespace, kAttrUseAttributeSets}),
     kInstructions},
    {kXSLTFallback, kInstruction, kChecked, kNoIds, kInstructions},
    {kXSLTForEach, kInstruction, kChecked, AttributeIds({kAttrSelect}), kInstructions | ElementIds({kXSLTSort})},
    {kXSLTIf, kInstruction, kChecked, AttributeIds({kAttrTest}), kInstructions},
    {kXSLTImport, kTopLevel, kChecked, AttributeIds({kAttrHref}), kNoIds},
    {kXSLTInclude, kTopLevel, kChecked, AttributeIds({kAttrHref}), kNoIds},
    {kXSLTKey, kTopLevel, kChecked, AttributeIds({kAttrName, kAttrMatch, kAttrUse}), kNoIds},
    {kXSLTMessage, kInstruction, kChecked, AttributeIds({kAttrTerminate}), kInstructions},
    {kXSLTNamespaceAlias, kTopLevel, kChecked, AttributeIds({kAttrStylesheetPrefix, kAttrResultPrefix}), kNoIds},
    {kXSLTNumber, kInstruction, kChecked,
     AttributeIds({kAttrLevel, kAttrCount, kAttrFrom, kAttrValue, kAttrFormat, kAttrLang, kAttrLetterValue,
                   kAttrGroupingSeparator, kAttrGroupingSize}),
     kNoIds},
    {kXSLTOtherwise, kInstruction, kChecked, kNoIds, kInstructions},
    {kXSLTOutput, kTopLevel, kChecked,
     AttributeIds({kAttrMethod, kAttrVersion, kAttrEncoding, kAttrOmitXmlDeclaration, kAttrStandalone,
                   kAttrDoctypePublic, kAttrDoctypeSystem, kAttrCdataSectionElements, kAttrIndent, kAttrMediaType}),
     kNoIds},
    {kXSLTParam, kEither, kChecked, AttributeIds({kAttrName, kAttrSelect}), kInstructions},
    {kXSLTPreserveSpace, kTopLevel, kChecked, AttributeIds({kAttrElements}), kNoIds},
    {kXSLTProcessingInstruction, kInstruction, kChecked, AttributeIds({kAttrName}), kInstructions},
    {kXSLTSort, kInstruction, kChecked,
     AttributeIds({kAttrSelect, kAttrLang, kAttrDataType, kAttrOrder, kAttrCaseOrder}), kNoIds},
    {kXSLTStripSpace, kTopLevel, kChecked, AttributeIds({kAttrElements}), kNoIds},
    // The document element: not a child of xsl:stylesheet.
    {kXSLTStylesheet, kInstruction, kChecked,
     AttributeIds({kAttrId, kAttrExtensionElementPrefixes, kAttrExcludeResultPrefixes, kAttrVersion}),
     kTopLevelElements},
    {kXSLTTemplate, kTopLevel, kChecked,
     AttributeIds({kAttrMatch, kAttrName, kAttrPriority, kAttrMode}), kInstructions | ElementIds({kXSLTParam})},
    // Its content is text, which counts as kXSLTLiteralResult.
    {kXSLTText, kInstruction, kChecked, AttributeIds({kAttrDisableOutputEscaping}), ElementIds({kXSLTLiteralResult})},
    {kXSLTUnassigned, kInstruction, kChecked, kNoIds, kNoIds},
    {kXSLTValueOf, kInstruction, kChecked, AttributeIds({kAttrSelect, kAttrDisableOutputEscaping}), kNoIds},
    {kXSLTVariable, kEither, kChecked, AttributeIds({kAttrName, kAttrSelect}), kInstructions},
    {kXSLTWhen, kInstruction, kChecked, AttributeIds({kAttrTest}), kInstructions},
    {kXSLTWithParam, kInstruction, kChecked, AttributeIds({kAttrName, kAttrSelect}), kInstructions},
};

constexpr bool RowsInIdOrder() {
  for (size_t i = 0; i < std::size(kElementRules); ++i) {
    if (kElementRules[i].id != static_cast<int>(i)) return false;
  }
  return std::size(kElementRules) == kXSLTElementIdCount;
}
static_assert(RowsInIdOrder(), "one rule per element id, in id order");

bool IsAttributeLike(int kind) { return kind == kXPathAttribute || kind == kXPathNamespace; }

// Why a child may not stand where it is.
enum class ChildFault {
  kNotAllowedHere,      // a known kind of node in the wrong place
  kUnknownInstruction,  // an element of the XSLT namespace XSLT 1.0 does not define
};

// kUnexpectedChild at a child that may not stand where it is, naming it and
// its parent; an element of the XSLT namespace that XSLT 1.0 does not define
// (most often a misspelt one) is named as such. `after` tells what may not
// come before the child in that parent, when that is its fault.
KTXSLTError UnexpectedChild(const KTXPathNode* child, ChildFault fault, const char16_t* after = nullptr) {
  KTXSLTError error(KTXSLTError::kUnexpectedChild, const_cast<KTXPathNode*>(child));
  KTString subject = KTXSLTError::Describe(child);
  if (fault == ChildFault::kUnknownInstruction) {
    subject += u" is not an XSLT 1.0 instruction";
  } else {
    subject += u" is not allowed in ";
    const KTXPathNode* parent = child->GetParent();
    subject += parent && parent->GetKind() == kXPathElement ? KTString(parent->GetName()) : KTString(u"the document");
    if (after) subject += after;
  }
  error.SetSubject(subject);
  return error;
}

}  // namespace

KTStylesheetCompiler::KTStylesheetCompiler(KTXSLTProcessor* processor) : processor_(processor) {}

const KTElementRule& KTStylesheetCompiler::RuleOf(int elementId) {
  const bool inTable = elementId > kXSLTNoElement && elementId < static_cast<int>(std::size(kElementRules));
  return kElementRules[inTable ? elementId : kXSLTNoElement];
}

KTStylesheetCompiler::~KTStylesheetCompiler() = default;

void KTStylesheetCompiler::Clear() {
  index_.Clear();
  staticCheck_.Clear();
  variableSlots_.Clear();
  records_.clear();
  paramNameIds_.clear();
}

int KTStylesheetCompiler::ParamNameId(const KTString& expandedName) {
  const int next = static_cast<int>(paramNameIds_.size());
  return paramNameIds_.try_emplace(std::u16string(expandedName.View()), next).first->second;
}

void KTStylesheetCompiler::Forget(const KTXPathNode* node) {
  index_.Erase(node);
  staticCheck_.Forget(node);
}

KTStylesheetCompiler::ElementIdList KTStylesheetCompiler::ElementIds() const {
  ElementIdList list;
  for (const NodeIndex::Entry& entry : index_.Entries())
    if (entry.node && entry.HasId()) list.emplace_back(entry.node, entry.Id());
  return list;
}

KTStylesheetCompiler::DeclarationList KTStylesheetCompiler::DeclarationRecords() const {
  DeclarationList list;
  for (const NodeIndex::Entry& entry : index_.Entries())
    if (entry.node && entry.Record()) list.emplace_back(entry.node, entry.Record());
  return list;
}

// ---- The flat index ----

KTStylesheetCompiler::NodeIndex::Entry& KTStylesheetCompiler::NodeIndex::Slot(const KTXPathNode* node) {
  if (hint_ < entries_.size() && entries_[hint_].node == node) return entries_[hint_];
  // A node already held is found without asking for room: a table sized
  // for exactly its nodes would otherwise double at their second look-up.
  if (count_ != 0) {
    for (size_t i = Home(node);; i = Next(i)) {
      Entry& entry = entries_[i];
      if (entry.node == node) return entry;
      if (!entry.node) {
        if (!HasRoomFor(count_ + 1)) break;
        entry.node = node;
        ++count_;
        return entry;
      }
    }
  }
  if (!HasRoomFor(count_ + 1)) Reserve(count_ + 1);
  for (size_t i = Home(node);; i = Next(i)) {
    Entry& entry = entries_[i];
    if (entry.node == node) return entry;
    if (!entry.node) {
      entry.node = node;
      ++count_;
      return entry;
    }
  }
}

bool KTStylesheetCompiler::NodeIndex::HasRoomFor(size_t count) const {
  return count * kLoadDenominator <= entries_.size() * kLoadNumerator;
}

void KTStylesheetCompiler::NodeIndex::Reserve(size_t count) {
  if (HasRoomFor(count)) return;
  // At least twice the size, so that entries added a few at a time still
  // cost amortised constant time each.
  const size_t size =
      std::max({size_t{64}, entries_.size() * 2, count * kLoadDenominator / kLoadNumerator + 1});
  std::vector<Entry> old = std::move(entries_);
  entries_.assign(size, Entry{});
  for (const Entry& entry : old) {
    if (!entry.node) continue;
    size_t i = Home(entry.node);
    while (entries_[i].node) i = Next(i);
    entries_[i] = entry;
  }
}

void KTStylesheetCompiler::NodeIndex::Erase(const KTXPathNode* node) {
  if (count_ == 0 || !node) return;
  size_t hole = Home(node);
  while (entries_[hole].node != node) {
    if (!entries_[hole].node) return;
    hole = Next(hole);
  }
  // Backward shift: each later entry of the run moves into the hole unless
  // its home lies cyclically after the hole, so that no search stops early.
  for (size_t next = Next(hole); entries_[next].node; next = Next(next)) {
    const size_t home = Home(entries_[next].node);
    const bool stays = hole < next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    entries_[hole] = entries_[next];
    hole = next;
  }
  entries_[hole] = Entry{};
  --count_;
}

void KTStylesheetCompiler::NodeIndex::Clear() {
  entries_.clear();
  count_ = 0;
}

// ---- The walk ----

void KTStylesheetCompiler::CompileElement(int parentId, KTXPathNode* node, bool forwardsCompatible,
                                          size_t subtreeNodes) {
  try {
    CompileSubtree(parentId, node, forwardsCompatible, subtreeNodes);
  } catch (KTXSLTError& error) {
    // Modules are compiled as the run reaches them; what fails here is
    // still a fault of the stylesheet's text, not of a template run.
    error.SetFoundCompiling(true);
    throw;
  }
}

void KTStylesheetCompiler::CompileSubtree(int parentId, KTXPathNode* node, bool forwardsCompatible,
                                          size_t subtreeNodes) {
  struct Pending {
    int parentId;
    KTXPathNode* node;
    bool forwardsCompatible;
  };
  // Room for the whole subtree at once: one table of the final size, not a
  // series of doublings each holding the last one's entries beside it.
  size_t room = subtreeNodes == kSizeUnknown ? node->SubtreeSize() : subtreeNodes;
  // The built-in rules are compiled right after a stylesheet: room for their
  // few entries now spares doubling a table the size of the whole
  // stylesheet for them, with the old table beside the new one meanwhile.
  if (parentId == kRootParentId && processor_) {
    const KTXPathNode* builtin = processor_->Stylesheet().BuiltinRulesRoot();
    if (builtin && builtin != node) room += builtin->SubtreeSize();
  }
  index_.Reserve(index_.Size() + room);
  // The names' table holds for this walk only (or the CompileElements it
  // is part of).
  NameWalk walk(nameIds_);
  std::vector<Pending> stack{{parentId, node, forwardsCompatible}};
  // Whether a local xsl:variable or xsl:param is compiled: the resolution
  // of the references to slots walks the subtree only then. A compile met
  // on the way keeps its own mark and adds it to this one.
  const bool outerLocalBinding = localBindingCompiled_;
  const bool outerWithParam = withParamCompiled_;
  localBindingCompiled_ = false;
  withParamCompiled_ = false;
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    NodeIndex::Entry& entry = index_.Slot(at.node);
    index_.SetHint(entry);
    int id = entry.Id();
    if (!entry.HasId()) {
      // Attribute and namespace nodes, and nodes without a namespace, are
      // literal result content.
      id = kXSLTLiteralResult;
      if (!IsAttributeLike(at.node->GetKind()) &&
          nameIds_.IsXsltUri(at.node->GetNamespaceUri(), elementRecognizer_.GetXSLTNamespaceUri())) {
        // As the recognizer gives it: an unknown XSLT name is a literal result.
        const int known = nameIds_.ElementIdOfXsltName(at.node);
        if (known != kXSLTNoElement) id = known;
      }
      entry.SetId(id);
    }
    // A top-level element that is no XSLT declaration got past the
    // stylesheet's children check only as a foreign element or, in
    // forwards-compatible mode, as an unknown XSLT element. XSLT 1.0 §2.2 and
    // §2.5 have both ignored together with their content, so nothing in them
    // is checked or compiled; the stylesheet executor passes them over.
    if (at.parentId == kXSLTStylesheet && id == kXSLTLiteralResult && at.node->GetKind() == kXPathElement) continue;
    childrenForwardsCompatible_ = at.forwardsCompatible;
    CompileById(id, at.parentId, at.node, at.forwardsCompatible);
    // Children in reverse onto the stack, so that they are compiled in order.
    for (int i = at.node->GetChildCount() - 1; i >= 0; --i) {
      stack.push_back({id, at.node->GetChild(i), childrenForwardsCompatible_});
    }
  }
  const bool localBinding = localBindingCompiled_;
  const bool withParam = withParamCompiled_;
  localBindingCompiled_ = outerLocalBinding || localBinding;
  withParamCompiled_ = outerWithParam || withParam;
  // The resolution's walk tells where the two checks after it would find
  // nothing; each walks the subtree again only where it cannot tell.
  const KTVariableSlots::Findings findings = variableSlots_.Resolve(node, staticCheck_, *this, localBinding);
  if (findings.scopesClear) {
    staticCheck_.PassVariableScopes();
  } else {
    staticCheck_.CheckVariableScopes(node, *this);
  }
  // Without a local binding or an xsl:with-param compiled in it, the
  // subtree has nothing that check could refuse: its walk is spared.
  if ((localBinding || withParam) && !findings.bindingsClear) KTStaticCheck::CheckLocalBindings(node, *this);
}

void KTStylesheetCompiler::CompileElements(int parentId, const std::vector<KTXPathNode*>& subtrees,
                                           bool forwardsCompatible) {
  NameWalk walk(nameIds_);
  for (KTXPathNode* subtree : subtrees) CompileElement(parentId, subtree, forwardsCompatible, 0);
}

void KTStylesheetCompiler::CheckVariableScopes(const KTXPathNode* stylesheetRoot) {
  if (!processor_) return;
  staticCheck_.CollectGlobals(*processor_, stylesheetRoot);
  // As at the end of a subtree's compile: the scope check walks the tree
  // again only where the resolution's walk cannot tell it passes.
  if (variableSlots_.Resolve(stylesheetRoot, staticCheck_, *this).scopesClear) {
    staticCheck_.PassVariableScopes();
  } else {
    staticCheck_.CheckVariableScopes(stylesheetRoot, *this);
  }
}

// ---- Structural checks ----

void KTStylesheetCompiler::CheckContext(int parentId, KTXPathNode* node, KTElementPlace place) {
  if (place == KTElementPlace::kTopLevel) {
    if (parentId != kXSLTStylesheet) throw UnexpectedChild(node, ChildFault::kNotAllowedHere);
  } else if (place == KTElementPlace::kInstruction) {
    if (parentId == kXSLTStylesheet && IsXsltElement(node)) {
      throw UnexpectedChild(node, ChildFault::kNotAllowedHere);
    }
  }
}

void KTStylesheetCompiler::CheckAttributes(KTXPathNode* node, KTIdSet allowed, bool forwardsCompatible) {
  attributesOf_ = nullptr;
  const KTString* elementUri = node->GetNamespaceUri();
  const KTString& xsltUri = elementRecognizer_.GetXSLTNamespaceUri();
  bool elementIsXslt = nameIds_.IsXsltUri(elementUri, xsltUri);
  // Attributes and namespace declarations lead the children in the order
  // written; a declaration is no attribute and is passed over (its id is
  // kAttrNone, which no attribute repeats).
  int count = 0;
  const int children = node->GetChildCount();
  while (count < children && IsAttributeLike(node->GetChild(count)->GetKind())) ++count;
  // Each attribute is recognised once: the search for a repeated one reads
  // the ids of those after it.
  constexpr int kHeld = 16;
  int heldIds[kHeld];
  std::vector<int> manyIds;
  int* ids = heldIds;
  if (count > kHeld) {
    manyIds.resize(static_cast<size_t>(count));
    ids = manyIds.data();
  }
  std::fill(std::begin(attributeById_), std::end(attributeById_), nullptr);
  for (int i = 0; i < count; ++i) {
    KTXPathNode* child = node->GetChild(i);
    if (child->GetKind() != kXPathAttribute) {
      ids[i] = kAttrNone;
    } else if (child->GetNamespaceUri()) {
      ids[i] = attributeRecognizer_.AttributeId(child);
    } else {
      const int id = nameIds_.AttributeIdOfPlainName(child, attributeRecognizer_);
      ids[i] = id;
      // The first of each id, as FindAttribute finds it by name.
      if (id > kAttrNone && id < kXSLTAttributeIdCount && !attributeById_[id]) attributeById_[id] = child;
    }
  }
  for (int i = 0; i < count; ++i) {
    KTXPathNode* attribute = node->GetChild(i);
    if (attribute->GetKind() != kXPathAttribute) continue;
    int id = ids[i];
    if (SetHas(allowed, id)) {
      // Any other name and use-attribute-sets may repeat.
      if (id == kAttrOther || id == kAttrUseAttributeSets) continue;
      for (int j = i + 1; j < count; ++j) {
        if (ids[j] == id) throw KTXSLTError::About(KTXSLTError::kAttributeRepeated, node->GetChild(j));
      }
      continue;
    }
    // In forwards-compatible mode an attribute this version does not know
    // is ignored (XSLT 1.0 §2.5), so a later version's stylesheet runs.
    if (forwardsCompatible) continue;
    const KTString* uri = attribute->GetNamespaceUri();
    bool unexpected = elementIsXslt ? !uri : !elementUri && nameIds_.IsXsltUri(uri, xsltUri);
    if (unexpected) {
      KTXSLTError error(KTXSLTError::kUnexpectedAttribute, attribute);
      KTString subject(attribute->GetName());
      subject += u" is not allowed on ";
      subject += node->GetName();
      error.SetSubject(subject);
      throw error;
    }
  }
  attributesOf_ = node;
}

KTXPathNode* KTStylesheetCompiler::Attribute(const KTXPathNode* node, KTXSLTAttributeId id) const {
  if (node == attributesOf_) return attributeById_[id];
  for (int i = 0, count = node->GetChildCount(); i < count; ++i) {
    KTXPathNode* child = node->GetChild(i);
    const int kind = child->GetKind();
    if (!IsAttributeLike(kind)) break;  // attributes and declarations come first
    if (kind == kXPathAttribute && !child->GetNamespaceUri() &&
        nameIds_.AttributeIdOfPlainName(child, attributeRecognizer_) == id)
      return child;
  }
  return nullptr;
}

bool KTStylesheetCompiler::IsXsltElement(const KTXPathNode* node) const {
  if (!nameIds_.IsXsltUri(node->GetNamespaceUri(), elementRecognizer_.GetXSLTNamespaceUri())) return false;
  return nameIds_.ElementIdOfXsltName(node) != kXSLTNoElement;
}

int KTStylesheetCompiler::ChildId(const KTXPathNode* child) const {
  if (nameIds_.IsXsltUri(child->GetNamespaceUri(), elementRecognizer_.GetXSLTNamespaceUri())) {
    if (child->GetKind() == kXPathElement) return nameIds_.ElementIdOfXsltName(child);
    return elementRecognizer_.ElementId(child);
  }
  return kXSLTLiteralResult;
}

// ---- Names by the address of their text ----

void KTStylesheetCompiler::NameIds::StartWalk() {
  if (depth_++ > 0) return;
  xsltUri_ = nullptr;
  otherUri_ = nullptr;
  // A walk number that comes round again would find the entries of the
  // walk that had it: they are dropped first.
  if (++walk_ == 0) {
    for (Entry& entry : entries_) entry = Entry{};
    walk_ = 1;
  }
}

KTStylesheetCompiler::NameIds::Entry& KTStylesheetCompiler::NameIds::EntryFor(const void* key) {
  const uint64_t hash = reinterpret_cast<uintptr_t>(key) * uint64_t{0x9E3779B97F4A7C15};
  Entry& entry = entries_[hash >> (64 - 8)];
  static_assert(kEntries == 256, "the top 8 bits of the hash index the entries");
  if (entry.key != key || entry.walk != walk_) entry = Entry{key, walk_, kUnknown, kUnknown};
  return entry;
}

int KTStylesheetCompiler::NameIds::ElementIdOfXsltName(const KTXPathNode* element) {
  const char16_t* name = element->GetName();
  if (depth_ == 0) return KTXSLTElementIdOfLocalName(KTXSLTLocalName(name));
  Entry& entry = EntryFor(name);
  if (entry.elementId == kUnknown) entry.elementId = KTXSLTElementIdOfLocalName(KTXSLTLocalName(name));
  return entry.elementId;
}

int KTStylesheetCompiler::NameIds::AttributeIdOfPlainName(const KTXPathNode* attribute,
                                                          const KTXSLTAttributeRecognizer& recognizer) {
  if (depth_ == 0) return recognizer.AttributeId(attribute);
  Entry& entry = EntryFor(attribute->GetName());
  if (entry.attributeId == kUnknown) entry.attributeId = recognizer.AttributeId(attribute);
  return entry.attributeId;
}

bool KTStylesheetCompiler::NameIds::IsXsltUri(const KTString* uri, const KTString& xsltUri) {
  if (!uri) return false;
  if (depth_ == 0) return *uri == xsltUri;
  if (uri == xsltUri_) return true;
  if (uri == otherUri_) return false;
  const bool xslt = *uri == xsltUri;
  (xslt ? xsltUri_ : otherUri_) = uri;
  return xslt;
}

void KTStylesheetCompiler::CheckChildren(KTXPathNode* node, KTIdSet allowed, bool forwardsCompatible) {
  const KTString& xsltUri = elementRecognizer_.GetXSLTNamespaceUri();
  int count = node->GetChildCount();
  int i = 0;
  for (; i < count; ++i) {
    int kind = node->GetChild(i)->GetKind();
    if (kind != kXPathAttribute && kind != kXPathNamespace && kind != kXPathPI && kind != kXPathComment) break;
  }
  for (; i < count; ++i) {
    KTXPathNode* child = node->GetChild(i);
    int kind = child->GetKind();
    if (kind == kXPathPI || kind == kXPathComment) continue;
    const KTString* uri = child->GetNamespaceUri();
    bool inXslt = nameIds_.IsXsltUri(uri, xsltUri);
    if (uri && !inXslt) continue;  // foreign elements may stand anywhere
    // Without a namespace a child is literal result content; an XSLT
    // element, known to be one, is recognised by its local name alone.
    const int id = !uri                     ? int(kXSLTLiteralResult)
                   : kind == kXPathElement ? nameIds_.ElementIdOfXsltName(child)
                                           : ChildId(child);
    // The compile of an XSLT child reads its id from the index rather than
    // recognising its name again (an unknown XSLT element is recognised
    // there as a literal result); any other child costs less to recognise
    // than to look up.
    if (inXslt && id != kXSLTNoElement) {
      NodeIndex::Entry& entry = index_.Slot(child);
      if (!entry.HasId()) entry.SetId(id);
    }
    if (SetHas(allowed, id)) continue;
    if (forwardsCompatible && inXslt) continue;
    const bool unknown = inXslt && child->GetKind() == kXPathElement && ChildId(child) == kXSLTNoElement;
    throw UnexpectedChild(child, unknown ? ChildFault::kUnknownInstruction : ChildFault::kNotAllowedHere);
  }
}

void KTStylesheetCompiler::CheckParent(int parentId, KTXPathNode* node, KTIdSet parents) {
  if (!SetHas(parents, parentId)) throw UnexpectedChild(node, ChildFault::kNotAllowedHere);
}

void KTStylesheetCompiler::CheckLeadingChild(KTXPathNode* node, int id) {
  const KTXPathNode* before = node->GetPreviousSibling();
  while (before && (before->GetKind() == kXPathComment || before->GetKind() == kXPathPI))
    before = before->GetPreviousSibling();
  if (!before || IsAttributeLike(before->GetKind())) return;
  if (before->GetKind() == kXPathElement &&
      nameIds_.IsXsltUri(before->GetNamespaceUri(), elementRecognizer_.GetXSLTNamespaceUri()) &&
      ChildId(before) == id)
    return;
  throw UnexpectedChild(node, ChildFault::kNotAllowedHere, u" after other content");
}

namespace {

// Whether the local part of a name (the part after its first ':', or the
// whole name) is `localName`, which holds no ':'. Most names differ from it
// at their first character and are not read to their end.
bool HasLocalName(const char16_t* name, const char16_t* localName) {
  if (!name) return !*localName;
  const char16_t* at = name;
  const char16_t* wanted = localName;
  while (*at && *at == *wanted) {
    ++at;
    ++wanted;
  }
  if (!*at && !*wanted) return true;  // the whole name, which has no ':' then
  while (*at && *at != u':') ++at;
  return *at && KTXSLTLocalName(name) == std::u16string_view(localName);
}

}  // namespace

KTXPathNode* KTStylesheetCompiler::FindAttribute(const KTXPathNode* node, const char16_t* localName,
                                                 const KTString* namespaceUri) const {
  for (int i = 0, count = node->GetChildCount(); i < count; ++i) {
    KTXPathNode* child = node->GetChild(i);
    int kind = child->GetKind();
    if (!IsAttributeLike(kind)) break;  // attributes and declarations come first
    if (kind != kXPathAttribute) continue;
    // The namespace first: it is a pointer test for most attributes, while
    // the local name is a scan of the name.
    const KTString* uri = child->GetNamespaceUri();
    if (namespaceUri ? !(uri && *uri == *namespaceUri) : uri != nullptr) continue;
    if (HasLocalName(child->GetName(), localName)) return child;
  }
  return nullptr;
}

KTStylesheetCompiler::XsltAttributes KTStylesheetCompiler::FindXsltAttributes(const KTXPathNode* node) const {
  XsltAttributes found;
  const KTString& xsltUri = elementRecognizer_.GetXSLTNamespaceUri();
  for (int i = 0, count = node->GetChildCount(); i < count; ++i) {
    KTXPathNode* child = node->GetChild(i);
    int kind = child->GetKind();
    if (!IsAttributeLike(kind)) break;  // attributes and declarations come first
    if (kind != kXPathAttribute) continue;
    if (!nameIds_.IsXsltUri(child->GetNamespaceUri(), xsltUri)) continue;
    const std::u16string_view local = KTXSLTLocalName(child->GetName());
    // The first of each name, as FindAttribute finds it.
    KTXPathNode** slot = local == u"version"                      ? &found.version
                         : local == u"use-attribute-sets"         ? &found.useAttributeSets
                         : local == u"exclude-result-prefixes"    ? &found.excludeResultPrefixes
                         : local == u"extension-element-prefixes" ? &found.extensionElementPrefixes
                                                                  : nullptr;
    if (slot && !*slot) *slot = child;
  }
  return found;
}

void KTStylesheetCompiler::CheckStructure(int parentId, KTXPathNode* node, const KTElementRule& rule,
                                          bool forwardsCompatible) {
  attributesOf_ = nullptr;
  CheckContext(parentId, node, rule.place);
  if (rule.attributesChecked) CheckAttributes(node, rule.attributes, forwardsCompatible);
  CheckChildren(node, rule.children, forwardsCompatible);
}
