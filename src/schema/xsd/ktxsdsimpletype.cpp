// XML Schema simple types (restriction with facets, list, union) and
// attribute declarations (global, local and references) with their checked
// default and fixed values.
#include "schema/ktfacet.h"
#include "schema/xmlregexp.h"
#include "schema/xsd/ktxsdloader.h"
#include "xml/ktxnode.h"

namespace {

// Members one union may hold, counted through nested unions: real unions
// have a handful, while `memberTypes="U U"` nested 30 deep would copy 2^30.
constexpr int kMaxUnionMembers = 1000;

// The record's datatype made its own, so that what a derivation changes
// never reaches the type it derives from.
void MakePrivate(KTSimpleTypeDef& record) {
  // A copy is made only when GetCount reports more than one holder of the datatype. A record that
  // is the sole holder already owns its datatype and is edited in place.
  if (record.datatype.IsValid() && record.datatype.GetCount() > 1) {
    record.datatype = KTDatatypeRef(new KTDatatype(*record.datatype.Get()));
  }
}

}  // namespace

// One facet element of a restriction, set on the record's datatype.
static bool LoadFacet(KTXsdLoader& loader, KTXNode* facet, KTNamespaceContext* context, KTSimpleTypeDef& record) {
  // Unknown attributes clear ok but the scan continues, so each one gets its own report. A name
  // that fails to expand stops the facet at once.
  bool ok = true;
  KTString value;
  KTXNode* valueNode = nullptr;
  KTChildIterator it;
  // The scan stops at the value attribute, so attributes written after value are not checked.
  for (facet->FirstChildOfKind(it, kAttribute); !it.IsEnd(); it.Next()) {
    KTString name, text;
    if (!XsdExpandNode(loader, it.Node(), name, text)) return false;
    if (name == u"value") {
      value = text;
      valueNode = it.Node();
      break;
    }
    if (name == u"id") continue;
    if (!XsdOtherAttribute(loader, context, it.Node(), name, u"- expected: (id | value)")) ok = false;
  }
  // Errors about the value point at its attribute when there is one, and otherwise at the facet
  // element.
  KTXNode* at = valueNode ? valueNode : facet;
  if (!record.datatype.IsValid()) {
    // A nested type without a derivation gives its restriction nothing to
    // restrict.
    loader.ReportError(kSchemaUnexpected, facet, nullptr, KTString(u"- a facet needs a base type"));
    return false;
  }
  // The facet must land on a private datatype. Otherwise a shared base type, such as one resolved
  // from a named definition, would gain the restriction too.
  MakePrivate(record);
  KTString local(facet->GetLocalName());
  // SetFacet receives the facet's local name and the raw value text. On success the facet still
  // fails if an earlier attribute was rejected.
  if (record.datatype->SetFacet(local, value)) return ok;
  // A refused pattern is compiled again on its own here, only to get the regular-expression error
  // text, offset and line for the report.
  if (local == u"pattern") {
    XMLRegExp regExp(KTString(), 0);
    if (!regExp.Compile(value)) {
      KTString text;
      text.Format(u"%s expected at position %d", XMLRegExp::GetErrorText().c_str(), XMLRegExp::GetErrorOffset());
      loader.ReportError(kXsdBadPattern, at, nullptr, text,
                        {0, XMLRegExp::GetErrorOffset(), XMLRegExp::GetErrorLine()});
      return false;
    }
    // The expression compiled, yet SetFacet still refused it, so only a generic message can be
    // given.
    loader.ReportError(kXsdBadPattern, at, nullptr, KTString(u"parser error"));
    return false;
  }
  // Any other refused facet value is reported as lexically invalid for the named type.
  loader.ReportError(kXsdValueLexical, at, nullptr, record.datatype->GetTypeName(true));
  return false;
}

