// KTStylesheetTextModules: a stylesheet's text is taken to name no other
// file only when none of its top-level elements can name one, when it has no
// document type declaration, when its markup can be followed to the end and
// when it can be read as bytes at all; the modules it names are the hrefs of
// its top-level includes and imports.
#include "xslt/ktselfcontained.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

bool NamesNoOtherFile(std::string_view text) {
  std::vector<std::string> hrefs;
  return KTStylesheetTextModules(text, hrefs) && hrefs.empty();
}

std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(KTSelfContainedTest, TopLevelElementsThatNameAFileCount) {
  const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
  const std::string kTail = "</xsl:stylesheet>";
  struct Case {
    const char* label;
    std::string text;
    bool namesNoOtherFile;
  };
  const Case cases[] = {
      {"templates only", kHead + "<xsl:template match='/'><out><xsl:value-of select='.'/></out></xsl:template>" + kTail,
       true},
      {"empty file", "", true},
      {"with an XML declaration", "<?xml version='1.0'?>\n" + kHead + kTail, true},
      {"xsl:import", kHead + "<xsl:import href='a.xsl'/>" + kTail, false},
      {"xsl:include", kHead + "<xsl:include href='a.xsl'/>" + kTail, false},
      {"xsl:include after a template", kHead + "<xsl:template match='x'><y/></xsl:template>\n<xsl:include href='a.xsl'/>" + kTail,
       false},
      {"another prefix", "<t:transform xmlns:t='http://www.w3.org/1999/XSL/Transform'><t:import href='a.xsl'></t:import></t:transform>",
       false},
      {"document() in a top-level binding", kHead + "<xsl:variable name='d' select=\"document('d.xml')\"/>" + kTail,
       false},
      {"document() in a top-level param", kHead + "<xsl:param select='document(\"d.xml\")' name='d'/>" + kTail, false},
      {"a document type declaration", "<!DOCTYPE xsl:stylesheet SYSTEM 'x.dtd'>" + kHead + kTail, false},
      // What no module is read from: names in comments, texts, values and
      // deeper elements.
      {"names in a comment", kHead + "<!-- <xsl:import href='a.xsl'/> document('x') -->" + kTail, true},
      {"a comment that opens with '-->'", kHead + "<!--> <xsl:import href='a.xsl'/> -->" + kTail, true},
      {"a processing instruction that opens with '?>'", kHead + "<?" "?><xsl:import href='a.xsl'/>" + kTail, false},
      {"names in a CDATA section", kHead + "<xsl:template match='/'><![CDATA[<xsl:include href='a.xsl'/>]]></xsl:template>" + kTail,
       true},
      {"names in a processing instruction", kHead + "<?x <xsl:import href='a.xsl'/> ?>" + kTail, true},
      {"a name inside a longer name", kHead + "<xsl:template name='my-document-title'/><xsl:template name='import'/>" + kTail,
       true},
      {"document() in a template", kHead + "<xsl:template match='/'><xsl:variable name='d' select=\"document('d.xml')\"/></xsl:template>" + kTail,
       true},
      {"document() in another top-level element", kHead + "<xsl:key name='k' match=\"x[document('a')]\" use='.'/>" + kTail,
       true},
      {"'>' inside a value", kHead + "<xsl:template match=\"x[@a > 1]\"><xsl:import href='a.xsl'/></xsl:template>" + kTail,
       true},
      {"'>' inside a value, then a module", kHead + "<xsl:template match=\"x[@a > 1]\"/><xsl:import href='a.xsl'/>" + kTail,
       false},
      // Markup the scan cannot follow answers false.
      {"a comment left open", kHead + "<!-- no end" + kTail, false},
      {"a tag left open", kHead + "<xsl:template match='x'", false},
      {"a value left open", kHead + "<xsl:template match='x/>" + kTail, false},
      {"an end tag too many", kHead + kTail + "</x><xsl:import href='a.xsl'/>", false},
      // The markup of a UTF-16 text is not seen byte by byte.
      {"UTF-16", Utf16Le(kHead + kTail), false},
      {"UTF-16 naming a module", Utf16Le(kHead + "<xsl:import href='a.xsl'/>" + kTail), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesNoOtherFile(c.text), c.namesNoOtherFile) << c.label;
  }
}

