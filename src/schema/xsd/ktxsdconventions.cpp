// The conventions every XML Schema element loader follows: frame and prefix
// bindings, expansion, other attributes, message texts, occurrence numbers.
#include "schema/xsd/ktxsdloader.h"

#include <utility>

#include "schema/ktdatatype.h"
#include "xml/ktxnode.h"

// Interned once, on the first call, and kept in a static, so every call returns the same id.
KTNamespaceId XsdNamespace() {
  static const KTNamespaceId ns = KTNamespaceId::Intern(kXsdNamespaceUri);
  return ns;
}

// Returns the first binding, in GetBindings order, whose namespace equals ns, or null when none
// does.
const KTPrefixBinding* FirstPrefixFor(const KTNamespaceContext& context, KTNamespaceId ns) {
  for (const auto& [prefix, binding] : context.GetBindings()) {
    if (binding.ns == ns) return &binding;
  }
  return nullptr;
}

// Each of the loader's three bindings that has a namespace is rebound to a prefix in scope at this
// element, so names qualified through them use prefixes declared there. A binding whose namespace
// has no prefix in scope keeps its old prefix. The destructor restores the saved copies.
KTXsdScope::KTXsdScope(KTXsdLoader& loader, KTNamespaceContext* parent, KTXNode* element)
    : loader_(loader), context_(*parent, element) {
  KTXsdLoadState& state = loader_.XsdState();
  KTPrefixBinding* bindings[3] = {&state.xsdBinding, &state.secondBinding, &state.targetBinding};
  for (int i = 0; i < 3; ++i) {
    saved_[i] = *bindings[i];
    if (bindings[i]->ns.IsNone()) continue;
    if (const KTPrefixBinding* inScope = FirstPrefixFor(context_, bindings[i]->ns)) {
      bindings[i]->SetPrefix(inScope->prefix.c_str());
    }
  }
  // Depth rises before the test, and it rises even when entering fails. The destructor always
  // lowers it, so the count stays balanced. Callers return Result, which is ReportError's own
  // result.
  if (++state.depth > KTXsdLoader::kMaxXsdNesting) {
    entered_ = false;
    result_ = loader_.ReportError(kSchemaUnexpected, element, nullptr,
                                 KTString(u"- schema elements nested too deeply"));
  }
}

KTXsdScope::~KTXsdScope() {
  KTXsdLoadState& state = loader_.XsdState();
  --state.depth;
  // Moved back, not copied: this also runs while an out-of-memory error
  // unwinds, when a copy could not be had.
  state.xsdBinding = std::move(saved_[0]);
  state.secondBinding = std::move(saved_[1]);
  state.targetBinding = std::move(saved_[2]);
}

// The value is expanded only when the name succeeds. Either failure gives one report and false,
// whatever the report returned.
bool XsdExpandNode(KTXsdLoader& loader, KTXNode* node, KTString& name, KTString& value) {
  KTSchemaModel& model = loader.Model();
  if (model.ExpandReferences(node, node->GetName(), name) && model.ExpandReferences(node, node->GetValue(), value)) {
    return true;
  }
  loader.ReportError(kSchemaExpansionFailed, node, nullptr, KTString());
  return false;
}

// No white space is allowed around the four forms. false and 0 leave flag untouched, so callers
// must start it at false.
bool XsdReadBoolean(KTXsdLoader& loader, KTXNode* attribute, const KTString& value, bool& flag) {
  if (value == u"true" || value == u"1") {
    flag = true;
    return true;
  }
  if (value == u"false" || value == u"0") return true;
  return loader.ReportError(kSchemaUnexpected, attribute, nullptr, KTString(u"- expected: (true | false)"));
}

namespace {

constexpr const char16_t* kFacetNames[] = {u"length",       u"minLength",    u"maxLength",    u"whiteSpace",
                                           u"totalDigits",  u"fractionDigits", u"pattern",    u"enumeration",
                                           u"minExclusive", u"minInclusive", u"maxExclusive", u"maxInclusive"};

}  // namespace

bool IsXsdFacetName(const KTString& local) {
  for (const char16_t* name : kFacetNames) {
    if (local == name) return true;
  }
  return false;
}

// Compares the resolved namespace, not the written prefix, so any prefix bound to the XML Schema
// namespace matches.
bool IsXsdElement(KTNamespaceContext* context, KTXNode* element, const char16_t* local) {
  KTQName name;
  context->GetElementQName(name, element);
  return name.ns == XsdNamespace() && name.localName == local;
}

// For other namespaces the empty result sends the callers' dispatch on the local name into their
// unexpected-element branch.
KTString XsdLocalName(KTNamespaceContext* context, KTXNode* element) {
  KTQName name;
  context->GetElementQName(name, element);
  return name.ns == XsdNamespace() ? name.localName : KTString();
}

