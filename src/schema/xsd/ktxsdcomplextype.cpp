// XML Schema complex types (plain, simpleContent and complexContent,
// derived by extension or restriction), model groups and particles, the
// any and anyAttribute wildcards, and attribute groups.
#include "schema/ktfacet.h"
#include "schema/xmlregexp.h"
#include "schema/xsd/ktxsdloader.h"
#include "xml/ktxnode.h"

namespace {

// Stores the unsigned bounds read from the attributes into the particle's signed fields. Callers
// start from the particle's own values, or from 1 and 1 for a wildcard, so a bound the schema does
// not give keeps its starting value.
void SetOccurs(KTParticle& particle, uint32_t minimum, uint32_t maximum) {
  particle.minOccurs = static_cast<int32_t>(minimum);
  particle.maxOccurs = static_cast<int32_t>(maximum);
}

// The compositor flag of a model-group element ("group" and "sequence" are
// sequences); false for any other name.
bool SetCompositorKind(KTElementType* compositor, const KTString& local) {
  if (local == u"sequence" || local == u"group") {
    compositor->sequence_ = true;
  } else if (local == u"choice") {
    compositor->choice_ = true;
  } else if (local == u"all") {
    compositor->all_ = true;
  } else {
    return false;
  }
  // Every recognised kind also sets group_, so later code can test that one flag. An unrecognised
  // name leaves the compositor's flags untouched.
  compositor->group_ = true;
  return true;
}

// The named group whose definition contains the compositor (following
// the links to enclosing compositors), or null.
const KTElementType* DefiningGroup(const KTElementType* compositor) {
  // The walk is capped at kMaxXsdNesting links, so it ends even on a long or looping parent chain.
  // The first compositor with a non-empty local name is returned: an anonymous sequence inside a
  // choice inside group "g" yields "g".
  for (int i = 0; compositor && i < KTXsdLoader::kMaxXsdNesting; ++i, compositor = compositor->GetParent()) {
    if (!compositor->GetName().localName.IsEmpty()) return compositor;
  }
  return nullptr;
}

// processContents of xsd:any and xsd:anyAttribute: skip 1, lax 0, strict 2
// (the value already set); anything else is reported.
bool XsdReadProcessContents(KTXsdLoader& loader, KTXNode* attribute, const KTString& value, int32_t& process) {
  // "strict" leaves process untouched, so the caller must set the default beforehand;
  // ReadWildcardAttributes sets 2 first.
  if (value == u"skip") {
    process = 1;
  } else if (value == u"lax") {
    process = 0;
  } else if (!(value == u"strict")) {
    return loader.ReportError(kSchemaUnexpected, attribute, nullptr, KTString(u"- expected: (skip | lax | strict)"));
  }
  return true;
}

// The attributes of a wildcard (any, anyAttribute): namespace and
// processContents into the wildcard, "##any" and strict when absent, and
// for `any` (occurrences given) minOccurs and maxOccurs. False when a
// problem stops the load; an unreadable name or value stops it at once.
bool ReadWildcardAttributes(KTXsdLoader& loader, KTXNode* node, KTNamespaceContext* context, KTString& wildcard,
                            int32_t& process, uint32_t* minimum, uint32_t* maximum) {
  // Defaults go in first because attributes missing from the node never reach the callback below.
  wildcard = u"##any";
  process = 2;
  bool ok = true;
  // Success needs both XsdForEachAttribute's own result and the flag from the last attribute
  // handled.
  const bool read = XsdForEachAttribute(loader, node, [&](KTXNode* attribute, const KTString& name,
                                                           const KTString& value) {
    if (name == u"namespace") {
      wildcard = value;
    } else if (name == u"processContents") {
      ok = XsdReadProcessContents(loader, attribute, value, process);
    } else if (maximum && name == u"maxOccurs") {
      ok = XsdReadMaxOccurs(loader, attribute, value, *maximum);
    } else if (minimum && name == u"minOccurs") {
      // XsdReadMinOccurs returns nothing here, so ok is unchanged. The call dereferences maximum,
      // which both callers pass or withhold together with minimum.
      XsdReadMinOccurs(value, *minimum, *maximum);
    } else {
      ok = XsdOtherAttribute(loader, context, attribute, name,
                             maximum ? u"- expected: (id | maxOccurs | minOccurs | namespace | processContents)"
                                     : u"- expected: (id | namespace | processContents)");
    }
    return ok;
  });
  return read && ok;
}

// The element children of a declaration whose only allowed child is
// xsd:annotation; anything else is reported.
bool XsdAnnotationOnly(KTXsdLoader& loader, KTXNode* node, KTNamespaceContext* context) {
  bool ok = true;
  KTChildIterator it;
  // The loop runs while ok holds. A report that returns false stops it; one that returns true lets
  // the remaining children be checked.
  for (node->FirstChildOfKind(it, kElement); ok && !it.IsEnd(); it.Next()) {
    KTString name, value;
    // A child that cannot be expanded ends the check at once, with no report made here.
    if (!XsdExpandNode(loader, it.Node(), name, value)) return false;
    if (XsdLocalName(context, it.Node()) == u"annotation") continue;
    ok = loader.ReportError(kSchemaUnexpected, it.Node(), nullptr, XsdExpected(loader, {u"annotation"}));
  }
  return ok;
}

}  // namespace

