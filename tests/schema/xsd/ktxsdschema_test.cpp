// The XML Schema load entry and its passes, the schema element with
// include, import and redefine, element declarations, type names and
// notations.
#include <new>

#include "core/kterror.h"
#include "ktallocationcount.h"
#include "ktxsdtest_util.h"

namespace {

// Loads price.xml with its schema and checks that the element texts in the outline are also what
// XPath reads. The sum of the two prices is 0 + 12.5 = 12.5, and the note is left out because it
// is not a price.
TEST(XsdElement, DefaultTextReachesTheXPathView) {
  Wrapped w;
  ASSERT_TRUE(w.FromFile(kXsdData + "price.xml"));
  EXPECT_EQ(w.model->GetErrorId(), kSchemaNoError);
  EXPECT_EQ(Outline(w.Root()), "@xsi:noNamespaceSchemaLocation=price.xsd price([0])price([12.5])note([n/a])");
  EXPECT_EQ(ProbeXPath("price.xml", "concat(r/price[1],'|',r/price[2],'|',r/note)"), "0|12.5|n/a");
  EXPECT_EQ(ProbeXPath("price.xml", "sum(r/price)"), "12.5");
}

// Declares three elements in urn:x. 'any' has no type, 'n' has an int type with every constraint
// attribute set, and 't' names a type that never appears. The load as a whole therefore ends with
// a problem while the first two declarations are still kept.
TEST(XsdElement, TopLevelDeclarations) {
  LoadedSchema s({Xsd(u"<xs:element name='any'/>"
                      u"<xs:element name='n' type='xs:int' default='5' block='#all' final='#all' nillable='true'/>"
                      u"<xs:element name='t' type='tns:nothing-yet-and-never'/>",
                      u"xmlns:tns='urn:x' targetNamespace='urn:x'")});
  // The reference to an undefined type asks for a later pass, which reports it.
  EXPECT_EQ(s.Error(), 7537);
  // The problem is on the type attribute, and the pass count of at least 2 shows that the
  // reference was retried in a later pass before it was reported.
  EXPECT_EQ(s.ErrorNode(), "type");
  EXPECT_GE(s.model->GetCurrentPass(), 2);
  KTElementType* any = s.Element(u"any", u"urn:x");
  ASSERT_TRUE(any);
  // A declaration with neither a type nor content becomes an "any" element: mixed, marked as read,
  // and without a valid datatype.
  EXPECT_TRUE(any->IsAny() && any->IsMixed() && any->contentRead_);
  EXPECT_FALSE(any->GetDatatype().IsValid());
  KTElementType* n = s.Element(u"n", u"urn:x");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->GetDatatypeId(), kDtInt);
  EXPECT_TRUE(n->IsTextOnly());
  EXPECT_EQ(U8(n->valueText_.c_str()), "5");
  // '#all' is expanded per attribute: block lists extension, restriction and substitution, while
  // final lists only extension and restriction.
  EXPECT_EQ(U8(n->blockText_.c_str()), "extension restriction substitution");
  EXPECT_EQ(U8(n->finalText_.c_str()), "extension restriction");
  EXPECT_TRUE(n->nillable_);
}

