// The schema-language dispatcher: the schema reference of a document, the
// language of the referenced document, and the loader that reads it.
#include "schema/ktschemaloader.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "net/ktnetmessages.h"
#include "platform/ktutf8.h"
#include "platform/ktwchar.h"
#include "schema/ktdcdloader.h"
#include "schema/ktschemamodel.h"
#include "schema/ktxdrloader.h"
#include "schema/xsd/ktxsdloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktdocsource.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktxnode.h"

namespace {

// A warning's text in UTF-8, with the user name and password of any URL in
// it masked (document names and schema locations are quoted as written).
std::string ForMessage(const KTString& text) { return KTUtf16ToUtf8(KTTextForMessage(text.View()).View()); }

constexpr const char16_t* kXsd2001 = u"http://www.w3.org/2001/XMLSchema";
constexpr const char16_t* kXsd1999 = u"http://www.w3.org/1999/XMLSchema";
constexpr const char16_t* kXsd2000 = u"http://www.w3.org/2000/10/XMLSchema";
constexpr const char16_t* kWhite = u" \t\r\n";

bool Contains(const char16_t* text, const char16_t* part) { return KTStrStr(text, part) != nullptr; }

// The shortest of the words an attribute name holding a schema reference
// contains ("schemaLocation"; "targetNamespace" and
// "noNamespaceSchemaLocation" are longer), "xmlns" names aside.
constexpr int kShortestReferenceWord = 14;
static_assert(std::u16string_view(u"schemaLocation").size() == kShortestReferenceWord);

bool BeginsWithXmlns(const char16_t* name) {
  return name[0] == u'x' && name[1] == u'm' && name[2] == u'l' && name[3] == u'n' && name[4] == u's';
}

// Whether the text holds at least `count` characters, reading no further.
bool HasAtLeast(const char16_t* text, int count) {
  for (int i = 0; i < count; ++i) {
    if (text[i] == 0) return false;
  }
  return true;
}
bool BeginsWith(const char16_t* text, const char16_t* part) { return KTStrNCmp(text, part, KTStrLen(part)) == 0; }

// Whether an attribute of this name may hold a schema reference, by the
// test FindSchemaReference makes before it reads a value.
bool MayNameSchema(const KTXName& name) {
  return name.GetLength() >= kShortestReferenceWord || BeginsWithXmlns(name.c_str());
}

KTString Unquote(const KTString& word) {
  return word.GetLength() >= 2 ? word.Mid(1, word.GetLength() - 2) : KTString();
}

bool IsDtdDeclarationKind(int kind) {
  return kind == kDoctype || kind == kDoctypeElement || kind == kDoctypeAttlist || kind == kDoctypeEntity ||
         kind == kDoctypeNotation;
}

int KindOfXsdNamespace(const KTString& uri) {
  if (uri == kXsd1999) return kSchemaXsd1999;
  if (uri == kXsd2000) return kSchemaXsd2000;
  if (uri == kXsd2001) return kSchemaXsd;
  return kSchemaNone;
}

// In-scope namespace bindings during the reference search, by prefix, with
// the prefixes each open element declared so that they unbind after it.
class PrefixScopes {
 public:
  // The namespace whose bindings are counted (BindsWatched); null for none.
  explicit PrefixScopes(const char16_t* watched) : watched_(watched) {}
  void Declare(const KTString& prefix, const KTString& uri) {
    if (watched_ && uri == watched_) ++watchedBindings_;
    bindings_[prefix].push_back(uri);
    declared_.push_back(prefix);
  }
  size_t Mark() const { return declared_.size(); }
  // Whether some prefix, in scope or hidden by an inner binding, is bound to
  // the watched namespace: when none is, no element's prefix resolves to
  // it, and the search need not look the prefix up.
  bool BindsWatched() const { return watchedBindings_ > 0; }
  void UnwindTo(size_t mark) {
    while (declared_.size() > mark) {
      auto it = bindings_.find(declared_.back());
      if (watched_ && it->second.back() == watched_) --watchedBindings_;
      it->second.pop_back();
      if (it->second.empty()) bindings_.erase(it);
      declared_.pop_back();
    }
  }
  const KTString* Lookup(const KTString& prefix) const {
    auto it = bindings_.find(prefix);
    return it == bindings_.end() ? nullptr : &it->second.back();
  }