// ---- Particles and model groups ----

bool KTXsdLoader::LoadXsdParticle(KTXNode* node, KTNamespaceContext* parent, KTParticle& particle,
                                  KTElementType*& target, bool inAll) {
  // Without a target there is nothing to fill, and the call counts as success.
  if (!target) return true;
  KTXsdScope scope(*this, parent, node);
  // When the node's namespace scope cannot be entered, the scope's own result decides the outcome.
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  // The particle's current bounds are the starting values, so occurrence attributes that are
  // absent keep what the caller set.
  uint32_t minimum = static_cast<uint32_t>(particle.minOccurs);
  uint32_t maximum = static_cast<uint32_t>(particle.maxOccurs);
  bool nameSeen = false, refSeen = false, ok = true;
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kAttribute); ok && !it.IsEnd(); it.Next()) {
    KTXNode* attribute = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, attribute, name, value)) return false;
    if (name == u"id") continue;
    if (name == u"name") {
      // A prefixed name, or a name after ref, ends the load straight away with the report's
      // result.
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      if (refSeen) return ReportError(kXsdNameAndRef, node, nullptr, KTString());
      nameSeen = true;
      // An existing name is kept; a named group is loaded as a sequence compositor.
      if (target->GetName().localName.IsEmpty()) target->SetName(KTQName(value.c_str(), xsd_.targetBinding.ns));
      target->sequence_ = true;
      target->group_ = true;
    } else if (name == u"ref") {
      if (nameSeen) return ReportError(kXsdNameAndRef, node, nullptr, KTString());
      refSeen = true;
      KTQName refName;
      // The ref is resolved through this node's namespace context before the model lookup.
      context->ResolveQName(refName, value.c_str());
      KTElementType* found = model_.FindGroup(refName);
      const KTElementType* defining = DefiningGroup(target);
      // The copy branch applies only while redefining, and only when the nearest named enclosing
      // group has the same name as the ref. That is a group in a redefinition that refers to the
      // version it replaces.
      if (found && xsd_.redefining && defining && QNameEqual(defining->GetName(), refName)) {
        // A redefinition that names the group it replaces takes a copy of
        // the redefined content: a link would make the group contain itself.
        KTElementType* parentType = target->GetParent();
        *target = *found;
        // The assignment also copied the found group's name and parent, so both are put back: an
        // anonymous compositor under the original parent.
        target->SetName(KTQName());
        target->SetParent(parentType);
      } else if (found) {
        // A stored group whose content already reaches itself is reported instead of being linked.
        if (found->ContainsParticle(found)) {
          ok = ReportError(kXsdGroupContainsItself, attribute, nullptr, value);
        } else {
          // target is a reference, so the caller's pointer now refers to the stored definition as
          // well.
          target = found;  // particles share the stored definition
        }
      } else if (!xsd_.finalPass) {
        // A group not yet defined is not an error before the final pass: another pass is requested
        // for that name and ok stays true.
        RequestXsdPass(refName.localName);
      } else {
        ok = ReportError(kXsdGroupNotFound, attribute, nullptr, value);
      }
    } else if (name == u"maxOccurs") {
      ok = XsdReadMaxOccurs(*this, attribute, value, maximum);
    } else if (name == u"minOccurs") {
      XsdReadMinOccurs(value, minimum, maximum);
    } else {
      ok = XsdOtherAttribute(*this, context, attribute, name, u"- expected: (id | minOccurs | maxOccurs | name | ref)");
    }
  }
  // The bounds are stored before the children are read, and even if an attribute was reported.
  SetOccurs(particle, minimum, maximum);
  // Children are added to target as it stands after any ref handling above.
  KTElementType* into = target;
  for (node->FirstChildOfKind(it, kElement); ok && !it.IsEnd(); it.Next()) {
    KTXNode* child = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, child, name, value)) return false;
    KTString local = XsdLocalName(context, child);
    if (local == u"annotation") continue;
    KTParticle childParticle;
    if (local == u"element") {
      KTElementType* declaration = nullptr;
      // LoadXsdElement sets the declaration, which becomes the particle's child whatever ok it
      // returns.
      ok = LoadXsdElement(child, context, childParticle, declaration, into, inAll);
      childParticle.child = declaration;
    } else if (local == u"any") {
      // Each xsd:any gets its own anonymous compositor flagged any and group; that compositor
      // holds the namespace list and process mode.
      KTElementType* compositor = into->CreateAnonymousChild();
      compositor->any_ = true;
      compositor->group_ = true;
      ok = LoadXsdAny(child, context, childParticle, compositor);
      childParticle.child = compositor;
    } else {
      KTElementType* compositor = into->CreateAnonymousChild();
      // An unknown child name is reported and the loop is left, so no particle is added for it.
      if (!SetCompositorKind(compositor, local)) {
        ok = ReportError(kSchemaUnexpected, child, nullptr,
                         XsdExpected(*this, {u"annotation", u"element", u"group", u"all", u"choice", u"sequence",
                                             u"any"}));
        break;
      }
      // Model groups nest by recursion; the last argument is true only for xsd:all, and the
      // recursion hands it on to element loads.
      ok = LoadXsdParticle(child, context, childParticle, compositor, local == u"all");
      childParticle.child = compositor;
    }
    // Each child that reaches this line adds one particle, in document order.
    into->AddParticle(childParticle);
  }
  return ok;
}

