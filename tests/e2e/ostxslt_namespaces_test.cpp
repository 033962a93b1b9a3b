// End-to-end tests of the namespace declarations written on result elements:
// through literal result elements, xsl:element, xsl:copy and xsl:copy-of, a
// declaration stands only where the element's binding of its prefix differs
// from its result parent's, xmlns="" only on an unprefixed element in no
// namespace whose parent has a default namespace, and an attribute takes a
// prefix its element has in scope for its namespace. Outputs are compared with xsltproc's byte for byte (but for the
// XML declaration); where xsltproc writes a redundant declaration or leaves
// out namespace nodes that xsl:copy copies (XSLT 1.0 §7.5), our output is
// checked as it stands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

// Prefixes bound on every level: the source's parents declare what their
// children declare again.
const char* const kSource =
    "<doc xmlns:joes=\"http://joes.com\" xmlns:q=\"urn:q\">"
    "<joes:item q:a=\"1\"><joes:sub xmlns:joes=\"http://joes.com\"><q:x xmlns:q=\"urn:q\"/></joes:sub></joes:item>"
    "<plain xmlns=\"urn:d\"><inner xmlns=\"urn:d\"/><bare xmlns=\"\"><c/></bare></plain>"
    "<w><k:v xmlns:k=\"urn:k\"/></w>"
    "</doc>";

// A document without any namespace declaration: its copies take the
// shortest way through the namespace fix-up.
const char* const kPlainSource = "<top><a n=\"1\"><b/>t</a><c/></top>";

// Prefixed elements above unprefixed ones in no namespace: with and without
// an xmlns="" of the source's own on the prefixed top.
const char* const kPrefixedSource = "<z:a xmlns:z=\"urn:z\"><b/><z:c><d/></z:c></z:a>";
const char* const kUndeclaringSource = "<z:a xmlns:z=\"urn:z\" xmlns=\"\"><b/><z:c><d/></z:c></z:a>";

std::string Stylesheet(const std::string& body) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n" + body +
         "\n</xsl:stylesheet>\n";
}

std::string RootTemplate(const std::string& content) {
  return Stylesheet("<xsl:template match=\"/\">" + content + "</xsl:template>");
}

// The start tags of a serialised result that declare a binding their
// parent already has, or xmlns="" under a parent without a default
// namespace or on a prefixed element (where it changes nothing for the
// element's name). The results here hold no comments, processing instructions,
// CDATA sections or '>' in attribute values, so a tag runs from '<' to '>'.
std::vector<std::string> RedundantDeclarations(const std::string& text) {
  std::vector<std::string> found;
  std::vector<std::map<std::string, std::string>> scopes{{}};
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    std::string tag = text.substr(at, end + 1 - at);
    at = end + 1;
    if (tag[1] == '?' || tag[1] == '!') continue;
    if (tag[1] == '/') {
      if (scopes.size() > 1) scopes.pop_back();
      continue;
    }
    std::map<std::string, std::string> scope = scopes.back();
    for (size_t d = tag.find(" xmlns"); d != std::string::npos; d = tag.find(" xmlns", d + 1)) {
      size_t equals = tag.find("=\"", d);
      size_t close = tag.find('"', equals + 2);
      std::string name = tag.substr(d + 1, equals - d - 1);
      std::string prefix = name == "xmlns" ? "" : name.substr(6);
      std::string uri = tag.substr(equals + 2, close - equals - 2);
      const auto& parent = scopes.back();
      auto bound = parent.find(prefix);
      bool redundant = bound != parent.end() ? bound->second == uri : (uri.empty() && prefix.empty());
      const size_t nameEnd = tag.find_first_of(" />", 1);
      if (prefix.empty() && uri.empty() && tag.substr(1, nameEnd - 1).find(':') != std::string::npos)
        redundant = true;
      if (redundant) found.push_back(tag);
      scope[prefix] = uri;
    }
    if (tag[tag.size() - 2] != '/') scopes.push_back(std::move(scope));
  }
  return found;
}

