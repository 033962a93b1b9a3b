// Identity constraints of XML Schema element declarations: the records the
// loader keeps and the reports it makes.
#include "ktxsdtest_util.h"
#include "schema/xsd/ktidentityconstraint.h"

namespace {

// Looks the constraint up by qualified name in the loaded model's table and passes on whatever
// FindIdentityConstraint returns, so a name that was not stored comes back as the null the tests
// assert against.
const KTIdentityConstraint* Constraint(LoadedSchema& s, const char16_t* local, const char16_t* ns = u"") {
  return s.model->FindIdentityConstraint(KTQName(local, KTNamespaceId::Intern(ns)));
}

// Loads one element that carries a key, a keyref and a unique, then checks the record kept for
// each: its kind, its compiled selector and fields, the resolved refer name, and the prefix maps
// of its paths.
TEST(XsdIdentity, KeysAndKeyrefsAreKeptWithTheirDeclarations) {
  // The key's selector is a union with a descendant step, and its second field has spaces around
  // and inside it. The unique declares prefix p on itself and prefix q only on its selector
  // element.
  LoadedSchema s({Xsd(u"<xs:element name='order'><xs:complexType><xs:sequence>"
                      u"<xs:element name='item' maxOccurs='unbounded'/></xs:sequence></xs:complexType>"
                      u"<xs:key name='k'><xs:annotation/><xs:selector xpath='.//a | b/c'/>"
                      u"<xs:field xpath='a/@b'/><xs:field xpath=' @ id '/></xs:key>"
                      u"<xs:keyref name='r' refer='tns:k'><xs:selector xpath='item'/><xs:field xpath='@ref'/>"
                      u"</xs:keyref>"
                      u"<xs:unique name='u' xmlns:p='urn:p'><xs:selector xpath='p:item' xmlns:q='urn:q'/>"
                      u"<xs:field xpath='q:*'/></xs:unique>"
                      u"</xs:element>",
                      u"xmlns:tns='urn:x' targetNamespace='urn:x'")});
  // Context() is streamed so that a failure shows the text of the kept problem, not just its
  // number.
  EXPECT_EQ(s.Error(), kSchemaNoError) << s.Context();
  const KTIdentityConstraint* k = Constraint(s, u"k", u"urn:x");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->kind, KTIdentityConstraint::kKey);
  // Selectors and fields are compiled in separate modes; the Problems test shows paths that the
  // selector mode refuses.
  EXPECT_EQ(k->selector.GetCompileMode(), KTXPathExpression::kModeSelector);
  EXPECT_NE(k->selector.GetTree(), nullptr);
  ASSERT_EQ(k->fields.size(), 2u);
  EXPECT_EQ(k->fields[0].GetCompileMode(), KTXPathExpression::kModeField);
  // The stored text is the path after white space is removed, so " @ id " is kept as "@id".
  EXPECT_EQ(U8(k->fields[1].GetText().c_str()), "@id");  // white space removed
  const KTIdentityConstraint* r = Constraint(s, u"r", u"urn:x");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, KTIdentityConstraint::kKeyref);
  // refer='tns:k' resolves through the xmlns:tns declared on the schema element, giving local name
  // k in urn:x.
  EXPECT_TRUE(QNameEqual(r->refer, KTQName(u"k", KTNamespaceId::Intern(u"urn:x"))));
  // Prefixes in the paths are those in scope where each path is written.
  const KTIdentityConstraint* u = Constraint(s, u"u", u"urn:x");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->kind, KTIdentityConstraint::kUnique);
  // q is declared on the selector element, so only the selector's map has it; the field is a
  // sibling and does not see it, but it does see p from the enclosing unique.
  EXPECT_EQ(u->selector.GetNamespaceMap()->count(KTString(u"q")), 1u);
  EXPECT_EQ(u->fields[0].GetNamespaceMap()->count(KTString(u"q")), 0u);
  EXPECT_EQ(u->fields[0].GetNamespaceMap()->count(KTString(u"p")), 1u);
  KTElementType* order = s.Element(u"order", u"urn:x");
  ASSERT_NE(order, nullptr);
  // The element lists its three constraints in document order: k at index 0, r at 1 and u at 2.
  ASSERT_EQ(order->identityConstraints_.size(), 3u);
  EXPECT_EQ(order->identityConstraints_[0], k);
  EXPECT_EQ(order->identityConstraints_[2], u);
}