// The modules a text names are the hrefs of its top-level includes and
// imports, in order, as written; a text that may name a file otherwise
// answers false.
TEST(KTSelfContainedTest, TheModulesNamedAreTheTopLevelHrefs) {
  const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
  const std::string kTail = "</xsl:stylesheet>";
  struct Case {
    const char* label;
    std::string text;
    bool readable;
    std::vector<std::string> hrefs;
  };
  const Case cases[] = {
      {"none", kHead + "<xsl:template match='/'/>" + kTail, true, {}},
      {"an import and an include, in order",
       kHead + "<xsl:import href='b/first.xsl'/><xsl:template match='/'/><xsl:include href=\"../second.xsl\"/>" + kTail,
       true, {"b/first.xsl", "../second.xsl"}},
      {"spaces around '=', other attributes first",
       kHead + "<xsl:include xml:base = 'x' href = 'a.xsl' />" + kTail, true, {"a.xsl"}},
      {"another prefix, an element with content",
       "<t:transform xmlns:t='http://www.w3.org/1999/XSL/Transform'><t:import href='a.xsl'></t:import></t:transform>",
       true, {"a.xsl"}},
      {"written with a reference", kHead + "<xsl:import href='a&amp;b.xsl'/>" + kTail, true, {"a&amp;b.xsl"}},
      {"an attribute whose name ends in href", kHead + "<xsl:import xhref='x.xsl' href='a.xsl'/>" + kTail, true,
       {"a.xsl"}},
      {"deeper elements do not count",
       kHead + "<xsl:template match='/'><xsl:import href='a.xsl'/></xsl:template>" + kTail, true, {}},
      {"deeper values holding '>', '/>' and the other quote, then a module",
       kHead + "<xsl:template match='/'><out a=\"'/>' > x\" b='\"/>'><in c='/'/><in/></out></xsl:template>" +
           "<xsl:include href='a.xsl'/>" + kTail,
       true, {"a.xsl"}},
      {"a deeper value that is one quote of the other kind",
       kHead + "<xsl:template match='/'><out a=\"'\" b='\"/>'><in/></out></xsl:template><xsl:include href='a.xsl'/>" +
           kTail,
       true, {"a.xsl"}},
      {"a deeper tag left open", kHead + "<xsl:template match='/'><out a='x'", false, {}},
      {"a deeper value left open", kHead + "<xsl:template match='/'><out a='x/>" + kTail, false, {}},
      {"an end tag left open", kHead + "<xsl:template match='/'></xsl:template", false, {}},
      {"an include without an href", kHead + "<xsl:include/>" + kTail, false, {}},
      {"document() at the top", kHead + "<xsl:import href='a.xsl'/><xsl:param name='p' select=\"document('d')\"/>" + kTail,
       false, {}},
      {"a document type declaration", "<!DOCTYPE x>" + kHead + "<xsl:import href='a.xsl'/>" + kTail, false, {}},
      {"UTF-16", Utf16Le(kHead + "<xsl:import href='a.xsl'/>" + kTail), false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> hrefs{"left over"};
    EXPECT_EQ(KTStylesheetTextModules(c.text, hrefs), c.readable) << c.label;
    if (c.readable) {
      EXPECT_EQ(hrefs, c.hrefs) << c.label;
    }
  }
}

// The scan and the load-ahead read one vocabulary: every element by which
// the load-ahead finds another file is one the scan sees.
TEST(KTSelfContainedTest, EveryNameTheLoadAheadFollowsIsSeen) {
  const KTModuleReferenceRule& rule = KTXSLTModuleReferences();
  auto ascii = [](std::u16string_view name) { return std::string(name.begin(), name.end()); };
  const std::string root = "<xsl:" + ascii(rule.rootNames[0]) + ">";
  const std::string end = "</xsl:" + ascii(rule.rootNames[0]) + ">";
  for (std::u16string_view name : {rule.includeName, rule.importName}) {
    EXPECT_FALSE(NamesNoOtherFile(root + "<xsl:" + ascii(name) + " " + ascii(rule.hrefName) +
                                                  "='a.xsl'/>" + end))
        << ascii(name);
  }
  for (std::u16string_view binding : rule.bindingNames) {
    const std::string element = "<xsl:" + ascii(binding) + " " + ascii(rule.selectName) + "=\"" +
                                ascii(rule.documentCall) + "'d.xml')\"/>";
    EXPECT_FALSE(NamesNoOtherFile(root + element + end)) << ascii(binding);
    // The same element one level down reads nothing ahead.
    EXPECT_TRUE(NamesNoOtherFile(root + "<xsl:template>" + element + "</xsl:template>" + end))
        << ascii(binding);
  }
  EXPECT_EQ(rule.documentCall.back(), u'(');
}

}  // namespace