// A stylesheet whose literal elements leave out `count` excluded and
// `count` extension namespaces (but for the one a name uses) and move
// `count` aliased ones to their result namespaces; an inner element adds to
// both sets. A few of each, and more than a few, take different ways
// through the check of each binding.
std::string ExcludingAndAliasing(int count) {
  std::string declarations, excluded, extension, aliases;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    declarations += " xmlns:x" + n + "=\"urn:x" + n + "\" xmlns:e" + n + "=\"urn:e" + n + "\" xmlns:a" + n +
                    "=\"urn:a" + n + "\" xmlns:r" + n + "=\"urn:r" + n + "\"";
    excluded += (i ? " x" : "x") + n;
    extension += (i ? " e" : "e") + n;
    aliases += "<xsl:namespace-alias stylesheet-prefix=\"a" + n + "\" result-prefix=\"r" + n + "\"/>";
  }
  const std::string last = std::to_string(count - 1);
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:k=\"urn:k\"" +
         declarations + " exclude-result-prefixes=\"" + excluded + "\" extension-element-prefixes=\"" + extension +
         "\">\n" + aliases + "<xsl:template match=\"/\"><out><a" + last + ":top x0:used=\"1\"><x" + last +
         ":kept/><a0:in k:b=\"2\"><inner xsl:exclude-result-prefixes=\"k\" xsl:extension-element-prefixes=\"r0\">"
         "<k:deep/></inner></a0:in></a" + last + ":top></out></xsl:template>\n</xsl:stylesheet>\n";
}

class NamespacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("src.xml", kSource);
    folder_.Write("plain.xml", kPlainSource);
    folder_.Write("prefixed.xml", kPrefixedSource);
    folder_.Write("undeclaring.xml", kUndeclaringSource);
  }

  // Our output for the stylesheet, without its XML declaration.
  std::string Ours(const std::string& stylesheet) {
    folder_.Write("sheet.xsl", stylesheet);
    KTProgramResult result =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "out.xml"}, folder_.Path());
    EXPECT_EQ(result.status, 0) << result.err << stylesheet;
    return KTWithoutDeclaration(folder_.Read("out.xml"));
  }

  std::string Theirs(const std::string& stylesheet) {
    folder_.Write("sheet.xsl", stylesheet);
    KTProgramResult result = KTRunProgram(kKTXsltproc, {"-o", "xp.xml", "sheet.xsl", "src.xml"}, folder_.Path());
    EXPECT_EQ(result.status, 0) << result.err;
    return KTWithoutDeclaration(folder_.Read("xp.xml"));
  }

  KTScratchFolder folder_;
};

