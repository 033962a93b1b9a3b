// KTXsdLoader: the XML Schema loader, which reads schema documents into a
// KTSchemaModel through the model's declaring operations and keeps the
// state of its passes itself. Below it, what every XML Schema element loader
// shares: the loader's frame (its own namespace context and the three prefix
// bindings, restored on every exit), reference expansion of names and
// values, the rule for attributes no loader takes, the "- expected: ..."
// message texts, and the readers of occurrence numbers and word lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/ktstring.h"
#include "schema/ktschemamodel.h"
#include "xml/ktnamespace.h"
#include "xml/ktxnode.h"


inline constexpr const char16_t* kXsdNamespaceUri = u"http://www.w3.org/2001/XMLSchema";
inline constexpr const char16_t* kXsdWhite = u" \t\r\n";
inline constexpr uint32_t kXsdUnbounded = 0xFFFFFFFFu;

// Message ids that only the XML Schema loaders report; those shared with
// the other schema languages are named in KTSchemaMessage.
enum KTXsdMessage : int {
  kXsdLocalElementTwice = 7513,
  kXsdLocalAttributeTwice = 7514,
  kXsdGroupNotFound = 7518,
  kXsdGroupContainsItself = 7519,
  kXsdAttributeGroupNotFound = 7521,
  kXsdNameAndRef = 7540,
  kXsdDefaultAndFixed = 7541,
  kXsdDefaultWithUse = 7542,
  kXsdDefaultNamespaceIsXsd = 7544,
  kXsdConstraintTwice = 7545,
  kXsdBadPath = 7546,
  kXsdBadPattern = 7547,
  kXsdPrefixedName = 7548,
  kXsdDerivationBlocked = 7549,
  kXsdMissingAttribute = 7563,
  kXsdValueLexical = 7587,
  kXsdValueRange = 7588,
  kXsdValueFacet = 7590,
  kXsdOtherTargetNamespace = 7593,
  kXsdLocalSubstitution = 7595,
  kXsdHeadNotDeclared = 7596,
  kXsdDefaultNeedsSimpleContent = 7610,
};

struct KTXsdComponentLess {
  bool operator()(const std::pair<int, KTQName>& a, const std::pair<int, KTQName>& b) const {
    return a.first != b.first ? a.first < b.first : QNameLess(a.second, b.second);
  }
};

// What an XML Schema load keeps between its loaders: the three prefix
// bindings, the schema document's defaults, the documents met in this pass
// and the references that have not settled yet.
struct KTXsdLoadState {
  KTPrefixBinding xsdBinding;     // the XML Schema namespace, with the prefix in scope
  KTPrefixBinding secondBinding;  // a copy made at each schema element
  KTPrefixBinding targetBinding;  // the target namespace of the schema being loaded
  bool qualifiedElements = false;
  bool qualifiedAttributes = false;
  KTString finalDefault, blockDefault;
  KTString documentation;
  std::vector<KTXNode*> roots;
  // {namespace, document root} and {namespace, location} met in this pass.
  std::set<std::pair<const KTString*, KTXNode*>> schemaRoots;
  std::set<std::pair<const KTString*, KTString>> schemaLocations;
  // Local names of the references that did not settle in this pass.
  std::set<KTString> pendingNames;
  // References this pass could not settle (missing, or naming a component
  // that is itself not settled), counted one by one.
  int unsettled = 0;
  // The last pass: references that do not settle now are recorded.
  bool finalPass = false;
  int depth = 0;  // loaders running inside one another
  // Loading the children of a redefine: a component may then name the
  // definition it replaces (the one of the redefined document).
  int redefining = 0;
  // Named components whose last load met a reference that did not settle:
  // what is derived from them waits for another pass. Keyed by kind
  // (KTXsdComponent) and name.
  std::set<std::pair<int, KTQName>, KTXsdComponentLess> unsettledComponents;
  // The attribute group whose definition is being loaded (empty name when
  // none), and the attribute groups each definition names: a reference
  // that leads back to the group being defined is a cycle.
  KTQName definingAttributeGroup;
  std::map<KTQName, std::set<KTQName, KTQNameLessFn>, KTQNameLessFn> attributeGroupRefs;
};

enum KTXsdComponent : int {
  kXsdSimpleType = 0,
  kXsdComplexType = 1,
  kXsdGroup = 2,
  kXsdAttributeGroup = 3,
  kXsdElement = 4,
  kXsdAttribute = 5,
};