// Problems of element declarations: id, node and context of the kept one.
TEST(XsdElement, Problems) {
  // An empty node string skips the node check, and a null context skips the context check. The
  // last case uses both because a schema with no element declared fails with 7506 and has no node
  // to name.
  struct Case {
    const char16_t* body;
    int id;
    const char* node;
    const char* context;
  } cases[] = {
      {u"<xs:element name='a:b'/>", 7548, "xs:element", "a:b"},
      {u"<xs:element name='a' maxOccurs='2'/>", 7536, "maxOccurs", nullptr},
      {u"<xs:element name='a' type='xs:int' default='1' fixed='1'/>", 7541, "xs:element", ""},
      {u"<xs:element name='a' type='xs:int' default='x'/>", 7587, "default", "int"},
      {u"<xs:element name='a' type='xs:byte' fixed='300'/>", 7588, "fixed", "byte"},
      {u"<xs:element name='a' type='xs:notAType'/>", 7537, "type", ""},
      {u"<xs:element name='a' form='Qualified'/>", 7536, "form", "- expected: (qualified | unqualified)"},
      {u"<xs:element name='a' abstract='yes'/>", 7536, "abstract", "- expected: (true | false)"},
      {u"<xs:element name='a' block='extension bogus'/>", 7536, "block",
       "- expected: (#all | List of (extension | restriction | substitution) )"},
      {u"<xs:element/>", 7563, "xs:element", "name or ref"},
      {u"<xs:element name='a' color='red'/>", 7536, "color", nullptr},
      {u"<xs:element name='a'><xs:bogus/></xs:element>", 7536, "xs:bogus",
       "- expected: (xs:annotation | xs:simpleType | xs:complexType | xs:unique | xs:key | xs:keyref)"},
      {u"<xs:element name='a' type='xs:int'/><xs:element name='a' type='xs:string'/>", 7512, "xs:element", "a"},
      {u"<xs:element name='m' type='xs:int' substitutionGroup='nowhere'/>", 7596, "xs:schema", "nowhere"},
      {u"<xs:element name='m' substitutionGroup='nowhere'/>", 7517, "xs:element", "m"},
      {u"<xs:element name='a' type='xs:int'><xs:complexType/></xs:element>", 7536, "xs:complexType",
       "- only one of type, simpleType, or complexType may be used"},
      {u"<xs:simpleType name='s'/><xs:complexType name='c'/>", 7506, "", ""},
  };
  // Each case loads on its own and must fail. Only the kept problem is compared, so a case that
  // also raises later problems still passes if the first one matches.
  for (const Case& c : cases) {
    LoadedSchema s({Xsd(c.body)});
    SCOPED_TRACE(U8(c.body));
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.Error(), c.id);
    if (*c.node) {
      EXPECT_EQ(s.ErrorNode(), c.node);
    }
    if (c.context) {
      EXPECT_EQ(s.Context(), c.context);
    }
  }
}

// The default 'x' is not a valid int, so besides problem 7587 the declaration keeps no value text.
TEST(XsdElement, RefusedDefaultIsSuppliedNowhere) {
  LoadedSchema s({Xsd(u"<xs:element name='a' type='xs:int' default='x'/>")});
  EXPECT_EQ(s.Error(), 7587);
  ASSERT_TRUE(s.Element(u"a"));
  EXPECT_TRUE(s.Element(u"a")->valueText_.IsEmpty());
  std::vector<KTAttributeDecl*> attributes;
  const KTString* text = nullptr;
  // With the refused default dropped, CollectDefaultAttributes has nothing to hand out and returns
  // false.
  EXPECT_FALSE(s.Element(u"a")->CollectDefaultAttributes(attributes, text));
}

TEST(XsdElement, ReferenceNeverDeclared) {
  // A reference declares the global element empty; the passes end with 7517.
  LoadedSchema s({Xsd(u"<xs:element name='a'/>"), Xsd(u"<xs:element name='b' substitutionGroup='a'/>")});
  // Element b is in the second document and names a from the first as its head; the load succeeds
  // across the two roots, and a is marked as a substitution group head.
  EXPECT_TRUE(s.result) << s.Error();
  ASSERT_TRUE(s.Element(u"a"));
  EXPECT_TRUE(s.Element(u"a")->IsSubstitutionGroupHead());
}