// The members of a union, appended to the record's datatype in constant
// time each, counted through the members' own chains.
struct UnionMembers {
  // count is the number of members appended so far, including every datatype in the members' own
  // chains. tail is the last datatype in the record's chain, so each append links there without
  // walking the chain again.
  int count = 0;
  KTDatatype* tail = nullptr;

  // False, with the problem recorded, past kMaxUnionMembers.
  bool Add(KTXsdLoader& loader, KTXNode* at, KTSimpleTypeDef& record, const KTDatatypeRef& member) {
    // A member without a datatype adds nothing and is not an error.
    if (!member.IsValid()) return true;
    int size = member->CountChain();
    // The limit is checked before anything is copied. For example, with count 998 and a member
    // whose chain holds 3, 998 + 3 = 1001 exceeds 1000 and the member is refused.
    if (count + size > kMaxUnionMembers) {
      loader.ReportError(kSchemaBadValue, at, nullptr, KTString(u"- a union of more than 1000 member types"));
      return false;
    }
    KTDatatype* copy = new KTDatatype(*member.Get());
    // The first member replaces the placeholder datatype that LoadXsdUnionType put in the record.
    // The chain is then walked once to find its end.
    if (count == 0) {
      record.datatype = KTDatatypeRef(copy);
      tail = copy;
      while (tail->GetMemberType()) tail = const_cast<KTDatatype*>(tail->GetMemberType());
    } else {
      // Later members are linked after the current tail, and LinkMember's result becomes the new
      // tail.
      tail = KTDatatype::LinkMember(tail, copy);
    }
    // The count grows by the member's whole chain. Listing a two-member union twice therefore adds
    // 4.
    count += size;
    return true;
  }
};

bool KTXsdLoader::LoadXsdSimpleType(KTXNode* node, KTNamespaceContext* parent, KTSimpleTypeDef* record) {
  KTXsdScope scope(*this, parent, node);
  // When the scope is not entered, the node is not loaded here and the scope's own result is
  // returned.
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  KTString nameText, finalText, baseText;
  // name and final are read before the derivation because the derivation loaders build the type's
  // QName from nameText.
  if (!ReadXsdSimpleTypeAttributes(node, context, nameText, finalText)) return false;
  bool ok = true;
  KTChildIterator it;
  // An unexpected child is reported and the scan moves on, but the loop condition ends the scan as
  // soon as ok is false.
  for (node->FirstChildOfKind(it, kElement); ok && !it.IsEnd(); it.Next()) {
    KTXNode* derivation = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, derivation, name, value)) return false;
    KTString local = XsdLocalName(context, derivation);
    if (local == u"annotation") continue;
    if (local == u"list") {
      ok = LoadXsdListType(derivation, context, nameText, *record);
    } else if (local == u"restriction") {
      // The simpleType node itself is passed on so that a prefixed name found on the restriction
      // is reported against the type.
      ok = LoadXsdRestrictionType(node, derivation, context, nameText, baseText, *record);
    } else if (local == u"union") {
      ok = LoadXsdUnionType(derivation, context, nameText, baseText, *record);
    } else {
      ok = ReportError(kSchemaUnexpected, derivation, nullptr,
                       XsdExpected(*this, {u"annotation", u"list", u"restriction", u"union"}));
      continue;
    }
    break;  // the first derivation child decides; later children are not read
  }
  // finalText is stored only after the derivation. During the derivation, record.finalText holds
  // what resolving the base or item type put there, and the blocking checks read that value.
  if (ok) {
    record->finalText = finalText;
    record->definingNode = node;
  }
  return ok;
}