// ---- Wildcards ----

bool KTXsdLoader::LoadXsdAny(KTXNode* node, KTNamespaceContext* parent, KTParticle& particle,
                             KTElementType* compositor) {
  // A null compositor gets the same treatment as a null target: nothing to fill, and success.
  if (!compositor) return true;
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  // Both bounds default to 1 for xsd:any, and attributes may override them.
  uint32_t minimum = 1, maximum = 1;
  // The namespace list and process mode are written straight into the compositor's
  // element-wildcard fields.
  const bool ok = ReadWildcardAttributes(*this, node, context, compositor->elementWildcard_,
                                         compositor->elementWildcardProcess_, &minimum, &maximum);
  SetOccurs(particle, minimum, maximum);
  // The annotation-only check runs only when the attributes were read without a stopping problem.
  return ok && XsdAnnotationOnly(*this, node, context);
}

bool KTXsdLoader::LoadXsdAnyAttribute(KTXNode* node, KTNamespaceContext* parent, KTElementType* target) {
  if (!target) return true;
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  // The wildcard goes on the target's attribute-wildcard fields. Null occurrence pointers make
  // minOccurs and maxOccurs unexpected here.
  const bool ok = ReadWildcardAttributes(*this, node, context, target->attributeWildcard_,
                                         target->attributeWildcardProcess_, nullptr, nullptr);
  return ok && XsdAnnotationOnly(*this, node, context);
}

// ---- Attribute groups ----

bool KTXsdLoader::LoadXsdAttributeGroup(KTXNode* node, KTNamespaceContext* parent, KTElementType* target) {
  // A null target is success with nothing loaded.
  if (!target) return true;
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  KTString nameText, refText;
  bool nameSeen = false, refSeen = false;
  // A prefixed name is reported before it is stored. For name and ref together, the conflict is
  // reported by whichever of the two comes second.
  auto readOne = [&](KTXNode* attribute, const KTString& name, const KTString& value) {
    if (name == u"name") {
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      nameText = value;
      nameSeen = true;
      if (refSeen) return ReportError(kXsdNameAndRef, node, nullptr, KTString());
    } else if (name == u"ref") {
      refText = value;
      refSeen = true;
      if (nameSeen) return ReportError(kXsdNameAndRef, node, nullptr, KTString());
    } else {
      return XsdOtherAttribute(*this, context, attribute, name, u"- expected: (id | name | ref)");
    }
    return true;
  };
  if (!XsdForEachAttribute(*this, node, readOne)) return false;
  // When both name and ref appear and the report lets loading go on, only this ref branch runs.
  if (refSeen) {
    KTQName refName;
    context->ResolveQName(refName, refText.c_str());
    KTElementType* found = model_.FindAttributeGroup(refName);
    // A ref to the group's own name is accepted only while redefining, where it names the older
    // definition.
    if (QNameEqual(refName, target->GetName()) && !xsd_.redefining) {
      // A group that names itself would copy itself for ever.
      return ReportError(kXsdGroupContainsItself, node, nullptr, refText);
    }
    // definingAttributeGroup is non-empty only while the children of a named group are being
    // loaded (set below), so this check covers refs nested inside a definition.
    if (!xsd_.definingAttributeGroup.localName.IsEmpty() && !xsd_.redefining) {
      // A chain of references that leads back to the group being defined
      // (a1 names a2, a2 names a1) would copy the groups into each other.
      const KTQName defining = xsd_.definingAttributeGroup;
      // The edge from the defining group to refName is recorded in a graph kept across calls, then
      // the walk starts at refName. Example: an earlier load recorded a2 -> a1; loading a1 now
      // adds a1 -> a2, and the walk pops a2, pushes a1, and a1 equals the defining name, so the
      // ref is reported.
      xsd_.attributeGroupRefs[defining].insert(refName);
      std::set<KTQName, KTQNameLessFn> seen{refName};
      std::vector<KTQName> work{refName};
      while (!work.empty()) {
        KTQName next = work.back();
        work.pop_back();
        if (QNameEqual(next, defining)) return ReportError(kXsdGroupContainsItself, node, nullptr, refText);
        auto edges = xsd_.attributeGroupRefs.find(next);
        if (edges == xsd_.attributeGroupRefs.end()) continue;
        for (const KTQName& to : edges->second) {
          // seen keeps each name to one visit, so the walk ends even where other refs form loops.
          if (seen.insert(to).second) work.push_back(to);
        }
      }
    }
    if (found) {
      // The found group's attributes are copied now. If that group is not settled yet, another
      // pass is requested so the copy can be made again once it is complete.
      target->AddAttributes(found->GetAttributeList());
      if (!IsXsdSettled(kXsdAttributeGroup, refName)) RequestXsdPass(refName.localName);
    } else if (!xsd_.finalPass) {
      // As with model groups, a missing attribute group is reported only in the final pass.
      RequestXsdPass(refName.localName);
    } else {
      return ReportError(kXsdAttributeGroupNotFound, node, nullptr, refText);
    }
  } else if (nameSeen) {
    // A name already on the target is kept.
    if (target->GetName().localName.IsEmpty()) target->SetName(KTQName(nameText.c_str(), xsd_.targetBinding.ns));
  } else {
    // An attribute group with neither name nor ref is reported with the name-and-ref error.
    return ReportError(kXsdNameAndRef, node, nullptr, KTString());
  }
  // The references among the children belong to this definition; the name
  // in force is restored on every way out.
  struct DefiningScope {
    KTQName& slot;
    KTQName saved;
    ~DefiningScope() { slot = saved; }
  } defining{xsd_.definingAttributeGroup, xsd_.definingAttributeGroup};
  // Only a named definition changes the name in force; a ref keeps the enclosing definition's name
  // for any nested refs.
  if (nameSeen) xsd_.definingAttributeGroup = target->GetName();
  bool ok = true;
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kElement); ok && !it.IsEnd(); it.Next()) {
    KTXNode* child = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, child, name, value)) return false;
    KTString local = XsdLocalName(context, child);
    if (local == u"annotation") continue;
    if (local == u"attribute") {
      // Attributes here are loaded with false as the last argument, whereas complex content passes
      // whether the type is a restriction.
      ok = LoadXsdAttribute(child, context, target, false);
    } else if (local == u"attributeGroup") {
      // A nested attribute group loads into the same target, so its attributes merge with this
      // group's.
      ok = LoadXsdAttributeGroup(child, context, target);
    } else if (local == u"anyAttribute") {
      ok = LoadXsdAnyAttribute(child, context, target);
    } else {
      ok = ReportError(kSchemaUnexpected, child, nullptr,
                       XsdExpected(*this, {u"annotation", u"attribute", u"attributeGroup", u"anyAttribute"}));
    }
  }
  return ok;
}