 private:
  std::map<KTString, std::vector<KTString>> bindings_;
  std::vector<KTString> declared_;
  const char16_t* watched_;
  size_t watchedBindings_ = 0;
};

// The "x-schema:" namespace that the element carrying the reference declares.
KTString XSchemaNamespace(KTXNode* element) {
  if (!element) return KTString();
  KTChildIterator it;
  for (element->FirstChildOfKind(it, kAttribute); !it.IsEnd(); it.Next()) {
    if (BeginsWith(it.Node()->GetName(), u"xmlns") && BeginsWith(it.Node()->GetValue(), u"x-schema:")) {
      return KTString(it.Node()->GetValue());
    }
  }
  return KTString();
}

// A schema language in words, for messages.
const char16_t* SchemaLanguageName(int kind) {
  switch (kind) {
    case kSchemaDtd: return u"a DTD";
    case kSchemaDcd: return u"a DCD schema";
    case kSchemaXsd: return u"an XML Schema";
    case kSchemaXdr:
    case kSchemaXdrData: return u"an XDR schema";
    case kSchemaXsd1999: return u"an XML Schema of the 1999 draft";
    case kSchemaXsd2000: return u"an XML Schema of the 2000 draft";
    default: return u"in no schema language known here";
  }
}

// Whether the text at a location starts as an external DTD subset does: after
// an optional text declaration, white space, comments and processing
// instructions, a markup declaration, a conditional section or a
// parameter-entity reference, where an XML document would have its element
// or DOCTYPE.
bool LooksLikeDtdText(KTSchemaModel& model, const KTString& location, KTXNode* contextNode) {
  KTString text;
  if (!model.Documents().ReadExternalText(location, contextNode, text)) return false;
  const char16_t* p = text.c_str();
  if (*p == 0xFEFF) ++p;
  for (;;) {
    while (KTIsXmlSpace(*p)) ++p;
    if (BeginsWith(p, u"<?")) {
      const char16_t* end = KTStrStr(p, u"?>");
      if (!end) return false;
      p = end + 2;
    } else if (BeginsWith(p, u"<!--")) {
      const char16_t* end = KTStrStr(p + 4, u"-->");
      if (!end) return false;
      p = end + 3;
    } else {
      break;
    }
  }
  if (*p == u'%') return true;
  for (const char16_t* start : {u"<!ELEMENT", u"<!ATTLIST", u"<!ENTITY", u"<!NOTATION", u"<!["}) {
    if (BeginsWith(p, start)) return true;
  }
  return false;
}

// Whether an attribute whose name MayNameSchema may lead the full search to
// a schema. A namespace declaration too short to hold any of the reference
// words does so only by its value (ReadElementAttributes): an "x-schema:"
// location, or an XML Schema namespace (found where it binds the element's
// own prefix). Any other binding changes only which elements the full search
// passes over, and below those it could find nothing that this test, made
// on every attribute, would not have met first.
bool MayHoldSchema(const KTXName& name, const KTString& value) {
  if (name.GetLength() >= kShortestReferenceWord) return true;
  const char16_t* text = value.c_str();
  return BeginsWith(text, u"x-schema:") || KindOfXsdNamespace(KTString(text)) != kSchemaNone;
}

// The search over a document that names no schema, in one visit per node
// that also sizes its text as KTSchemaModel::TextSizeOf does (in the same
// order) when kSize: true, with the size, when no element holds an
// attribute that may name a schema (MayNameSchema, MayHoldSchema) and
// (unless skipDoctype) no DTD declaration stands at the top, so that the
// full search would find nothing. False as soon as it meets either; the
// full search then runs from the start.
template <bool kSize>
bool NamesNoSchema(const KTXNode* root, bool skipDoctype, int64_t& size) {
  // GetNameLength and GetValueLength, read in place for the kinds a document
  // is made of: elements and attributes keep both as strings that know
  // their length, Text nodes are named by their kind.
  static const int kTextNameLength = KTStrLen(KTXNode::KindName(kText));
  size = 0;
  for (const KTXNode* n = root; n;) {
    const int kind = n->GetKind();
    if constexpr (kSize) {
      if (kind == kElement || kind == kAttribute) {
        const auto* named = static_cast<const KTXNamedNode*>(n);
        size += named->NameString().GetLength() + named->ValueString().GetLength();
      } else if (kind == kText) {
        size += kTextNameLength + static_cast<const KTXValueNode*>(n)->ValueString().GetLength();
      } else {
        size += n->GetNameLength() + n->GetValueLength();
      }
    }
    if (kind == kElement) {
      if (const KTXCompactAttributes* pending = static_cast<const KTXContainerNode*>(n)->GetPendingAttributes()) {
        for (const KTXCompactAttribute& a : *pending) {
          if (MayNameSchema(a.name) && MayHoldSchema(a.name, a.value)) return false;
          if constexpr (kSize) size += a.name.GetLength() + a.value.GetLength();
        }
      }
    } else if (kind == kAttribute) {
      const KTXNode* parent = n->GetParent();
      const auto* attribute = static_cast<const KTXNamedNode*>(n);
      if (parent && parent->GetKind() == kElement && MayNameSchema(*attribute->InternedName()) &&
          MayHoldSchema(*attribute->InternedName(), attribute->ValueString()))
        return false;
    } else if (!skipDoctype && n->GetParent() == root && IsDtdDeclarationKind(kind)) {
      return false;
    }
    // The next node in document order within root, the pending attributes
    // passed over (read above).
    const KTXNode* next = n->GetFirstMadeChild();
    for (const KTXNode* up = n; !next && up && up != root; up = up->GetParent()) next = up->GetNextSibling();
    n = next;
  }
  return true;
}

// Where a reference search stands: what it has found, the namespace
// bindings in scope and the text size of what it has passed.
struct ReferenceSearch {
  // unsearched: the namespace below whose elements the search does not go
  // (null for none), watched by the scopes.
  ReferenceSearch(KTXNode*& node, std::vector<KTString>& namespaceList, std::vector<KTString>& locationList,
                  const char16_t* unsearched)
      : referenceNode(node), namespaces(namespaceList), locations(locationList), scopes(unsearched) {}
  KTXNode*& referenceNode;
  std::vector<KTString>& namespaces;
  std::vector<KTString>& locations;
  int kind = kSchemaNone;
  KTString targetNamespace;
  KTString foundNamespace;
  PrefixScopes scopes;
  int64_t size = 0;
};

// An element's name read in place, and split into prefix and local name
// only when an attribute or a bound prefix asks: the reference search
// visits every element of every document loaded.
class LazyElementName {
 public:
  explicit LazyElementName(const KTXNode* element) : element_(element) {}
  void Split() {
    if (split_) return;
    split_ = true;
    const std::u16string_view elementName(element_->GetName());
    const size_t colon = elementName.find(u':');
    if (colon != std::u16string_view::npos && colon > 0) prefix_ = elementName.substr(0, colon);
    localName_ = colon == std::u16string_view::npos ? elementName : elementName.substr(colon + 1);
  }
  // Both empty until Split.
  std::u16string_view Prefix() const { return prefix_; }
  std::u16string_view LocalName() const { return localName_; }
  // "xmlns" or "xmlns:prefix": the declaration of the element's own prefix
  // (after Split).
  bool IsOwnDeclaration(std::u16string_view attribute) const {
    if (prefix_.empty()) return attribute == u"xmlns";
    return attribute.size() == 6 + prefix_.size() && attribute.substr(0, 6) == u"xmlns:" &&
           attribute.substr(6) == prefix_;
  }