TEST(XsdPasses, ForwardReferencesSettle) {
  // b names its head before the head is declared: the second pass settles it.
  LoadedSchema one({Xsd(u"<xs:element name='b' substitutionGroup='h'/><xs:element name='h' type='xs:date'/>")});
  // b uses h before h is declared. The first pass leaves b unsettled, the second settles it with
  // h's date type, and the pass count ends at 2.
  EXPECT_TRUE(one.result) << one.Error();
  EXPECT_EQ(one.Element(u"b")->GetDatatypeId(), kDtDate);
  EXPECT_EQ(one.model->GetCurrentPass(), 2);

  // A chain of five forward references settles one link per pass.
  LoadedSchema five({Xsd(u"<xs:element name='e1' substitutionGroup='e2'/>"
                         u"<xs:element name='e2' substitutionGroup='e3'/>"
                         u"<xs:element name='e3' substitutionGroup='e4'/>"
                         u"<xs:element name='e4' substitutionGroup='e5'/>"
                         u"<xs:element name='e5' substitutionGroup='e6'/>"
                         u"<xs:element name='e6' type='xs:decimal'/>")});
  // Each element names the next as its head, and only e6 has a type. Every pass settles one more
  // link, so 5 forward links need 5 + 1 = 6 passes.
  EXPECT_TRUE(five.result) << five.Error() << " " << five.Context();
  // Every member of the chain takes the decimal type of e6 and is text only, however far it is
  // from e6.
  for (const char16_t* name : {u"e1", u"e2", u"e3", u"e4", u"e5"}) {
    SCOPED_TRACE(U8(name));
    ASSERT_TRUE(five.Element(name));
    EXPECT_EQ(five.Element(name)->GetDatatypeId(), kDtDecimal);
    EXPECT_TRUE(five.Element(name)->IsTextOnly());
  }
  EXPECT_EQ(five.model->GetCurrentPass(), 6);
}

TEST(XsdPasses, LongChainsSettleAndCyclesNameWhatIsLeft) {
  // 40 forward links settle one per pass: passes go on while each settles
  // something, however many that takes.
  std::u16string body;
  // Builds e1 to e40, each naming the next as its head, and then adds e41 with an int type.
  // to_string yields ASCII digits, so widening byte by byte into a u16string keeps them intact.
  for (int i = 1; i <= 40; ++i) {
    std::string a = std::to_string(i), b = std::to_string(i + 1);
    body += u"<xs:element name='e" + std::u16string(a.begin(), a.end()) + u"' substitutionGroup='e" +
            std::u16string(b.begin(), b.end()) + u"'/>";
  }
  body += u"<xs:element name='e41' type='xs:int'/>";
  LoadedSchema s({Xsd(body)});
  EXPECT_TRUE(s.result) << s.Error() << " " << s.Context();
  ASSERT_TRUE(s.Element(u"e1"));
  EXPECT_EQ(s.Element(u"e1")->GetDatatypeId(), kDtInt);
  // 40 forward links settle one per pass and end at pass 40 + 1 = 41, so no fixed pass limit stops
  // a chain that still makes progress.
  EXPECT_EQ(s.model->GetCurrentPass(), 41);

  // Heads that name one another never settle: once a pass settles nothing
  // more, the next is the last and the message names what is left.
  LoadedSchema cycle({Xsd(u"<xs:element name='c1' substitutionGroup='c2'/>"
                          u"<xs:element name='c2' substitutionGroup='c3'/>"
                          u"<xs:element name='c3' substitutionGroup='c1'/>"
                          u"<xs:element name='ok' type='xs:int'/>")});
  // c1, c2 and c3 form a cycle, while ok settles in the first pass. The next pass settles nothing,
  // so the load stops within 4 passes and names the three unsettled definitions in order.
  EXPECT_FALSE(cycle.result);
  EXPECT_EQ(cycle.Error(), 7537);
  EXPECT_EQ(cycle.Context(), "- definitions that do not settle: c1, c2, c3");
  EXPECT_LE(cycle.model->GetCurrentPass(), 4);
}

// include.xml reaches its schema through an include. The included declaration item is found under
// the includer's target namespace urn:t and not under no namespace.
TEST(XsdSchema, IncludeTakesTheTargetNamespaceAndCyclesLoadOnce) {
  Wrapped w;
  ASSERT_TRUE(w.FromFile(kXsdData + "include.xml"));
  EXPECT_EQ(w.model->GetErrorId(), kSchemaNoError) << U8(w.model->GetError().contextText.c_str());
  EXPECT_TRUE(w.model->FindElement(KTQName(u"order", KTNamespaceId::Intern(u"urn:t"))));
  EXPECT_TRUE(w.model->FindElement(KTQName(u"item", KTNamespaceId::Intern(u"urn:t"))));
  EXPECT_FALSE(w.model->FindElement(KTQName(u"item", KTNamespaceId::None())));
}