// Each case loads alone and must fail with the given problem id, node name and context; the two
// xpath cases and the selector case are refused by compilation, not by the parser.
TEST(XsdIdentity, Problems) {
  struct Case {
    const char16_t* body;
    int id;
    const char* node;
    const char* context;
  } cases[] = {
      {u"<xs:element name='a'><xs:key name='k'><xs:selector xpath='x'/><xs:field xpath='a/'/></xs:key>"
       u"</xs:element>",
       7546, "xpath", ""},
      {u"<xs:element name='a'><xs:key name='k'><xs:selector xpath='a/@b'/></xs:key></xs:element>", 7546, "xpath",
       ""},
      {u"<xs:element name='a'><xs:unique name='k'><xs:selector xpath='x[1]'/></xs:unique></xs:element>", 7546,
       "xpath", ""},
      {u"<xs:element name='a'><xs:key name='k'><xs:other/></xs:key></xs:element>", 7536, "xs:other",
       "- expected: (xs:annotation | xs:selector | xs:field)"},
      {u"<xs:element name='a'><xs:key name='k'/></xs:element><xs:element name='b'><xs:unique name='k'/>"
       u"</xs:element>",
       7545, "xs:unique", "k"},
      {u"<xs:element name='a'><xs:key/><xs:keyref/></xs:element>", 7545, "xs:keyref", ""},
  };
  // In the last case both constraints lack a name, and the keyref is still reported as a duplicate
  // with an empty context. Two unnamed constraints therefore collide just as two constraints named
  // k do across elements a and b.
  for (const Case& c : cases) {
    LoadedSchema s({Xsd(c.body)});
    EXPECT_EQ(s.Error(), c.id) << U8(c.body);
    EXPECT_EQ(s.ErrorNode(), c.node) << U8(c.body);
    EXPECT_EQ(s.Context(), c.context) << U8(c.body);
    EXPECT_FALSE(s.result) << U8(c.body);
  }
  // A constraint whose path does not compile is stored all the same, listed
  // by its element; the second of a name is not.
  LoadedSchema bad({Xsd(u"<xs:element name='a'><xs:key name='k'><xs:selector xpath='.'/>"
                        u"<xs:field xpath='a/'/></xs:key><xs:key name='k'/></xs:element>")});
  // In this load the key k has one field, 'a/', which does not compile, and a second key also
  // named k follows it. No targetNamespace is given, so the name is looked up with the default
  // namespace argument.
  const KTIdentityConstraint* k = Constraint(bad, u"k");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->fields.size(), 1u);
  // The field is still listed but has no compiled tree, so code that uses a stored constraint must
  // allow for GetTree() returning null.
  EXPECT_EQ(k->fields[0].GetTree(), nullptr);
  ASSERT_NE(bad.Element(u"a"), nullptr);
  // Only the first k is listed under a; the duplicate is reported and then dropped.
  EXPECT_EQ(bad.Element(u"a")->identityConstraints_.size(), 1u);
}

// r1 uses prefix e, declared on the enclosing xs:element, and resolves it to urn:e. r2 declares f
// on the keyref element itself, and its refer namespace is expected not to be urn:f.
TEST(XsdIdentity, ReferPrefixComesFromTheEnclosingElement) {
  LoadedSchema s({Xsd(u"<xs:element name='a' xmlns:e='urn:e'><xs:keyref name='r1' refer='e:k'/>"
                      u"<xs:keyref name='r2' refer='f:k' xmlns:f='urn:f'/></xs:element>")});
  const KTIdentityConstraint* r1 = Constraint(s, u"r1");
  const KTIdentityConstraint* r2 = Constraint(s, u"r2");
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r1->refer.ns, KTNamespaceId::Intern(u"urn:e"));
  EXPECT_NE(r2->refer.ns, KTNamespaceId::Intern(u"urn:f"));
}

}  // namespace
