// The DCD schema loader. No schema reference leads a run to a DCD schema,
// so these tests call the loader directly on parsed schema documents.
#include <gtest/gtest.h>

#include <string>

#include "ktschematest_util.h"
#include "schema/ktdcdloader.h"

namespace {

// S turns a KTString into UTF-8 so gtest can compare it with string literals and print it in
// failure messages.
std::string S(const KTString& s) { return KTUtf16ToUtf8(s.View()); }

// DcdLoad puts the body inside a DCD root, parses it through Wrapped, and runs KTDcdLoader over
// the parsed document. If the text does not parse, model stays null and ok stays false. Otherwise
// ok holds what LoadDcdSchema returned.
struct DcdLoad {
  Wrapped doc;
  std::unique_ptr<KTSchemaModel> model;
  bool ok = false;

  explicit DcdLoad(const std::u16string& body) {
    std::u16string text = u"<DCD>" + body + u"</DCD>";
    if (!doc.FromText(text.c_str())) return;
    model = std::make_unique<KTSchemaModel>(&doc.manager);
    model->SetWarningStream(nullptr);
    ok = KTDcdLoader(*model).LoadDcdSchema(doc.document);
  }
  // Type looks up an element declared with no namespace and gives null for an undeclared name;
  // model must already be set.
  KTElementType* Type(const char16_t* name) { return model->FindElement(KTQName(KTString(name), KTNamespaceId())); }
  // Id and Context read the error the model kept, for use in assertion messages and the report
  // cases.
  int Id() const { return model->GetErrorId(); }
  std::string Context() const { return S(model->GetError().contextText); }
};

TEST(DcdLoader, PropertiesAsAttributesOrChildrenGiveTheSameDeclaration) {
  // Types a and c spell the same properties once as attributes and once as child elements, so both
  // must give the same one-particle sequence naming b.
  DcdLoad load(u"<ElementDef Type='a' Model='Elements'><Element>b</Element></ElementDef>"
               u"<ElementDef><Model>Elements</Model><Type>c</Type><Element>b</Element></ElementDef>"
               u"<ElementDef Type='b' Model='Empty'/>");
  ASSERT_TRUE(load.ok) << load.Id() << " " << load.Context();
  for (const char16_t* name : {u"a", u"c"}) {
    KTElementType* t = load.Type(name);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsSequence());
    ASSERT_EQ(t->GetParticles().size(), 1u);
    EXPECT_EQ(t->GetParticles()[0].child, load.Type(u"b"));
  }
  // Model='Empty' on b's definition is read as an empty content model.
  EXPECT_TRUE(load.Type(u"b")->IsEmpty());
  EXPECT_EQ(load.model->GetSchemaKind(), kSchemaDcd);
}

TEST(DcdLoader, GroupsPlaceTheirContent) {
  DcdLoad load(
      u"<ElementDef Type='seq'><Group RDF:Order='Seq'><Element>x</Element><Element>y</Element></Group></ElementDef>"
      u"<ElementDef Type='alt'><Group RDF:Order='Alt'><Element>x</Element><Element>y</Element></Group></ElementDef>"
      u"<ElementDef Type='many'><Group Occurs='ZeroOrMore'><Element>x</Element></Group></ElementDef>"
      u"<ElementDef Type='x' Model='Empty'/><ElementDef Type='y' Model='Empty'/>");
  ASSERT_TRUE(load.ok) << load.Id() << " " << load.Context();
  // Seq puts each Element straight into the type, so seq has two particles and no compositor
  // between.
  EXPECT_EQ(load.Type(u"seq")->GetParticles().size(), 2u);
  KTElementType* alt = load.Type(u"alt");
  ASSERT_EQ(alt->GetParticles().size(), 1u);
  // An Alt group becomes one particle whose child is a group type marked as a choice, holding the
  // alternatives.
  KTElementType* compositor = alt->GetParticles()[0].child;
  EXPECT_TRUE(compositor->IsGroup());
  EXPECT_TRUE(compositor->IsChoice());
  EXPECT_EQ(compositor->GetParticles().size(), 2u);
  KTElementType* many = load.Type(u"many");
  ASSERT_EQ(many->GetParticles().size(), 1u);
  // A ZeroOrMore group of one element gives that element as the particle, with 0 and -1 as its
  // occurrence bounds.
  EXPECT_EQ(many->GetParticles()[0].child, load.Type(u"x"));
  EXPECT_EQ(many->GetParticles()[0].minOccurs, 0);
  EXPECT_EQ(many->GetParticles()[0].maxOccurs, -1);
}

