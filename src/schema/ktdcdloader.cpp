// The DCD (Document Content Description) schema loader: a DCD element whose
// ElementDef children declare element types, their content models,
// datatypes and attribute definitions. DCD knows no namespaces: names are
// compared as written and declared in no namespace. A property may be
// written as an attribute or as a child element of the same name.
#include <vector>

#include "schema/ktdcdloader.h"

#include "schema/ktschemamodel.h"
#include "schema/ktxdrdcdshared.h"
#include "xml/ktxnode.h"

namespace {

// Collects the attribute and element children in document order, dropping every other node kind,
// because a DCD property may be written either as an attribute or as a child element of the same
// name.
std::vector<KTXNode*> PropertiesOf(KTXNode* node) {
  std::vector<KTXNode*> children;
  for (KTXNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetKind() == kAttribute || c->GetKind() == kElement) children.push_back(c);
  }
  return children;
}

// Counts element children only, not attributes; LoadDcdGroup uses it to tell whether a group holds
// exactly one element child.
int CountElementChildren(KTXNode* node) {
  int count = 0;
  for (KTXNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) count += c->GetKind() == kElement;
  return count;
}

// The facet a Min, Max, MinExclusive or MaxExclusive property sets, or null.
const char16_t* BoundFacet(const KTString& name) {
  if (name == u"Min") return u"minInclusive";
  if (name == u"Max") return u"maxInclusive";
  if (name == u"MinExclusive") return u"minExclusive";
  if (name == u"MaxExclusive") return u"maxExclusive";
  return nullptr;
}

}  // namespace

// A null root counts as success and loads nothing. Otherwise the model is reset and marked as DCD
// before any ElementDef is read.
bool KTDcdLoader::LoadDcdSchema(KTXNode* root) {
  if (!root) return true;
  model_.SetPasses(0, model_.GetLastPassAllowed());
  model_.Clear();
  model_.SetSchemaKind(kSchemaDcd);
  bool ok = true;
  model_.Documents().AddSchemaDocuments({root});
  // Only root children named DCD are read. Because ok is in both loop conditions, the first
  // failing report stops all further reading.
  for (KTXNode* dcd = root->GetFirstChild(); dcd && ok; dcd = dcd->GetNextSibling()) {
    if (dcd->GetKind() != kElement || KTString(dcd->GetName()) != u"DCD") continue;
    for (KTXNode* child = dcd->GetFirstChild(); child && ok; child = child->GetNextSibling()) {
      if (child->GetKind() != kElement) continue;
      KTString name(child->GetName());
      if (name == u"ElementDef") {
        ok = LoadDcdElementDef(child, nullptr, 1, 1);
      } else if (name == u"AttributeDef") {
        ok = ReportError(kSchemaUnsupported, child, nullptr, KTString(u"DCD global <AttributeDef>"));
      } else if (name == u"Description") {
        continue;  // documentation for the reader of the schema
      } else {
        ok = ReportError(kSchemaUnexpected, child, nullptr, KTString(u"- expected: (ElementDef | AttributeDef | Description)"));
      }
    }
    // The model's element table is shared across DCD elements, so a later DCD element passes this
    // check if an earlier one declared anything.
    if (ok && model_.Elements().empty()) ok = ReportError(kSchemaNoElements, dcd, nullptr, KTString());
  }
  if (!ok) return ok;
  // A name that only appeared in an Element reference has contentRead_ still false. The first such
  // type is reported as not declared, and the result of that report is returned.
  for (auto& [name, type] : model_.Elements()) {
    if (!type->contentRead_) return ReportError(kSchemaTypeNotDeclared, type->GetDeclaringNode(), type.get(), KTString());
  }
  return ok;
}