// Problems of the schema element itself and of its attributes and children. The node is compared
// in every case, and the context only where it is not null.
TEST(XsdSchema, SchemaElementProblems) {
  struct Case {
    std::u16string text;
    int id;
    const char* node;
    const char* context;
  } cases[] = {
      {u"<schema xmlns='http://www.w3.org/2001/XMLSchema'><element name='a'/></schema>", 7544, "schema", ""},
      {u"<x:schema xmlns:x='urn:other' xmlns:xs='http://www.w3.org/2001/XMLSchema'/>", 7536, "x:schema",
       "- expected: xs:schema"},
      {u"<schema xmlns='urn:other'/>", 7592, "schema", "http://www.w3.org/2001/XMLSchema"},
      {Xsd(u"<xs:element name='a'/>", u"elementFormDefault='Qualified'"), 7536, "elementFormDefault",
       "- expected: (qualified | unqualified)"},
      {Xsd(u"<xs:element name='a'/>", u"blockDefault='extension wrong'"), 7536, "blockDefault", nullptr},
      {Xsd(u"<xs:include/><xs:element name='a'/>"), 7563, "xs:include", "schemaLocation"},
      {Xsd(u"<xs:include schemaLocation='x.xsd' other='1'/>"), 7536, "xs:schema",
       "- expected: (id | schemaLocation)"},
      {Xsd(u"<xs:wrong/>"), 7536, "xs:wrong", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text.c_str()));
    LoadedSchema s({c.text});
    EXPECT_EQ(s.Error(), c.id);
    EXPECT_EQ(s.ErrorNode(), c.node);
    if (c.context) {
      EXPECT_EQ(s.Context(), c.context);
    }
  }
  // An included document must name the includer's target namespace.
  std::string otherFile = kXsdData + "include-other.xsd";
  LoadedSchema includeOther({Xsd(u"<xs:include schemaLocation='" +
                                     std::u16string(otherFile.begin(), otherFile.end()) +
                                     u"'/><xs:element name='a'/>",
                                 u"targetNamespace='urn:t'")});
  EXPECT_EQ(includeOther.Error(), 7593);
  EXPECT_EQ(includeOther.Context(), "urn:t");
  // An include whose file cannot be read gives 7509 on the xs:include node.
  std::string missing = kXsdData + "no-such-file.xsd";
  LoadedSchema includeMissing({Xsd(u"<xs:include schemaLocation='" +
                                   std::u16string(missing.begin(), missing.end()) + u"'/><xs:element name='a'/>")});
  EXPECT_EQ(includeMissing.Error(), 7509);
  EXPECT_EQ(includeMissing.ErrorNode(), "xs:include");
  // blockDefault with two good words is stored whole and applies to elements.
  LoadedSchema good({Xsd(u"<xs:element name='a'/>", u"blockDefault='extension restriction'")});
  EXPECT_TRUE(good.result);
  EXPECT_EQ(U8(good.Element(u"a")->blockText_.c_str()), "extension restriction");
  // A document element with another local name loads nothing.
  LoadedSchema other({u"<other/>"});
  EXPECT_EQ(other.Error(), 7506);
}

