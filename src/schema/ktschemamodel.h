// KTSchemaModel: the per-document store of what a DTD or schema declares
// (element declarations, entities, notations, complex types), the state of
// the loading passes and the problems met. The loader of each schema
// language fills it (KTDtdLoader, KTXsdLoader in src/schema/xsd,
// KTXdrLoader, KTDcdLoader), run by KTSchemaLoader; the documents a load
// reads are fetched by KTSchemaDocuments and DTD text is parsed by
// KTFragmentParser, both owned here. The XPath tree context reaches it
// through KTSchemaServices (xml/ktschemaservices.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ktstring.h"
#include "schema/ktdtdwalker.h"
#include "schema/ktelementtype.h"
#include "schema/ktentitydecl.h"
#include "schema/ktfragmentparser.h"
#include "schema/ktschemadocuments.h"
#include "schema/ktschemaerrors.h"
#include "xml/ktnamespace.h"
#include "xml/ktschemaservices.h"
#include "xml/ktxname.h"

class KTXNode;
class KTXPathTreeContext;
class KTIdentityConstraint;
class KTDocumentManager;

// Schema kinds.
enum KTSchemaKind : int {
  kSchemaDtd = 0,
  kSchemaDcd = 1,
  kSchemaXsd = 2,
  kSchemaXdr = 3,
  kSchemaXdrData = 4,
  kSchemaXsd1999 = 5,
  kSchemaXsd2000 = 6,
  kSchemaNone = 7,
};

// What a report says beyond its id, node and context text: the words of
// its message and where in a text the problem lies (a pattern's offset and
// line).
struct KTSchemaErrorDetail {
  int firstWord = 0;
  int secondWord = 0;
  int position = -1;
};

// How a model reads schemas. The front end and the processor take the
// defaults.
struct KTSchemaModelSettings {
  // Whether a construct the loaders do not support is reported.
  bool strict = false;
  // Elements in this namespace, with everything below them, are not
  // searched for a schema reference: the layer above names the namespace
  // of its own instructions, whose literal results may carry schema
  // attributes meant for a result document. Null: every element is searched.
  const char16_t* unsearchedNamespace = nullptr;
};

// The kept schema problem.
struct KTSchemaErrorBlock {
  int id = kSchemaNoError;
  KTXNode* node = nullptr;
  const KTElementType* declaration = nullptr;
  int firstWord = 0;
  KTString contextText;
  int secondWord = 0;
  int position = -1;
  std::vector<KTXNode*> ancestorPath;  // the node, its parent, ... the topmost ancestor
};

// One problem a load met, as it was reported: its id, the node it lies at,
// the name of the declaration it concerns, and the parts of its message
// (the context text and the words).
struct KTSchemaProblem {
  int id = kSchemaNoError;
  KTXNode* node = nullptr;
  KTString contextText;
  int firstWord = 0;
  int secondWord = 0;
  int position = -1;
  // The local name of the declaration, taken when the problem was reported
  // (the declaration may be gone by the time the warning is written).
  KTString declarationName;
  // What its message quotes: the context text, or else the declaration's
  // name.
  const KTString& Context() const { return contextText.IsEmpty() ? declarationName : contextText; }
  // A declaration the DTD walk warns about (NoteDeclarationWarning): the
  // line written for it, as is. Empty for every other problem.
  std::string line;
};

class KTSchemaModel final : public KTSchemaServices {
 public:
  // Characters that entity expansion may append for one document: this
  // many, or ten times the document's own text, whichever is larger. It
  // bounds documents whose entities multiply their text ("billion laughs")
  // to a few megabytes while any real document's entities fit.
  static constexpr int64_t kMaxEntityExpansionChars = 4 * 1024 * 1024;
  static constexpr int kExpansionPerDocumentFactor = 10;