// ---- Complex types ----

// What the attributes and the first children of a complexType element say,
// read before the record is built.
struct KTXsdComplexTypeParts {
  // kPlain when the first content child is neither simpleContent nor complexContent; kSimple and
  // kComplex for those two.
  enum class Form { kPlain, kSimple, kComplex };
  // baseText stays unresolved until the record is built. documentation comes from the type's
  // annotation, with text from the derivation holder's annotation appended.
  KTString nameText, baseText, blockText, finalText, documentation;
  KTXNode* baseNode = nullptr;
  // baseIsAnyType is set during derivation and read when the content is finished, to keep an
  // anyType-derived type from being marked empty.
  bool abstract = false, mixed = false, restriction = false, extension = false, baseIsAnyType = false;
  Form form = Form::kPlain;
  // The element whose children are read as the content.
  KTXNode* contentParent = nullptr;

  // The form alone decides simple content; restriction narrows it to the case that allows facets.
  bool SimpleContent() const { return form == Form::kSimple; }
  bool SimpleRestriction() const { return form == Form::kSimple && restriction; }
};

bool KTXsdLoader::LoadXsdComplexType(KTXNode* node, KTNamespaceContext* parent, KTComplexTypeDef& record) {
  KTXsdScope scope(*this, parent, node);
  if (!scope.Entered()) return scope.Result();
  KTNamespaceContext* context = scope.Context();
  KTXsdComplexTypeParts parts;
  // The complexType element is the default content parent, so a plain type reads its particles
  // directly. A derivation moves this to the restriction or extension element.
  parts.contentParent = node;
  if (!ReadXsdComplexTypeAttributes(node, context, parts)) return false;
  // Attributes are read first, then the form; reading the form may fill baseText and move
  // contentParent.
  if (!ReadXsdComplexTypeForm(node, context, parts)) return false;

  // The record, built afresh.
  KTQName baseName;
  if (!parts.baseText.IsEmpty()) context->ResolveQName(baseName, parts.baseText.c_str());
  // The record is reset, so nothing from an earlier load of the same record survives.
  record = KTComplexTypeDef();
  record.name = KTQName(parts.nameText.c_str(), xsd_.targetBinding.ns);
  record.baseName = baseName;
  record.contentModel = KTElementType(KTQName(), &model_, nullptr);
  KTElementType& content = record.contentModel;
  content.SetDeclaringNode(node);
  content.description_ = parts.documentation;
  // mixed takes precedence over text-only. Any other type starts as a sequence, which
  // FinishXsdComplexContent may turn into empty.
  if (parts.mixed) {
    content.mixed_ = true;
  } else if (parts.SimpleContent()) {
    content.textOnly_ = true;
  } else {
    content.sequence_ = true;
  }
  if (parts.abstract) content.abstract_ = true;
  // A derivation may replace the whole content model with a copy of the base's, overriding the
  // flags set above.
  if (!parts.baseText.IsEmpty() && !DeriveXsdComplexType(node, parts, record)) return false;
  // Facets below change a copy of the base's datatype, never the base's.
  if (parts.SimpleContent() && (parts.restriction || parts.extension) && content.GetDatatype().IsValid()) {
    content.SetDatatype(KTDatatypeRef(new KTDatatype(*content.GetDatatype().Get())));
  }
  if (!LoadXsdComplexContent(node, context, parts, content)) return false;
  // Finishing runs last, after all children have been loaded, so its empty-content decision sees
  // the final particle list.
  FinishXsdComplexContent(parts, content);
  record.blockText = parts.blockText;
  record.finalText = parts.finalText;
  record.declaringNode = node;
  return true;
}