// The parts of a component that its loader reads in steps.
struct KTXsdComplexTypeParts;
struct KTXsdElementParts;
struct KTXsdAttributeParts;

// One XML Schema load into a model: the passes over the schema documents,
// the loaders of the components, and what they keep between one another
// (KTXsdLoadState). Declarations go into the model; the loader lives for
// one load.
class KTXsdLoader {
 public:
  // Definitions named in the message about XML Schema references that never
  // settle: enough to find the cycle, while a schema with thousands of them
  // still gets a one-line message.
  static constexpr int kMaxUnsettledNamesListed = 10;
  // Schema elements loaded inside one another (model groups, anonymous
  // types, included documents): real schemas nest a few dozen levels.
  static constexpr int kMaxXsdNesting = 256;

  explicit KTXsdLoader(KTSchemaModel& model) : model_(model) {}
  KTXsdLoader(const KTXsdLoader&) = delete;
  KTXsdLoader& operator=(const KTXsdLoader&) = delete;

  KTSchemaModel& Model() { return model_; }
  KTXsdLoadState& XsdState() { return xsd_; }

  // Runs the passes over the schema documents, then links substitution
  // groups. True when nothing was recorded that ended the load.
  bool LoadXsdSchema(std::vector<KTXNode*> roots);
  bool LoadXsdSchemaDocument(KTXNode* root, KTNamespaceContext* parent, bool notFirstRoot, bool included,
                             const KTString& targetNamespace);
  bool LoadXsdElement(KTXNode* node, KTNamespaceContext* parent, KTParticle& particle, KTElementType*& declaration,
                      KTElementType* parentGroup, bool inAll);
  bool LoadXsdNotation(KTXNode* node, KTNamespaceContext* parent);
  bool ResolveXsdTypeName(KTNamespaceContext* context, const KTString& ownName, const KTString& typeName,
                          KTSimpleTypeDef& record, KTXNode* errorNode, KTSimpleTypeDef*& found);
  bool LoadXsdSimpleType(KTXNode* node, KTNamespaceContext* parent, KTSimpleTypeDef* record);
  bool LoadXsdAttribute(KTXNode* node, KTNamespaceContext* parent, KTElementType* owner, bool restriction);
  bool LoadXsdComplexType(KTXNode* node, KTNamespaceContext* parent, KTComplexTypeDef& record);
  bool LoadXsdParticle(KTXNode* node, KTNamespaceContext* parent, KTParticle& particle, KTElementType*& target,
                       bool inAll);
  bool LoadXsdAny(KTXNode* node, KTNamespaceContext* parent, KTParticle& particle, KTElementType* compositor);
  bool LoadXsdAnyAttribute(KTXNode* node, KTNamespaceContext* parent, KTElementType* target);
  bool LoadXsdAttributeGroup(KTXNode* node, KTNamespaceContext* parent, KTElementType* target);
  // Identity constraints (ktxsdidentity.cpp): one unique, key or keyref
  // child of an element declaration into the set by name and the
  // declaration's list; a name met again in the first pass is reported.
  bool LoadXsdIdentityConstraint(KTXNode* node, KTNamespaceContext* elementContext, KTElementType* declaration,
                                 const KTString& local);
  // A reference this pass could not settle: another pass is asked for and
  // the local name kept among the pending names.
  void RequestXsdPass(const KTString& localName);
  // Whether a named component's last load settled every reference it made.
  bool IsXsdSettled(int kind, const KTQName& name) const;
  void MarkXsdSettled(int kind, const KTQName& name, bool settled);
  // Records a problem in the model (KTSchemaModel::ReportError).
  bool ReportError(int id, KTXNode* node, const KTElementType* declaration, const KTString& contextText,
                   const KTSchemaErrorDetail& detail = {}) {
    return model_.ReportError(id, node, declaration, contextText, detail);
  }
  // When the problem lies in an XML Schema document: the schema file with
  // the line and the declaration at fault, and the problem in words
  // (ktxsdproblem.cpp).
  bool DescribeXsdProblem(const KTSchemaProblem& problem, KTString& where, KTString& what);