 private:
  const KTXNode* element_;
  std::u16string_view prefix_;
  std::u16string_view localName_;
  bool split_ = false;
};

// An element's attributes, in order and read in place -> the prefixes they
// declare, the target namespace and the first schema reference among them
// (search.kind, the lists and the reference node); the text size of
// pending attributes added to search.size.
void ReadElementAttributes(ReferenceSearch& search, KTXNode* element, LazyElementName& elementName) {
  // An element's pending attributes (ktxnode.h) get no nodes made here.
  // Attributes that stand as nodes are children the walk counts.
  const bool pending = static_cast<KTXContainerNode*>(element)->GetPendingAttributes() != nullptr;
  static_cast<KTXContainerNode*>(element)->VisitAttributes([&](const KTXAttributeView& attribute) {
    if (pending) search.size += attribute.name->GetLength() + attribute.value->GetLength();
    const char16_t* name = attribute.name->c_str();
    // Most attributes can hold no reference: a name that neither begins
    // with "xmlns" nor is long enough to contain one of the words below
    // is passed over without reading its value.
    if (!BeginsWithXmlns(name) && !HasAtLeast(name, kShortestReferenceWord)) return;
    elementName.Split();
    const char16_t* value = attribute.value->c_str();
    if (KTStrCmp(name, u"xmlns") == 0) search.scopes.Declare(KTString(), KTString(value));
    if (BeginsWith(name, u"xmlns:")) search.scopes.Declare(KTString(name + 6), KTString(value));
    if (search.kind != kSchemaNone) return;  // the rest only declares prefixes
    if (BeginsWith(name, u"xmlns") && BeginsWith(value, u"x-schema:")) {
      search.kind = kSchemaXdrData;
      KTString location(value + 9);
      search.locations.push_back(location.TrimLeft());
      search.namespaces.push_back(KTString());
      search.referenceNode = element;
    } else if (BeginsWith(name, u"xmlns") && elementName.IsOwnDeclaration(name)) {
      search.foundNamespace = value;
      search.kind = KindOfXsdNamespace(search.foundNamespace);
      if (search.kind != kSchemaNone) {
        search.namespaces.push_back(search.foundNamespace);
        search.referenceNode = element;
      }
    } else if (Contains(name, u"noNamespaceSchemaLocation")) {
      search.kind = kSchemaXsd;
      search.namespaces.push_back(KTString());
      search.locations.push_back(KTString(value));
      search.referenceNode = element;
    } else if (Contains(name, u"schemaLocation") && elementName.LocalName() != u"include" &&
               elementName.LocalName() != u"import") {
      search.kind = kSchemaXsd;
      KTString text(value);
      int position = 0;
      for (;;) {
        KTString ns = text.Tokenize(kWhite, position, u"'\"");
        if (ns.IsEmpty()) break;
        search.namespaces.push_back(ns);
        search.locations.push_back(text.Tokenize(kWhite, position, u"'\""));
      }
      search.referenceNode = element;
    } else if (Contains(name, u"targetNamespace")) {
      search.targetNamespace = value;
    }
  });
}

// A DTD declaration at the top of the document -> a DTD reference
// (search.kind, recorded in the model), with the location and public id of
// a DOCTYPE's external id.
void ReadDoctypeReference(KTSchemaModel& model, KTXNode* declaration, ReferenceSearch& search) {
  search.kind = kSchemaDtd;
  model.SetReference(KTString(declaration->GetName()), nullptr);
  KTXNode* first = declaration->GetFirstChild();
  if (declaration->GetKind() != kDoctype || !first || first->GetKind() != kDoctypeExternalId) return;
  KTString idText(first->GetValue());
  int position = 0;
  KTString word = Unquote(idText.Tokenize(kWhite, position, u"'\""));
  if (KTString(first->GetName()) == u"SYSTEM") {
    search.namespaces.push_back(KTString());
    search.locations.push_back(word);
  } else {
    search.namespaces.push_back(word);
    search.locations.push_back(Unquote(idText.Tokenize(kWhite, position, u"'\"")));
  }
}

}  // namespace