// The Depth guard raises depth_ on entry and lowers it on every return. Nested groups reach here
// again through LoadDcdGroup, so the 257th nested call is refused.
bool KTDcdLoader::LoadDcdElementDef(KTXNode* element, KTElementType* type, int minOccurs, int maxOccurs) {
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(++d) {}
    ~Depth() { --depth; }
  } depth(depth_);
  if (depth.depth > kMaxDcdNesting) return ReportError(kSchemaUnexpected, element, nullptr, KTString(u"- groups nested too deeply"));
  bool ok = true;
  bool isGroup = KTString(element->GetName()) == u"Group";
  std::vector<KTXNode*> children = PropertiesOf(element);
  // Set when a property that needs the element type appears before the Type property. Such
  // properties are skipped on the first walk and read on a second one.
  bool pending = false;
  for (size_t i = 0; i < children.size() && ok; ++i) {
    KTXNode* child = children[i];
    KTString name(child->GetName());
    KTString value(child->GetValue());
    // For a Group, type is always supplied by LoadDcdGroup, so a Type property inside a Group
    // falls through to the "unexpected" report below.
    if (isGroup && (name == u"RDF:Order" || name == u"Occurs")) continue;  // the caller read them
    if (!isGroup) {
      if (name == u"Type") {
        // This also means a second Type on the same ElementDef is skipped without a report.
        if (type) continue;  // read first, on an earlier walk
        type = model_.DeclareElement(KTQName(value, KTNamespaceId::None()));
        // A second ElementDef for an already-read name is reported as declared twice.
        if (type->contentRead_) {
          ok = ReportError(kSchemaElementDeclaredTwice, element, type, KTString());
          continue;
        }
        type->contentRead_ = true;
        type->SetDeclaringNode(element);
        if (pending) {
          pending = false;
          // Setting i to the maximum size_t makes ++i wrap to 0. For example, with children
          // [Model, Type, Element]: Model is deferred, Type declares the type, then the walk
          // restarts and reads Model, skips Type, and adds Element. Each property is read once.
          i = static_cast<size_t>(-1);  // walk again from the first child
        }
        continue;
      }
      if (name == u"Root") continue;
      const char16_t* facet = BoundFacet(name);
      bool property = facet || name == u"Model" || name == u"Datatype" || name == u"Content";
      if (property && !type) {
        pending = true;
        continue;
      }
      if (property) {
        ok = ReadDcdElementProperty(child, name, value, type);
        continue;
      }
    }
    if (name == u"Attribute") {
      ok = ReportError(kSchemaUnsupported, child, nullptr,
                       KTString(u"DCD <Attribute> reference to global <AttributeDef>"));
      continue;
    }
    // These need a type to receive them. Without a Type property they stay pending, and if Type
    // never comes they are dropped.
    bool needsType = name == u"AttributeDef" || name == u"Description" || name == u"Element" || name == u"Group";
    if (needsType && !type) {
      pending = true;
      continue;
    }
    if (name == u"AttributeDef") {
      ok = LoadDcdAttributeDef(child, type);
    } else if (name == u"Description") {
      type->description_ = value;
    } else if (name == u"Element") {
      // Each Element reference becomes one particle. Inside an ElementDef the occurrence is 1..1;
      // inside a group, LoadDcdGroup supplies the group's occurrence when the group has a single
      // element child.
      KTParticle particle;
      particle.child = model_.DeclareElement(KTQName(value, KTNamespaceId::None()));
      particle.minOccurs = minOccurs;
      particle.maxOccurs = maxOccurs;
      type->AddParticle(particle);
    } else if (name == u"Group") {
      ok = LoadDcdGroup(child, type, isGroup);
    } else {
      ok = ReportError(kSchemaUnexpected, child, nullptr,
                       KTString(u"- expected: (Attribute | AttributeDef | Datatype | Description | Element | Group | "
                                u"Type | Model | Content)"));
    }
  }
  return ok;
}

bool KTDcdLoader::LoadDcdAttributeDef(KTXNode* element, KTElementType* type) {
  bool ok = true;
  KTAttributeDecl decl;
  decl.owner = &model_;
  for (KTXNode* child : PropertiesOf(element)) {
    if (!ok) break;
    KTString name(child->GetName());
    KTString value(child->GetValue());
    const char16_t* facet = BoundFacet(name);
    if (name == u"Name") {
      decl.name = KTQName(value, KTNamespaceId::None());
    } else if (name == u"Default") {
      decl.SetDefault(value);
    } else if (name == u"Datatype") {
      if (!SetAttributeDatatype(decl, value)) {
        ok = ReportError(kSchemaBadValue, child, nullptr, KTString());
        continue;
      }
    } else if (name == u"Values") {
      SetEnumeratedValues(decl, value);
    } else if (name == u"ID-Role") {
      if (value == u"ID") {
        decl.id = true;
      } else if (value == u"IDREF") {
        decl.idref = true;
      } else if (value == u"IDREFS") {
        decl.idrefs = true;
      } else {
        ok = ReportError(kSchemaBadValue, child, nullptr, KTString(u"- expected (ID | IDREF | IDREFS)"));
      }
    } else if (name == u"Occurs") {
      if (value == u"Required" || value == u"Optional") {
        decl.required = value == u"Required";
      } else {
        ok = ReportError(kSchemaBadValue, child, nullptr, KTString(u"- expected (Required | Optional)"));
      }
    } else if (name == u"Fixed") {
      if (value == u"True" || value == u"False") {
        decl.fixed = value == u"True";
      } else {
        ok = ReportError(kSchemaBadValue, child, nullptr, KTString(u"- expected (True | False)"));
      }
    } else if (name == u"Description") {
      decl.description = value;
    } else if (facet) {
      SetAttributeFacet(decl, KTString(facet), value);
    } else {
      ok = ReportError(kSchemaUnexpected, child, nullptr,
                       KTString(u"- expected attribute: (Name | Default | Datatype | Description | Occurs)"));
    }
  }
  // An attribute that is neither Fixed True nor Occurs Required becomes implied. For example,
  // Occurs="Optional" with no Fixed property gives implied.
  if (ok) {
    if (!decl.fixed && !decl.required) decl.implied = true;
    type->AddAttribute(decl);
  }
  return ok;
}