 private:
  // The parts of an XML Schema complexType (ktxsdcomplextype.cpp): its
  // attributes, the form of its content and the derivation holding it, the
  // content its base gives, its own content (with the facets of a
  // simpleContent restriction), the message for a child out of place, and
  // the content flags settled last.
  bool ReadXsdComplexTypeAttributes(KTXNode* node, KTNamespaceContext* context, KTXsdComplexTypeParts& parts);
  bool ReadXsdComplexTypeForm(KTXNode* node, KTNamespaceContext* context, KTXsdComplexTypeParts& parts);
  bool ReadXsdDerivation(KTXNode* holder, KTNamespaceContext* context, KTXsdComplexTypeParts& parts);
  bool DeriveXsdComplexType(KTXNode* node, KTXsdComplexTypeParts& parts, KTComplexTypeDef& record);
  bool LoadXsdComplexContent(KTXNode* node, KTNamespaceContext* context, const KTXsdComplexTypeParts& parts,
                             KTElementType& content);
  bool LoadXsdContentFacet(KTXNode* facet, KTNamespaceContext* context, const KTString& local,
                           const KTString& baseText, KTElementType& content);
  bool ReportXsdComplexTypeChild(KTXNode* child, const KTXsdComplexTypeParts& parts);
  static void FinishXsdComplexContent(const KTXsdComplexTypeParts& parts, KTElementType& content);
  // The parts of an XML Schema element declaration (ktxsdelement.cpp): its
  // attributes, the report of a second declaration, its type attribute, its
  // children, the head's type when it names no type, and the check of its
  // default or fixed value.
  bool ReadXsdElementAttributes(KTXNode* node, KTNamespaceContext* context, KTXsdElementParts& parts,
                                KTParticle& particle, KTElementType*& declaration);
  bool ReportXsdElementClash(KTXNode* node, const KTXsdElementParts& parts, KTElementType* decl);
  bool ApplyXsdElementType(KTXNode* node, KTNamespaceContext* context, KTXsdElementParts& parts,
                           KTElementType* decl);
  bool LoadXsdElementChildren(KTXNode* node, KTNamespaceContext* context, KTXsdElementParts& parts,
                              KTElementType* decl);
  void TakeXsdElementHeadType(KTXNode* node, KTNamespaceContext* context, const KTXsdElementParts& parts,
                              KTElementType* decl);
  bool CheckXsdElementValue(KTXNode* node, const KTXsdElementParts& parts, KTElementType* decl);
  // The parts of an XML Schema simpleType (ktxsdsimpletype.cpp): its
  // attributes, a simpleType nested in its derivation, and each of the
  // three derivations.
  bool ReadXsdSimpleTypeAttributes(KTXNode* node, KTNamespaceContext* context, KTString& nameText,
                                   KTString& finalText);
  bool LoadXsdNestedSimpleType(KTXNode* child, KTNamespaceContext* context, KTSimpleTypeDef& into,
                               const char16_t* blockWord);
  bool LoadXsdListType(KTXNode* derivation, KTNamespaceContext* context, const KTString& nameText,
                       KTSimpleTypeDef& record);
  bool LoadXsdRestrictionType(KTXNode* node, KTXNode* derivation, KTNamespaceContext* context, KTString& nameText,
                              KTString& baseText, KTSimpleTypeDef& record);
  bool LoadXsdUnionType(KTXNode* derivation, KTNamespaceContext* context, const KTString& nameText,
                        const KTString& baseText, KTSimpleTypeDef& record);
  // The parts of an XML Schema attribute declaration (ktxsdsimpletype.cpp):
  // its attributes, its children, and the check of its default and fixed
  // values against its type.
  bool ReadXsdAttributeAttributes(KTXNode* node, KTNamespaceContext* context, KTElementType* owner,
                                  KTXsdAttributeParts& parts);
  bool LoadXsdAttributeChildren(KTXNode* node, KTNamespaceContext* context, KTXsdAttributeParts& parts);
  bool CheckXsdAttributeValues(KTXNode* node, const KTElementType* owner, const KTXsdAttributeParts& parts);

  KTSchemaModel& model_;
  KTXsdLoadState xsd_;
};

// The interned XML Schema namespace.
KTNamespaceId XsdNamespace();

// One loader's frame: a namespace context with the parent's bindings and
// the element's own declarations; the three prefix bindings of the loader
// saved and given the prefixes in scope for their namespaces. The
// destructor restores the bindings, so every exit path restores them.
class KTXsdScope {
 public:
  KTXsdScope(KTXsdLoader& loader, KTNamespaceContext* parent, KTXNode* element);
  ~KTXsdScope();
  KTXsdScope(const KTXsdScope&) = delete;
  KTXsdScope& operator=(const KTXsdScope&) = delete;