bool KTXsdLoader::ReadXsdSimpleTypeAttributes(KTXNode* node, KTNamespaceContext* context, KTString& nameText,
                                              KTString& finalText) {
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kAttribute); !it.IsEnd(); it.Next()) {
    KTXNode* attribute = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, attribute, name, value)) return false;
    if (name == u"id") continue;
    if (name == u"final") {
      // #all is kept as written here and expanded to the full word list after the loop.
      if (value == u"#all") {
        finalText = value;
        continue;
      }
      bool allGood = true;
      bool ok = XsdCheckWords(*this, attribute, value, {u"extension", u"restriction", u"list", u"union"},
                              u"- expected: (#all | List of (extension | list | restriction | union) )", allGood);
      // The value is stored only when every word is allowed. The load stops only when the check
      // itself reports failure.
      if (allGood) finalText = value;
      if (!ok) return false;
    } else if (name == u"name") {
      // A simple type's name must be unprefixed. Any colon is reported against the simpleType
      // node.
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      nameText = value;
    } else if (!XsdOtherAttribute(*this, context, attribute, name, u"- expected: (id | final | name)")) {
      return false;
    }
  }
  // The expansion lets the later substring checks match. For example, final="#all" becomes
  // "extension restriction list union", so a list derivation finds "list" and is blocked.
  if (finalText == u"#all") finalText = u"extension restriction list union";
  return true;
}

namespace {

// Visits each element child of a derivation but its annotations, with its
// local name, while the visits succeed; false when a child's name does not
// expand or a visit fails.
template <typename Visit>
bool ForEachDerivationChild(KTXsdLoader& loader, KTXNode* derivation, KTNamespaceContext* context, Visit visit) {
  KTChildIterator c;
  for (derivation->FirstChildOfKind(c, kElement); !c.IsEnd(); c.Next()) {
    KTString childName, childValue;
    // Each child's name is expanded before its local name is read, so a child that fails to expand
    // ends the whole derivation.
    if (!XsdExpandNode(loader, c.Node(), childName, childValue)) return false;
    KTString childLocal = XsdLocalName(context, c.Node());
    if (childLocal == u"annotation") continue;
    if (!visit(c.Node(), childLocal)) return false;
  }
  return true;
}

}  // namespace

bool KTXsdLoader::LoadXsdNestedSimpleType(KTXNode* child, KTNamespaceContext* context, KTSimpleTypeDef& into,
                                          const char16_t* blockWord) {
  // The nested type is loaded straight into into. Its own final text, stored at the end of
  // LoadXsdSimpleType, is then checked against the derivation word. For example, final="list" on a
  // type nested in a list is reported.
  if (!LoadXsdSimpleType(child, context, &into)) return false;
  if (into.finalText.Find(blockWord) >= 0) return ReportError(kXsdDerivationBlocked, child, nullptr, into.finalText);
  return true;
}

bool KTXsdLoader::LoadXsdListType(KTXNode* derivation, KTNamespaceContext* context, const KTString& nameText,
                                  KTSimpleTypeDef& record) {
  bool ok = true;
  KTChildIterator a;
  // Only itemType is acted on; other attributes of the list element are passed over. The loop also
  // ends once a blocked item type has cleared ok.
  for (derivation->FirstChildOfKind(a, kAttribute); ok && !a.IsEnd(); a.Next()) {
    KTString attributeName, attributeValue;
    if (!XsdExpandNode(*this, a.Node(), attributeName, attributeValue)) return false;
    if (!(attributeName == u"itemType")) continue;
    KTSimpleTypeDef* found = nullptr;
    if (!ResolveXsdTypeName(context, nameText, attributeValue, record, a.Node(), found)) return false;
    // record.finalText here is the item type's, as filled in by ResolveXsdTypeName.
    if (record.finalText.Find(u"list") >= 0) {
      ok = ReportError(kXsdDerivationBlocked, a.Node(), nullptr, record.finalText);
    }
    // The list flag is set on a private datatype so that the item type itself does not become a
    // list.
    MakePrivate(record);
    if (record.datatype.IsValid()) record.datatype->SetList(true);
  }
  if (!ok) return false;
  return ForEachDerivationChild(*this, derivation, context, [&](KTXNode* child, const KTString& local) {
    if (!(local == u"simpleType")) {
      return ReportError(kSchemaUnexpected, child, nullptr, XsdExpected(*this, {u"annotation", u"simpleType"}));
    }
    // Loading the nested type into record can replace the whole record, as the union loader does.
    // The outer name is therefore set again afterwards.
    bool loaded = LoadXsdNestedSimpleType(child, context, record, u"list");
    record.name = KTQName(nameText.c_str(), xsd_.targetBinding.ns);
    MakePrivate(record);
    // The list flag goes on whatever datatype the nested load left behind, even when that load
    // failed.
    if (record.datatype.IsValid()) record.datatype->SetList(true);
    return loaded;
  });
}