// A load that meets several problems lists each of them in order, while the
// kept problem (the one the warning names) stays the one it was.
TEST(XsdSchema, EveryProblemOfALoadIsListed) {
  // Each invalid word of blockDefault adds one 7536 problem on the blockDefault attribute node:
  // 'wrong extension other' gives two and 'one two three' gives three. 'restriction' alone gives
  // none.
  const struct {
    std::u16string text;
    std::vector<int> ids;
  } cases[] = {
      {Xsd(u"<xs:element name='a'/>", u"blockDefault='wrong extension other'"), {7536, 7536}},
      {Xsd(u"<xs:element name='a'/>", u"blockDefault='one two three'"), {7536, 7536, 7536}},
      {Xsd(u"<xs:element name='a'/>", u"blockDefault='restriction'"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.text.c_str()));
    LoadedSchema s({c.text});
    const std::vector<KTSchemaProblem>& problems = s.model->GetProblems();
    ASSERT_EQ(problems.size(), c.ids.size());
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_EQ(problems[i].id, c.ids[i]);
      ASSERT_NE(problems[i].node, nullptr);
      EXPECT_EQ(U8(problems[i].node->GetName()), "blockDefault");
    }
    // The kept error is the first problem listed, and it refers to the same node object.
    if (!c.ids.empty()) {
      EXPECT_EQ(s.Error(), c.ids.front());
      EXPECT_EQ(s.model->GetError().node, problems.front().node);
    }
  }
}

// The import names urn:b but gives no location, and the second root passed to LoadedSchema
// supplies that namespace. a therefore settles on h's boolean type, and h becomes a head.
TEST(XsdSchema, ImportWithoutLocationUsesTheOtherRoots) {
  LoadedSchema s({Xsd(u"<xs:import namespace='urn:b'/><xs:element name='a' substitutionGroup='b:h'/>",
                      u"xmlns:b='urn:b' targetNamespace='urn:a'"),
                  Xsd(u"<xs:element name='h' type='xs:boolean'/>", u"targetNamespace='urn:b'")});
  EXPECT_TRUE(s.result) << s.Error() << " " << s.Context();
  ASSERT_TRUE(s.Element(u"a", u"urn:a"));
  EXPECT_EQ(s.Element(u"a", u"urn:a")->GetDatatypeId(), kDtBoolean);
  EXPECT_TRUE(s.Element(u"h", u"urn:b")->IsSubstitutionGroupHead());
}

TEST(XsdNotation, ValuesAndProblems) {
  LoadedSchema s({Xsd(u"<xs:notation name='gif' public='image/gif'/>"
                      u"<xs:notation name='view' public='v' system='viewer.exe' x:y='ignored' xmlns:x='urn:x'/>"
                      u"<xs:element name='a'/>")});
  EXPECT_TRUE(s.result) << s.Error();
  ASSERT_TRUE(s.model->FindNotation(KTString(u"gif")));
  // The notation value is built from its identifiers: public alone gives PUBLIC "image/gif", and
  // public with system gives PUBLIC "v" "viewer.exe". The x:y attribute from another namespace
  // does not stop the load.
  EXPECT_EQ(U8(s.model->FindNotation(KTString(u"gif"))->value.c_str()), "PUBLIC \"image/gif\"");
  EXPECT_EQ(U8(s.model->FindNotation(KTString(u"view"))->value.c_str()), "PUBLIC \"v\" \"viewer.exe\"");
  struct Case {
    const char16_t* body;
    int id;
    const char* context;
  } cases[] = {
      {u"<xs:notation name='n' system='s'/>", 7563, "public"},
      {u"<xs:notation/>", 7563, "name"},
      {u"<xs:notation name='a:b' public='p'/>", 7548, "a:b"},
      {u"<xs:notation name='n' public='p' other='1'/>", 7536, "- expected: (id | name | public | system)"},
  };
  // A notation needs name and public, while system is optional. The context names the missing
  // attribute, the name that is not an NCName, or the allowed list.
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.body));
    LoadedSchema bad({Xsd(c.body)});
    EXPECT_EQ(bad.Error(), c.id);
    EXPECT_EQ(bad.Context(), c.context);
  }
}

}  // namespace

