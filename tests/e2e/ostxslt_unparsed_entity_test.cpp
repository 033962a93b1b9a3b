// End-to-end tests of unparsed-entity-uri() run by the program: the URI of
// an unparsed entity declared in the internal subset, the external subset or
// a parameter entity it reads, made absolute against the document that
// declares it and without dot segments, in the source and in a document()
// document; and its argument count. Outputs are compared with xsltproc's,
// run on the same files named by "file:" URIs (xsltproc resolves against the
// name it was given, and the function returns a URI).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

class UnparsedEntityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("sub/ext.dtd",
                  "<!NOTATION GIF SYSTEM \"gif\">\n"
                  "<!ENTITY inext SYSTEM \"pics/a.gif\" NDATA GIF>\n"
                  "<!ENTITY both SYSTEM \"ext-both.gif\" NDATA GIF>\n"
                  "<!ENTITY % more SYSTEM \"deeper/more.ent\">\n%more;\n");
    folder_.Write("sub/deeper/more.ent", "<!ENTITY inpe SYSTEM \"pe.gif\" NDATA GIF>\n");
    // The internal subset's declaration of "both" binds: it is read first
    // (XML 1.0 §4.2).
    folder_.Write("doc.xml",
                  "<!DOCTYPE doc SYSTEM \"sub/ext.dtd\" [\n"
                  "<!ENTITY inint SYSTEM \"img/b.gif\" NDATA GIF>\n"
                  "<!ENTITY both SYSTEM \"int-both.gif\" NDATA GIF>\n"
                  "<!ENTITY pub PUBLIC \"-//X//Y\" \"../up.gif\" NDATA GIF>\n"
                  "<!ENTITY abs SYSTEM \"http://example.org/x.gif\" NDATA GIF>\n"
                  "<!ENTITY parsed \"text\">\n"
                  "]>\n<doc ref=\"inint\"/>\n");
    folder_.Write("other/o.xml",
                  "<!DOCTYPE o [<!NOTATION GIF SYSTEM \"gif\"><!ENTITY pic SYSTEM \"o.gif\" NDATA GIF>]>\n<o/>\n");
  }

  // Ours runs on the source named `ours` (a path or a URI of `source`),
  // xsltproc on the file: URI of `source`.
  void ExpectAgreement(const std::string& body, const std::string& source = "doc.xml",
                       const std::string& ours = "doc.xml") {
    folder_.Write("u.xsl",
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                  "<xsl:output method='text'/><xsl:template match='/'>" +
                      body + "</xsl:template></xsl:stylesheet>");
    KTProgramResult run = KTRunProgram(OSTXSLT_PROGRAM, {"-xml", ours, "-xsl", "u.xsl", "-out", "o.txt"}, folder_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
    KTProgramResult theirs =
        KTRunProgram(kKTXsltproc, {"-o", "p.txt", "file://" + folder_.File("u.xsl"), "file://" + folder_.File(source)},
                     folder_.Path());
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(folder_.Read("o.txt"), folder_.Read("p.txt")) << body;
  }

  KTScratchFolder folder_;
};

TEST_F(UnparsedEntityTest, UrisAreAbsoluteAgainstTheDeclaringDocument) {
  ExpectAgreement(
      "[<xsl:value-of select=\"unparsed-entity-uri('inint')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('inext')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('both')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('inpe')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('pub')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('abs')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('parsed')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('none')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri(doc/@ref)\"/>]");
}

TEST_F(UnparsedEntityTest, TheContextNodesDocumentDeclaresTheEntity) {
  ExpectAgreement(
      "<xsl:for-each select=\"document('other/o.xml')\">"
      "[<xsl:value-of select=\"unparsed-entity-uri('pic')\"/>]"
      "[<xsl:value-of select=\"unparsed-entity-uri('inint')\"/>]</xsl:for-each>"
      "[<xsl:value-of select=\"unparsed-entity-uri('pic')\"/>]");
}

// A relative system identifier made absolute loses its dot segments (RFC
// 3986 §5.2.4) and, as a file's path, its doubled slashes, whether the
// source is named by a path or by a file: URI; a ".." above the root stays
// at the root, and a URI with a scheme is returned as it is written.
TEST_F(UnparsedEntityTest, ResolvedUrisLoseTheirDotSegments) {
  folder_.Write("d/dots.xml",
                "<!DOCTYPE doc [\n<!NOTATION GIF SYSTEM \"gif\">\n"
                "<!ENTITY a SYSTEM \"sub/../a.gif\" NDATA GIF>\n"
                "<!ENTITY b SYSTEM \"./x/./y/../b.gif\" NDATA GIF>\n"
                "<!ENTITY c SYSTEM \"x//y/c.gif\" NDATA GIF>\n"
                "<!ENTITY d SYSTEM \"sub/.\" NDATA GIF>\n"
                "<!ENTITY e SYSTEM \"../sub/..\" NDATA GIF>\n"
                "<!ENTITY f SYSTEM \"../../../../../../../../../../../../../../../../f.gif\" NDATA GIF>\n"
                "<!ENTITY g SYSTEM \"file:///g/../g.gif\" NDATA GIF>\n"
                "<!ENTITY h SYSTEM \"http://example.org/a/../h.gif\" NDATA GIF>\n"
                "]>\n<doc/>\n");
  std::string body;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
    body += std::string("[<xsl:value-of select=\"unparsed-entity-uri('") + name + "')\"/>]";
  for (const std::string& ours : {std::string("d/dots.xml"), "file://" + folder_.File("d/dots.xml")}) {
    SCOPED_TRACE(ours);
    ExpectAgreement(body, "d/dots.xml", ours);
  }
}