bool KTXsdLoader::LoadXsdRestrictionType(KTXNode* node, KTXNode* derivation, KTNamespaceContext* context,
                                         KTString& nameText, KTString& baseText, KTSimpleTypeDef& record) {
  bool ok = true;
  KTChildIterator a, c;
  KTXNode* baseNode = nullptr;
  // A name attribute on the restriction is accepted and overrides nameText, which the caller later
  // stores as the type's name.
  for (derivation->FirstChildOfKind(a, kAttribute); ok && !a.IsEnd(); a.Next()) {
    KTString attributeName, attributeValue;
    if (!XsdExpandNode(*this, a.Node(), attributeName, attributeValue)) return false;
    if (attributeName == u"id") continue;
    if (attributeName == u"base") {
      baseText = attributeValue;
      baseNode = a.Node();
    } else if (attributeName == u"name") {
      if (attributeValue.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, attributeValue);
      nameText = attributeValue;
    } else {
      ok = XsdOtherAttribute(*this, context, a.Node(), attributeName, u"- expected: (base | id | name)");
    }
  }
  if (!ok) return false;
  // Without a base attribute, a nested simpleType child must supply the base. Every element child
  // is still expanded, so a bad name stops the load before the missing base is reported.
  if (!baseNode) {
    bool hasNested = false;
    for (derivation->FirstChildOfKind(c, kElement); !c.IsEnd(); c.Next()) {
      KTString childName, childValue;
      if (!XsdExpandNode(*this, c.Node(), childName, childValue)) return false;
      hasNested = hasNested || XsdLocalName(context, c.Node()) == u"simpleType";
    }
    if (!hasNested) return ReportError(kXsdMissingAttribute, derivation, nullptr, KTString(u"base"));
  } else {
    KTSimpleTypeDef* found = nullptr;
    // record is filled from the base type, including its final text and datatype. The datatype is
    // then made private before any facet changes it.
    if (!ResolveXsdTypeName(context, nameText, baseText, record, baseNode, found)) return false;
    if (record.finalText.Find(u"restriction") >= 0) {
      ok = ReportError(kXsdDerivationBlocked, baseNode, nullptr, record.finalText);
    }
    MakePrivate(record);
  }
  if (!ok) return false;
  return ForEachDerivationChild(*this, derivation, context, [&](KTXNode* child, const KTString& local) {
    // The nested type is loaded into record, replacing what a base attribute gave. Facets written
    // after it apply to the nested type's datatype.
    if (local == u"simpleType") {
      bool loaded = LoadXsdNestedSimpleType(child, context, record, u"restriction");
      record.name = KTQName(nameText.c_str(), xsd_.targetBinding.ns);
      return loaded;
    }
    // Facets are applied in document order. A facet met while the record still has no datatype is
    // reported by LoadFacet.
    if (IsXsdFacetName(local)) return LoadFacet(*this, child, context, record);
    return ReportError(kSchemaUnexpected, child, nullptr,
                       XsdExpected(*this, {u"annotation", u"simpleType", u"length", u"minLength", u"maxLength",
                                           u"whiteSpace", u"enumeration", u"totalDigits", u"fractionDigits",
                                           u"minExclusive", u"minInclusive", u"maxExclusive", u"maxInclusive",
                                           u"pattern"}));
  });
}