bool KTDcdLoader::ReadDcdElementProperty(KTXNode* property, const KTString& name, const KTString& value,
                                         KTElementType* type) {
  // A bound facet applies only if a datatype already exists, so a Min read before the element's
  // Datatype property is dropped without a report.
  if (const char16_t* facet = BoundFacet(name)) {
    if (type->GetDatatype().IsValid()) type->GetDatatype()->SetFacet(KTString(facet), value);
    return true;
  }
  if (name == u"Model") {
    if (value == u"Empty") {
      type->empty_ = true;
    } else if (value == u"Data") {
      type->textOnly_ = true;
    } else if (value == u"Elements") {
      // Elements does not override a choice already set on this type.
      if (!type->choice_) type->sequence_ = true;
    } else if (value == u"Any") {
      type->any_ = true;
    } else if (value == u"Mixed") {
      type->mixed_ = true;
    } else {
      return ReportError(kSchemaBadValue, property, nullptr, KTString(u"- expected (Empty | Data | Elements | Mixed | Any)"));
    }
    return true;
  }
  if (name == u"Datatype") {
    // The datatype name must be known in the XDR dialect. A known one also makes the content
    // text-only.
    if (DatatypeIdFromName(value, kDatatypeDialectXdr) == kDtUnknown)
      return ReportError(kSchemaBadValue, property, nullptr, KTString());
    type->textOnly_ = true;
    type->SetDatatype(KTDatatypeRef(new KTDatatype(value, kDatatypeDialectXdr, false)));
    return true;
  }
  // Content
  if (value == u"Open" || value == u"Closed") {
    type->open_ = value == u"Open";
    return true;
  }
  return ReportError(kSchemaBadValue, property, nullptr, KTString(u"- expected (Open | Closed)"));
}

// Only attribute children are read here; element children are left to LoadDcdElementDef. An output
// keeps its incoming value when its attribute is absent, and -1 stands for an unbounded maximum.
bool KTDcdLoader::ReadDcdGroupAttributes(KTXNode* group, int& minOccurs, int& maxOccurs, bool& alternative) {
  bool ok = true;
  for (KTXNode* a = group->GetFirstChild(); a && ok; a = a->GetNextSibling()) {
    if (a->GetKind() != kAttribute) continue;
    KTString aName(a->GetName());
    KTString aValue(a->GetValue());
    if (aName == u"RDF:Order") {
      if (aValue == u"Alt" || aValue == u"Seq") {
        alternative = aValue == u"Alt";
      } else {
        ok = ReportError(kSchemaBadValue, group, nullptr, KTString(u"- expected (Alt | Seq)"));
      }
    } else if (aName == u"Occurs") {
      if (aValue == u"Required") {
        minOccurs = 1, maxOccurs = 1;
      } else if (aValue == u"Optional") {
        minOccurs = 0, maxOccurs = 1;
      } else if (aValue == u"OneOrMore") {
        minOccurs = 1, maxOccurs = -1;
      } else if (aValue == u"ZeroOrMore") {
        minOccurs = 0, maxOccurs = -1;
      } else {
        ok = ReportError(kSchemaBadValue, a, nullptr, KTString(u"- expected (Required | Optional | OneOrMore | ZeroOrMore)"));
      }
    } else {
      ok = ReportError(kSchemaUnexpected, a, nullptr, KTString(u"- expected attribute: (RDF:Order | Occurs)"));
    }
  }
  return ok;
}

bool KTDcdLoader::LoadDcdGroup(KTXNode* group, KTElementType* type, bool insideGroup) {
  int minimum = 1, maximum = 1;
  bool alternative = false;
  // A problem among the group's attributes stays recorded; its content is
  // placed all the same.
  ReadDcdGroupAttributes(group, minimum, maximum, alternative);
  // A required sequence directly inside an ElementDef adds its content straight into type, with no
  // compositor.
  if (!alternative && minimum == 1 && maximum == 1 && !insideGroup) return LoadDcdElementDef(group, type, 1, 1);
  // With exactly one element child, the group's occurrence goes onto that particle itself. For
  // example, Occurs="ZeroOrMore" around Element b gives b the range 0..-1.
  if (CountElementChildren(group) == 1) return LoadDcdElementDef(group, type, minimum, maximum);
  // Otherwise the group's content goes into an anonymous choice or sequence, whose particle
  // carries the group's occurrence. Groups nested in it are loaded with insideGroup true, so they
  // keep their own compositor even when they are 1..1 sequences.
  KTElementType* compositor = type->CreateAnonymousChild();
  compositor->group_ = true;
  (alternative ? compositor->choice_ : compositor->sequence_) = true;
  KTParticle particle;
  particle.child = compositor;
  particle.minOccurs = minimum;
  particle.maxOccurs = maximum;
  type->AddParticle(particle);
  return LoadDcdElementDef(group, compositor, 1, 1);
}