// "%2e" is an escaped '.', not a dot segment: resolution takes out only the
// segments "." and ".." as written (RFC 3986 §5.2.4). xsltproc decodes it
// and climbs, so the expected URI is written here.
TEST_F(UnparsedEntityTest, EscapedDotsAreNoDotSegments) {
  folder_.Write("d/esc.xml",
                "<!DOCTYPE doc [\n<!NOTATION GIF SYSTEM \"gif\">\n"
                "<!ENTITY up SYSTEM \"%2e%2e/a.gif\" NDATA GIF>\n<!ENTITY here SYSTEM \"x/%2E/b.gif\" NDATA GIF>\n"
                "]>\n<doc/>\n");
  folder_.Write("u.xsl",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:output method='text'/><xsl:template match='/'>"
                "[<xsl:value-of select=\"unparsed-entity-uri('up')\"/>]"
                "[<xsl:value-of select=\"unparsed-entity-uri('here')\"/>]"
                "</xsl:template></xsl:stylesheet>");
  const std::string dir = "file://" + folder_.Path() + "/d/";
  for (const std::string& source : {std::string("d/esc.xml"), dir + "esc.xml"}) {
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", source, "-xsl", "u.xsl", "-out", "o.txt"}, folder_.Path());
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(folder_.Read("o.txt"), "[" + dir + "%2e%2e/a.gif][" + dir + "x/%2E/b.gif]") << source;
  }
}

// Characters a URI may not hold are escaped as the %XX of their UTF-8 bytes
// (XML 1.0 §4.2.2), an escape already written is kept, and so is a URI with
// a scheme; xsltproc refuses a system identifier with a space, so the
// expected URIs are written here.
TEST_F(UnparsedEntityTest, UrisEscapeWhatAUriMayNotHold) {
  folder_.Write("sp ace/doc.xml",
                "<!DOCTYPE doc [\n<!NOTATION GIF SYSTEM \"gif\">\n"
                "<!ENTITY sp SYSTEM \"a b.gif\" NDATA GIF>\n"
                "<!ENTITY uml SYSTEM \"\xC3\xBC{x}.gif\" NDATA GIF>\n"
                "<!ENTITY esc SYSTEM \"c%20d.gif\" NDATA GIF>\n"
                "<!ENTITY up SYSTEM \"../e.gif\" NDATA GIF>\n"
                "<!ENTITY web SYSTEM \"http://example.org/a%20b.gif\" NDATA GIF>\n"
                "]>\n<doc/>\n");
  folder_.Write("u.xsl",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:output method='text'/><xsl:template match='/'>"
                "[<xsl:value-of select=\"unparsed-entity-uri('sp')\"/>]"
                "[<xsl:value-of select=\"unparsed-entity-uri('uml')\"/>]"
                "[<xsl:value-of select=\"unparsed-entity-uri('esc')\"/>]"
                "[<xsl:value-of select=\"unparsed-entity-uri('up')\"/>]"
                "[<xsl:value-of select=\"unparsed-entity-uri('web')\"/>]"
                "</xsl:template></xsl:stylesheet>");
  KTProgramResult ours =
      KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "sp ace/doc.xml", "-xsl", "u.xsl", "-out", "o.txt"}, folder_.Path());
  ASSERT_EQ(ours.status, 0) << ours.err;
  const std::string dir = "file://" + folder_.Path() + "/sp%20ace/";
  EXPECT_EQ(folder_.Read("o.txt"), "[" + dir + "a%20b.gif][" + dir + "%C3%BC%7Bx%7D.gif][" + dir + "c%20d.gif][file://" +
                                       folder_.Path() + "/e.gif][http://example.org/a%20b.gif]");
}

TEST_F(UnparsedEntityTest, TakesExactlyOneArgument) {
  // The error names the function.
  for (const char* call : {"unparsed-entity-uri()", "unparsed-entity-uri('a', 'b')"}) {
    folder_.Write("bad.xsl",
                  std::string("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                              "<xsl:template match='/'><xsl:value-of select=\"") +
                      call + "\"/></xsl:template></xsl:stylesheet>");
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "doc.xml", "-xsl", "bad.xsl", "-out", "o.txt"}, folder_.Path());
    EXPECT_EQ(ours.status, 1) << call;
    EXPECT_NE(ours.err.find("parameters -> unparsed-entity-uri"), std::string::npos) << call << ": " << ours.err;
  }
}

}  // namespace
