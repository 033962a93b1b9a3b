// XML Schema element declarations (global, local and references) with their
// types, default and fixed text and substitution groups; type-name
// resolution shared by the loaders; notations.
#include "schema/xsd/ktxsdloader.h"
#include "xml/ktxnode.h"

// ---- Type names ----

bool KTXsdLoader::ResolveXsdTypeName(KTNamespaceContext* context, const KTString& ownName,
                                     const KTString& typeName, KTSimpleTypeDef& record, KTXNode* errorNode,
                                     KTSimpleTypeDef*& found) {
  // The record gets ownName in the target namespace, the resolved base name, and a datatype built
  // from the base's local name. A base in secondBinding's namespace whose id is not above
  // kDtPositiveInteger is a built-in and ends here with found null. Otherwise the model's simple
  // type of that name supplies datatype and final text and is returned in found.
  found = nullptr;
  record.name = KTQName(ownName.c_str(), xsd_.targetBinding.ns);
  context->ResolveQName(record.baseName, typeName.c_str());
  record.finalText = KTString();
  record.datatype = KTDatatypeRef(new KTDatatype(record.baseName.localName, kDatatypeDialectXsd, false));
  if (record.baseName.ns == xsd_.secondBinding.ns) {
    if (record.datatype->GetTypeId() <= kDtPositiveInteger) return true;
    // A name in that namespace that is no built-in is an error, unless the schema targets that
    // same namespace; then it is looked up like any other type.
    if (xsd_.secondBinding.ns != xsd_.targetBinding.ns) return ReportError(kSchemaBadValue, errorNode, nullptr, KTString());
  }
  if (KTSimpleTypeDef* base = model_.FindSimpleType(record.baseName)) {
    record.datatype = base->datatype;
    record.finalText = base->finalText;
    found = base;
    // A type that is itself waiting for a reference may still change: what
    // derives from it is loaded again.
    if (!IsXsdSettled(kXsdSimpleType, record.baseName)) RequestXsdPass(record.baseName.localName);
    return true;
  }
  // An unknown base is reported only on the final pass. Earlier passes ask for another pass and
  // return true, with the provisional built datatype left in record.
  if (xsd_.finalPass) return ReportError(kSchemaBadValue, errorNode, nullptr, KTString());
  RequestXsdPass(record.baseName.localName);
  return true;
}

// ---- Element declarations ----

namespace {

// Shown for an attribute an element declaration does not know. The top-level list below omits
// minOccurs and maxOccurs and is shown when those two appear on a global declaration.
constexpr const char16_t* kElementAttributes =
    u"- expected: (abstract | block | default | substitutionGroup | final | fixed | form | id | maxOccurs | "
    u"minOccurs | name | nillable | ref | type)";
constexpr const char16_t* kTopLevelElementAttributes =
    u"- expected: (abstract | block | default | substitutionGroup | final | fixed | form | id | name | nillable | "
    u"ref | type)";

}  // namespace

// What the attributes of an element declaration say, and what its loading
// has settled so far.
struct KTXsdElementParts {
  KTElementType* parentGroup = nullptr;  // null for a top-level declaration
  // True inside an all group, where minOccurs and maxOccurs may only be 0 or 1.
  bool inAll = false;
  bool topLevel = false;
  // These start as the schema's defaults; "#all" is widened to the full word list once every
  // attribute is read.
  KTString blockText, finalText;
  bool qualified = false;
  KTQName elementName;
  KTString nameText, refText, typeText, substitutionText, defaultText, fixedText, documentation;
  // Whichever of default and fixed was read, so that value errors point at it.
  KTXNode* valueAttribute = nullptr;
  KTXNode* substitutionAttribute = nullptr;
  KTXNode* typeAttribute = nullptr;
  // typeGiven is set once a type attribute or an inline type has been handled, so a second one is
  // reported.
  bool abstract = false, nillable = false, typeGiven = false;
  uint32_t minimum = 1, maximum = 1;
};

namespace {

// Values written by a type or copied from a head: the element's own
// abstract (kept when already set), nillable, default and fixed.
void SetOwnValues(const KTXsdElementParts& parts, KTElementType* decl, bool keepAbstract) {
  // With keepAbstract, an abstract already on decl (copied from a type or head) survives: a head
  // with abstract true and an own value of false stays true. Without keepAbstract, the own
  // attribute decides.
  decl->abstract_ = keepAbstract ? (decl->abstract_ || parts.abstract) : parts.abstract;
  decl->nillable_ = parts.nillable;
  decl->valueText_ = parts.defaultText;
  decl->fixedText_ = parts.fixedText;
}

}  // namespace