bool KTXsdLoader::ReadXsdComplexTypeAttributes(KTXNode* node, KTNamespaceContext* context,
                                               KTXsdComplexTypeParts& parts) {
  // Each attribute but id, its references expanded.
  auto readOne = [&](KTXNode* attribute, const KTString& name, const KTString& value) {
    bool ok = true;
    if (name == u"abstract") {
      ok = XsdReadBoolean(*this, attribute, value, parts.abstract);
    } else if (name == u"mixed") {
      ok = XsdReadBoolean(*this, attribute, value, parts.mixed);
    } else if (name == u"block" || name == u"final") {
      // block and final are handled the same way; only the string they fill differs.
      KTString& text = name == u"block" ? parts.blockText : parts.finalText;
      // "#all" is stored as written and expanded after all attributes are read.
      if (value == u"#all") {
        text = value;
        return ok;
      }
      bool allGood = true;
      ok = XsdCheckWords(*this, attribute, value, {u"extension", u"restriction"},
                         u"- expected: (#all | List of (extension | restriction) )", allGood);
      // A value containing any bad word leaves the text unchanged, while XsdCheckWords' result
      // decides whether loading goes on.
      if (allGood) text = value;
    } else if (name == u"name") {
      if (value.Find(u':') >= 0) return ReportError(kXsdPrefixedName, node, nullptr, value);
      parts.nameText = value;
    } else {
      ok = XsdOtherAttribute(*this, context, attribute, name,
                             u"- expected: (abstract | block | final | id | mixed | name)");
    }
    return ok;
  };
  if (!XsdForEachAttribute(*this, node, readOne)) return false;
  // Expanding "#all" lets later checks search for the word. For example, final="#all" becomes
  // "extension restriction", so an extension of this type finds "extension" and is blocked.
  if (parts.blockText == u"#all") parts.blockText = u"extension restriction";
  if (parts.finalText == u"#all") parts.finalText = u"extension restriction";
  return true;
}

bool KTXsdLoader::ReadXsdComplexTypeForm(KTXNode* node, KTNamespaceContext* context,
                                         KTXsdComplexTypeParts& parts) {
  KTChildIterator it;
  // No error flag is kept; each failure returns at once, and the break below limits the work to
  // the first non-annotation child.
  for (node->FirstChildOfKind(it, kElement); !it.IsEnd(); it.Next()) {
    KTXNode* child = it.Node();
    KTString local = XsdLocalName(context, child);
    if (local == u"annotation") {
      bool found = false;
      // Each annotation that carries documentation replaces the text taken from an earlier one.
      KTString text = XsdDocumentation(context, child, &found);
      if (found) parts.documentation = text;
      continue;
    }
    if (local == u"simpleContent") {
      parts.form = KTXsdComplexTypeParts::Form::kSimple;
      if (!ReadXsdDerivation(child, context, parts)) return false;
    } else if (local == u"complexContent") {
      parts.form = KTXsdComplexTypeParts::Form::kComplex;
      KTChildIterator a;
      // A mixed attribute on complexContent writes the same field as the complexType's own mixed,
      // so when both are present the later-read one wins.
      for (child->FirstChildOfKind(a, kAttribute); !a.IsEnd(); a.Next()) {
        KTString name, value;
        if (!XsdExpandNode(*this, a.Node(), name, value)) return false;
        if (name == u"id") continue;
        if (name == u"mixed") {
          if (!XsdReadBoolean(*this, a.Node(), value, parts.mixed)) return false;
        } else if (!XsdOtherAttribute(*this, context, a.Node(), name, u"- expected: (id | mixed)")) {
          return false;
        }
      }
      if (!ReadXsdDerivation(child, context, parts)) return false;
    } else if (!(local == u"group" || local == u"all" || local == u"choice" || local == u"sequence" ||
                 local == u"attribute" || local == u"attributeGroup" || local == u"anyAttribute")) {
      return ReportError(kSchemaUnexpected, child, nullptr,
                         XsdExpected(*this, {u"annotation", u"simpleContent", u"complexContent", u"group", u"all",
                                             u"choice", u"sequence", u"attribute", u"attributeGroup",
                                             u"anyAttribute"}));
    }
    // The first non-annotation child alone decides the form.
    break;
  }
  return true;
}