bool KTXsdLoader::LoadXsdUnionType(KTXNode* derivation, KTNamespaceContext* context, const KTString& nameText,
                                   const KTString& baseText, KTSimpleTypeDef& record) {
  bool ok = true;
  KTChildIterator a;
  KTQName baseName;
  // baseText is resolved as a QName only to name the union's base. Its local name also labels the
  // placeholder datatype.
  context->ResolveQName(baseName, baseText.c_str());
  // Whatever the record held before is discarded, and the union starts from a fresh definition
  // carrying the target namespace.
  record = KTSimpleTypeDef(KTQName(nameText.c_str(), xsd_.targetBinding.ns), baseName,
                           KTDatatypeRef(new KTDatatype(baseText.GetLocalName(), kDatatypeDialectXsd, false)));
  UnionMembers members;
  for (derivation->FirstChildOfKind(a, kAttribute); ok && !a.IsEnd(); a.Next()) {
    KTString attributeName, attributeValue;
    if (!XsdExpandNode(*this, a.Node(), attributeName, attributeValue)) return false;
    if (!(attributeName == u"memberTypes")) continue;
    int position = 0;
    for (;;) {
      // memberTypes is split on kXsdWhite; an empty token ends the list.
      KTString token = attributeValue.Tokenize(kXsdWhite, position);
      if (token.IsEmpty()) break;
      KTSimpleTypeDef member;
      KTSimpleTypeDef* found = nullptr;
      // The token is passed both as the name to resolve and as its text. Each member is resolved
      // into its own fresh definition.
      if (!ResolveXsdTypeName(context, token, token, member, a.Node(), found)) return false;
      if (member.finalText.Find(u"union") >= 0) {
        ok = ReportError(kXsdDerivationBlocked, a.Node(), nullptr, member.finalText);
      }
      // A member whose final text blocks union is still appended, so the member limit is checked
      // before the loop stops.
      if (!members.Add(*this, a.Node(), record, member.datatype)) return false;
      if (!ok) break;
    }
  }
  if (!ok) return false;
  return ForEachDerivationChild(*this, derivation, context, [&](KTXNode* child, const KTString& local) {
    if (!(local == u"simpleType")) {
      return ReportError(kSchemaUnexpected, child, nullptr, XsdExpected(*this, {u"annotation", u"simpleType"}));
    }
    KTSimpleTypeDef member;
    bool loaded = LoadXsdNestedSimpleType(child, context, member, u"union");
    // The member is appended even when its nested load failed. The child succeeds only if both the
    // load and the append do.
    return members.Add(*this, child, record, member.datatype) && loaded;
  });
}

// ---- Attribute declarations ----

namespace {

// The attribute-type flags and enumerated values a datatype gives.
void TakeTypeFlags(KTAttributeDecl& decl) {
  // Every flag is assigned from the single type id, so at most one of them is true. A declaration
  // without a datatype uses kDtUnknown and gets none of them.
  uint32_t id = decl.datatype.IsValid() ? decl.datatype->GetTypeId() : kDtUnknown;
  decl.id = id == kDtId;
  decl.idref = id == kDtIdref;
  decl.idrefs = id == kDtIdrefs;
  decl.entity = id == kDtEntity;
  decl.entities = id == kDtEntities;
  decl.nmtoken = id == kDtNmtoken;
  decl.nmtokens = id == kDtNmtokens;
  decl.notation = id == kDtNotation;
  decl.enumerated = id == kDtXdrEnumeration;
}

void TakeEnumerations(KTAttributeDecl& decl) {
  if (!decl.datatype.IsValid()) return;
  // The walk follows the member chain, so the enumerations of every union member are gathered.
  // Values are appended in order without removing repeats.
  for (const KTDatatype* d = decl.datatype.Get(); d; d = d->GetMemberType()) {
    if (auto* facet = dynamic_cast<KTEnumerationFacet*>(d->FindFacet(KTString(u"enumeration")))) {
      for (const KTString& v : facet->GetValues()) decl.enumeratedValues.push_back(v);
      decl.enumerated = true;
    }
  }
}

}  // namespace