bool KTXsdLoader::LoadXsdElement(KTXNode* node, KTNamespaceContext* parent, KTParticle& particle,
                                 KTElementType*& declaration, KTElementType* parentGroup, bool inAll) {
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  // Compared later with the count after the type steps, to see whether this declaration left a
  // reference still waiting.
  const int unsettledBefore = xsd_.unsettled;
  KTXsdElementParts parts;
  parts.parentGroup = parentGroup;
  parts.inAll = inAll;
  parts.topLevel = parentGroup == nullptr;
  parts.blockText = xsd_.blockDefault;
  parts.finalText = xsd_.finalDefault;
  parts.qualified = xsd_.qualifiedElements;
  particle.minOccurs = 1;
  particle.maxOccurs = 1;
  // form goes first because a local name's namespace, fixed while the name attribute is read,
  // depends on it.
  if (!XsdReadForm(*this, node, parts.qualified)) return false;
  if (!ReadXsdElementAttributes(node, context, parts, particle, declaration)) return false;
  // Only name or ref points declaration at an object, so with neither there is nothing to fill.
  if (parts.nameText.IsEmpty() && parts.refText.IsEmpty()) {
    return ReportError(kXsdMissingAttribute, node, nullptr, u"name or ref");
  }

  KTElementType* decl = declaration;
  // The type attribute is applied before the children, so an inline simpleType or complexType
  // after it finds typeGiven set and is reported. Children are read only when the type step
  // succeeded.
  bool stepsOk = parts.typeText.IsEmpty() || ApplyXsdElementType(node, context, parts, decl);
  if (stepsOk) stepsOk = LoadXsdElementChildren(node, context, parts, decl);
  // No type at all: the head's type, or any content.
  if (parts.typeText.IsEmpty() && !parts.typeGiven && parts.refText.IsEmpty()) {
    TakeXsdElementHeadType(node, context, parts, decl);
  }
  // A type still waiting for a definition further on is checked on the pass
  // that settles it.
  const bool typeWaits = xsd_.unsettled != unsettledBefore && !xsd_.finalPass;
  if ((!parts.defaultText.IsEmpty() || !parts.fixedText.IsEmpty()) && stepsOk && !typeWaits &&
      !CheckXsdElementValue(node, parts, decl)) {
    return false;
  }
  // A local declaration may not name a head. For a global one, the head is recorded by resolved
  // name even when its type was copied from that head above.
  if (!parts.substitutionText.IsEmpty()) {
    if (!parts.topLevel) return ReportError(kXsdLocalSubstitution, parts.substitutionAttribute, nullptr, KTString());
    KTQName headName;
    context->ResolveQName(headName, parts.substitutionText.c_str());
    decl->SetSubstitutionGroupHead(headName);
  }
  // A failed declaration has still had its substitution head set above, but its block, final and
  // form are not written.
  if (!stepsOk) return false;
  decl->blockText_ = parts.blockText;
  decl->finalText_ = parts.finalText;
  decl->qualified_ = parts.qualified;
  return true;
}