int FindSchemaReference(KTSchemaModel& model, KTXNode* node, KTXNode*& referenceNode,
                        std::vector<KTString>& namespaces, std::vector<KTString>& locations, bool skipDoctype,
                        int64_t* textSize) {
  namespaces.clear();
  locations.clear();
  referenceNode = nullptr;
  if (textSize) *textSize = -1;
  if (!node) return kSchemaNone;
  if (int64_t walked = 0; textSize ? NamesNoSchema<true>(node, skipDoctype, walked)
                                   : NamesNoSchema<false>(node, skipDoctype, walked)) {
    if (textSize) *textSize = walked;
    return kSchemaNone;
  }
  const char16_t* unsearched = model.UnsearchedNamespace();
  ReferenceSearch search(referenceNode, namespaces, locations, unsearched);
  // The text size of what the search has passed (textSize): each node it
  // visits, the pending attributes it reads and the subtrees it does not
  // search.
  search.size = node->GetNameLength() + node->GetValueLength();
  // Depth-first over the elements: per open element the next child to look
  // at and the scope mark to unwind to when it closes.
  struct Frame {
    KTXNode* next;
    size_t mark;
  };
  std::vector<Frame> stack{{node->GetFirstChild(), 0}};
  while (!stack.empty() && search.kind == kSchemaNone) {
    Frame& frame = stack.back();
    KTXNode* child = frame.next;
    if (!child) {
      search.scopes.UnwindTo(frame.mark);
      stack.pop_back();
      continue;
    }
    frame.next = child->GetNextSibling();
    int childKind = child->GetKind();
    bool topLevel = stack.size() == 1;
    if (textSize) {
      // Elements are searched below; other nodes only hold declarations,
      // attributes of the XML declaration or nothing.
      search.size += childKind == kElement || !child->GetFirstMadeChild()
                         ? child->GetNameLength() + child->GetValueLength()
                         : KTSchemaModel::TextSizeOf(child);
    }
    if (childKind == kElement) {
      size_t mark = search.scopes.Mark();
      LazyElementName elementName(child);
      ReadElementAttributes(search, child, elementName);
      if (search.kind != kSchemaNone) break;
      // A stylesheet's literal result elements may carry schema attributes
      // for the result: nothing below an element of the namespace the
      // model's settings name (the XSLT namespace, from the processor) is
      // searched.
      const KTString* uri = nullptr;
      if (search.scopes.BindsWatched()) {
        elementName.Split();
        uri = search.scopes.Lookup(KTString(elementName.Prefix()));
      }
      KTXNode* first = child->GetFirstMadeChild();
      // An element without children (or an XSLT one) closes at once.
      if (!first || (uri && *uri == unsearched)) {
        if (textSize) {
          for (const KTXNode* below = first; below; below = below->GetNextSibling())
            search.size += KTSchemaModel::TextSizeOf(below);
        }
        search.scopes.UnwindTo(mark);
        continue;
      }
      stack.push_back({first, mark});
    } else if (topLevel && !skipDoctype && IsDtdDeclarationKind(childKind)) {
      ReadDoctypeReference(model, child, search);
    }
  }
  if (textSize && search.kind == kSchemaNone) *textSize = search.size;
  if (referenceNode) model.SetReference(KTString(referenceNode->GetName()), referenceNode);
  if (!search.targetNamespace.IsEmpty() && search.targetNamespace == search.foundNamespace) {
    locations.assign(1, KTString(kSchemaSelfLocation));
    if (namespaces.empty()) namespaces.push_back(search.foundNamespace);
  }
  return search.kind;
}