bool KTXsdLoader::ReadXsdDerivation(KTXNode* holder, KTNamespaceContext* context, KTXsdComplexTypeParts& parts) {
  // Until a restriction or extension is found, the holder itself is the content parent.
  parts.contentParent = holder;
  KTChildIterator c;
  for (holder->FirstChildOfKind(c, kElement); !c.IsEnd(); c.Next()) {
    KTString local = XsdLocalName(context, c.Node());
    if (local == u"annotation") {
      bool found = false;
      KTString text = XsdDocumentation(context, c.Node(), &found);
      // Documentation on the holder is appended to the type's documentation rather than replacing
      // it.
      if (found) parts.documentation += text;
    } else if (local == u"restriction" || local == u"extension") {
      (local == u"restriction" ? parts.restriction : parts.extension) = true;
      // The derivation element's children become the content; only the first restriction or
      // extension is read, since the function returns after its attributes.
      parts.contentParent = c.Node();
      KTChildIterator a;
      for (c.Node()->FirstChildOfKind(a, kAttribute); !a.IsEnd(); a.Next()) {
        KTString name, value;
        if (!XsdExpandNode(*this, a.Node(), name, value)) return false;
        if (name == u"id") continue;
        if (name == u"base") {
          parts.baseText = value;
          // The attribute node is kept so that later reports about the base point at it.
          parts.baseNode = a.Node();
        } else if (!XsdOtherAttribute(*this, context, a.Node(), name, u"- expected: (id | base)")) {
          return false;
        }
      }
      return true;
    } else {
      return ReportError(kSchemaUnexpected, c.Node(), nullptr,
                         XsdExpected(*this, {u"annotation", u"restriction", u"extension"}));
    }
  }
  return true;
}

bool KTXsdLoader::DeriveXsdComplexType(KTXNode* node, KTXsdComplexTypeParts& parts, KTComplexTypeDef& record) {
  KTElementType& content = record.contentModel;
  const KTQName& baseName = record.baseName;
  KTXNode* baseNode = parts.baseNode;
  // The message is built once because two kinds of base lead to the same report.
  const KTString simpleBaseText =
      KTString().Format(u"- you must use a complexType instead of '%s', because a simpleContent/restriction can't be "
                        u"based on a simpleType",
                        parts.baseText.c_str());
  // The base lies in the namespace of secondBinding, which the branches below treat as the
  // namespace of the built-in types.
  if (baseName.ns == xsd_.secondBinding.ns) {
    // A base among the built-in types.
    if (baseName.localName == u"anyType") {
      // An anyType base is mixed and accepts any attribute, strictly. An extension also gets one
      // strict ##any element wildcard particle; a restriction drops the sequence flag and keeps no
      // particles.
      content.SetDatatype(KTDatatypeRef());
      parts.baseIsAnyType = true;
      content.mixed_ = true;
      if (parts.restriction) {
        content.sequence_ = false;
      } else {
        KTElementType* any = content.CreateAnonymousChild();
        any->any_ = true;
        any->group_ = true;
        any->elementWildcard_ = u"##any";
        any->elementWildcardProcess_ = 2;
        KTParticle particle;
        particle.child = any;
        content.AddParticle(particle);
        content.sequence_ = true;
      }
      content.attributeWildcard_ = u"##any";
      content.attributeWildcardProcess_ = 2;
      return true;
    }
    if (baseName.localName == u"anySimpleType") {
      // An anySimpleType base gives text-only content with no datatype.
      content.SetDatatype(KTDatatypeRef());
      content.sequence_ = false;
      content.textOnly_ = true;
      return true;
    }
    if (parts.SimpleRestriction()) return ReportError(kSchemaBadValue, baseNode, nullptr, simpleBaseText);
    content.SetDatatypeByName(baseName.localName);
    // Datatype ids up to kDtPositiveInteger count as built-in datatypes and give text-only
    // content; any other id falls through.
    if (content.GetDatatypeId() <= static_cast<int>(kDtPositiveInteger)) {
      content.sequence_ = false;
      content.textOnly_ = true;
      return true;
    }
    // Not built in: a schema for the XML Schema namespace itself defines it.
    if (xsd_.secondBinding.ns != xsd_.targetBinding.ns) return ReportError(kSchemaBadValue, baseNode, nullptr, KTString());
  }
  KTComplexTypeDef* complexBase = model_.FindComplexType(baseName);
  // A complex type is looked up first, and a simple type only when no complex type has that name.
  KTSimpleTypeDef* simpleBase = complexBase ? nullptr : model_.FindSimpleType(baseName);
  if (complexBase) {
    KTComplexTypeDef* base = complexBase;
    // simpleContent, and a plain form, need a base whose content is simple.
    if (parts.form != KTXsdComplexTypeParts::Form::kComplex && !base->contentModel.HasSimpleContent()) {
      return ReportError(kSchemaUnexpected, baseNode, nullptr,
                         KTString(u"- simpleContent can not have a base that is a complexType with complexContent"));
    }
    // A type derived from itself through a chain of bases would copy
    // itself for ever.
    size_t steps = 0;
    // A redefinition derives from the definition it replaces.
    const bool redefinesItself = xsd_.redefining && QNameEqual(base->name, record.name);
    // The walk is capped at ComplexTypeCount() + 1 steps, so it ends even if the bases loop.
    // Example: loading A with base B, where B's base is A, meets A's name at the second step and
    // is reported. Anonymous types and self-redefinitions skip the check.
    for (const KTComplexTypeDef* r = base; r && !redefinesItself && steps <= model_.ComplexTypeCount();
         r = r->baseRecord, ++steps) {
      if (!parts.nameText.IsEmpty() && QNameEqual(r->name, record.name)) {
        return ReportError(kSchemaBadValue, baseNode, nullptr, KTString(u"- circular derivation of ") + parts.nameText);
      }
    }
    content = base->contentModel;  // deep: particles, groups, attributes, flags, datatype
    content.SetDeclaringNode(node);
    if (!parts.documentation.IsEmpty()) content.description_ = parts.documentation;
    // The copy may come from a base not yet complete, so another pass is requested to rebuild it.
    if (!IsXsdSettled(kXsdComplexType, baseName)) RequestXsdPass(baseName.localName);
    if (parts.extension) {
      if (base->finalText.Find(u"extension") >= 0) {
        return ReportError(kXsdDerivationBlocked, baseNode, nullptr, base->finalText);
      }
      // A self-redefinition records no base, so the record never lists a base with its own name.
      record.baseRecord = redefinesItself ? nullptr : base;
    } else if (parts.restriction) {
      if (base->finalText.Find(u"restriction") >= 0) {
        return ReportError(kXsdDerivationBlocked, baseNode, nullptr, base->finalText);
      }
      record.baseRecord = redefinesItself ? nullptr : base;
      // A restriction clears the copied content and takes it from its own children; the
      // derivation's mixed flag is then set again.
      content.ResetContent();
      if (parts.mixed) content.mixed_ = true;
    }
  } else if (simpleBase) {
    KTSimpleTypeDef* base = simpleBase;
    // Only extension and plain forms may take a simple type as base.
    if (parts.SimpleRestriction()) return ReportError(kSchemaBadValue, baseNode, nullptr, simpleBaseText);
    if (parts.extension && base->finalText.Find(u"extension") >= 0) {
      return ReportError(kXsdDerivationBlocked, baseNode, nullptr, base->finalText);
    }
    // The base's datatype is shared here; LoadXsdComplexType copies it before any facet is
    // applied.
    content.SetDatatype(base->datatype);
    content.SetDeclaringNode(node);
    content.textOnly_ = true;
    content.SetSimpleTypeLink(base);
    if (!IsXsdSettled(kXsdSimpleType, baseName)) RequestXsdPass(baseName.localName);
  } else if (xsd_.finalPass) {
    return ReportError(kSchemaBadValue, baseNode, nullptr, KTString());
  } else {
    RequestXsdPass(baseName.localName);
  }
  return true;
}

