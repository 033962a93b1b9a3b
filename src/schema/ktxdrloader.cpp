// The XDR (XML-Data Reduced) schema loader: a Schema element in the
// "urn:schemas-microsoft-com:xml-data" namespace declares element types
// (ElementType) with content models and attribute types (AttributeType);
// datatypes come from attributes of "urn:schemas-microsoft-com:datatypes".
// Every element type is declared in the target namespace the loader was
// given (KTXdrLoader).
#include <utility>
#include <vector>

#include "schema/ktxdrloader.h"

#include "schema/ktschemamodel.h"
#include "schema/ktxdrdcdshared.h"
#include "schema/xsd/ktxsdloader.h"
#include "xml/ktxnode.h"

namespace {

// Both URIs are compared as interned namespace ids, never as prefixes, so a schema may bind them
// to any prefix it likes.
constexpr const char16_t* kXdrNamespaceUri = u"urn:schemas-microsoft-com:xml-data";
constexpr const char16_t* kXdrDatatypesUri = u"urn:schemas-microsoft-com:datatypes";

// Interned on the first call and reused afterwards; a function-local static is initialized exactly
// once, even with concurrent first callers.
KTNamespaceId XdrNamespace() {
  static const KTNamespaceId ns = KTNamespaceId::Intern(kXdrNamespaceUri);
  return ns;
}
KTNamespaceId XdrDatatypes() {
  static const KTNamespaceId ns = KTNamespaceId::Intern(kXdrDatatypesUri);
  return ns;
}

// The children of a node, taken before a walk that may start again.
std::vector<KTXNode*> ChildrenOf(KTXNode* node) {
  // A vector lets the callers walk by index, so a walk can restart by resetting its index; a
  // sibling-pointer loop could not go back to the start.
  std::vector<KTXNode*> children;
  for (KTXNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
  return children;
}

bool IsXdrName(const KTQName& name, const char16_t* local) {
  // Both parts must match, so a "Schema" or "group" element in any other namespace is not taken
  // for the XDR one.
  return name.ns == XdrNamespace() && name.localName == local;
}

}  // namespace

// One XDR element loader's frame: a namespace context with the parent's
// bindings and the element's own declarations; the loader's three prefix
// bindings take the prefixes in scope for their namespaces until the frame
// ends, so dt: names and message texts follow the schema's own prefixes.
class KTXdrScope {
 public:
  // The frame's context is built from the parent's context and this element, so xmlns declarations
  // on the element itself are already in scope when the prefixes are looked up below.
  KTXdrScope(KTXdrLoader& loader, KTNamespaceContext* parent, KTXNode* element)
      : loader_(loader), context_(*parent, element) {
    KTXdrLoadState& state = loader_.State();
    KTPrefixBinding* bindings[3] = {&state.schemaBinding, &state.typesBinding, &state.targetBinding};
    for (int i = 0; i < 3; ++i) {
      // Each binding is saved before it is touched and restored by the destructor, so a prefix
      // found in this element's scope never leaks to siblings or the parent.
      saved_[i] = *bindings[i];
      // A binding with no namespace, such as a target binding made without a target namespace, has
      // no prefix to look up and stays as it is.
      if (bindings[i]->ns.IsNone()) continue;
      // When no prefix is in scope for the namespace, the binding keeps the prefix the enclosing
      // frame gave it.
      if (const KTPrefixBinding* inScope = FirstPrefixFor(context_, bindings[i]->ns)) {
        bindings[i]->SetPrefix(inScope->prefix.c_str());
      }
    }
    // Counts nested frames; LoadXdrElementType compares it with kMaxXdrNesting, and the destructor
    // undoes it on every return path.
    ++state.depth;
  }
  ~KTXdrScope() {
    KTXdrLoadState& state = loader_.State();
    --state.depth;
    // Moved back, not copied: this also runs while an out-of-memory error
    // unwinds, when a copy could not be had.
    state.schemaBinding = std::move(saved_[0]);
    state.typesBinding = std::move(saved_[1]);
    state.targetBinding = std::move(saved_[2]);
  }
  // A copy would run the destructor twice, restoring the bindings twice and lowering the depth
  // twice.
  KTXdrScope(const KTXdrScope&) = delete;
  KTXdrScope& operator=(const KTXdrScope&) = delete;