int ClassifySchemaDocument(KTSchemaModel& model, KTXNode* schemaDocument) {
  if (!schemaDocument) return kSchemaNone;
  if (schemaDocument->GetKind() == kDtdDocument) return kSchemaDtd;
  auto report = [&](int id) {
    model.ReportError(id, schemaDocument, nullptr, KTString());
    return kSchemaNone;
  };
  KTChildIterator top;
  for (schemaDocument->FirstChildOfKind(top, kElement); !top.IsEnd(); top.Next()) {
    KTXNode* root = top.Node();
    const char16_t* rootName = root->GetName();
    const char16_t* local = root->GetLocalName();
    if (Contains(rootName, u"DCD")) return kSchemaDcd;
    if (KTStrCmp(local, u"Schema") == 0) {
      for (KTXNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) {
        const char16_t* name = c->GetName();
        if (c->GetKind() == kAttribute && BeginsWith(name, u"xmlns")) {
          const char16_t* value = c->GetValue();
          if (Contains(value, u"xml-data")) return kSchemaXdrData;
          if (Contains(value, u"XMLSchema") || Contains(value, u"structures") || Contains(value, u"xmlschema")) {
            return report(kSchemaMixedVocabulary);
          }
        } else if (c->GetKind() == kElement) {
          if (Contains(name, u"ElementType") || Contains(name, u"AttributeType")) return kSchemaXdrData;
          for (const char16_t* word : {u"attributeGroup", u"group", u"notation", u"annotation", u"include",
                                       u"import", u"complexType", u"attrDecl", u"elementType", u"element"}) {
            if (Contains(name, word)) return report(kSchemaMixedVocabulary);
          }
        }
      }
      return kSchemaXdrData;
    }
    if (KTStrCmp(local, u"schema") == 0) {
      for (KTXNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) {
        const char16_t* name = c->GetName();
        if (c->GetKind() == kElement) {
          if (Contains(name, u"attrDecl") || Contains(name, u"elementType")) return report(kSchemaDraftVocabulary);
          if (Contains(name, u"ElementType") || Contains(name, u"AttributeType")) return report(kSchemaMixedVocabulary);
          for (const char16_t* word : {u"attributeGroup", u"group", u"notation", u"annotation", u"include",
                                       u"import", u"complexType", u"element"}) {
            if (Contains(name, word)) return kSchemaXsd;
          }
        } else if (c->GetKind() == kAttribute && BeginsWith(name, u"xmlns")) {
          const char16_t* value = c->GetValue();
          if (Contains(value, u"1999/XMLSchema")) return kSchemaXsd1999;
          if (Contains(value, u"2000/10/XMLSchema")) return kSchemaXsd2000;
          if (Contains(value, u"/XMLSchema")) return kSchemaXsd;
          if (Contains(value, u"xml-data")) return report(kSchemaMixedVocabulary);
        }
      }
    }
  }
  return kSchemaNone;
}