bool KTXsdLoader::LoadXsdComplexContent(KTXNode* node, KTNamespaceContext* context,
                                        const KTXsdComplexTypeParts& parts, KTElementType& content) {
  bool ok = true;
  KTChildIterator it;
  // contentParent is the complexType element, the simpleContent or complexContent holder, or the
  // restriction or extension element, as set while reading the form.
  for (parts.contentParent->FirstChildOfKind(it, kElement); ok && !it.IsEnd(); it.Next()) {
    KTXNode* child = it.Node();
    KTString name, value;
    if (!XsdExpandNode(*this, child, name, value)) return false;
    KTString local = XsdLocalName(context, child);
    if (local == u"annotation") {
      bool found = false;
      KTString text = XsdDocumentation(context, child, &found);
      // Documentation found here overwrites what the type's annotation supplied.
      if (found) content.description_ = text;
    } else if (local == u"simpleType") {
      // An inline simple type is loaded into a scratch record, and only its datatype is kept. A
      // final that blocks extension is reported.
      KTSimpleTypeDef scratch;
      if (!LoadXsdSimpleType(child, context, &scratch)) return false;
      if (scratch.finalText.Find(u"extension") >= 0) {
        return ReportError(kXsdDerivationBlocked, child, nullptr, scratch.finalText);
      }
      content.SetDatatype(scratch.datatype);
      content.SetDeclaringNode(node);
      content.textOnly_ = true;
    } else if (local == u"group" || local == u"all" || local == u"choice" || local == u"sequence") {
      KTElementType* compositor = content.CreateAnonymousChild();
      SetCompositorKind(compositor, local);
      KTParticle particle;
      ok = LoadXsdParticle(child, context, particle, compositor, local == u"all");
      particle.child = compositor;
      content.AddParticle(particle);
      // When no compositor flag is set, for example after an anyType restriction cleared
      // sequence_, adding a particle makes the content a sequence.
      if (!content.sequence_ && !content.choice_ && !content.any_ && !content.all_ && !content.empty_) {
        content.sequence_ = true;
      }
    } else if (local == u"attribute") {
      // The restriction flag is passed so attribute loading can tell restriction from extension.
      ok = LoadXsdAttribute(child, context, &content, parts.restriction);
    } else if (local == u"attributeGroup") {
      ok = LoadXsdAttributeGroup(child, context, &content);
    } else if (local == u"anyAttribute") {
      ok = LoadXsdAnyAttribute(child, context, &content);
    } else if (IsXsdFacetName(local)) {
      // Facets are accepted only inside simpleContent restriction; anywhere else the load stops
      // with a report.
      if (!parts.SimpleRestriction()) {
        return ReportError(kSchemaUnexpected, child, nullptr,
                           KTString(u"- facets are only allowed inside simpleContent/restriction"));
      }
      if (!LoadXsdContentFacet(child, context, local, parts.baseText, content)) return false;
    } else {
      return ReportXsdComplexTypeChild(child, parts);
    }
  }
  return ok;
}