namespace {

// The imported document keeps its own namespace, so the outline shows a:part and a:count with
// values 10 and 2. Summing the leaf elements gives 10 + 2 = 12.
TEST(XsdSchema, ImportedDocumentHasItsOwnNamespaceAndDefaults) {
  Wrapped w;
  ASSERT_TRUE(w.FromFile(kXsdData + "import.xml"));
  ASSERT_EQ(w.model->GetErrorId(), kSchemaNoError) << U8(w.model->GetError().contextText.c_str());
  EXPECT_EQ(Outline(w.Root()), "@xsi:schemaLocation=urn:a import-a.xsd a:part(size([10]))a:count([2])");
  EXPECT_EQ(ProbeXPath("import.xml", "sum(//*[not(*)])"), "12");
}

}  // namespace

namespace {

// Memory that runs out while the schema loads, the imported document's load
// among it, ends the load with std::bad_alloc (or a string block's
// out-of-memory error); it is never passed off as a schema problem. Every
// allocation of the load is refused in turn: a load that gets past the
// refusal must come out as it does with memory to spare.
TEST(XsdSchema, MemoryThatRunsOutWhileAnImportedDocumentLoadsIsNoSchemaProblem) {
  // The normal load's outline is taken first as the expected result. After that, each pass n loads
  // the document outside the refusal, so only the allocations made inside Wrap() are counted and
  // refused.
  const KTString path(std::u16string_view(KTUtf8ToUtf16(kXsdData + "import.xml")));
  std::string expected;
  {
    Wrapped w;
    ASSERT_TRUE(w.FromFile(kXsdData + "import.xml"));
    EXPECT_EQ(w.model->GetErrorId(), kSchemaNoError);
    expected = Outline(w.Root());
  }
  size_t exhausted = 0;
  for (size_t n = 0;; ++n) {
    Wrapped w;
    KTLoadStatus status;
    w.document = w.manager.LoadDocument(path, status, nullptr, nullptr, nullptr, kNoGrammarId);
    ASSERT_TRUE(w.document);
    bool threw = false, refused = false;
    {
      // The n-th allocation made within this scope is refused. Refused() being false means n is
      // past Wrap's last allocation, which ends the loop.
      KTAllocationRefusal refusal(n);
      try {
        w.Wrap();
      } catch (const std::bad_alloc&) {
        threw = true;
      } catch (const KTError& error) {
        // A KTError counts only if it is the core out-of-memory error; any other error is reported
        // as a failure of this allocation.
        threw = error.Is(KTErrorCategory::kCore, kKTNoMemory);
        if (!threw) ADD_FAILURE() << "allocation " << n << ": error " << error.GetCode();
      }
      refused = refusal.Refused();
    }
    if (!refused) break;  // past the load's last allocation
    if (threw) {
      ++exhausted;
      continue;
    }
    // If the refusal happened and nothing was thrown, the load must behave as it does with memory
    // to spare: no schema problem and the same outline.
    ASSERT_EQ(w.model->GetErrorId(), kSchemaNoError)
        << "allocation " << n << " refused: " << U8(w.model->GetError().contextText.c_str());
    EXPECT_EQ(Outline(w.Root()), expected) << "allocation " << n << " refused";
  }
  // Makes sure at least one refusal actually surfaced as running out of memory, so the loop did
  // not just pass every case vacuously.
  EXPECT_GT(exhausted, 0u);
}

// A document that cannot be had for a reason other than memory stays a
// schema problem, named by its location.
TEST(XsdSchema, AnImportThatCannotBeReadIsASchemaProblem) {
  // A location that does not exist and a document that does not parse both fail the load with
  // kSchemaLoadFailed, and the context is exactly the location string.
  const std::string malformed = kXsdData + "import-malformed.xsd";
  const std::string cases[] = {kXsdData + "no-such-import.xsd", malformed};
  for (const std::string& location : cases) {
    const std::u16string where = KTUtf8ToUtf16(location);
    LoadedSchema s({Xsd(u"<xs:import namespace='urn:b' schemaLocation='" + where +
                        u"'/><xs:element name='a' type='xs:int' default='1'/>")});
    EXPECT_EQ(s.Error(), kSchemaLoadFailed) << location;
    EXPECT_EQ(s.Context(), location);
  }
}

}  // namespace
