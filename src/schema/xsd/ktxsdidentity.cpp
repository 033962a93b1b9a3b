// Identity constraints (unique, key, keyref) of XML Schema element
// declarations: the record, and the loader that reads one constraint
// element into the model's set and the declaration's list.
#include <algorithm>
#include <memory>

#include "schema/xsd/ktidentityconstraint.h"
#include "schema/xsd/ktxsdloader.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"

// The selector starts with empty text in the given scope, and fields starts empty.
KTIdentityConstraint::KTIdentityConstraint(const NamespaceMap* namespaces, const UriList* uris, int kind)
    : kind(kind), selector(namespaces, uris, KTString()) {}

// A later selector element calls this again and replaces the earlier selector.
bool KTIdentityConstraint::SetSelector(const NamespaceMap* namespaces, const UriList* uris, const KTString& text) {
  selector.Init(namespaces, uris, text, 0);
  return selector.CompileSelector(true);
}

// The field is appended before it is compiled, so a field whose path fails to compile stays in the
// list.
bool KTIdentityConstraint::AddField(const NamespaceMap* namespaces, const UriList* uris, const KTString& text) {
  fields.emplace_back();
  fields.back().Init(namespaces, uris, text, 0);
  return fields.back().CompileField(true);
}

namespace {

// The path text without any space, tab, carriage return or line feed.
KTString WithoutWhiteSpace(const KTString& text) {
  KTString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    char16_t c = text[i];
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') out += c;
  }
  return out;
}

}  // namespace

bool KTXsdLoader::LoadXsdIdentityConstraint(KTXNode* node, KTNamespaceContext* elementContext,
                                            KTElementType* declaration, const KTString& local) {
  // Any local name other than key or keyref gives a unique constraint.
  int kind = local == u"key" ? KTIdentityConstraint::kKey
                             : local == u"keyref" ? KTIdentityConstraint::kKeyref : KTIdentityConstraint::kUnique;
  KTXPathTreeContext* tree = model_.GetTreeContext();
  const KTIdentityConstraint::UriList* uris = &tree->GetUriTable();
  KTIdentityConstraint record(&tree->GetNamespaceScope(node), uris, kind);
  bool ok = true;

  for (KTXNode* a = node->GetFirstChild(); a && ok; a = a->GetNextSibling()) {
    if (a->GetKind() != kAttribute) continue;
    KTString name, value;
    if (!XsdExpandNode(*this, a, name, value)) {
      ok = false;
      break;
    }
    // With no name attribute, the record keeps the name its constructor left, and that is the name
    // the lookup below uses.
    if (name == u"name") {
      record.name = KTQName(value, xsd_.targetBinding.ns);
    } else if (name == u"refer" && kind == KTIdentityConstraint::kKeyref) {
      elementContext->ResolveQName(record.refer, value.c_str());
    }
  }

  // Built for the constraint element, so its children's names resolve with its own namespace
  // declarations.
  KTNamespaceContext context(*elementContext, node);
  for (KTXNode* child = node->GetFirstChild(); child && ok; child = child->GetNextSibling()) {
    if (child->GetKind() != kElement) continue;
    KTString childName, childValue;
    if (!XsdExpandNode(*this, child, childName, childValue)) {
      ok = false;
      break;
    }
    KTString childLocal = XsdLocalName(&context, child);
    if (childLocal == u"annotation") continue;
    if (childLocal != u"selector" && childLocal != u"field") {
      ok = ReportError(kSchemaUnexpected, child, nullptr, XsdExpected(*this, {u"annotation", u"selector", u"field"}));
      break;
    }
    for (KTXNode* a = child->GetFirstChild(); a && ok; a = a->GetNextSibling()) {
      if (a->GetKind() != kAttribute) continue;
      KTString name, value;
      if (!XsdExpandNode(*this, a, name, value)) {
        ok = false;
        break;
      }
      // Attributes other than xpath are skipped without a report.
      if (name != u"xpath") continue;
      // Each path resolves prefixes in the scope of its own selector or field element.
      const KTIdentityConstraint::NamespaceMap* scope = &tree->GetNamespaceScope(child);
      KTString path = WithoutWhiteSpace(value);
      // Spaces are removed before compiling; a selector replaces the previous one, while a field
      // is added.
      bool compiled = childLocal == u"selector" ? record.SetSelector(scope, uris, path)
                                                : record.AddField(scope, uris, path);
      if (!compiled) ok = ReportError(kXsdBadPath, a, nullptr, KTString());
    }
  }

  // Stored whatever was reported above: a later pass finds the record by name.
  KTIdentityConstraint* stored = model_.FindIdentityConstraint(record.name);
  // A second constraint of the same name is reported on the first pass only and is not added to
  // the declaration. On later passes the record already stored is reused, and the one just read is
  // dropped.
  if (stored) {
    if (model_.IsFirstPass()) {
      bool reported = ReportError(kXsdConstraintTwice, node, nullptr, record.name.localName);
      return ok && reported;
    }
  } else {
    stored = model_.AddIdentityConstraint(record.name, std::make_shared<KTIdentityConstraint>(record));
  }
  std::vector<KTIdentityConstraint*>& list = declaration->identityConstraints_;
  // Added only once, so reloading the element on a later pass does not list the constraint twice.
  if (std::find(list.begin(), list.end(), stored) == list.end()) list.push_back(stored);
  return ok;
}