bool KTXsdLoader::ReadXsdElementAttributes(KTXNode* node, KTNamespaceContext* context, KTXsdElementParts& parts,
                                           KTParticle& particle, KTElementType*& declaration) {
  // Each attribute but id, its references expanded; form was read first.
  auto readOne = [&](KTXNode* attribute, const KTString& name, const KTString& value) {
    if (name == u"form") return true;
    bool ok = true;
    if (name == u"abstract") {
      ok = XsdReadBoolean(*this, attribute, value, parts.abstract);
    } else if (name == u"nillable") {
      ok = XsdReadBoolean(*this, attribute, value, parts.nillable);
    } else if (name == u"block" || name == u"final") {
      bool block = name == u"block";
      // "#all" is stored as written and widened after the loop, so later code sees only word
      // lists.
      if (value == u"#all") {
        (block ? parts.blockText : parts.finalText) = value;
        return ok;
      }
      bool allGood = true;
      if (block) {
        ok = XsdCheckWords(*this, attribute, value, {u"extension", u"restriction", u"substitution"},
                           u"- expected: (#all | List of (extension | restriction | substitution) )", allGood);
      } else {
        ok = XsdCheckWords(*this, attribute, value, {u"extension", u"restriction"},
                           u"- expected: (#all | List of (extension | restriction) )", allGood);
      }
      // A list with any unknown word is dropped: block="extension foo" gives one report, and
      // blockText stays the schema default.
      if (allGood) (block ? parts.blockText : parts.finalText) = value;
    } else if (name == u"default") {
      // Whichever of default and fixed comes second is reported and never stored; the report's
      // result ends the callback.
      if (!parts.fixedText.IsEmpty()) return ReportError(kXsdDefaultAndFixed, node, nullptr, KTString());
      parts.defaultText = value;
      parts.valueAttribute = attribute;
    } else if (name == u"fixed") {
      if (!parts.defaultText.IsEmpty()) return ReportError(kXsdDefaultAndFixed, node, nullptr, KTString());
      parts.fixedText = value;
      parts.valueAttribute = attribute;
    } else if (name == u"substitutionGroup") {
      parts.substitutionText = value;
      parts.substitutionAttribute = attribute;
    } else if (name == u"maxOccurs" || name == u"minOccurs") {
      if (parts.topLevel) {
        ok = ReportError(kSchemaUnexpected, attribute, nullptr, KTString(kTopLevelElementAttributes));
        return ok;
      }
      if (name == u"maxOccurs") {
        ok = XsdReadMaxOccurs(*this, attribute, value, parts.maximum);
        // maxOccurs="unbounded" gives kXsdUnbounded, which is above 1, so inside an all group it
        // is reported.
        if (ok && parts.inAll && parts.maximum > 1) {
          ok = ReportError(kSchemaBadValue, attribute, nullptr,
                           KTString(u"- expected: 0 or 1 (maxOccurs inside an 'all' group is limited to these values)"));
        }
      } else {
        XsdReadMinOccurs(value, parts.minimum, parts.maximum);
        if (parts.inAll && parts.minimum > 1) {
          ok = ReportError(kSchemaBadValue, attribute, nullptr,
                           KTString(u"- expected: 0 or 1 (minOccurs inside an 'all' group is limited to these values)"));
        }
      }
      // Updated after either attribute, so the particle holds the pair read so far, including a
      // maximum raised by minOccurs.
      particle.minOccurs = static_cast<int32_t>(parts.minimum);
      particle.maxOccurs = static_cast<int32_t>(parts.maximum);
    } else if (name == u"ref") {
      parts.refText = value;
      KTQName refName;
      context->ResolveQName(refName, value.c_str());
      // declaration becomes the model's element for the resolved name, and every later step works
      // on that object.
      declaration = model_.DeclareElement(refName);
      if (!declaration->GetDeclaringNode()) declaration->SetDeclaringNode(node);
    } else if (name == u"type") {
      parts.typeText = value;
      parts.typeAttribute = attribute;
    } else if (name == u"name") {
      // A prefixed name is reported with the name itself as the message text.
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      parts.nameText = value;
      if (parts.topLevel) {
        parts.elementName = KTQName(value.c_str(), xsd_.targetBinding.ns);
        declaration = model_.DeclareElement(parts.elementName);
      } else {
        // form="unqualified" with name="item" gives a local name with no namespace; a qualified
        // form puts it in the target namespace.
        parts.elementName = KTQName(value.c_str(), parts.qualified ? xsd_.targetBinding.ns : KTNamespaceId::None());
        // A local declaration is created through the enclosing group rather than through
        // model_.DeclareElement.
        declaration = parts.parentGroup->CreateChildType(parts.elementName);
      }
      // Problems found after the passes point at the declaration's element.
      if (!declaration->GetDeclaringNode()) declaration->SetDeclaringNode(node);
    } else {
      ok = XsdOtherAttribute(*this, context, attribute, name, kElementAttributes);
    }
    return ok;
  };
  // On failure "#all" is left unwidened; the caller then returns false at once.
  if (!XsdForEachAttribute(*this, node, readOne)) return false;
  if (parts.blockText == u"#all") parts.blockText = u"extension restriction substitution";
  if (parts.finalText == u"#all") parts.finalText = u"extension restriction";
  return true;
}

