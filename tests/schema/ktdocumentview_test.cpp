// Documents loaded through the document manager and wrapped with their
// schema model: entity expansion in the view, problems recorded for what
// cannot be expanded, hostile entity documents, and large real documents.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ktloadtest_util.h"
#include "ktschematest_util.h"
#include "platform/ktutf8.h"
#include "platform/ktwchar.h"
#include "schema/ktschemamodel.h"
#include "xml/ktdocloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktdocsource.h"
#include "xml/ktgrammarcache.h"
#include "xml/ktloadstatus.h"
#include "xml/ktparserdriver.h"
#include "xml/ktxnode.h"
#include "xml/ktxpathtreecontext.h"

namespace {

int CountElements(const KTXPathNode* root) {
  int count = 0;
  for (const KTXPathNode* n = root; n; n = n->NextInDocumentOrder(true)) count += n->GetKind() == kXPathElement;
  return count;
}

TEST(DocumentView, ExpandsEntitiesAndCharacterReferences) {
  struct Case {
    const char16_t* text;
    const char* outline;
    int problem;
  } cases[] = {
      {u"<!DOCTYPE r [<!ENTITY e \"<b>x</b>\">]><r>&e;</r>", "b([x])", 7500},
      {u"<r a='&lt;&#65;&#x42;'>&lt;&#65;&#x42;</r>", "@a=<AB [<AB]", 7529},
      {u"<!DOCTYPE r [<!ENTITY e \"one <i>two</i> &amp;lt;\">]><r>(&e;)</r>", "[(one ]i([two])[ &lt;)]", 7500},
      {u"<!DOCTYPE r [<!ENTITY e 'plain &#38;amp; text'>]><r a='[&e;]'>&e;</r>",
       "@a=[plain & text] [plain & text]", 7500},
      {u"<!DOCTYPE r [<!ENTITY a '<x>&b;</x>'><!ENTITY b '<y/>'>]><r>&a;</r>", "x(y())", 7500},
      {u"<!DOCTYPE r [<!ENTITY a '&b;&b;'><!ENTITY b 'B&c;'><!ENTITY c 'C'>]><r t='&a;'>&a;</r>",
       "@t=BCBC [BCBC]", 7500},
      // Entities that refer to each other in a circle are refused.
      {u"<!DOCTYPE r [<!ENTITY a 'x&b;'><!ENTITY b 'y&a;'>]><r>&a;</r>", "[&a;]", 7524},
      // An undeclared reference stays as written; the load records it.
      {u"<!DOCTYPE r []><r a='&nope;'>x&nope;y</r>", "@a=&nope; [x&nope;y]", 7522},
  };
  for (const Case& c : cases) {
    Wrapped w;
    ASSERT_TRUE(w.FromText(c.text));
    ASSERT_NE(w.Root(), nullptr);
    EXPECT_EQ(Outline(w.Root()), c.outline) << U8(c.text);
    EXPECT_EQ(w.model->GetErrorId(), c.problem) << U8(c.text);
  }
}

// XML 1.0 §4.5 and §2.11: an entity literal's line ends read as LF and its
// character references resolve when it is declared; its general references
// wait for the place of use. The attribute rows are the examples of §3.3.3
// (CDATA column), with the results the recommendation gives.
TEST(DocumentView, EntityValuesNormaliseAsXml10Shows) {
  const char16_t* kEntities =
      u"<!DOCTYPE r [<!ENTITY d '&#xD;'><!ENTITY a '&#xA;'><!ENTITY da '&#xD;&#xA;'>"
      u"<!ENTITY crlf 'one\r\ntwo\rthree'><!ENTITY x 'a&#38;#38;b'><!ENTITY c '<![CDATA[&foo;]]>'>]>";
  struct Case {
    const char16_t* body;
    const char* outline;
  } cases[] = {
      {u"<r a='\n\nxyz'/>", "@a=  xyz "},
      {u"<r a='&d;&d;A&a;&#x20;&a;B&da;'/>", "@a=  A   B   "},
      {u"<r a='&#xd;&#xd;A&#xa;&#xa;B&#xd;&#xa;'/>", "@a=\r\rA\n\nB\r\n "},
      // A literal CR LF inside an internal entity reaches content as one LF.
      {u"<r>&crlf;</r>", "[one\ntwo\nthree]"},
      {u"<r a='&crlf;'/>", "@a=one two three "},
      // A character reference put into the text at declaration is read again
      // where the entity is used; the character it gives is not.
      {u"<r a='&x;'>&x;</r>", "@a=a&b [a&b]"},
      {u"<r>&d;|&da;</r>", "[\r|\r\n]"},
  };
  for (const Case& c : cases) {
    Wrapped w;
    ASSERT_TRUE(w.FromText((std::u16string(kEntities) + c.body).c_str()));
    ASSERT_NE(w.Root(), nullptr);
    EXPECT_EQ(Outline(w.Root()), c.outline) << U8(c.body);
  }

  // A CDATA section in a replacement text is well-formed and keeps its text
  // as written; a CR from a character reference beside it stays a CR.
  Wrapped w;
  ASSERT_TRUE(w.FromText((std::u16string(kEntities) + u"<r>&d;&c;</r>").c_str()));
  ASSERT_NE(w.Root(), nullptr);
  ASSERT_EQ(w.Root()->GetChildCount(), 2);
  EXPECT_EQ(U8(w.Root()->GetChild(0)->GetValue()), "\r");
  EXPECT_EQ(w.Root()->GetChild(1)->GetKind(), kXPathCData);
  EXPECT_EQ(U8(w.Root()->GetChild(1)->GetValue()), "&foo;");
}

TEST(DocumentView, SplicedNodesAreNumberedAndMarked) {
  Wrapped w;
  ASSERT_TRUE(w.FromText(u"<!DOCTYPE r [<!ENTITY e 'a<b>x</b>c'>]><r><p/>&e;<q/></r>"));
  KTXPathNode* r = w.Root();
  ASSERT_EQ(Outline(r), "p()[a]b([x])[c]q()");
  int last = 0;
  for (KTXPathNode* n = w.view.get(); n; n = n->NextInDocumentOrder(true)) {
    EXPECT_GT(n->GetPosition(), last);
    last = n->GetPosition();
  }
  EXPECT_FALSE(r->GetChild(0)->IsFromEntity());
  EXPECT_TRUE(r->GetChild(1)->IsFromEntity());
  EXPECT_TRUE(r->GetChild(2)->IsFromEntity());
  EXPECT_TRUE(r->GetChild(2)->GetChild(0)->IsFromEntity());
  EXPECT_FALSE(r->GetChild(4)->IsFromEntity());
}

TEST(DocumentView, ExternalEntitiesLoadOnceAndMissingOnesStay) {
  Wrapped w;
  ASSERT_TRUE(w.FromFile(kData + "external-entity.xml"));
  EXPECT_EQ(Outline(w.Root()), "p([inside & ]i([out]))[|&gone;|]p([inside & ]i([out]))");
  EXPECT_EQ(w.model->GetErrorId(), 7509);
  KTEntityDecl* gone = w.model->FindGeneralEntity(KTString(u"gone"));
  ASSERT_NE(gone, nullptr);
  EXPECT_FALSE(gone->mayLoad);  // not tried again
  EXPECT_TRUE(w.model->FindGeneralEntity(KTString(u"part"))->loaded);

  // Relative to the document; loaded once by the manager.
  KTXNode* first = w.model->Documents().LoadExternalDocument(KTString(), KTString(u"external-entity-part.xml"), w.document, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetKind(), kXmlEntity);
  EXPECT_EQ(w.model->Documents().LoadExternalDocument(KTString(), KTString(u"external-entity-part.xml"), w.document, 2), first);
  EXPECT_EQ(w.model->Documents().LoadExternalDocument(KTString(), KTString(u"external-entity-missing.xml"), w.document, 2),
            nullptr);
  KTSchemaModel withoutManager;
  EXPECT_EQ(withoutManager.Documents().LoadExternalDocument(KTString(), KTString(u"external-entity-part.xml"), w.document, 2),
            nullptr);
}

TEST(DocumentView, FragmentsParseInTheDocumentsGrammar) {
  Wrapped w;
  ASSERT_TRUE(w.FromText(u"<!DOCTYPE r [<!ENTITY % seq 'a, b'><!ENTITY % bad 'no group'>]><r/>"));
  KTXNode* doctype = w.document->GetFirstChild();
  ASSERT_EQ(doctype->GetKind(), kDoctype);

  std::unique_ptr<KTXNode> attlist = w.model->ParseFragment(u" x CDATA #IMPLIED", u"attlistText", doctype);
  ASSERT_NE(attlist, nullptr);
  EXPECT_EQ(attlist->GetKind(), kElement);
  ASSERT_EQ(attlist->GetChildCount(), 1);
  EXPECT_EQ(attlist->GetFirstChild()->GetKind(), kDoctypeAttlist);
  EXPECT_EQ(w.model->ParseFragment(u"<unclosed>", u"content", doctype), nullptr);
  KTSchemaModel withoutManager;
  EXPECT_EQ(withoutManager.ParseFragment(u"<a/>", u"content", doctype), nullptr);

  // A sequence where a choice was asked for is taken, and the type marked.
  KTEntityDecl* seq = w.model->FindParameterEntity(KTString(u"seq"));
  ASSERT_NE(seq, nullptr);
  KTElementType type(KTQName(u"t", KTNamespaceId()), w.model.get(), nullptr);
  KTXNode* root = nullptr;
  EXPECT_TRUE(seq->ParseValueAs(*w.model, root, KTDtdRule::kElementChoice, doctype, &type));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(type.IsSequence());
  EXPECT_FALSE(type.IsChoice());
  EXPECT_EQ(seq->parseRule, KTDtdRule::kElementSeq);
  KTXNode* again = nullptr;
  KTElementType other(KTQName(u"o", KTNamespaceId()), w.model.get(), nullptr);
  EXPECT_TRUE(seq->ParseValueAs(*w.model, again, KTDtdRule::kElementChoice, doctype, &other));
  EXPECT_EQ(again, root);  // the cached tree, the kind taken from it
  EXPECT_TRUE(other.IsSequence());

  KTEntityDecl* bad = w.model->FindParameterEntity(KTString(u"bad"));
  EXPECT_FALSE(bad->ParseValueAs(*w.model, root, KTDtdRule::kElementSeq, doctype, &type));
  EXPECT_EQ(w.model->GetErrorId(), 7523);
  EXPECT_EQ(KTUtf16ToUtf8(w.model->GetError().contextText.View()), "'bad' ( no group )");
}

// The rules DTD text is parsed from are told apart by identifier; each
// identifier stands for the grammar rule of its name, and a name the DTD
// readers do not use is no rule of theirs.
TEST(DocumentView, DtdRulesAndTheirNames) {
  const struct {
    KTDtdRule rule;
    const char* name;
  } cases[] = {
      {KTDtdRule::kExtSubsetDecl, "extSubsetDecl"},
      {KTDtdRule::kElementDecl, "elementdecl"},
      {KTDtdRule::kElementSpecFormatted, "elementSpecFormatted"},
      {KTDtdRule::kElementSeq, "elementSeqI"},
      {KTDtdRule::kElementChoice, "elementChoiceI"},
      {KTDtdRule::kElementMixed, "elementMixedI"},
      {KTDtdRule::kAttlistDecl, "attlistDecl"},
      {KTDtdRule::kAttlistText, "attlistText"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KTUtf16ToUtf8(DtdRuleName(c.rule)), c.name);
    EXPECT_EQ(DtdRuleOf(DtdRuleName(c.rule)), c.rule) << c.name;
  }
  EXPECT_EQ(DtdRuleOf(u"content"), KTDtdRule::kOther);
  EXPECT_EQ(DtdRuleOf(u"elementSeq"), KTDtdRule::kOther);

  // By name or by identifier, a rule's fragment gets the same holder.
  Wrapped w;
  ASSERT_TRUE(w.FromText(u"<!DOCTYPE r []><r/>"));
  KTXNode* doctype = w.document->GetFirstChild();
  for (const auto& [rule, text] : {std::pair{KTDtdRule::kAttlistText, u" x CDATA #IMPLIED"},
                                   std::pair{KTDtdRule::kElementSpecFormatted, u"(a | b)*"}}) {
    std::unique_ptr<KTXNode> byName = w.model->ParseFragment(text, DtdRuleName(rule), doctype);
    std::unique_ptr<KTXNode> byRule = w.model->Fragments().ParseDtdFragment(text, rule, doctype);
    ASSERT_NE(byName, nullptr) << KTUtf16ToUtf8(DtdRuleName(rule));
    ASSERT_NE(byRule, nullptr) << KTUtf16ToUtf8(DtdRuleName(rule));
    ASSERT_NE(byRule->GetFirstChild(), nullptr);
    EXPECT_EQ(byName->GetFirstChild()->GetKind(), byRule->GetFirstChild()->GetKind());
    EXPECT_EQ(byRule->GetFirstChild()->GetKind(),
              rule == KTDtdRule::kAttlistText ? kDoctypeAttlist : kDoctypeElement);
  }
}

long PeakMemoryMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// An entity whose text leads back to itself once a character reference in
// it is resolved: the loader refuses the document (WFC No Recursion), and the
// view's own guard stops it in a tree that did not come through the loader.
TEST(DocumentView, EntityThatLeadsBackToItselfThroughACharacterReference) {
  KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
  KTLoadStatus status;
  std::unique_ptr<KTXNode> tree(
      loader.LoadFromUrl(KTString(std::u16string_view(KTUtf8ToUtf16(kData + "entity-self-reference.xml"))), status));
  EXPECT_EQ(tree, nullptr);
  EXPECT_NE(StatusMessage(status).find("entity e refers to itself through e"), std::string::npos)
      << StatusMessage(status);

  Wrapped w;
  ASSERT_TRUE(w.FromText(u"<!DOCTYPE r [<!ENTITY e \"<b>&#38;e;</b>\">]><r>&e;</r>"));
  EXPECT_EQ(w.model->GetErrorId(), 7524);
}

TEST(DocumentView, HostileEntityDocumentsEndWithAProblem) {
  struct Case {
    const char* file;
    int problem;
  } cases[] = {
      {"billion-laughs.xml", 7524},
      {"entity-markup-laughs.xml", 7524},
  };
  for (const Case& c : cases) {
    Wrapped w;
    ASSERT_TRUE(w.FromFile(kData + c.file));
    EXPECT_EQ(w.model->GetErrorId(), c.problem) << c.file;
    EXPECT_LT(PeakMemoryMb(), 500) << c.file;
    EXPECT_LE(w.model->GetExpandedChars(), w.model->GetExpansionBudget()) << c.file;
  }
}

// The element count xmllint finds, or -1 when it cannot be asked.
long XmllintCount(const std::string& path) {
  std::string command = "xmllint --xpath 'count(//*)' '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[64] = {};
  size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
  if (pclose(pipe) != 0 || n == 0) return -1;
  return std::strtol(buffer, nullptr, 10);
}

TEST(DocumentView, LargeRealDocumentsWrapWithEveryElement) {
  // Each installed document is checked; a missing one does not skip the other.
  int tested = 0;
  for (const char* path : {"/usr/share/mime/packages/freedesktop.org.xml", "/usr/share/xml/iso-codes/iso_639-3.xml"}) {
    if (!std::filesystem::exists(path)) continue;
    long expected = XmllintCount(path);
    if (expected < 0) GTEST_SKIP() << "xmllint is not available";
    ++tested;
    Wrapped w;
    ASSERT_TRUE(w.FromFile(path));
    EXPECT_EQ(CountElements(w.view.get()), expected) << path;
  }
  if (tested == 0) GTEST_SKIP() << "neither shared-mime-info nor iso-codes is installed";
}

}  // namespace