void SetSchemaPrefixEntities(KTSchemaModel& model, const KTString& prefix) {
  KTEntityDecl* p = model.DeclareParameterEntity(KTString(u"p"));
  p->value = prefix + u":";
  KTEntityDecl* s = model.DeclareParameterEntity(KTString(u"s"));
  s->value = u":" + prefix;
  for (KTEntityDecl* e : {p, s}) {
    e->predeclared = true;
    e->parameter = true;
    e->singleToken = true;
    e->trimmedValue = KTString();
  }
  model.SetTwoPassMode(true);
}

// ---- The schema load ----

bool KTSchemaModel::LoadSchema(KTXNode* documentRoot, bool searchFurther) {
  return KTSchemaLoader(*this).LoadSchema(documentRoot, searchFurther);
}

bool KTSchemaLoader::LoadSchema(KTXNode* documentRoot, bool searchFurther) {
  // The expansion budget is set by LoadReferencedSchema: the document is
  // sized only when its entities expand past the least budget.
  bool ok = LoadReferencedSchema(documentRoot, searchFurther);
  WarnAboutProblems(documentRoot);
  return ok;
}

bool KTSchemaLoader::LoadReferencedSchema(KTXNode* root, bool searchFurther) {
  std::vector<KTString> namespaces, locations;
  KTXNode* referenceNode = nullptr;
  int kind = FindSchemaReference(model_, root, referenceNode, namespaces, locations, false);
  model_.SetExpansionBudgetWhenNeeded(root);
  model_.SetSchemaKind(kind);
  model_.DropDtdElementsBesideSchema();
  if (kind == kSchemaNone) return model_.ReportError(kSchemaNotFound, root, nullptr, KTString());
  if (kind == kSchemaDtd) {
    if (!KTDtdLoader(model_).LoadDtdPasses(root)) return false;
    if (!model_.Elements().empty() && !searchFurther) return true;
    kind = FindSchemaReference(model_, root, referenceNode, namespaces, locations, true);
    if (kind == kSchemaNone) {
      model_.SetSchemaKind(kSchemaDtd);
      return true;
    }
    // The document names a schema too. The DTD's declarations stay in force
    // beside it (its defaults come first, and win where both give one), so
    // they are kept apart from the schema loader, which starts from a
    // cleared model. The DTD's declaration warnings are written now: that
    // load starts its own list of problems.
    model_.WriteDeclarationWarnings();
    KTSchemaModel::DtdEntitySets dtd = model_.SetDtdAside();
    bool ok = LoadNamedSchema(root, kind, referenceNode, namespaces, locations);
    model_.RestoreDtdEntities(dtd);
    return ok;
  }
  return LoadNamedSchema(root, kind, referenceNode, namespaces, locations);
}