// A global clash reports the declaration itself, while a local clash gives its local name as the
// text.
bool KTXsdLoader::ReportXsdElementClash(KTXNode* node, const KTXsdElementParts& parts, KTElementType* decl) {
  return parts.topLevel ? ReportError(kSchemaElementDeclaredTwice, node, decl, KTString())
                        : ReportError(kXsdLocalElementTwice, node, decl, decl->GetName().localName);
}

bool KTXsdLoader::ApplyXsdElementType(KTXNode* node, KTNamespaceContext* context, KTXsdElementParts& parts,
                                      KTElementType* decl) {
  bool stepsOk = true;
  KTQName typeName;
  context->ResolveQName(typeName, parts.typeText.c_str());
  // A declaration whose content was already read during the first pass is a second declaration of
  // that name. On later passes this is false, and the type is applied again.
  const bool declaredBefore = model_.IsFirstPass() && decl->contentRead_;
  bool inXsd = typeName.ns == xsd_.secondBinding.ns;
  if (inXsd) {
    KTDatatypeRef datatype(new KTDatatype(typeName.localName, kDatatypeDialectXsd, false));
    if (declaredBefore) {
      // Type names are compared only when decl already has a datatype, so a declaration without
      // one raises no clash; the same holds for unknown types below.
      if (decl->GetDatatype().IsValid() && !(decl->GetDatatype()->GetTypeName(false) == typeName.localName)) {
        stepsOk = ReportXsdElementClash(node, parts, decl);
      }
    } else if (datatype->GetTypeId() <= kDtPositiveInteger) {
      decl->SetDatatype(datatype);
      decl->SetDeclaringNode(node);
      decl->textOnly_ = true;
    } else if (xsd_.targetBinding.ns == xsd_.secondBinding.ns) {
      inXsd = false;  // a schema for the XML Schema namespace itself
    } else if (typeName.localName == u"anyType") {
      decl->SetDatatype(datatype);
      decl->SetDeclaringNode(node);
      // anyType takes any content: its wildcard is lax, so children with a
      // global declaration are given it.
      decl->mixed_ = true;
      decl->any_ = true;
    } else {
      // Any other name in the XML Schema namespace is reported at the type attribute.
      stepsOk = ReportError(kSchemaBadValue, parts.typeAttribute, nullptr, KTString());
    }
  }
  if (!inXsd && stepsOk) {
    KTComplexTypeDef* complexType = model_.FindComplexType(typeName);
    // A complex type of that name wins; the simple types are searched only when there is none.
    KTSimpleTypeDef* simpleType = complexType ? nullptr : model_.FindSimpleType(typeName);
    if (complexType) {
      if (declaredBefore) {
        // The clash is decided by comparing decl's declaring node with that of the type's content
        // model.
        if (decl->GetDeclaringNode() != complexType->contentModel.GetDeclaringNode()) {
          stepsOk = ReportXsdElementClash(node, parts, decl);
        }
      } else {
        // Assign copies the type's content model into decl, and the element's own abstract,
        // nillable, default and fixed are laid over it.
        decl->Assign(complexType->contentModel, false);
        decl->SetComplexTypeLink(complexType);
        SetOwnValues(parts, decl, true);
      }
    } else if (simpleType) {
      if (declaredBefore) {
        if (decl->GetDatatype().IsValid() && decl->GetDatatype().Get() != simpleType->datatype.Get()) {
          stepsOk = ReportXsdElementClash(node, parts, decl);
        }
      } else {
        decl->SetSimpleTypeLink(simpleType);
        decl->SetDatatype(simpleType->datatype);
        decl->SetDeclaringNode(node);
        decl->textOnly_ = true;
        // The element shares the type's datatype: a type that may still
        // change asks for another pass.
        if (!IsXsdSettled(kXsdSimpleType, typeName)) RequestXsdPass(typeName.localName);
      }
    } else if (declaredBefore) {
      if (decl->GetDatatype().IsValid() && !(decl->GetDatatype()->GetTypeName(false) == typeName.localName)) {
        stepsOk = ReportXsdElementClash(node, parts, decl);
      }
    } else if (!xsd_.finalPass) {
      // An unknown type name waits for another pass; only the final pass reports it.
      RequestXsdPass(typeName.localName);
    } else {
      stepsOk = ReportError(kSchemaBadValue, parts.typeAttribute, nullptr, KTString());
    }
  }
  if (stepsOk) {
    // This runs for each branch that succeeded, an awaited type included. An inline type child is
    // therefore still refused, and contentRead_ lets a repeat on the first pass be caught as a
    // clash.
    parts.typeGiven = true;
    // The name is set again after the copy from the type; a ref, having no elementName, keeps the
    // referenced name.
    if (!parts.elementName.localName.IsEmpty()) decl->SetName(parts.elementName);
    decl->contentRead_ = true;
    SetOwnValues(parts, decl, true);
  }
  return stepsOk;
}