// Where xsltproc writes no redundant declaration either, the two outputs
// are the same bytes, and neither repeats a binding.
TEST_F(NamespacesTest, EveryInstructionThatMakesElementsDeclaresOnlyWhatItsParentLacks) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* what;
    std::string stylesheet;
  } cases[] = {
      {"literal result elements nested in one binding the same prefix",
       RootTemplate("<out xmlns:joes=\"http://joes.com\"><joes:bar xmlns:joes=\"http://joes.com\" a=\"1\">"
                    "<joes:baz xmlns:joes=\"http://joes.com\"/></joes:bar></out>")},
      {"xsl:element with the namespace of its parent, and literal elements inside it",
       RootTemplate("<r><xsl:element name=\"joes:el\" namespace=\"http://joes.com\">"
                    "<xsl:element name=\"joes:el2\" namespace=\"http://joes.com\"/>"
                    "<joes:lit xmlns:joes=\"http://joes.com\"/></xsl:element>"
                    "<xsl:element name=\"g\" namespace=\"urn:d\"><xsl:element name=\"g\" namespace=\"urn:d\"/>"
                    "<xsl:element name=\"h\" namespace=\"\"/></xsl:element></r>")},
      {"xsl:element inside a literal element binding its prefix",
       RootTemplate("<joes:a xmlns:joes=\"http://joes.com\"><xsl:element name=\"joes:b\"/>"
                    "<xsl:element name=\"c\" namespace=\"http://joes.com\"/></joes:a>")},
      {"xsl:copy-of of a document whose elements declare their parents' prefixes",
       RootTemplate("<r><xsl:copy-of select=\"/\"/></r>")},
      {"xsl:copy-of into an element binding the same prefixes",
       RootTemplate("<r xmlns:joes=\"http://joes.com\" xmlns:q=\"urn:q\"><xsl:copy-of select=\"doc/*\"/></r>")},
      {"identity transform through xsl:copy",
       Stylesheet("<xsl:template match=\"node()|@*\"><xsl:copy><xsl:apply-templates select=\"node()|@*\"/>"
                  "</xsl:copy></xsl:template>")},
      {"xmlns=\"\" under a default namespace stays",
       RootTemplate("<d xmlns=\"urn:d\"><e xmlns=\"\"/><xsl:element name=\"f\" namespace=\"\"/>"
                    "<xsl:copy-of select=\"//bare\"/></d>")},
      {"xsl:copy-of of a subtree whose inner element declares what its new ancestors bind",
       RootTemplate("<k:top xmlns:k=\"urn:k\"><xsl:copy-of select=\"doc/w\"/></k:top>")},
      {"xsl:copy-of of a prefixed element over elements in no namespace, under a default namespace",
       RootTemplate("<d xmlns=\"urn:d\"><xsl:copy-of select=\"document('prefixed.xml')\"/></d>")},
      {"xsl:copy of a prefixed element over elements in no namespace, under a default namespace",
       Stylesheet("<xsl:template match=\"/\"><d xmlns=\"urn:d\"><xsl:apply-templates "
                  "select=\"document('prefixed.xml')/*\"/></d></xsl:template>"
                  "<xsl:template match=\"*\"><xsl:copy><xsl:apply-templates/></xsl:copy></xsl:template>")},
      {"xsl:copy-of of elements in no namespace under a default namespace, and beside it",
       RootTemplate("<r><d xmlns=\"urn:d\"><xsl:copy-of select=\"document('plain.xml')/top\"/></d>"
                    "<xsl:copy-of select=\"document('plain.xml')/top/a\"/></r>")},
      {"xsl:copy of elements in no namespace under a default namespace, one level at a time",
       Stylesheet("<xsl:template match=\"/\"><d xmlns=\"urn:d\"><xsl:apply-templates "
                  "select=\"document('plain.xml')/top\"/></d><e><xsl:apply-templates "
                  "select=\"document('plain.xml')/top/a\"/></e></xsl:template>"
                  "<xsl:template match=\"node()|@*\"><xsl:copy><xsl:apply-templates select=\"node()|@*\"/>"
                  "</xsl:copy></xsl:template>")},
      {"xsl:copy of elements in no namespace inside xsl:element with a default namespace",
       Stylesheet("<xsl:template match=\"/\"><xsl:element name=\"x\" namespace=\"urn:x\"><xsl:apply-templates "
                  "select=\"document('plain.xml')/top/*\"/></xsl:element></xsl:template>"
                  "<xsl:template match=\"*\"><xsl:copy><xsl:element name=\"y\" namespace=\"urn:y\">"
                  "<xsl:copy-of select=\"*\"/></xsl:element></xsl:copy></xsl:template>")},
      {"a namespaced attribute's declaration serves the children",
       RootTemplate("<r><xsl:attribute name=\"k:a\" namespace=\"urn:k\">1</xsl:attribute>"
                    "<xsl:element name=\"k:c\" namespace=\"urn:k\"><xsl:attribute name=\"k:b\" namespace=\"urn:k\">2"
                    "</xsl:attribute></xsl:element><k:lit xmlns:k=\"urn:k\"/></r>")},
      {"literal elements with two excluded, extension and aliased namespaces each", ExcludingAndAliasing(2)},
      {"literal elements with ten excluded, extension and aliased namespaces each", ExcludingAndAliasing(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ours = Ours(c.stylesheet);
    EXPECT_EQ(ours, Theirs(c.stylesheet));
    EXPECT_EQ(RedundantDeclarations(ours), std::vector<std::string>()) << ours;
  }
}

// Where xsltproc repeats a binding (xmlns="" under a parent without a
// default namespace), or leaves out namespace nodes that xsl:copy copies or
// a literal element has (XSLT 1.0 §7.1.1), the output follows the rule:
// every binding in scope, each declared once.
TEST_F(NamespacesTest, WhereXsltprocRepeatsABindingTheDeclarationIsLeftOut) {
  const struct {
    const char* what;
    std::string stylesheet;
    const char* expected;
  } cases[] = {
      {"literal xmlns=\"\" under a parent without a default namespace",
       RootTemplate("<out><inner xmlns=\"\"/><xsl:element name=\"e\" namespace=\"\"><f xmlns=\"\"/></xsl:element>"
                    "</out>"),
       "<out><inner/><e><f/></e></out>\n"},
      {"xmlns=\"\" on the document element", RootTemplate("<out xmlns=\"\"><inner/></out>"), "<out><inner/></out>\n"},
      {"xsl:copy of an element that undeclares the default namespace",
       RootTemplate("<out><xsl:for-each select=\"//bare\"><xsl:copy/></xsl:for-each></out>"),
       "<out><bare xmlns:joes=\"http://joes.com\" xmlns:q=\"urn:q\"/></out>\n"},
      {"xsl:copy-of of an element undeclaring a default into a place without one",
       RootTemplate("<out><xsl:copy-of select=\"//bare\"/></out>"),
       "<out><bare xmlns:joes=\"http://joes.com\" xmlns:q=\"urn:q\"><c/></bare></out>\n"},
      {"a literal element without a default namespace node under a parent with one",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns=\"\">\n"
       "<xsl:template match=\"/\"><xsl:element name=\"x\" namespace=\"urn:d\"><p:e xmlns:p=\"urn:p\"><f/></p:e>"
       "</xsl:element></xsl:template>\n</xsl:stylesheet>\n",
       "<x xmlns=\"urn:d\"><p:e xmlns:p=\"urn:p\"><f xmlns=\"\"/></p:e></x>\n"},
      {"prefixed literal element undeclaring the default of its parent",
       RootTemplate("<d xmlns=\"urn:d\"><p:e xmlns:p=\"urn:p\" xmlns=\"\"><f/><p:g><h/></p:g></p:e></d>"),
       "<d xmlns=\"urn:d\"><p:e xmlns:p=\"urn:p\"><f xmlns=\"\"/><p:g><h xmlns=\"\"/></p:g></p:e></d>\n"},
      {"xsl:copy-of and xsl:copy of a prefixed element whose source undeclares the default, under a default",
       Stylesheet("<xsl:template match=\"/\"><d xmlns=\"urn:d\"><xsl:copy-of select=\"document('undeclaring.xml')\"/>"
                  "<xsl:apply-templates select=\"document('undeclaring.xml')/*\"/></d></xsl:template>"
                  "<xsl:template match=\"*\"><xsl:copy><xsl:apply-templates/></xsl:copy></xsl:template>"),
       "<d xmlns=\"urn:d\"><z:a xmlns:z=\"urn:z\"><b xmlns=\"\"/><z:c><d xmlns=\"\"/></z:c></z:a>"
       "<z:a xmlns:z=\"urn:z\"><b xmlns=\"\"/><z:c><d xmlns=\"\"/></z:c></z:a></d>\n"},
      {"an attribute in a namespace its element has a prefix for takes that prefix, whatever its name's prefix "
       "(xsltproc declares a second one: ns_1, x, q)",
       RootTemplate("<ped:e xmlns:ped=\"urn:q\"><xsl:attribute name=\"a\" namespace=\"urn:q\">v</xsl:attribute>"
                    "<xsl:attribute name=\"ped:b\" namespace=\"urn:q\">v</xsl:attribute>"
                    "<xsl:attribute name=\"x:c\" namespace=\"urn:q\">v</xsl:attribute>"
                    "<xsl:copy-of select=\"doc/joes:item/@q:a\" xmlns:joes=\"http://joes.com\" xmlns:q=\"urn:q\"/>"
                    "<f><xsl:attribute name=\"d\" namespace=\"urn:q\">v</xsl:attribute></f></ped:e>"),
       "<ped:e xmlns:ped=\"urn:q\" ped:a=\"1\" ped:b=\"v\" ped:c=\"v\"><f ped:d=\"v\"/></ped:e>\n"},
      // XSLT 1.0 §7.1.3 and Namespaces §5.3: every name keeps its namespace, so a
      // prefix the element's name or a placed attribute uses is never rebound on
      // it (xsltproc rebinds it under the element's name in the last case).
      {"an attribute needing a prefix an earlier attribute took for another namespace",
       RootTemplate("<r xmlns:p=\"urn:p\"><x><xsl:attribute name=\"a\" namespace=\"urn:p\">1</xsl:attribute><xsl:attribute name=\"p:b\" namespace=\"urn:other\">3</xsl:attribute></x><p:x><xsl:attribute name=\"a\" namespace=\"urn:p\">1</xsl:attribute><xsl:attribute name=\"p:b\" namespace=\"urn:other\">3</xsl:attribute></p:x></r>"),
       "<r xmlns:p=\"urn:p\"><x xmlns:p_1=\"urn:other\" p:a=\"1\" p_1:b=\"3\"/>"
       "<p:x xmlns:p_1=\"urn:other\" p:a=\"1\" p_1:b=\"3\"/></r>\n"},
      {"the same attributes in the other order",
       RootTemplate("<r xmlns:p=\"urn:p\"><x><xsl:attribute name=\"p:b\" namespace=\"urn:other\">3</xsl:attribute><xsl:attribute name=\"a\" namespace=\"urn:p\">1</xsl:attribute></x><p:x><xsl:attribute name=\"p:b\" namespace=\"urn:other\">3</xsl:attribute><xsl:attribute name=\"a\" namespace=\"urn:p\">1</xsl:attribute></p:x></r>"),
       "<r xmlns:p=\"urn:p\"><x xmlns:p=\"urn:other\" xmlns:ns_1=\"urn:p\" p:b=\"3\" ns_1:a=\"1\"/>"
       "<p:x xmlns:p_1=\"urn:other\" p_1:b=\"3\" p:a=\"1\"/></r>\n"},
      {"an attribute whose prefix the element's own name uses for another namespace",
       RootTemplate("<r xmlns:p=\"urn:p\"><p:x><xsl:attribute name=\"p:a\" namespace=\"urn:other\">3</xsl:attribute>"
                    "</p:x></r>"),
       "<r xmlns:p=\"urn:p\"><p:x xmlns:p_1=\"urn:other\" p_1:a=\"3\"/></r>\n"},
      {"xsl:copy of each element under a parent binding one of their prefixes",
       RootTemplate("<out xmlns:joes=\"http://joes.com\"><xsl:for-each select=\"doc/*\"><xsl:copy>"
                    "<xsl:copy-of select=\"*\"/></xsl:copy></xsl:for-each></out>"),
       "<out xmlns:joes=\"http://joes.com\"><joes:item xmlns:q=\"urn:q\"><joes:sub><q:x/></joes:sub></joes:item>"
       "<plain xmlns=\"urn:d\" xmlns:q=\"urn:q\"><inner/><bare xmlns=\"\"><c/></bare></plain>"
       "<w xmlns:q=\"urn:q\"><k:v xmlns:k=\"urn:k\"/></w></out>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ours = Ours(c.stylesheet);
    EXPECT_EQ(ours, c.expected);
    EXPECT_EQ(RedundantDeclarations(ours), std::vector<std::string>()) << ours;
  }
}

// The checker itself: it must see a repeated binding and a needless
// xmlns="", and pass the declarations that change a binding.
TEST(NamespaceCheckerTest, FindsRepeatedBindingsOnly) {
  EXPECT_EQ(RedundantDeclarations("<a xmlns:p=\"u\"><p:b xmlns:p=\"u\"/></a>"),
            std::vector<std::string>{"<p:b xmlns:p=\"u\"/>"});
  EXPECT_EQ(RedundantDeclarations("<a><b xmlns=\"\"/></a>"), std::vector<std::string>{"<b xmlns=\"\"/>"});
  EXPECT_EQ(RedundantDeclarations("<a xmlns=\"d\"><b xmlns=\"\"><c xmlns=\"d\"/></b></a><e xmlns:p=\"v\"/>"),
            std::vector<std::string>());
  EXPECT_EQ(RedundantDeclarations("<a xmlns:p=\"u\"><b xmlns:p=\"v\"/><c/></a><d xmlns:p=\"u\"/>"),
            std::vector<std::string>());
  EXPECT_EQ(RedundantDeclarations("<a xmlns=\"d\"><p:b xmlns:p=\"u\" xmlns=\"\"><c/></p:b></a>"),
            std::vector<std::string>{"<p:b xmlns:p=\"u\" xmlns=\"\">"});
}

}  // namespace