bool KTSchemaLoader::LoadNamedSchema(KTXNode* root, int kind, KTXNode* referenceNode,
                                    const std::vector<KTString>& namespaces, const std::vector<KTString>& locations) {
  // The referenced schema document.
  KTString location = locations.empty() ? KTString() : locations[0];
  KTString firstNamespace = namespaces.empty() ? KTString() : namespaces[0];
  KTXNode* schemaDocument = nullptr;
  KTSchemaDocuments& documents = model_.Documents();
  if (location == kSchemaSelfLocation) {
    schemaDocument = root;
    kind = kSchemaXsd;
  } else {
    if (!location.IsEmpty()) {
      // A DTD named where an XML Schema is expected is no XML document: it is
      // read with the DTD grammar, so that it reaches the DTD walker below.
      // A location named ".xsd", or one the manager holds already, is not
      // read twice to find out.
      bool mayBeDtd = false;
      if (kind == kSchemaXsd) {
        KTString extension = location.Right(4);
        KTDocumentManager* manager = documents.GetDocumentManager();
        const bool held = manager && manager->FindByUrl(documents.ResolveAgainstDocument(location, root).c_str());
        mayBeDtd = !held && !(extension.MakeLower() == u".xsd") && LooksLikeDtdText(model_, location, root);
      }
      schemaDocument = documents.LoadExternalDocument(firstNamespace, location, root,
                                                      mayBeDtd ? KTGrammarCache::kDtd : KTGrammarCache::kXml);
      if (!schemaDocument) {
        // Why it failed, for the warning that names the schema.
        model_.NoteUnreadReason(location, documents.DescribeLastLoadFailure());
        return model_.ReportError(kSchemaLoadFailed, root, nullptr, location);
      }
    } else {
      if (firstNamespace.IsEmpty()) return model_.ReportError(kSchemaNotFound, root, nullptr, KTString());
      if (KindOfXsdNamespace(firstNamespace) == kSchemaNone) return model_.ReportError(kSchemaUnknownNamespace, root, nullptr, firstNamespace);
      schemaDocument = documents.LoadExternalDocument(firstNamespace, KTString(), root, KTGrammarCache::kXml);
      if (!schemaDocument) return model_.ReportError(kSchemaUnknownNamespace, root, nullptr, firstNamespace);
    }
    int classified = ClassifySchemaDocument(model_, schemaDocument);
    if (classified != kind) {
      if (kind == kSchemaXsd && (classified == kSchemaXsd1999 || classified == kSchemaXsd2000)) {
        kind = classified;
      } else if (kind == kSchemaXsd && classified == kSchemaDtd) {
        // A DTD written for schema documents builds its element names from
        // the referring document's own prefix.
        kind = kSchemaDtd;
        KTChildIterator it;
        root->FirstChildOfKind(it, kElement);
        KTString prefix = it.IsEnd() ? KTString() : KTString(it.Node()->GetName()).GetPrefix();
        if (!prefix.IsEmpty()) SetSchemaPrefixEntities(model_, prefix);
      } else {
        // The document is there but in another schema language: say which.
        KTString text = KTString(u"\"") + location + u"\" is " + SchemaLanguageName(classified) + u", where " +
                        SchemaLanguageName(kind) + u" is expected";
        return model_.ReportError(kSchemaNotFound, schemaDocument, nullptr, text);
      }
    }
  }
  model_.SetSchemaKind(kind);

  bool ok = false;
  switch (kind) {
    case kSchemaDtd:
      ok = KTDtdLoader(model_).LoadDtdPasses(schemaDocument);
      break;
    case kSchemaDcd:
      ok = KTDcdLoader(model_).LoadDcdSchema(schemaDocument);
      break;
    case kSchemaXsd: {
      std::vector<KTXNode*> roots{schemaDocument};
      for (size_t i = 1; i < locations.size(); ++i) {
        KTString identifier = i < namespaces.size() ? namespaces[i] : KTString();
        if (KTXNode* more = documents.LoadExternalDocument(identifier, locations[i], root, KTGrammarCache::kXml)) {
          roots.push_back(more);
        }
      }
      ok = KTXsdLoader(model_).LoadXsdSchema(roots);
      break;
    }
    case kSchemaXdr:
    case kSchemaXdrData:
      // The "x-schema:" namespace itself is the target namespace, so that
      // the document's elements (in that namespace) find their declarations.
      ok = KTXdrLoader(model_, KTNamespaceId::Intern(XSchemaNamespace(referenceNode).c_str()))
               .LoadXdrSchema(schemaDocument);
      break;
    case kSchemaXsd1999:
    case kSchemaXsd2000: {
      // A draft of XML Schema is not read: say which one was found.
      const KTString& named = location.IsEmpty() ? firstNamespace : location;
      KTString text = KTString(u"\"") + named + u"\" is " + SchemaLanguageName(kind) + u", where " +
                      SchemaLanguageName(kSchemaXsd) + u" is expected";
      ok = model_.ReportError(kind == kSchemaXsd1999 ? kSchemaXsd1999Draft : kSchemaXsd2000Draft, root, nullptr, text);
      break;
    }
    default:
      ok = model_.ReportError(kSchemaNotFound, root, nullptr, KTString());
      break;
  }
  if (ok) model_.BindReferenceNamespaces();
  return ok;
}