  // The pointer is only valid while this scope object lives.
  KTNamespaceContext* Context() { return &context_; }

 private:
  KTXdrLoader& loader_;
  KTNamespaceContext context_;
  KTPrefixBinding saved_[3];
};

namespace {

// "prefix:local" in the schema (1) or datatypes (2) binding.
KTString QN1(KTXdrLoader& loader, const char16_t* local) {
  // The prefix text comes from the current binding, which KTXdrScope keeps in step with the
  // nearest in-scope declaration.
  return loader.State().schemaBinding.QualifiedName(local, false);
}
KTString QN2(KTXdrLoader& loader, const char16_t* local) {
  // Attribute names such as the type attribute are compared as raw strings against this text, so
  // they match under whatever prefix the schema binds to the datatypes namespace.
  return loader.State().typesBinding.QualifiedName(local, false);
}

// An attribute no rule takes: reported (kSchemaUnexpected) when it lies in no namespace
// and is no prefixed namespace declaration, or in the schema namespace.
bool OtherAttribute(KTXdrLoader& loader, KTNamespaceContext* context, KTXNode* attribute, const KTString& expected) {
  std::pair<KTQName, KTQName> qname;
  // Only the first name of the resolved pair is used here.
  context->GetAttributeQName(qname, attribute);
  bool report;
  if (qname.first.ns.IsNone()) {
    // An unprefixed attribute that is not an xmlns declaration is reported; for example, "xmlns:a"
    // passes, but an unknown "foo" does not.
    report = !(KTString(attribute->GetName()).GetPrefix() == u"xmlns");
  } else {
    // Attributes in any namespace other than the schema namespace pass silently.
    report = qname.first.ns == XdrNamespace();
  }
  // ReportError's result becomes the caller's ok, so whether loading goes on after a report
  // depends on what ReportError returns.
  return report ? loader.ReportError(kSchemaUnexpected, attribute, nullptr, expected) : true;
}

// A child element no rule takes: reported (kSchemaUnexpected) when it lies in the schema
// namespace or has no prefix; prefixed elements of other namespaces pass.
bool OtherChild(KTXdrLoader& loader, KTNamespaceContext* context, KTXNode* child, const KTString& expected) {
  KTQName name;
  context->GetElementQName(name, child);
  // An unprefixed child is reported whatever namespace it resolves to; "<x:foo/>" with x bound to
  // some other URI passes.
  bool report = name.ns == XdrNamespace() || KTString(child->GetName()).GetPrefix().IsEmpty();
  return report ? loader.ReportError(kSchemaUnexpected, child, nullptr, expected) : true;
}

}  // namespace

KTXdrLoader::KTXdrLoader(KTSchemaModel& model, KTNamespaceId targetNamespace) : model_(model) {
  // The target binding starts with no prefix; scopes give it one whenever the target namespace has
  // a prefix in scope.
  state_.targetBinding = KTPrefixBinding{KTString(), targetNamespace, false};
}

bool KTXdrLoader::LoadXdrSchema(KTXNode* root) {
  // With no root, nothing is loaded and the model is left as it was.
  if (!root) return true;
  // The model keeps the kind the dispatcher set (XDR or XDR data).
  const int kind = model_.GetSchemaKind();
  model_.SetPasses(0, model_.GetLastPassAllowed());
  model_.Clear();
  model_.SetSchemaKind(kind);
  bool ok = true;
  model_.Documents().AddSchemaDocuments({root});
  // Both bindings are reset on each load, so a prefix set by an earlier load does not carry over.
  state_.schemaBinding = KTPrefixBinding{KTString(), XdrNamespace(), false};
  state_.typesBinding = KTPrefixBinding{KTString(), XdrDatatypes(), false};
  KTNamespaceContext rootContext(model_.GetNamespaceContext(), root);

  // The walk stops at the first failure, once ok turns false.
  for (KTXNode* child = root->GetFirstChild(); child && ok; child = child->GetNextSibling()) {
    if (child->GetKind() != kElement) continue;
    // Matching by local name alone lets a Schema element in the wrong namespace reach the check
    // below and get its own message, instead of being skipped.
    if (!(KTString(child->GetName()).GetLocalName() == u"Schema")) continue;
    KTNamespaceContext context(rootContext, child);
    const KTPrefixBinding* schemaPrefix = FirstPrefixFor(context, XdrNamespace());
    // Both namespaces must be bound on or above the Schema element; without a binding the whole
    // load ends with ReportError's result.
    if (!schemaPrefix) return ReportError(kSchemaNamespaceUnbound, child, nullptr, KTString(kXdrNamespaceUri));
    state_.schemaBinding.SetPrefix(schemaPrefix->prefix.c_str());
    const KTPrefixBinding* typesPrefix = FirstPrefixFor(context, XdrDatatypes());
    if (!typesPrefix) return ReportError(kSchemaNamespaceUnbound, child, nullptr, KTString(kXdrDatatypesUri));
    state_.typesBinding.SetPrefix(typesPrefix->prefix.c_str());
    KTQName schemaName;
    context.GetElementQName(schemaName, child);
    if (!IsXdrName(schemaName, u"Schema")) {
      // When ReportError lets loading go on, the walk moves on to the next Schema sibling without
      // reading this one's content.
      ok = ReportError(kSchemaUnexpected, child, nullptr, u"- expected: " + QN1(*this, u"Schema"));
      continue;
    }
    for (KTXNode* item = child->GetFirstChild(); item && ok; item = item->GetNextSibling()) {
      if (item->GetKind() != kElement) continue;
      KTQName name;
      context.GetElementQName(name, item);
      if (IsXdrName(name, u"ElementType")) {
        ok = LoadXdrElementType(item, &context, nullptr);
      } else if (IsXdrName(name, u"AttributeType")) {
        ok = LoadXdrAttributeType(item, &context, nullptr);
      } else if (IsXdrName(name, u"description")) {
        continue;  // documentation for the reader of the schema
      } else {
        ok = OtherChild(*this, &context, item,
                        u"- expected: (" + QN1(*this, u"ElementType") + u" | " + QN1(*this, u"AttributeType") +
                            u" | " + QN1(*this, u"description") + u")");
      }
    }
    // The model is cumulative across Schema elements, so a later Schema without element types is
    // not reported if an earlier one declared some.
    if (ok && model_.Elements().empty()) ok = ReportError(kSchemaNoElements, child, nullptr, KTString());
  }
  if (!ok) return ok;
  // References may declare a type before its ElementType is read. Any type still unread after all
  // Schema elements is reported at the node its last reference recorded, and the first such type
  // ends the load.
  for (auto& [name, type] : model_.Elements()) {
    if (!type->contentRead_) return ReportError(kSchemaTypeNotDeclared, type->GetDeclaringNode(), type.get(), KTString());
  }
  return ok;
}

bool KTXdrLoader::LoadXdrElementType(KTXNode* element, KTNamespaceContext* parentContext, KTElementType* type) {
  // The scope comes first, so this element's own prefix declarations count and the depth includes
  // it; its destructor restores the bindings on every return.
  KTXdrScope scope(*this, parentContext, element);
  KTNamespaceContext* context = scope.Context();
  // Groups recurse through LoadXdrGroup into this method, and each level adds one to the depth
  // before this check.
  if (state_.depth > kMaxXdrNesting) {
    return ReportError(kSchemaUnexpected, element, nullptr, KTString(u"- groups nested too deeply"));
  }
  bool ok = true;
  // Holds AttributeType declarations made inside this ElementType. Attribute references here look
  // them up before global ones, and they are discarded on return.
  KTElementType scratch(KTQName(), &model_, nullptr);
  KTQName ownName;
  context->ResolveQName(ownName, element->GetName());
  // A group reuses this method with its compositor passed as type, so the name handling and
  // restart below are skipped for it.
  bool isGroup = IsXdrName(ownName, u"group");

  std::vector<KTXNode*> children = ChildrenOf(element);
  // Set when an attribute that needs the type comes before name. For example, with content="empty"
  // before name="a", content is deferred, name declares a, and the walk restarts so that content
  // is read; name is skipped the second time.
  bool pending = false;
  for (size_t i = 0; i < children.size() && ok; ++i) {
    KTXNode* child = children[i];
    KTString name(child->GetName());
    KTString value(child->GetValue());
    if (child->GetKind() == kAttribute) {
      if (isGroup) continue;  // the caller read the group's attributes
      if (name == u"name") {
        if (type) continue;  // read first, on an earlier walk
        // Returns the type already made by an earlier reference, or a new one, always in the
        // target namespace.
        type = model_.DeclareElement(KTQName(value, state_.targetBinding.ns));
        // contentRead_ marks a type whose ElementType has been read, so a second ElementType with
        // the same name is reported.
        if (type->contentRead_) {
          ok = ReportError(kSchemaElementDeclaredTwice, element, type, KTString());
          continue;
        }
        type->contentRead_ = true;
        type->SetDeclaringNode(element);
        // These are defaults that content, model and order attributes read later may override.
        type->open_ = true;
        type->sequence_ = true;
        if (pending) {
          pending = false;
          // The unsigned index wraps to its maximum, and the loop's ++i wraps it to 0, which is
          // well defined for size_t.
          i = static_cast<size_t>(-1);  // walk again from the first child
        }
        continue;
      }
      if (!type) {
        pending = true;
        continue;
      }
      ok = ReadXdrElementAttribute(child, name, value, context, type);
      continue;
    }
    if (child->GetKind() != kElement) continue;
    // An ElementType without a name declares nothing: its content is not read.
    if (!type) break;
    KTQName childName;
    context->ResolveQName(childName, child->GetName());
    if (IsXdrName(childName, u"AttributeType")) {
      // The attribute type goes into scratch, not into type, so only attribute references later in
      // this same element can use it.
      ok = LoadXdrAttributeType(child, context, &scratch);
    } else if (IsXdrName(childName, u"attribute")) {
      // Because the element children are walked once in order, an AttributeType must come before
      // the attribute that refers to it, unless a global declaration of that name exists.
      ok = LoadXdrAttributeReference(child, context, type, scratch);
    } else if (IsXdrName(childName, u"element")) {
      ok = LoadXdrElementReference(child, context, type);
    } else if (IsXdrName(childName, u"group")) {
      ok = LoadXdrGroup(child, context, type);
    } else if (IsXdrName(childName, u"datatype")) {
      ok = ReportError(kSchemaUnsupported, child, nullptr, KTString(u"XML-Data <datatype>"));
    } else if (IsXdrName(childName, u"description")) {
      type->description_ = value;
    } else {
      ok = OtherChild(*this, context, child,
                      u"- expected: (" + QN1(*this, u"attribute") + u" | " + QN1(*this, u"AttributeType") + u" | " +
                          QN1(*this, u"datatype") + u" | " + QN1(*this, u"description") + u" | " +
                          QN1(*this, u"element") + u" | " + QN1(*this, u"group") + u")");
    }
  }

  // Checked only after every child is read, since content, datatype and children may come in any
  // order.
  if (ok && type) ok = CheckXdrContent(element, type);
  return ok;
}

bool KTXdrLoader::ReadXdrElementAttribute(KTXNode* attribute, const KTString& name, const KTString& value,
                                          KTNamespaceContext* context, KTElementType* type) {
  bool ok = true;
  if (name == u"content") {
    if (value == u"empty") {
      type->empty_ = true;
      type->sequence_ = false;
    } else if (value == u"textOnly") {
      type->textOnly_ = true;
      type->sequence_ = false;
    } else if (value == u"eltOnly") {
      // eltOnly keeps an earlier order="one". Either order of the two attributes ends with choice_
      // set and sequence_ cleared.
      if (!type->choice_) type->sequence_ = true;
    } else if (value == u"mixed") {
      // mixed leaves sequence_ as it was.
      type->mixed_ = true;
    } else {
      ok = ReportError(kSchemaBadValue, attribute, nullptr, KTString(u"- expected (empty | textOnly | eltOnly | mixed)"));
    }
  } else if (name == u"model") {
    if (value == u"open") {
      type->open_ = true;
    } else if (value == u"closed") {
      type->open_ = false;
    } else {
      ok = ReportError(kSchemaBadValue, attribute, nullptr, KTString(u"- expected (open | closed)"));
    }
  } else if (name == u"order") {
    if (value == u"one") {
      type->choice_ = true;
      type->sequence_ = false;
    } else if (value == u"seq") {
      type->sequence_ = true;
    } else if (value == u"many") {
      type->all_ = true;
      type->sequence_ = false;
    } else {
      ok = ReportError(kSchemaBadValue, attribute, nullptr, KTString(u"- expected (one | seq | many)"));
    }
  } else if (name == QN2(*this, u"type")) {
    // A prefixed value keeps only its local name before the datatype lookup.
    KTString typeName = value.GetLocalName();
    uint32_t id = DatatypeIdFromName(typeName, kDatatypeDialectXdr);
    // Returns at once, so the element keeps its content flags unchanged.
    if (id == kDtUnknown) return ReportError(kSchemaBadValue, attribute, nullptr, KTString());
    // A typed element counts as text only, so CheckXdrContent rejects element children next to it.
    type->textOnly_ = true;
    type->sequence_ = false;
    // A datatype made earlier by values or a length facet keeps its facets; only its type id
    // changes.
    if (type->GetDatatype().IsValid()) {
      type->GetDatatype()->SetTypeId(id);
    } else {
      type->SetDatatype(KTDatatypeRef(new KTDatatype(typeName, kDatatypeDialectXdr, false)));
    }
  } else if (name == QN2(*this, u"values")) {
    // Each token adds one enumeration facet to a single datatype: "red green" gives two facets,
    // and an empty value adds nothing.
    for (const KTString& token : EnumeratedTokens(value)) {
      if (!type->GetDatatype().IsValid()) {
        // One value of the enumeration, not a list of them: "red green"
        // is no value of (red | green).
        type->SetDatatype(KTDatatypeRef(new KTDatatype(kDtXdrEnumeration, false)));
      }
      type->GetDatatype()->SetFacet(KTString(u"enumeration"), token);
    }
  } else if (name == QN2(*this, u"minLength") || name == QN2(*this, u"maxLength")) {
    // A length facet read before any type creates a string datatype, which a later type attribute
    // then retypes.
    if (!type->GetDatatype().IsValid()) {
      type->SetDatatype(KTDatatypeRef(new KTDatatype(KTString(u"string"), kDatatypeDialectXdr, false)));
    }
    type->GetDatatype()->SetFacet(name.GetLocalName(), value);
  } else {
    ok = OtherAttribute(*this, context, attribute,
                        u"- expected attribute: (name | model | " + QN2(*this, u"type") + u" | " +
                            QN2(*this, u"minLength") + u" | " + QN2(*this, u"maxLength") + u" | content | order)");
  }
  return ok;
}

bool KTXdrLoader::LoadXdrElementReference(KTXNode* element, KTNamespaceContext* context, KTElementType* type) {
  bool ok = true;
  KTParticle particle;
  KTString typeName;
  // Only attribute nodes are read; child elements of the reference are not examined.
  for (KTXNode* a = element->GetFirstChild(); a && ok; a = a->GetNextSibling()) {
    if (a->GetKind() != kAttribute) continue;
    KTString aName(a->GetName());
    KTString aValue(a->GetValue());
    if (aName == u"type") {
      typeName = aValue;
    } else if (aName == u"minOccurs" || aName == u"maxOccurs") {
      ok = ReadXdrOccurs(a, aName, aValue, particle);
    } else {
      ok = OtherAttribute(*this, context, a, KTString(u"- expected attribute: (type | minOccurs | maxOccurs)"));
    }
  }
  if (!ok) return ok;
  if (typeName.IsEmpty()) {
    ok = ReportError(kSchemaTypeMissing, element, nullptr, KTString());
  } else {
    // Forward references are allowed: the type is created here if needed, and LoadXdrSchema
    // reports it later if no ElementType declares it.
    KTElementType* referred = model_.DeclareElement(KTQName(typeName, state_.targetBinding.ns));
    // Each reference made before the declaration overwrites the node, so an undeclared type is
    // reported at its last reference.
    if (!referred->contentRead_) referred->SetDeclaringNode(element);
    particle.child = referred;
    // Particles are appended in document order.
    type->AddParticle(particle);
  }
  return ok;
}

bool KTXdrLoader::LoadXdrGroup(KTXNode* group, KTNamespaceContext* context, KTElementType* type) {
  KTParticle particle;
  KTElementType* compositor = type->CreateAnonymousChild();
  compositor->group_ = true;
  bool attributesOk = true;
  for (KTXNode* a = group->GetFirstChild(); a && attributesOk; a = a->GetNextSibling()) {
    if (a->GetKind() != kAttribute) continue;
    KTString aName(a->GetName());
    KTString aValue(a->GetValue());
    if (aName == u"order") {
      // Without an order attribute, neither compositor flag is set here.
      if (aValue == u"one") {
        compositor->choice_ = true;
      } else if (aValue == u"seq") {
        compositor->sequence_ = true;
      } else if (aValue == u"many") {
        // order="many" is accepted on ElementType but not on a group.
        attributesOk = ReportError(kSchemaUnsupported, group, nullptr, KTString(u"order=\"many\""));
      } else {
        attributesOk = ReportError(kSchemaBadValue, group, nullptr, KTString(u"- expected (one | seq | many)"));
      }
    } else if (aName == u"minOccurs" || aName == u"maxOccurs") {
      // Occurrence limits go on the particle that links the group to its parent, not on the
      // compositor.
      attributesOk = ReadXdrOccurs(a, aName, aValue, particle);
    } else {
      attributesOk =
          OtherAttribute(*this, context, a, KTString(u"- expected attribute: (order | minOccurs | maxOccurs)"));
    }
  }
  // A problem among the group's attributes stays recorded; its content
  // is loaded all the same.
  particle.child = compositor;
  type->AddParticle(particle);
  // The compositor passes through CheckXdrContent as well, so a group with no element children is
  // reported as having no content.
  return LoadXdrElementType(group, context, compositor);
}

bool KTXdrLoader::CheckXdrContent(KTXNode* element, KTElementType* type) {
  // For example, content="empty" with an element child gives kSchemaChildrenInEmpty, and a
  // datatype with an element child gives kSchemaChildrenInTextOnly.
  bool particles = type->HasParticles();
  bool hasDatatype = type->GetDatatype().IsValid();
  if (particles && type->empty_) return ReportError(kSchemaChildrenInEmpty, element, type, KTString());
  if (particles && (type->textOnly_ || hasDatatype)) return ReportError(kSchemaChildrenInTextOnly, element, type, KTString());
  // A type with no children, no datatype and only the eltOnly or default content setting has
  // nothing to hold and is reported.
  if (!particles && !type->empty_ && !type->mixed_ && !type->textOnly_ && !hasDatatype) {
    return ReportError(kSchemaNoContent, element, type, KTString());
  }
  return true;
}

bool KTXdrLoader::ReadXdrOccurs(KTXNode* attribute, const KTString& name, const KTString& value,
                                KTParticle& particle) {
  if (name == u"minOccurs") {
    if (value == u"0" || value == u"1") {
      particle.minOccurs = value == u"0" ? 0 : 1;
      return true;
    }
    return ReportError(kSchemaBadValue, attribute, nullptr, KTString(u"- expected (0 | 1)"));
  }
  // Any other name is treated as maxOccurs; both callers pass only these two names.
  if (value == u"1" || value == u"*") {
    // "1" marks the particle as bounded and "*" as unbounded.
    particle.SetMaxOccursUnbounded(value == u"*");
    return true;
  }
  return ReportError(kSchemaBadValue, attribute, nullptr, KTString(u"- expected (1 | *)"));
}

bool KTXdrLoader::LoadXdrAttributeReference(KTXNode* element, KTNamespaceContext* context, KTElementType* type,
                                            KTElementType& scratch) {
  bool ok = true;
  KTAttributeDecl decl;
  bool found = false, pending = false;
  std::vector<KTXNode*> children = ChildrenOf(element);
  for (size_t i = 0; i < children.size() && ok; ++i) {
    KTXNode* a = children[i];
    if (a->GetKind() != kAttribute) continue;
    KTString name(a->GetName());
    KTString value(a->GetValue());
    if (name == u"type") {
      // The first type attribute wins; later ones are skipped, including on the restarted walk.
      if (found) continue;
      // The key is in no namespace, matching how LoadXdrAttributeType names its declarations.
      KTQName key(value, KTNamespaceId::None());
      const KTAttributeDecl* source = scratch.FindAttribute(key);
      if (!source) source = model_.FindGlobalAttribute(key);
      if (!source) {
        ok = ReportError(kSchemaAttributeTypeNotFound, element, nullptr, value);
        continue;
      }
      // A copy, so that default and required here change only this element's use of the attribute,
      // not the shared declaration.
      decl = *source;
      found = true;
      if (pending) {
        pending = false;
        // Restarts the walk so that default or required attributes seen before type are applied.
        // For example, with default="x" before type="a", the second walk sets the default.
        i = static_cast<size_t>(-1);
      }
    } else if (name == u"default") {
      if (found) {
        decl.SetDefault(value);
      } else {
        pending = true;
      }
    } else if (name == u"required") {
      if (!found) {
        pending = true;
      } else if (value == u"yes") {
        decl.required = true;
      } else if (value == u"no") {
        decl.required = false;
      }
    } else {
      ok = OtherAttribute(*this, context, a, KTString(u"- expected attribute: (type | default | required)"));
    }
  }
  // Nothing is added unless the type resolved.
  if (found) type->AddAttribute(decl);
  return ok;
}

bool KTXdrLoader::LoadXdrAttributeType(KTXNode* element, KTNamespaceContext* parentContext, KTElementType* owner) {
  // The scope makes the prefix bindings of this element's own xmlns attributes apply to the type
  // attribute comparisons below.
  KTXdrScope scope(*this, parentContext, element);
  KTNamespaceContext* context = scope.Context();
  bool ok = true;
  KTAttributeDecl decl;
  decl.owner = &model_;
  for (KTXNode* child = element->GetFirstChild(); child && ok; child = child->GetNextSibling()) {
    KTString name(child->GetName());
    KTString value(child->GetValue());
    if (child->GetKind() == kAttribute) {
      if (name == u"name") {
        // Named in no namespace, which is the key LoadXdrAttributeReference looks up.
        decl.name = KTQName(value, KTNamespaceId::None());
      } else if (name == u"default") {
        decl.SetDefault(value);
      } else if (name == QN2(*this, u"type")) {
        // On an unknown name, SetAttributeDatatype leaves the declaration unchanged, and the error
        // ends the walk.
        if (!SetAttributeDatatype(decl, value.GetLocalName())) {
          ok = ReportError(kSchemaBadValue, child, nullptr, KTString());
          continue;
        }
      } else if (name == QN2(*this, u"minLength") || name == QN2(*this, u"maxLength")) {
        SetAttributeFacet(decl, name.GetLocalName(), value);
      } else if (name == QN2(*this, u"values")) {
        // Here the values become the declaration's enumerated value list, whereas ElementType
        // stores them as enumeration facets.
        SetEnumeratedValues(decl, value);
      } else if (name == u"required") {
        if (value == u"yes" || value == u"no") {
          decl.required = value == u"yes";
        } else {
          ok = ReportError(kSchemaBadValue, child, nullptr, KTString(u"- expected (yes | no)"));
        }
      } else {
        ok = OtherAttribute(*this, context, child,
                            KTString(u"- expected attribute: (name | default | dt:type | dt:values | required)"));
      }
    } else if (child->GetKind() == kElement) {
      // Child elements are matched by their raw node name, so only the unprefixed forms reach
      // these branches; prefixed ones go to OtherChild.
      if (name == u"datatype") {
        ok = ReportError(kSchemaUnsupported, child, nullptr, KTString(u"XML-Data <datatype>"));
      } else if (name == u"description") {
        decl.description = value;
      } else {
        ok = OtherChild(*this, context, child,
                        u"- expected: (" + QN1(*this, u"datatype") + u" | " + QN1(*this, u"description") + u")");
      }
    }
  }
  if (ok) {
    // Decided after every attribute has been read, so required="yes" anywhere on the element keeps
    // the declaration from being implied.
    if (!decl.fixed && !decl.required) decl.implied = true;
    decl.declaringNode = element;
    // A declaration inside an ElementType goes to that element's scratch type; one directly under
    // Schema becomes global. Nothing is added once any error has ended the walk.
    if (owner) {
      owner->AddAttribute(decl);
    } else {
      model_.AddGlobalAttribute(decl);
    }
  }
  return ok;
}