TEST(DcdLoader, DatatypesAndAttributeDefinitions) {
  DcdLoad load(u"<ElementDef Type='m' Min='1' Datatype='int' Max='9'>"
               u"<AttributeDef Name='n' Min='2'/>"
               u"<AttributeDef Name='r' ID-Role='IDREF' Datatype='string' Occurs='Required' Default='z'/>"
               u"</ElementDef>");
  ASSERT_TRUE(load.ok) << load.Id() << " " << load.Context();
  KTElementType* m = load.Type(u"m");
  ASSERT_TRUE(m->GetDatatype().IsValid());
  EXPECT_EQ(m->GetDatatype()->FindFacet(KTString(u"minInclusive")), nullptr);  // Min came before Datatype
  EXPECT_NE(m->GetDatatype()->FindFacet(KTString(u"maxInclusive")), nullptr);
  KTAttributeDecl* n = m->FindAttribute(KTQName(KTString(u"n"), KTNamespaceId()));
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->datatype.IsValid());
  EXPECT_EQ(n->datatype->GetTypeId(), static_cast<uint32_t>(kDtString));
  // n gives no Datatype, yet it gets a string datatype, and its Min still becomes a minInclusive
  // facet on that datatype.
  EXPECT_NE(n->datatype->FindFacet(KTString(u"minInclusive")), nullptr);
  // Without an Occurs property the attribute is implied.
  EXPECT_TRUE(n->implied);
  KTAttributeDecl* r = m->FindAttribute(KTQName(KTString(u"r"), KTNamespaceId()));
  ASSERT_NE(r, nullptr);
  // ID-Role='IDREF' sets idref, and Occurs='Required' sets required and clears implied.
  EXPECT_TRUE(r->idref);
  EXPECT_TRUE(r->required);
  EXPECT_FALSE(r->implied);
  EXPECT_EQ(S(r->defaultText), "z");
}

// A Default property written empty is a default (an empty attribute); an
// attribute without one has none.
TEST(DcdLoader, EmptyDefaultIsADefault) {
  DcdLoad load(u"<ElementDef Type='m'><AttributeDef Name='e' Default=''/><AttributeDef Name='n'/></ElementDef>");
  ASSERT_TRUE(load.ok) << load.Id() << " " << load.Context();
  KTAttributeDecl* e = load.Type(u"m")->FindAttribute(KTQName(KTString(u"e"), KTNamespaceId()));
  KTAttributeDecl* n = load.Type(u"m")->FindAttribute(KTQName(KTString(u"n"), KTNamespaceId()));
  // Both declarations must exist before their default flags are read.
  ASSERT_TRUE(e && n);
  EXPECT_TRUE(e->hasDefault);
  EXPECT_TRUE(e->defaultText.IsEmpty());
  EXPECT_FALSE(n->hasDefault);
}

TEST(DcdLoader, Reports) {
  // Each case gives a body, the error id the model must keep, and the exact context text, which is
  // empty where the report has none.
  struct Case {
    const char16_t* body;
    int id;
    const char* context;
  } cases[] = {
      {u"", kSchemaNoElements, ""},
      {u"<ElementDef Type='a' Default='x'/>", 7536,
       "- expected: (Attribute | AttributeDef | Datatype | Description | Element | Group | Type | Model | Content)"},
      {u"<Group/>", 7536, "- expected: (ElementDef | AttributeDef | Description)"},
      {u"<ElementDef Type='a'><Element>b</Element></ElementDef>", 7517, "b"},
      {u"<ElementDef Type='a'/><ElementDef Type='a'/>", 7512, "a"},
      {u"<ElementDef Type='a' Model='Some'/>", 7537, "- expected (Empty | Data | Elements | Mixed | Any)"},
      {u"<ElementDef Type='a' Datatype='nosuch'/>", 7537, ""},
      {u"<ElementDef Type='a'><Group RDF:Order='Bag'><Element>a</Element></Group></ElementDef>", 7537,
       "- expected (Alt | Seq)"},
      {u"<ElementDef Type='a'><AttributeDef Name='n' Fixed='maybe'/></ElementDef>", 7537,
       "- expected (True | False)"},
      // A top-level AttributeDef is not loaded; 7503 passes unrecorded when
      // the strict option is off.
      {u"<AttributeDef Name='n'/><ElementDef Type='a'/>", kSchemaNoError, ""},
  };
  for (const Case& c : cases) {
    DcdLoad load(c.body);
    // A non-null model shows the wrapped text parsed, so Id and Context can be read safely.
    ASSERT_TRUE(load.model) << S(KTString(c.body));
    EXPECT_EQ(load.Id(), c.id) << S(KTString(c.body));
    EXPECT_EQ(load.Context(), c.context) << S(KTString(c.body));
  }
  // A Group with an unknown order is still loaded as a sequence.
  DcdLoad bag(u"<ElementDef Type='a'><Group RDF:Order='Bag'><Element>a</Element><Element>a</Element></Group>"
              u"</ElementDef>");
  EXPECT_EQ(bag.Type(u"a")->GetParticles().size(), 2u);
  // A prefixed DCD element loads nothing and reports nothing.
  Wrapped doc;
  // The root element carries a prefix bound to a namespace, so it is not the unprefixed DCD
  // element the loader reads.
  ASSERT_TRUE(doc.FromText(u"<p:DCD xmlns:p='urn:p'><ElementDef Type='a'/></p:DCD>"));
  KTSchemaModel model(&doc.manager);
  // The load returns true even though it declares no element, as the empty Elements() check after
  // it shows.
  EXPECT_TRUE(KTDcdLoader(model).LoadDcdSchema(doc.document));
  EXPECT_TRUE(model.Elements().empty());
}

}  // namespace