  // Entity and notation names in code-unit order (as KTString's own order).
  struct EntityNameLess {
    using is_transparent = void;
    static std::u16string_view ViewOf(const KTString& name) { return name.View(); }
    static std::u16string_view ViewOf(std::u16string_view name) { return name; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      // u16string_view's own order, unit by unit in place.
      const std::u16string_view x = ViewOf(a), y = ViewOf(b);
      const size_t n = x.size() < y.size() ? x.size() : y.size();
      for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i];
      }
      return x.size() < y.size();
    }
  };
  // Entity and notation records by name, looked up by a view of the text
  // too, so that a reference needs no copy of its name. Hashed: a DTD
  // declares thousands (DocBook's entity sets), and its names share long
  // prefixes ("local.", ".attrib") that an ordered search compares again
  // at every level.
  struct EntityNameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>{}(name); }
    size_t operator()(const KTString& name) const { return (*this)(name.View()); }
  };
  struct EntityNameEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return EntityNameLess::ViewOf(a) == EntityNameLess::ViewOf(b);
    }
  };
  using EntitySet = std::unordered_map<KTString, std::unique_ptr<KTEntityDecl>, EntityNameHash, EntityNameEqual>;
  // The records of a set in code-unit order of their names, for a caller
  // that reads them all.
  using OrderedEntities = std::map<KTString, KTEntityDecl*, EntityNameLess>;
  using ElementSet = std::map<KTQName, std::unique_ptr<KTElementType>, KTQNameLessFn>;

  // An internal-subset root given here has its entity and notation
  // declarations read at once.
  explicit KTSchemaModel(KTDocumentManager* manager = nullptr, KTXNode* internalSubset = nullptr,
                         const KTSchemaModelSettings& settings = {});
  ~KTSchemaModel() override;
  KTSchemaModel(const KTSchemaModel&) = delete;
  KTSchemaModel& operator=(const KTSchemaModel&) = delete;

  void Reset();
  void Clear();

  // ---- Schema loading ----
  // Finds the schema the document names and runs the loader of its
  // language (KTSchemaLoader::LoadSchema, ktschemaloader.cpp); the document
  // is never rejected.
  bool LoadSchema(KTXNode* documentRoot, bool searchFurther) override;
  // The documents the loads of this model read (fetch, keep, refuse, place).
  KTSchemaDocuments& Documents() { return documents_; }
  // The parser of DTD and content fragments in their document's grammar.
  KTFragmentParser& Fragments() { return fragments_; }
  void SetReference(const KTString& name, KTXNode* node) {
    referenceName_ = name;
    referenceNode_ = node;
  }
  // Where the warning lines of LoadSchema go (standard error; null for none).
  void SetWarningStream(FILE* stream) { warningStream_ = stream; }
  FILE* GetWarningStream() const { return warningStream_; }

  // ---- What the XML Schema loader (src/schema/xsd, KTXsdLoader) fills ----
  using SimpleTypeSet = std::map<KTQName, std::unique_ptr<KTSimpleTypeDef>, KTQNameLessFn>;
  using ComplexTypeSet = std::map<KTQName, std::unique_ptr<KTComplexTypeDef>, KTQNameLessFn>;
  using GroupSet = std::map<KTQName, std::unique_ptr<KTElementType>, KTQNameLessFn>;
  // The named definitions of the schema, found by name (null: none yet).
  // A record stays where it is for the life of the model: a declaration or
  // particle that links to it keeps the link when a later pass stores the
  // name again.
  KTSimpleTypeDef* FindSimpleType(const KTQName& name);
  KTComplexTypeDef* FindComplexType(const KTQName& name);
  KTElementType* FindGroup(const KTQName& name);
  KTElementType* FindAttributeGroup(const KTQName& name);
  // Stores a definition under its name: a copy of it replaces what the
  // record of that name holds, or becomes a new record. A group or
  // attribute group is stored under the name the element type carries, and
  // its stored record is returned.
  void StoreSimpleType(const KTSimpleTypeDef& definition);
  void StoreComplexType(const KTComplexTypeDef& definition);
  KTElementType* StoreGroup(const KTElementType& definition);
  KTElementType* StoreAttributeGroup(const KTElementType& definition);
  // How many complex types are stored: no chain of base types is longer.
  size_t ComplexTypeCount() const { return complexTypes_.size(); }
  // Every definition of a kind, in name order, to read.
  const SimpleTypeSet& SimpleTypeDefinitions() const { return simpleTypes_; }
  const GroupSet& GroupDefinitions() const { return groups_; }
  // Top-level attribute declarations in loading order, one per name: within
  // a pass the first declaration of a name counts, a later pass replaces
  // what an earlier one stored (its type may have settled since).
  const std::vector<KTAttributeDecl>& GlobalAttributes() const { return globalAttributes_; }
  const KTAttributeDecl* FindGlobalAttribute(const KTQName& name) const;
  void AddGlobalAttribute(const KTAttributeDecl& decl);
  // Held by shared pointers so that this header needs no XPath types.
  using IdentityConstraintSet = std::map<KTQName, std::shared_ptr<KTIdentityConstraint>, KTQNameLessFn>;
  // The identity constraint of that name (null: none yet).
  KTIdentityConstraint* FindIdentityConstraint(const KTQName& name);
  // Keeps a constraint under a name no constraint has yet; returns it.
  KTIdentityConstraint* AddIdentityConstraint(const KTQName& name, std::shared_ptr<KTIdentityConstraint> constraint);
  // Drops what each entity's value was parsed into and the marks of the
  // pass that declared it: a new pass reads every declaration again.
  void DropParsedEntityValues();
  // Starts pass `pass` of a loader with passes: no other pass asked for yet.
  void BeginPass(int pass) {
    currentPass_ = pass;
    anotherPass_ = false;
  }
  // Asks for the pass after the current one, whatever pass this is.
  void RequestNextPass() {
    anotherPass_ = true;
    lastPassAllowed_ = currentPass_ + 1;
  }

  // ---- The DTD walk (ktdtdwalker.cpp) ----
  // Nested conditional sections and parameter entities walked inside one
  // another: deeper ones are refused with a recorded problem.
  static constexpr int kMaxDtdNesting = 256;
  // Declarations and references one DTD load may visit: DocBook's whole DTD
  // visits a few thousand, while entities that use each other twice per
  // level would make the walk exponential.
  static constexpr int64_t kMaxDtdVisits = 1000000;
  // What the DTD walk (KTDtdLoader, ktdtdwalker.cpp) asks of the model.
  // What only the walk and its readers use lives in the loader for one
  // load; what stays here outlives the load or is reached without a loader:
  // the pass mode is set with the predeclared prefix entities before a
  // loader exists, the missing subset is named by the warning written after
  // the walk, and the active entities are checked by
  // KTEntityDecl::ParseValueAs, which parses an entity's value through the
  // model alone.
  // A DTD pass starts: no kept problem or missing subset yet, and the
  // entities' parsed values dropped.
  void BeginDtdPass();
  void NoteDoctype(const KTString& name) {
    doctypeSeen_ = true;
    doctypeName_ = name;
  }
  // The first external subset of the pass that could not be read, and why:
  // recorded once the walk is done, and named in the warning.
  void NoteMissingSubset(const KTString& systemId, KTXNode* node, const KTString& reason);
  KTXNode* GetMissingSubsetNode() const { return missingSubsetNode_; }
  const KTString& GetMissingSubsetId() const { return missingSubsetId_; }
  const KTString& GetMissingSubsetReason() const { return missingSubsetReason_; }
  // Where the body of an adopted section stands in its node's text.
  void NoteFragmentOffset(const KTXNode* root, int offset) { fragmentOffsets_[root] = offset; }
  // The offset noted for the root of an adopted section body; null for any
  // other root.
  const int* FindFragmentOffset(const KTXNode* root) const {
    auto found = fragmentOffsets_.find(root);
    return found == fragmentOffsets_.end() ? nullptr : &found->second;
  }
  bool IsTwoPassMode() const { return twoPassMode_; }
  void SetTwoPassMode(bool on) { twoPassMode_ = on; }
  bool IsDoctypeSeen() const { return doctypeSeen_; }
  const KTString& GetDoctypeName() const { return doctypeName_; }
  // Entities (and external DTD documents) whose text is being walked or read
  // right now: one met again inside itself is refused, never followed.
  bool IsActive(const void* entity) const;
  void PushActive(const void* entity) { active_.push_back(entity); }
  void PopActive() { active_.pop_back(); }
  int GetActiveDepth() const { return static_cast<int>(active_.size()); }
  // The attribute names a DTD gave each element type so far, and its ID
  // attribute: an ATTLIST finds whether a name is already bound without a
  // search of the element's list (many definitions of one element stay
  // linear). Built from the list on first use; dropped with the elements.
  // The names are views of the names in the element's list, kept in one
  // open-addressed table: an element type holds a few dozen at most, and a
  // node per name cost more than the name. Only the walk's attribute-list
  // reader asks, but the index stays here, with the element types it
  // indexes: a loader that dropped it at the end of each load would free
  // thousands of tables the model keeps until it ends (a fifth of a percent
  // more work on DocBook's DTD).
  class DtdNameSet {
   public:
    // The slot of `name`, and whether it was added (false: known already).
    std::pair<std::u16string_view*, bool> Insert(std::u16string_view name);

   private:
    static size_t Hash(std::u16string_view name);
    std::vector<std::u16string_view> slots_;  // empty views are free; a power of two long
    size_t count_ = 0;
  };
  struct DtdAttlistIndex {
    DtdNameSet names;
    KTString idName;
  };
  DtdAttlistIndex& DtdAttlistOf(KTElementType* type);
  void ForgetDtdAttlist(const KTElementType* type) { dtdAttlists_.erase(type); }
  // Keeps a tree parsed from DTD text for the life of the model; `parent` is
  // the node whose text it came from (for messages and relative URLs).
  KTXNode* AdoptFragment(std::unique_ptr<KTXNode> fragment, KTXNode* parent);
  // The key the DTD walk keeps a read content model by
  // (KTDtdLoader::FindReadContentModel).
  static size_t ContentModelKey(const KTString& expanded) {
    return std::hash<std::u16string_view>{}(expanded.View());
  }
  // The node's parent, or for the root of an adopted fragment the node its
  // text came from.
  KTXNode* ParentOf(const KTXNode* node) const;
  // The root of the document the node belongs to, across adopted fragments.
  KTXNode* DocumentRootOf(KTXNode* node) const;
  // The root of the document whose place a declaration at the node takes
  // its base from (XML 1.0 §4.2.2): as DocumentRootOf, and from the tree of
  // a parameter entity's replacement text on to where the entity was
  // declared, where its text stands.
  KTXNode* BaseDocumentOf(KTXNode* node) const;
  // Notes the tree parsed from the entity's replacement text.
  void NoteEntityTree(const KTXNode* root, const KTEntityDecl* entity) { entityTrees_[root] = entity; }

  // ---- Error recording ----
  // Every problem is kept in the list of problems, in the order met, and the
  // warning of LoadSchema names each of them. One of them is also the kept
  // problem (GetError, GetErrorId) that the loaders ask about: a later
  // problem replaces it when it lies later in the same document, or in
  // another document. False when the problem was recorded or dropped; true
  // only for a 7503 dropped (and not listed) because the strict option is
  // off.
  bool ReportError(int id, KTXNode* node, const KTElementType* declaration, const KTString& contextText,
                   const KTSchemaErrorDetail& detail = {});
  // A declaration the DTD walk warns about: listed in turn with the
  // problems, `line` written as is, and counted in GetReportCount; it never
  // becomes the kept problem.
  void NoteDeclarationWarning(int id, KTXNode* node, std::string line);
  // Writes the declaration warnings listed so far and takes them off the
  // list: the DTD's warnings, before a schema the document names too
  // replaces the list with its own problems.
  void WriteDeclarationWarnings();
  const KTSchemaErrorBlock& GetError() const { return error_; }
  int GetErrorId() const override { return error_.id; }
  // How many problems were reported so far, recorded or not.
  int64_t GetReportCount() const { return reportsMade_; }
  // The problems reported since the last ResetErrorBlock, in order.
  const std::vector<KTSchemaProblem>& GetProblems() const { return problems_; }
  // Forgets the kept problem and the list: a new pass meets them again.
  void ResetErrorBlock() {
    error_ = KTSchemaErrorBlock();
    problems_.clear();
  }
  // A failure met since the list held `listed` problems was mended (a
  // declaration read again from its expanded text): the kept problem is
  // forgotten, and the problems met since, while those met before stay, and
  // so do the declaration warnings met since.
  void ForgetMendedProblems(size_t listed);

  // ---- Declarations ----
  KTElementType* DeclareElement(const KTQName& name);
  // DeclareElement of a DTD name (no namespace) as written; a name already
  // declared costs a lookup and no copy of the name.
  KTElementType* DeclareDtdElement(const char16_t* name);
  // The same for a node's interned name: a name met before costs a lookup
  // of where its shared text stands, not a hash of the text (content models
  // name the same elements over and over).
  KTElementType* DeclareDtdElementNamed(const KTXName& name);
  KTElementType* FindElement(const KTQName& name) override;
  bool DeclaresElements() const override { return !elements_.empty(); }
  ElementSet::iterator FindElementPosition(const KTQName& name);
  ElementSet& Elements() { return elements_; }
  KTEntityDecl* DeclareNotation(const KTString& name);
  KTEntityDecl* FindNotation(const KTString& name);
  KTEntityDecl* DeclareGeneralEntity(const KTString& name);
  KTEntityDecl* FindGeneralEntity(const KTString& name);
  KTEntityDecl* DeclareParameterEntity(const KTString& name);
  KTEntityDecl* FindParameterEntity(const KTString& name);
  // The parameter or general entity of the name, declared when missing
  // (`added` then true).
  KTEntityDecl* FindOrDeclareEntity(const KTString& name, bool parameter, bool& added);
  // FindParameterEntity or FindGeneralEntity by a view of the name.
  KTEntityDecl* FindEntity(std::u16string_view name, bool parameter);
  // The sets in name order, made at each call (a copy of the names).
  OrderedEntities GeneralEntities() const { return InNameOrder(generalEntities_); }
  OrderedEntities ParameterEntities() const { return InNameOrder(parameterEntities_); }
  OrderedEntities Notations() const { return InNameOrder(notations_); }

  // ---- Entity expansion ----
  // One level, left to right: entity values are appended as they stand,
  // character references are copied for the caller. With parameterRefs
  // (declaration texts) "%name;" is expanded and general references are
  // left for the place of use. Undeclared references
  // in content and attribute values (parameterRefs false) stay as written
  // and are recorded (7522); in declaration texts they ask for another pass
  // on pass 1 and are recorded later. Past the document's expansion budget
  // the rest of the text is copied as it stands and 7524 recorded. False
  // when a problem was recorded, unless countExpansions and something was
  // expanded. With trimmedValues (entity declarations) a parameter entity's
  // text goes in without the spaces that pad it between declarations.
  bool ExpandEntityReferences(KTXNode* node, const char16_t* text, KTString& out, bool parameterRefs,
                              bool trimmedValues, bool countExpansions);
  // ExpandEntityReferences then character references; a text without '&'
  // is copied unchanged.
  bool ExpandReferences(KTXNode* node, const char16_t* text, KTString& out);
  // As ExpandReferences, but general references inside entity values are
  // expanded too, to any depth (XML 1.0 §3.3.3, §4.4.5): the text of an
  // attribute default, where a white-space character of an entity's text
  // reads as a space. An explicit stack of at most kMaxDtdNesting entities;
  // a recursive entity, a deeper nesting or the expansion budget records
  // 7524, keeps the reference as written and ends the expansion there.
  bool ExpandReferencesFully(KTXNode* node, const char16_t* text, KTString& out);
  // Reports the reference from start to end that no ';' closes and copies it
  // with the character that ended it; returns the place after the copy.
  const char16_t* CopyUnterminatedReference(KTXNode* node, const char16_t* start, const char16_t* end,
                                            KTString& result, int& length);
  // Sets the budget from the size of the document's text (names and values).
  void SetExpansionBudgetFor(KTXNode* documentRoot) { SetExpansionBudget(TextSizeOf(documentRoot)); }
  // The same from that size known already (TextSizeOf).
  void SetExpansionBudget(int64_t documentTextSize);
  // The same, the document sized only once its entities expand to more than
  // kMaxEntityExpansionChars, the least budget: most documents never do,
  // and need no walk for it. The document must stay as it is until then.
  void SetExpansionBudgetWhenNeeded(const KTXNode* documentRoot);
  // Whether `more` characters fit the budget after those expanded so far
  // (the document sized first when the least budget is passed).
  bool HasExpansionRoom(int64_t more);
  // The characters of the names and values of `node` and every node below
  // it, an element's pending attributes (ktxnode.h) read in place.
  static int64_t TextSizeOf(const KTXNode* node);
  // The budget as known so far: the least one while the document is not
  // sized yet (SetExpansionBudgetWhenNeeded).
  int64_t GetExpansionBudget() const { return expansionBudget_; }
  int64_t GetExpandedChars() const { return expandedChars_; }

  // ---- A DTD beside a schema (KTSchemaLoader) ----
  // A new load: the DTD element declarations kept beside a schema are
  // dropped, and the attribute-list views, which may name the attributes of
  // the types just dropped.
  void DropDtdElementsBesideSchema() {
    dtdElements_.clear();
    dtdAttlists_.clear();
  }
  // The DTD's notations, general and parameter entities, set aside.
  struct DtdEntitySets {
    EntitySet sets[3];
  };
  // The document names a schema too. The DTD's declarations stay in force
  // beside it (its defaults come first, and win where both give one), so
  // they are kept apart from the schema loader, which starts from a model
  // holding only the predefined entities: its element declarations stay
  // here (FindDtdElementBesideSchema), its entities and notations go to the
  // caller.
  DtdEntitySets SetDtdAside();
  // The DTD's entities and notations are back, the DTD's declaration
  // winning over one of the same name (the first declaration binds).
  void RestoreDtdEntities(DtdEntitySets& dtd);
  // The namespaces in scope at the element that carried the schema
  // reference become the model's namespace context.
  void BindReferenceNamespaces();

  // ---- Fragments ----
  // Fragments().ParseFragment: the tree context parses the expanded text of
  // a reference through the model.
  std::unique_ptr<KTXNode> ParseFragment(const char16_t* text, const char16_t* startRule,
                                         KTXNode* contextNode) override;

  // ---- Passes and state ----
  int GetCurrentPass() const { return currentPass_; }
  // The first pass of a loader with passes (passes count from 1).
  bool IsFirstPass() const { return currentPass_ == 1; }
  int GetLastPassAllowed() const { return lastPassAllowed_; }
  void SetPasses(int current, int lastAllowed) {
    currentPass_ = current;
    lastPassAllowed_ = lastAllowed;
  }
  // Asked for by a reference that pass 1 could not resolve.
  void RequestAnotherPass();
  bool IsAnotherPassNeeded() const { return anotherPass_; }
  int GetSchemaKind() const { return schemaKind_; }
  void SetSchemaKind(int kind) { schemaKind_ = kind; }
  bool IsStrict() const { return strict_; }
  const char16_t* UnsearchedNamespace() const { return unsearchedNamespace_; }
  KTNamespaceContext& GetNamespaceContext() { return namespaces_; }
  // The view the identity-constraint paths of a schema are read through;
  // made on first use, as most runs load no schema that has them.
  KTXPathTreeContext* GetTreeContext() const;
  const KTString& GetReferenceName() const { return referenceName_; }
  KTXNode* GetReferenceNode() const { return referenceNode_; }

  // ---- The tree context's view of the model ----
  bool ExpandContentReferences(KTXNode* node, const char16_t* text, KTString& out) override;
  KTElementType* FindChildElementDecl(KTElementType* parent, const KTQName& name) override;
  bool IsIdAttribute(KTElementType* declaration, const KTQName& attributeName) override;
  bool IsTokenizedAttribute(KTElementType* declaration, const KTQName& attributeName) override;
  bool KeysNamesAsWritten() const override { return schemaKind_ == kSchemaDtd; }
  KTElementType* FindDtdElementBesideSchema(const char16_t* nameAsWritten) override;
  bool DeclaresDtdElementsBesideSchema() const override { return !dtdElements_.empty(); }
  bool CollectDefaults(KTElementType* declaration, std::vector<KTDefaultAttribute>& attributes, KTString& text,
                       bool& hasText) override;
  void ReportViewProblem(int messageId, KTXNode* node, const KTString& contextText) override;
  bool ExpansionStopped(KTString& why) const override;
  bool DocumentRefused(KTString& why) const override { return documents_.DocumentRefused(why); }
  // Records that part of the DTD could not be read (`what`: the external
  // subset or parameter entity, as written), so that a reference to an
  // undeclared entity can say where its declaration may have been.
  void NoteUnreadDtd(const KTString& what);
  // Why the external entity of that system identifier could not be read.
  void NoteUnreadReason(const KTString& systemId, const KTString& reason) { unreadReasons_[systemId] = reason; }
  // The reason noted for that system identifier; null when none was.
  const KTString* FindUnreadReason(const KTString& systemId) const {
    auto found = unreadReasons_.find(systemId);
    return found == unreadReasons_.end() ? nullptr : &found->second;
  }
  // A reference to an undeclared entity in content, left as written: when
  // part of the DTD could not be read, one warning per document names it.
  void WarnAboutUnexpandedReference(KTXNode* node, std::u16string_view name);
  // Keeps the first reason an entity's text was left out of the document.
  void NoteExpansionStopped(const KTString& why);

 private:
  void DeclarePredefinedEntities();
  static OrderedEntities InNameOrder(const EntitySet& set);
  // Whether the content model holds an element wildcard that is not "skip".
  static bool HasElementWildcard(KTElementType* type);

  KTNamespaceContext namespaces_;
  ElementSet elements_;
  // The DTD's element declarations (keyed by name as written) when the
  // document also names a schema, whose declarations are then in elements_;
  // empty otherwise. The DTD's defaults are supplied before the schema's.
  ElementSet dtdElements_;
  KTQName dtdLookupName_;
  // The element types of elements_ whose names have no namespace (every
  // DTD declaration), by local name: DTD readers and lookups hash a name
  // instead of comparing it down the ordered set. Keys view the names kept
  // in elements_; cleared wherever elements_ is.
  std::unordered_map<std::u16string_view, KTElementType*> noNamespaceElements_;
  // The element types of noNamespaceElements_ found by interned names
  // (DeclareDtdElementNamed), keyed by where the shared text stands; each
  // keeps its name, so that the text stays there. Cleared with elements_.
  std::unordered_map<const KTString*, std::pair<KTXName, KTElementType*>> elementsByInternedName_;
  // The ID attribute of each element declaration asked about (null: none),
  // so that the view asks about every attribute at the cost of one lookup.
  std::unordered_map<const KTElementType*, const KTAttributeDecl*> idAttributes_;
  // The names of each DTD element declaration's attributes of a type other
  // than CDATA, built on the first question about the declaration.
  std::unordered_map<const KTElementType*, std::unordered_set<KTString>> tokenizedAttributes_;
  EntitySet generalEntities_;
  EntitySet parameterEntities_;
  EntitySet notations_;
  SimpleTypeSet simpleTypes_;
  ComplexTypeSet complexTypes_;
  GroupSet groups_;
  GroupSet attributeGroups_;
  std::vector<KTAttributeDecl> globalAttributes_;
  // Name -> {entry, pass that stored it}.
  std::map<KTQName, std::pair<size_t, int>, KTQNameLessFn> globalAttributeIndex_;
  IdentityConstraintSet identityConstraints_;
  // Trees that ParseFragment made for the DTD readers; kept with the model.
  std::vector<std::unique_ptr<KTXNode>> fragmentRoots_;
  KTSchemaErrorBlock error_;
  std::vector<KTSchemaProblem> problems_;
  KTString referenceName_;
  KTXNode* referenceNode_ = nullptr;
  // Passes may number as many as a schema's forward references.
  int currentPass_ = 1;
  int lastPassAllowed_ = 1;
  int schemaKind_ = kSchemaNone;
  bool anotherPass_ = false;
  bool strict_;
  const char16_t* unsearchedNamespace_;
  mutable std::unique_ptr<KTXPathTreeContext> treeContext_;
  // Roots of adopted fragments -> the node their text came from.
  std::unordered_map<const KTXNode*, KTXNode*> fragmentParents_;
  // Roots of trees parsed from entities' replacement texts -> the entity; an
  // entry is read only while the entity still holds that tree.
  std::unordered_map<const KTXNode*, const KTEntityDecl*> entityTrees_;
  // Roots of adopted section bodies -> where the body stands in the text of
  // the node it came from (for the places of messages).
  std::unordered_map<const KTXNode*, int> fragmentOffsets_;
  std::vector<const void*> active_;
  std::unordered_map<const KTElementType*, DtdAttlistIndex> dtdAttlists_;
  int64_t reportsMade_ = 0;
  bool twoPassMode_ = false;
  bool doctypeSeen_ = false;
  KTString doctypeName_;
  // The external subset that could not be loaded: recorded after the walk.
  KTString missingSubsetId_;
  KTXNode* missingSubsetNode_ = nullptr;
  FILE* warningStream_ = stderr;
  int64_t expansionBudget_ = kMaxEntityExpansionChars;
  // The document whose size sets the budget, not sized yet (null when it is).
  const KTXNode* budgetDocument_ = nullptr;
  int64_t expandedChars_ = 0;
  KTString expansionStopped_;
  // The part of the DTD that could not be read (for the warning on an
  // undeclared reference), and whether that warning was written.
  KTString unreadDtd_;
  std::map<KTString, KTString> unreadReasons_;
  bool unexpandedWarned_ = false;
  // Why the external subset named by missingSubsetNode_ could not be read.
  KTString missingSubsetReason_;
  KTSchemaDocuments documents_;
  KTFragmentParser fragments_;
};