// What the attributes of an attribute declaration say: the declaration as
// read so far, and the value constraint and use as written.
struct KTXsdAttributeParts {
  // decl is overwritten wholesale when a ref is read. defaultCopy, fixedCopy, useText and the two
  // nodes keep the declaration's own text so it can be put back afterwards.
  KTAttributeDecl decl;
  bool qualified = false;
  // nameSeen and refSeen catch name and ref given together in either order. typeSeen keeps a type
  // attribute and a simpleType child from both being used.
  bool nameSeen = false, refSeen = false, typeSeen = false;
  KTString useText, defaultCopy, fixedCopy;
  KTXNode* defaultNode = nullptr;
  KTXNode* fixedNode = nullptr;
};

bool KTXsdLoader::LoadXsdAttribute(KTXNode* node, KTNamespaceContext* parent, KTElementType* owner,
                                   bool restriction) {
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  // If the unsettled counter has not moved by the end, nothing this declaration depends on is
  // still unsettled. MarkXsdSettled receives that outcome.
  const int unsettledBefore = xsd_.unsettled;
  KTXsdAttributeParts parts;
  KTAttributeDecl& decl = parts.decl;
  decl.owner = &model_;
  // The schema-wide default is taken first and form may override it. This happens before the other
  // attributes because the name's namespace depends on it.
  parts.qualified = xsd_.qualifiedAttributes;
  if (!XsdReadForm(*this, node, parts.qualified)) return false;
  if (!ReadXsdAttributeAttributes(node, context, owner, parts)) return false;
  if (!LoadXsdAttributeChildren(node, context, parts)) return false;
  decl.declaringNode = node;
  decl.qualified = parts.qualified;
  // implied is derived only after a ref's copied use has been replaced by this declaration's own.
  decl.implied = !decl.fixed && !decl.required;
  // The value check normalizes its own copy of the text, so it runs before defaultText itself is
  // normalized.
  if (!CheckXsdAttributeValues(node, owner, parts)) return false;

  if (decl.hasDefault && decl.datatype.IsValid()) {
    // Supplied as the type's white-space rule leaves it (XML Schema 1.0
    // Structures §3.2.1: the value constraint is a value of the type).
    decl.defaultText = decl.datatype->NormalizeWhiteSpace(decl.defaultText);
  }
  if (decl.prohibited) {
    // A prohibited attribute is absent from the type (XML Schema 1.0
    // Structures §3.4.2, attribute uses): whatever default a referenced
    // declaration carries is not supplied.
    decl.hasDefault = false;
    decl.fixed = false;
    decl.defaultText = KTString();
  }

  if (decl.prohibited && owner && !restriction) {
    // Outside a restriction (in an attribute group, an extension or a type
    // derived from none) a prohibited use stands for nothing at all (XML
    // Schema 1.0 Structures §3.2.2): the type keeps whatever use of that
    // attribute it has, default included.
    return true;
  }
  bool ok = true;
  if (owner && restriction) {
    // Inside a restriction, prohibiting an attribute the owner does not have is reported, unless
    // another pass is pending and the attribute may still appear. The use is added either way.
    if (decl.prohibited && !owner->FindAttribute(decl.name) && !model_.IsAnotherPassNeeded()) {
      ok = ReportError(kSchemaAttributeTypeNotFound, node, nullptr, decl.name.localName);
    }
    owner->AddAttribute(decl);
  } else if (owner) {
    if (owner->FindAttribute(decl.name)) return ReportError(kXsdLocalAttributeTwice, node, nullptr, decl.name.localName);
    owner->AddAttribute(decl);
  } else {
    model_.AddGlobalAttribute(decl);
    // A global declaration is settled only if loading it left the unsettled count unchanged.
    MarkXsdSettled(kXsdAttribute, decl.name, xsd_.unsettled == unsettledBefore);
  }
  return ok;
}