bool KTXsdLoader::LoadXsdElementChildren(KTXNode* node, KTNamespaceContext* context, KTXsdElementParts& parts,
                                         KTElementType* decl) {
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kElement); !it.IsEnd(); it.Next()) {
    KTXNode* child = it.Node();
    KTString name, value;
    // Each child is expanded first, and a failed expansion ends the loop with false.
    if (!XsdExpandNode(*this, child, name, value)) return false;
    KTString local = XsdLocalName(context, child);
    bool stepsOk = true;
    // The documentation is also kept in parts, so it can be laid back over a complex type's
    // content model that replaces decl below.
    if (local == u"annotation") {
      bool found = false;
      KTString text = XsdDocumentation(context, child, &found);
      if (found) {
        parts.documentation = text;
        decl->description_ = text;
      }
    } else if (local == u"simpleType" || local == u"complexType") {
      if (parts.typeGiven) {
        return ReportError(kSchemaUnexpected, child, nullptr,
                           KTString(u"- only one of type, simpleType, or complexType may be used"));
      }
      if (model_.IsFirstPass() && decl->contentRead_) return ReportXsdElementClash(node, parts, decl);
      if (local == u"simpleType") {
        decl->contentRead_ = true;
        // false here: an inline simple type takes the element's own abstract, not one left on
        // decl.
        SetOwnValues(parts, decl, false);
        decl->SetDeclaringNode(node);
        decl->textOnly_ = true;
        KTSimpleTypeDef record;
        stepsOk = LoadXsdSimpleType(child, context, &record);
        // decl is marked read and text-only before the type loads, and the datatype is set only
        // when loading succeeds.
        if (stepsOk) decl->SetDatatype(record.datatype);
      } else {
        KTComplexTypeDef record;
        stepsOk = LoadXsdComplexType(child, context, record);
        if (stepsOk) {
          *decl = record.contentModel;
          decl->contentRead_ = true;
          if (!parts.elementName.localName.IsEmpty()) decl->SetName(parts.elementName);
          if (!parts.documentation.IsEmpty()) decl->description_ = parts.documentation;
          SetOwnValues(parts, decl, true);
        }
      }
      parts.typeGiven = true;
    } else if (local == u"unique" || local == u"key" || local == u"keyref") {
      stepsOk = LoadXsdIdentityConstraint(child, context, decl, local);
    } else {
      // Names outside the XML Schema namespace also land here, since XsdLocalName gives them an
      // empty local name.
      stepsOk = ReportError(kSchemaUnexpected, child, nullptr,
                            XsdExpected(*this, {u"annotation", u"simpleType", u"complexType", u"unique", u"key",
                                                u"keyref"}));
    }
    if (!stepsOk) return false;
  }
  return true;
}

// Without a substitutionGroup, the element takes any, mixed content. With one, the head's whole
// declaration is copied when the head exists, is not decl itself and has its content read. The
// copy's head link and flag are then cleared, and LoadXsdElement afterwards sets this element's
// own head.
void KTXsdLoader::TakeXsdElementHeadType(KTXNode* node, KTNamespaceContext* context, const KTXsdElementParts& parts,
                                         KTElementType* decl) {
  if (parts.substitutionText.IsEmpty()) {
    decl->SetDeclaringNode(node);
    decl->any_ = true;
    decl->mixed_ = true;
    decl->contentRead_ = true;
    SetOwnValues(parts, decl, false);
    return;
  }
  KTQName headName;
  context->ResolveQName(headName, parts.substitutionText.c_str());
  KTElementType* head = model_.FindElement(headName);
  bool headReady = head && head != decl && head->contentRead_;
  if (headReady) {
    *decl = *head;
    if (!parts.elementName.localName.IsEmpty()) decl->SetName(parts.elementName);
    if (!parts.documentation.IsEmpty()) decl->description_ = parts.documentation;
    decl->SetSubstitutionGroupHead(KTQName());
    decl->substitutionHeadFlag_ = false;
    decl->contentRead_ = true;
    SetOwnValues(parts, decl, true);
  }
  // A head that is not declared yet, or may still change, is waited for;
  // one never declared is recorded after the passes.
  if (headReady ? !IsXsdSettled(kXsdElement, headName) : (!xsd_.finalPass || head)) {
    RequestXsdPass(headName.localName);
  }
}