void KTSchemaLoader::WarnAboutProblems(KTXNode* documentRoot) {
  FILE* stream = model_.GetWarningStream();
  if (!stream) return;
  // A refused document is reported as such, not warned about; the
  // declarations its DTD walk warned about before it was refused still are.
  const bool refused = model_.Documents().IsRefused();
  // A problem met twice in one load (a declaration read again, one bad
  // word of several in a value) is named once: the same id, node and
  // context. Nor is a line written twice: places in an internal subset
  // carry no line, so two declarations there can give the same line.
  struct Seen {
    int id;
    const KTXNode* node;
    KTString context;
    bool operator==(const Seen& other) const {
      return id == other.id && node == other.node && context == other.context;
    }
  };
  struct SeenHash {
    size_t operator()(const Seen& seen) const {
      size_t hash = std::hash<std::u16string_view>{}(seen.context.View());
      hash = hash * 31 + std::hash<const void*>{}(seen.node);
      return hash * 31 + std::hash<int>{}(seen.id);
    }
  };
  std::unordered_set<Seen, SeenHash> named;
  std::unordered_set<std::string> written;
  // In the order met: a declaration warning in its turn among the problems.
  for (const KTSchemaProblem& problem : model_.GetProblems()) {
    std::string line;
    if (!problem.line.empty()) {
      line = problem.line;
    } else {
      if (refused || !named.insert({problem.id, problem.node, problem.Context()}).second) continue;
      line = WarningLineFor(documentRoot, problem);
    }
    if (line.empty() || !written.insert(line).second) continue;
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
  }
}

std::string KTSchemaLoader::WarningLineFor(KTXNode* documentRoot, const KTSchemaProblem& problem) {
  const KTString context = problem.Context();
  switch (problem.id) {
    case kSchemaNotFound:
      // A schema in another language than its reference expects says so.
      if (!context.IsEmpty()) break;
      return std::string();
    case kSchemaNoError:
    case kSchemaNoElements:
    case kSchemaEmptyDoctype:
    case kSchemaCountsAsLoaded:
    case kSchemaUnknownNamespace:
      return std::string();  // no fault of the document
    default:
      break;
  }
  if (model_.GetSchemaKind() == kSchemaDtd) return KTDtdLoader(model_).WarningLineFor(documentRoot, problem);
  KTString xsdWhere, xsdWhat;
  if (KTXsdLoader(model_).DescribeXsdProblem(problem, xsdWhere, xsdWhat)) {
    // A problem in an XML Schema document is named by the schema file, line
    // and declaration, not by the instance that led to it.
    return "Warning: schema problem " + std::to_string(problem.id) + " in " + ForMessage(xsdWhere) + ": " +
           ForMessage(xsdWhat) + "\n";
  }
  KTString document = model_.Documents().DocumentNameOf(documentRoot);
  const KTString* unread = problem.id == kSchemaLoadFailed ? model_.FindUnreadReason(context) : nullptr;
  if (unread) {
    // The schema its reference names could not be read, or is no XML.
    KTString text = u"could not read the schema \"" + context + u"\" named in " + document + u": " + *unread;
    return "Warning: " + ForMessage(text) + " [" + std::to_string(problem.id) + "]\n";
  }
  std::string line = "Warning: schema problem " + std::to_string(problem.id) + " in " + ForMessage(document);
  if (!context.IsEmpty()) line += ": " + ForMessage(context);
  line += "\n";
  return line;
}