bool KTXsdLoader::ReadXsdAttributeAttributes(KTXNode* node, KTNamespaceContext* context, KTElementType* owner,
                                             KTXsdAttributeParts& parts) {
  KTAttributeDecl& decl = parts.decl;
  // Each attribute but id, its references expanded; form was read first.
  auto readOne = [&](KTXNode* attribute, const KTString& name, const KTString& value) {
    // form was already read by XsdReadForm, so it is skipped here.
    if (name == u"form") return true;
    bool ok = true;
    if (name == u"type") {
      parts.typeSeen = true;
      KTSimpleTypeDef record;
      KTSimpleTypeDef* found = nullptr;
      if (!ResolveXsdTypeName(context, value, value, record, attribute, found)) return false;
      decl.datatype = record.datatype;
      decl.namedType = found;
      // The flags and enumerations come from the resolved datatype. found records the named
      // definition the type attribute resolved to.
      TakeTypeFlags(decl);
      TakeEnumerations(decl);
    } else if (name == u"ref") {
      parts.refSeen = true;
      if (parts.nameSeen) return ReportError(kXsdNameAndRef, node, nullptr, KTString());
      context->ResolveQName(decl.name, value.c_str());
      // A found global declaration is copied whole over decl, including its name, datatype, use
      // and value constraint. Globals carry the target namespace, so the use counts as qualified.
      if (const KTAttributeDecl* global = model_.FindGlobalAttribute(decl.name)) {
        decl = *global;
        parts.qualified = true;
        if (!IsXsdSettled(kXsdAttribute, decl.name)) RequestXsdPass(decl.name.localName);
      } else if (xsd_.finalPass) {
        ok = ReportError(kSchemaAttributeTypeNotFound, attribute, nullptr, value);
      } else {
        RequestXsdPass(decl.name.localName);
      }
    } else if (name == u"name") {
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      // A local, unqualified attribute gets no namespace. A global one, or a qualified local one,
      // takes the target namespace.
      decl.name = KTQName(value.c_str(), !parts.qualified && owner ? KTNamespaceId::None() : xsd_.targetBinding.ns);
      parts.nameSeen = true;
      if (parts.refSeen) return ReportError(kXsdNameAndRef, node, nullptr, KTString());
    } else if (name == u"use") {
      parts.useText = value;
      if (value == u"prohibited") {
        decl.prohibited = true;
      } else if (value == u"required") {
        decl.required = true;
      } else if (!(value == u"optional")) {
        ok = ReportError(kSchemaBadValue, attribute, nullptr, KTString(u"- expected: (optional | prohibited | required)"));
      }
    } else if (name == u"default") {
      // default and fixed exclude each other whichever comes first. decl.fixed may also come from
      // a referenced declaration copied earlier.
      if (decl.fixed) return ReportError(kXsdDefaultAndFixed, node, nullptr, KTString());
      parts.defaultNode = attribute;
      parts.defaultCopy = value;
      decl.SetDefault(value);
    } else if (name == u"fixed") {
      if (decl.hasDefault) return ReportError(kXsdDefaultAndFixed, node, nullptr, KTString());
      parts.fixedNode = attribute;
      parts.fixedCopy = value;
      decl.fixed = true;
      decl.SetDefault(value);
    } else {
      ok = XsdOtherAttribute(*this, context, attribute, name,
                             u"- expected: (default | fixed | form | id | name | ref | type | use)");
    }
    return ok;
  };
  if (!XsdForEachAttribute(*this, node, readOne)) return false;
  // Without this step, a ref read after use, default or fixed would leave the global's values in
  // place of the ones written on this use.
  if (parts.refSeen) {
    // The referenced declaration was copied over the use and the value
    // constraint read before it; the use's own come back.
    decl.prohibited = parts.useText == u"prohibited";
    decl.required = parts.useText == u"required";
    if (parts.defaultNode) {
      // A local default cannot sit on a reference to a declaration with a fixed value.
      if (decl.fixed) return ReportError(kXsdDefaultAndFixed, node, nullptr, KTString());
      decl.SetDefault(parts.defaultCopy);
    }
    if (parts.fixedNode) {
      decl.fixed = true;
      decl.SetDefault(parts.fixedCopy);
    }
  }
  // A default is allowed only when use is absent or optional. For example, use="required" together
  // with default is refused.
  if (parts.defaultNode && !parts.useText.IsEmpty() && !(parts.useText == u"optional")) {
    return ReportError(kXsdDefaultWithUse, node, nullptr, KTString());
  }
  return true;
}