bool KTXsdLoader::CheckXsdElementValue(KTXNode* node, const KTXsdElementParts& parts, KTElementType* decl) {
  // A value the type refuses is recorded and supplied nowhere.
  if (!decl->HasSimpleContent() && !decl->IsMixed()) {
    return ReportError(kXsdDefaultNeedsSimpleContent, parts.valueAttribute, nullptr, KTString());
  }
  KTDatatypeRef datatype = decl->GetDatatype();
  // With no datatype, the text is accepted unchecked.
  if (!datatype.IsValid()) return true;
  // Only one of the two can be set, since the second is refused while attributes are read.
  KTString text = parts.defaultText.IsEmpty() ? parts.fixedText : parts.defaultText;
  // Entity and character references are expanded only when the text holds an '&'.
  if (text.Find(u'&') >= 0) {
    KTString expanded;
    model_.ExpandEntityReferences(node, text.c_str(), expanded, false, false, false);
    text = expanded;
  }
  // Checked as the type's white-space rule leaves it (XML Schema 1.0
  // Structures §3.14.4, String Valid), so "a&#9;b" is a normalizedString.
  int code = datatype->CheckValue(datatype->NormalizeWhiteSpace(text), false, false);
  if (code != kDatatypeValid) {
    decl->valueText_ = KTString();
    decl->fixedText_ = KTString();
    KTXNode* at = parts.valueAttribute;
    // Lexical and range failures name the type; any other failure gives the facet text KTDatatype
    // kept.
    if (code == kDatatypeLexical) return ReportError(kXsdValueLexical, at, decl, datatype->GetTypeName(true));
    if (code == kDatatypeRange) return ReportError(kXsdValueRange, at, decl, datatype->GetTypeName(true));
    return ReportError(kXsdValueFacet, at, decl, KTDatatype::GetFailingFacetText());
  }
  // Supplied as the type's white-space rule leaves it (XML Schema 1.0
  // Structures §3.3.1: the value constraint is a value of the type).
  if (parts.refText.IsEmpty()) {
    decl->valueText_ = datatype->NormalizeWhiteSpace(parts.defaultText);
    decl->fixedText_ = datatype->NormalizeWhiteSpace(parts.fixedText);
  }
  return true;
}

// ---- Notations ----

bool KTXsdLoader::LoadXsdNotation(KTXNode* node, KTNamespaceContext* parent) {
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTString nameText, publicText, systemText;
  bool nameGiven = false, publicGiven = false;
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kAttribute); !it.IsEnd(); it.Next()) {
    KTString name, value;
    if (!XsdExpandNode(*this, it.Node(), name, value)) return false;
    // id is ignored, while xmlns and foreign attributes go through XsdOtherAttribute.
    if (name == u"id") continue;
    if (name == u"name") {
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      nameText = value;
      nameGiven = true;
    } else if (name == u"public") {
      publicText = value;
      publicGiven = true;
    } else if (name == u"system") {
      systemText = value;
    } else if (!XsdOtherAttribute(*this, scope.Context(), it.Node(), name, u"- expected: (id | name | public | system)")) {
      return false;
    }
  }
  if (!nameGiven) return ReportError(kXsdMissingAttribute, node, nullptr, KTString(u"name"));
  if (!publicGiven) return ReportError(kXsdMissingAttribute, node, nullptr, KTString(u"public"));
  // name and public are required, but system is optional. Public text P and system text S give
  // PUBLIC "P" "S"; with no system, only PUBLIC "P".
  KTString literal = KTString(u"PUBLIC \"") + publicText + u"\"";
  if (!systemText.IsEmpty()) literal += KTString(u" \"") + systemText + u"\"";
  model_.DeclareNotation(nameText)->value = literal;
  return true;
}