  KTNamespaceContext* Context() { return &context_; }
  // False when loaders nest deeper than kMaxXsdNesting; the problem is then
  // recorded and `Result()` is what the loader returns.
  bool Entered() const { return entered_; }
  bool Result() const { return result_; }

 private:
  KTXsdLoader& loader_;
  KTNamespaceContext context_;
  KTPrefixBinding saved_[3];
  bool entered_ = true;
  bool result_ = true;
};

// The first prefix in the context bound to the namespace (the empty prefix
// of a default declaration counts), or null.
const KTPrefixBinding* FirstPrefixFor(const KTNamespaceContext& context, KTNamespaceId ns);

// Expands the references in a node's name and value; false, with 7524
// recorded at the node, when either cannot be expanded.
bool XsdExpandNode(KTXsdLoader& loader, KTXNode* node, KTString& name, KTString& value);

// Reads the attributes of `node` in order, each with its references
// expanded, and hands every one but `id` to `each(attribute, name, value)`,
// which answers whether the load goes on. False as soon as a name or value
// cannot be expanded (7524 recorded) or `each` answers false.
template <typename Each>
bool XsdForEachAttribute(KTXsdLoader& loader, KTXNode* node, Each&& each) {
  KTChildIterator it;
  for (node->FirstChildOfKind(it, kAttribute); !it.IsEnd(); it.Next()) {
    KTXNode* attribute = it.Node();
    KTString name, value;
    if (!XsdExpandNode(loader, attribute, name, value)) return false;
    if (name == u"id") continue;
    if (!each(attribute, static_cast<const KTString&>(name), static_cast<const KTString&>(value))) return false;
  }
  return true;
}

// A boolean attribute: "true" or "1" sets the flag, "false" or "0" leaves
// it; anything else is reported (7536).
bool XsdReadBoolean(KTXsdLoader& loader, KTXNode* attribute, const KTString& value, bool& flag);

// Whether the local name is one of the twelve constraining facets.
bool IsXsdFacetName(const KTString& local);

// Whether the element's expanded name is {XML Schema namespace, local}.
bool IsXsdElement(KTNamespaceContext* context, KTXNode* element, const char16_t* local);
// The local name of an element in the XML Schema namespace; empty for one
// in any other namespace.
KTString XsdLocalName(KTNamespaceContext* context, KTXNode* element);

// "- expected: name" or "- expected: (a | b | ...)", each name qualified by
// the XML Schema prefix binding.
KTString XsdExpected(KTXsdLoader& loader, std::initializer_list<const char16_t*> names);

// An attribute that the loader does not take: reported (7536 with the
// context text) when it lies in no namespace and is no prefixed namespace
// declaration, or lies in the XML Schema namespace; ignored otherwise.
bool XsdOtherAttribute(KTXsdLoader& loader, KTNamespaceContext* context, KTXNode* attribute, const KTString& name,
                       const char16_t* expected);

// The value of an annotation's first element child when that is
// `documentation`; `found` tells whether it was.
KTString XsdDocumentation(KTNamespaceContext* context, KTXNode* annotation, bool* found = nullptr);

// Checks every word of a list value (split at white space, quoted parts
// kept whole) against the allowed words; each bad word is reported (7536 at
// the attribute with the text). `allGood` tells whether every word passed;
// the result is the ok flag.
bool XsdCheckWords(KTXsdLoader& loader, KTXNode* attribute, const KTString& value,
                   std::initializer_list<const char16_t*> allowed, const char16_t* expected, bool& allGood);

// Reads a decimal number the way "%lu" does (leading white space, one '+',
// digits), saturating at kXsdUnbounded; false when no digit starts it.
bool XsdReadUnsigned(const KTString& value, uint32_t& out);
// maxOccurs: "unbounded" or a nonNegativeInteger; anything else gives 7537.
bool XsdReadMaxOccurs(KTXsdLoader& loader, KTXNode* attribute, const KTString& value, uint32_t& maximum);
// minOccurs: read without a type check; a maximum below it is raised to it.
void XsdReadMinOccurs(const KTString& value, uint32_t& minimum, uint32_t& maximum);
// The form attribute of an element or attribute declaration, read before
// the others: "qualified" or "unqualified" sets `qualified`, anything else
// gives 7536. False when the declaration cannot be loaded further.
bool XsdReadForm(KTXsdLoader& loader, KTXNode* node, bool& qualified);
