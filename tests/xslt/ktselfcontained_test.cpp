// KTStylesheetTextNamesNoOtherFile: a stylesheet's text is taken to name no
// other file only when no word that could name one stands in it, wherever
// it stands, and only when its words can be seen as bytes at all.
#include "xslt/ktselfcontained.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(KTSelfContainedTest, AnyWordThatCouldNameAFileCounts) {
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
      {"xsl:import", kHead + "<xsl:import href='a.xsl'/>" + kTail, false},
      {"xsl:include", kHead + "<xsl:include href='a.xsl'/>" + kTail, false},
      {"document()", kHead + "<xsl:variable name='d' select=\"document('d.xml')\"/>" + kTail, false},
      {"a document type declaration", "<!DOCTYPE xsl:stylesheet SYSTEM 'x.dtd'>" + kHead + kTail, false},
      // A search, not a parse: the word counts in a comment or a longer name.
      {"a word in a comment", kHead + "<!-- nothing to import -->" + kTail, false},
      {"a word inside a name", kHead + "<xsl:template name='my-document-title'/>" + kTail, false},
      // The words of a UTF-16 text are not seen byte by byte.
      {"UTF-16", Utf16Le(kHead + kTail), false},
      {"UTF-16 naming a module", Utf16Le(kHead + "<xsl:import href='a.xsl'/>" + kTail), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KTStylesheetTextNamesNoOtherFile(c.text), c.namesNoOtherFile) << c.label;
  }
}

// The word search and the load-ahead read one vocabulary: every name by
// which the load-ahead finds another file is a word the search sees.
TEST(KTSelfContainedTest, EveryNameTheLoadAheadFollowsIsSearchedFor) {
  const KTModuleReferenceRule& rule = KTXSLTModuleReferences();
  std::u16string_view call = rule.documentCall;
  call.remove_suffix(1);  // the opening parenthesis
  for (std::u16string_view name : {rule.includeName, rule.importName, call}) {
    std::string ascii;
    for (char16_t c : name) ascii += static_cast<char>(c);
    EXPECT_FALSE(KTStylesheetTextNamesNoOtherFile("<xsl:stylesheet><x a='" + ascii + "'/></xsl:stylesheet>")) << ascii;
  }
  EXPECT_EQ(rule.documentCall.back(), u'(');
}

}  // namespace