bool KTXsdLoader::LoadXsdContentFacet(KTXNode* facet, KTNamespaceContext* context, const KTString& local,
                                      const KTString& baseText, KTElementType& content) {
  KTString facetValue;
  KTChildIterator a;
  for (facet->FirstChildOfKind(a, kAttribute); !a.IsEnd(); a.Next()) {
    KTString attributeName, attributeValue;
    if (!XsdExpandNode(*this, a.Node(), attributeName, attributeValue)) return false;
    if (attributeName == u"id") continue;
    if (attributeName == u"value") {
      facetValue = attributeValue;
    } else if (!XsdOtherAttribute(*this, context, a.Node(), attributeName, u"- expected: (id | value)")) {
      return false;
    }
  }
  // Content with no datatype yet, such as one whose base is not loaded, takes the built-in type
  // named by the base's local name.
  if (!content.GetDatatype().IsValid()) content.SetDatatypeByName(baseText.GetLocalName());
  // A count above 1 means another holder shares the datatype, such as the base still holding it,
  // so the content gets its own copy before the facet changes it.
  if (content.GetDatatype().GetCount() > 1) {
    content.SetDatatype(KTDatatypeRef(new KTDatatype(*content.GetDatatype().Get())));
  }
  KTDatatype* datatype = content.GetDatatype().Get();
  // SetFacet returning true means the facet and value were accepted. The branches below only work
  // out which report to make.
  if (datatype->SetFacet(local, facetValue)) return true;
  if (local == u"pattern") {
    // A failed pattern is compiled again to get the regular-expression error text and position. If
    // it compiles, the generic parser message is reported instead.
    XMLRegExp regExp(KTString(), 0);
    if (!regExp.Compile(facetValue)) {
      KTString text;
      text.Format(u"%s expected at position %d", XMLRegExp::GetErrorText().c_str(), XMLRegExp::GetErrorOffset());
      return ReportError(kXsdBadPattern, facet, nullptr, text,
                         {0, XMLRegExp::GetErrorOffset(), XMLRegExp::GetErrorLine()});
    }
    return ReportError(kXsdBadPattern, facet, nullptr, KTString(u"parser error"));
  }
  // Any other rejected facet is reported as a lexical error naming the datatype.
  return ReportError(kXsdValueLexical, facet, nullptr, datatype->GetTypeName(true));
}

bool KTXsdLoader::ReportXsdComplexTypeChild(KTXNode* child, const KTXsdComplexTypeParts& parts) {
  KTString expected = XsdExpected(*this, {u"annotation"});
  // The "- expected: " prefix is stripped so the qualified annotation name can start a longer
  // list, to which the names below are appended.
  expected.Delete(0, KTString(u"- expected: ").GetLength());
  KTString list = KTString(u"- expected: (") + expected;
  auto add = [&](const char16_t* n) { list += KTString(u" | ") + xsd_.xsdBinding.QualifiedName(n, false); };
  // The list depends on the form: facets and simpleType for simpleContent restriction, compositors
  // for complexContent, and both content holders plus compositors for a plain type. Attribute
  // names are always added.
  if (parts.SimpleRestriction()) {
    for (const char16_t* n : {u"simpleType", u"length", u"minLength", u"maxLength", u"whiteSpace", u"enumeration",
                              u"totalDigits", u"fractionDigits", u"minExclusive", u"minInclusive", u"maxExclusive",
                              u"maxInclusive", u"pattern"}) {
      add(n);
    }
  } else if (parts.form == KTXsdComplexTypeParts::Form::kComplex) {
    for (const char16_t* n : {u"group", u"all", u"choice", u"sequence"}) add(n);
  } else if (parts.form == KTXsdComplexTypeParts::Form::kPlain) {
    for (const char16_t* n : {u"simpleContent", u"complexContent", u"group", u"all", u"choice", u"sequence"}) add(n);
  }
  for (const char16_t* n : {u"attribute", u"attributeGroup", u"anyAttribute"}) add(n);
  list += u")";
  return ReportError(kSchemaUnexpected, child, nullptr, list);
}

void KTXsdLoader::FinishXsdComplexContent(const KTXsdComplexTypeParts& parts, KTElementType& content) {
  // A type that is not anyType-derived, not simple, not mixed, not a wildcard or all group, and
  // has no particles is marked empty.
  if (!parts.baseIsAnyType && !parts.SimpleContent() && !content.mixed_ && !content.any_ && !content.all_ &&
      content.HasNoParticles()) {
    content.empty_ = true;
    content.sequence_ = false;
    content.textOnly_ = false;
  }
  // The type's own mixed flag is applied again, since a copied base model may have set it
  // differently.
  if (parts.mixed) content.mixed_ = true;
  if (content.empty_) {
    // An empty flag copied from a base is cleared once particles exist, and sequence is chosen
    // unless choice or all is already set. Text-only or wildcard content also clears it.
    if (content.HasParticles()) {
      content.empty_ = false;
      if (!content.choice_ && !content.all_) content.sequence_ = true;
    } else if (content.textOnly_ || content.any_) {
      content.empty_ = false;
    }
  }
  // abstract comes from this type alone, replacing any value copied from a base's content model.
  content.abstract_ = parts.abstract;
}