bool KTXsdLoader::LoadXsdAttributeChildren(KTXNode* node, KTNamespaceContext* context,
                                           KTXsdAttributeParts& parts) {
  bool ok = true;
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kElement); ok && !it.IsEnd(); it.Next()) {
    KTXNode* child = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, child, name, value)) return false;
    KTString local = XsdLocalName(context, child);
    if (local == u"annotation") {
      bool found = false;
      // Only an annotation that actually holds documentation sets the description, and a later one
      // replaces an earlier one.
      KTString text = XsdDocumentation(context, child, &found);
      if (found) parts.decl.description = text;
    } else if (local == u"simpleType") {
      // typeSeen is set after each simpleType child, so this also refuses a second simpleType
      // child.
      if (parts.typeSeen) {
        ok = ReportError(kSchemaUnexpected, child, nullptr, KTString(u"- only one of type or simpleType may be used"));
        continue;
      }
      KTSimpleTypeDef record;
      ok = LoadXsdSimpleType(child, context, &record);
      if (ok) {
        parts.decl.datatype = record.datatype;
        TakeEnumerations(parts.decl);
      }
      parts.typeSeen = true;
    } else {
      ok = ReportError(kSchemaUnexpected, child, nullptr, XsdExpected(*this, {u"annotation", u"simpleType"}));
    }
  }
  return ok;
}

bool KTXsdLoader::CheckXsdAttributeValues(KTXNode* node, const KTElementType* owner,
                                          const KTXsdAttributeParts& parts) {
  // A default or fixed value that the type refuses is recorded, and the
  // declaration is not stored, so the value is supplied nowhere.
  const KTAttributeDecl& decl = parts.decl;
  // Each pair is taken by value, so expanding entities changes only the local text and not parts.
  // A missing node, or a missing datatype, skips the check.
  for (auto [at, text] : {std::pair<KTXNode*, KTString>(parts.defaultNode, parts.defaultCopy),
                          std::pair<KTXNode*, KTString>(parts.fixedNode, parts.fixedCopy)}) {
    if (!at || !decl.datatype.IsValid()) continue;
    // Entity and character references are expanded only when an ampersand is present.
    if (text.Find(u'&') >= 0) {
      KTString expanded;
      model_.ExpandEntityReferences(node, text.c_str(), expanded, false, false, false);
      text = expanded;
    }
    // Checked as the type's white-space rule leaves it (XML Schema 1.0
    // Structures §3.14.4, String Valid), so "a&#9;b" is a normalizedString.
    int code = decl.datatype->CheckValue(decl.datatype->NormalizeWhiteSpace(text), false, false);
    if (code == kDatatypeValid) continue;
    // The first failing value returns at once with its report, so the declaration is never stored
    // by the caller.
    if (code == kDatatypeLexical) return ReportError(kXsdValueLexical, at, owner, decl.datatype->GetTypeName(true));
    if (code == kDatatypeRange) return ReportError(kXsdValueRange, at, owner, decl.datatype->GetTypeName(true));
    return ReportError(kXsdValueFacet, at, owner, KTDatatype::GetFailingFacetText());
  }
  return true;
}