// One name gives no parentheses. Names a and b give "- expected: (" a " | " b ")", each qualified
// through the XSD binding whose prefix the enclosing KTXsdScope set.
KTString XsdExpected(KTXsdLoader& loader, std::initializer_list<const char16_t*> names) {
  const KTPrefixBinding& binding = loader.XsdState().xsdBinding;
  KTString text(u"- expected: ");
  if (names.size() == 1) return text + binding.QualifiedName(*names.begin(), false);
  text += u"(";
  bool first = true;
  for (const char16_t* name : names) {
    if (!first) text += u" | ";
    first = false;
    text += binding.QualifiedName(name, false);
  }
  text += u")";
  return text;
}

// An unqualified name passes only when its first colon sits at index 5 after "xmlns", as in
// "xmlns:p". Attributes in the XML Schema namespace are always reported.
bool XsdOtherAttribute(KTXsdLoader& loader, KTNamespaceContext* context, KTXNode* attribute, const KTString& name,
                       const char16_t* expected) {
  std::pair<KTQName, KTQName> qname;
  context->GetAttributeQName(qname, attribute);
  if (!qname.first.ns.IsNone()) {
    if (qname.first.ns != XsdNamespace()) return true;
  } else if (name.Find(u':') == 5 && name.Left(5) == u"xmlns") {
    return true;
  }
  return loader.ReportError(kSchemaUnexpected, attribute, nullptr, KTString(expected));
}

// Only the first element child counts: an appinfo in first place gives an empty string and found
// false, even if documentation follows. found may be null.
KTString XsdDocumentation(KTNamespaceContext* context, KTXNode* annotation, bool* found) {
  if (found) *found = false;
  KTChildIterator it;
  annotation->FirstChildOfKind(it, kElement);
  if (it.IsEnd() || !IsXsdElement(context, it.Node(), u"documentation")) return KTString();
  if (found) *found = true;
  return KTString(it.Node()->GetValue());
}

// Each unknown word is reported separately: "extension foo bar" against the block list gives two
// reports and allGood false. ok turns false only when a report returns false. An empty value
// passes.
bool XsdCheckWords(KTXsdLoader& loader, KTXNode* attribute, const KTString& value,
                   std::initializer_list<const char16_t*> allowed, const char16_t* expected, bool& allGood) {
  allGood = true;
  bool ok = true;
  int position = 0;
  for (;;) {
    KTString word = value.Tokenize(kXsdWhite, position, u"'\"");
    if (word.IsEmpty()) break;
    bool known = false;
    for (const char16_t* a : allowed) known = known || word == a;
    if (known) continue;
    allGood = false;
    if (!loader.ReportError(kSchemaUnexpected, attribute, nullptr, KTString(expected))) ok = false;
  }
  return ok;
}

// Skips XML space and one '+', then needs a digit, else returns false with out unchanged. Reading
// stops at the first non-digit, so "12abc" reads 12.
bool XsdReadUnsigned(const KTString& value, uint32_t& out) {
  const char16_t* p = value.c_str();
  while (KTIsXmlSpace(*p)) ++p;
  if (*p == u'+') ++p;
  if (*p < u'0' || *p > u'9') return false;
  uint64_t n = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - u'0');
    if (n > kXsdUnbounded) n = kXsdUnbounded;  // saturates: larger counts mean unbounded
  }
  out = static_cast<uint32_t>(n);
  return true;
}

// Other text must pass the nonNegativeInteger check first, so XsdReadUnsigned's own result need
// not be tested.
bool XsdReadMaxOccurs(KTXsdLoader& loader, KTXNode* attribute, const KTString& value, uint32_t& maximum) {
  if (value == u"unbounded") {
    maximum = kXsdUnbounded;
    return true;
  }
  static const KTDatatype nonNegative(kDtNonNegativeInteger, false);
  if (nonNegative.CheckValue(value, false, false) == kDatatypeValid) {
    XsdReadUnsigned(value, maximum);
    return true;
  }
  return loader.ReportError(kSchemaBadValue, attribute, nullptr,
                           KTString(u"- expected: nonNegativeInteger or 'unbounded'"));
}

// The text is not validated: one with no leading digit leaves minimum as it was. minOccurs="3"
// with the default maximum of 1 gives 3 and 3; a maxOccurs read later overwrites that maximum.
void XsdReadMinOccurs(const KTString& value, uint32_t& minimum, uint32_t& maximum) {
  XsdReadUnsigned(value, minimum);
  if (maximum < minimum) maximum = minimum;
}

// qualified is left unchanged when form is absent. An expansion failure returns false at once, and
// a failed report ends the scan.
bool XsdReadForm(KTXsdLoader& loader, KTXNode* node, bool& qualified) {
  KTChildIterator it;
  bool ok = true;
  for (node->FirstChildOfKind(it, kAttribute); ok && !it.IsEnd(); it.Next()) {
    KTString name, value;
    if (!XsdExpandNode(loader, it.Node(), name, value)) return false;
    if (!(name == u"form")) continue;
    if (value == u"qualified") {
      qualified = true;
    } else if (value == u"unqualified") {
      qualified = false;
    } else {
      ok = loader.ReportError(kSchemaUnexpected, it.Node(), nullptr,
                              KTString(u"- expected: (qualified | unqualified)"));
    }
  }
  return ok;
}
