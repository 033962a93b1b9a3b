// End-to-end tests of top-level declarations and of numbering run by the
// program: top-level elements that XSLT 1.0 has the processor ignore (foreign
// ones, unknown XSLT ones in forwards-compatible mode, in the principal
// stylesheet and in included ones), decimal formats told apart by expanded
// name, and xsl:number on large values. Every case has one answer under
// XSLT 1.0; the text output is compared with xsltproc's for the same files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

#define XSLNS "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"

// One stylesheet run as a test: the stylesheet text, a name for failure messages, and any files it
// includes or imports.
struct Case {
  // Streamed after each failed assertion so that a failure inside a loop over cases names the case
  // that failed.
  const char* name;
  // Written as s.xsl, the name both programs are given, so an href in any extra file resolves
  // beside it.
  const char* stylesheet;
  // Further files beside the stylesheet (included stylesheets), name and text.
  std::vector<std::pair<const char*, const char*>> files;
};

// Google Test builds a new fixture for each TEST_F, so each test starts with its own folder_.
// Within one test, the cases in a loop share that folder: each case overwrites s.xsl, d.xml and
// the outputs, and files an earlier case wrote stay behind.
class DeclarationsTest : public ::testing::Test {
 protected:
  // Runs one case through both processors on the same files in folder_ and compares their text
  // outputs byte for byte. ASSERT_* inside a void helper returns from the helper only, so a failed
  // run skips this case's comparison and the caller's loop goes on with the next case.
  void ExpectAgreement(const Case& c) {
    folder_.Write("s.xsl", c.stylesheet);
    // The source has two item elements, so count(//item) yields 2 in every case; for example, the
    // first foreign-element case should print "Hello 2".
    folder_.Write("d.xml", "<doc><item>1</item><item>2</item></doc>\n");
    // Extra files are written after s.xsl and d.xml, each under the name given in the case, so an
    // href to "inc.xsl" finds it beside s.xsl.
    for (const auto& [name, text] : c.files) folder_.Write(name, text);
    // The file names are relative and are passed together with folder_.Path(), the folder they
    // were just written to. Our program takes named flags; its output goes to o.txt.
    KTProgramResult ours = KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "o.txt"},
                                        folder_.Path());
    // Checked before reading o.txt, since a failed run may leave no output, or the previous case's
    // output, to compare against.
    ASSERT_EQ(ours.status, 0) << c.name << ": " << ours.err;
    // xsltproc takes the output file after -o, then the stylesheet, then the source, and writes to
    // p.txt so that neither output overwrites the other.
    KTProgramResult theirs = KTRunProgram(kKTXsltproc, {"-o", "p.txt", "s.xsl", "d.xml"}, folder_.Path());
    ASSERT_EQ(theirs.status, 0) << c.name << ": " << theirs.err;
    // Exact equality, whitespace included, since XSLT 1.0 allows only one text result for each
    // case.
    EXPECT_EQ(folder_.Read("o.txt"), folder_.Read("p.txt")) << c.name;
  }

  // For XML results: both outputs are reduced by xsltproc to their expanded
  // names, attributes (sorted) and text, so that the prefixes each processor
  // picks do not count.
  void ExpectSameNames(const std::string& stylesheet,
                       const std::vector<std::pair<const char*, const char*>>& files = {}) {
    // Prints each element as "[{uri}local", then its attributes sorted by namespace URI and local
    // name, each as " {uri}local=value", then its content and "]". For example, <r:x
    // xmlns:r='urn:r' b='1'/> becomes "[{urn:r}x {}b=1]". Text children come out through the
    // built-in text rule.
    static const char* const kDump =
        "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
        "<xsl:template match='*'>[{<xsl:value-of select='namespace-uri()'/>}<xsl:value-of select='local-name()'/>"
        "<xsl:for-each select='@*'><xsl:sort select='concat(namespace-uri(), \" \", local-name())'/>"
        " {<xsl:value-of select='namespace-uri()'/>}<xsl:value-of select='local-name()'/>="
        "<xsl:value-of select='.'/></xsl:for-each><xsl:apply-templates/>]</xsl:template>"
        "</xsl:stylesheet>";
    // Each call overwrites the s.xsl and d.xml of the previous call. Files passed in `files` stay
    // in folder_ for later calls.
    folder_.Write("s.xsl", stylesheet);
    folder_.Write("dump.xsl", kDump);
    // An empty doc is enough. The aliasing cases build their results from literal elements under
    // the "/" rule, and only the included stylesheet's rule matches doc.
    folder_.Write("d.xml", "<doc/>\n");
    for (const auto& [name, text] : files) folder_.Write(name, text);
    // Our output is XML here (o.xml), so it is not compared as text but reduced first.
    KTProgramResult ours = KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "o.xml"},
                                        folder_.Path());
    ASSERT_EQ(ours.status, 0) << ours.err;
    KTProgramResult theirs = KTRunProgram(kKTXsltproc, {"-o", "p.xml", "s.xsl", "d.xml"}, folder_.Path());
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // The same xsltproc run reduces both outputs, writing the dump to standard output (a.out and
    // b.out). Any difference left is then in the result trees themselves, not in the reducing
    // processor.
    KTProgramResult a = KTRunProgram(kKTXsltproc, {"dump.xsl", "o.xml"}, folder_.Path());
    KTProgramResult b = KTRunProgram(kKTXsltproc, {"dump.xsl", "p.xml"}, folder_.Path());
    // On failure the raw o.xml is shown, because dump.xsl fails when our output is not well-formed
    // XML.
    ASSERT_EQ(a.status, 0) << a.err << folder_.Read("o.xml");
    ASSERT_EQ(b.status, 0) << b.err;
    // Our raw output is attached to the message so that a mismatch can be read against the names
    // it should have had.
    EXPECT_EQ(a.out, b.out) << folder_.Read("o.xml");
  }

  // Every path the helpers write or read is resolved inside this folder.
  KTScratchFolder folder_;
};

// Four cases, each one a stylesheet with parts that XSLT 1.0 tells the processor to skip. Each
// must produce the same text as xsltproc.
TEST_F(DeclarationsTest, IgnoredTopLevelElementsAgreeWithXsltproc) {
  // Every assertion here compares with xsltproc, so without it there is nothing to check.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // In the forwards-compatible cases version='2.0' is what permits the unknown elements and
  // attributes. Under version='1.0' they would be errors rather than ignored.
  const std::vector<Case> cases = {
      {"XSLT elements inside a foreign top-level element are neither checked nor run",
       "<xsl:stylesheet version='1.0' " XSLNS " xmlns:x='urn:x'>"
       "<xsl:output method='text'/>"
       "<xsl:template match='/'>Hello <xsl:value-of select='count(//item)'/></xsl:template>"
       "<x:ignore><xsl:template match='/'>wrong</xsl:template><xsl:param name='p'/>"
       "<xsl:when test='1'/><xsl:sort/>text</x:ignore>"
       "</xsl:stylesheet>",
       {}},
      {"an unknown XSLT top-level element in forwards-compatible mode is ignored with its content",
       "<xsl:stylesheet version='2.0' " XSLNS " xmlns:t='urn:t'>"
       "<xsl:output method='text'/>"
       "<xsl:template match='/'><xsl:value-of select=\"function-available('t:f')\"/></xsl:template>"
       "<xsl:function name='t:f'><xsl:param name='x'/><xsl:sequence select='$x'/></xsl:function>"
       "</xsl:stylesheet>",
       {}},
      {"attributes unknown to XSLT 1.0 are ignored in forwards-compatible mode",
       "<xsl:stylesheet version='2.0' " XSLNS " xpath-default-namespace='urn:x'>"
       "<xsl:output method='text' html-version='5'/>"
       "<xsl:template name='empty'/>"
       "<xsl:template match='/' as='xs:string'><xsl:apply-templates select='doc' name='empty'/>"
       "<xsl:value-of select='1' separator=','/><xsl:text separator=','>ok</xsl:text></xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"a foreign top-level element of an included stylesheet is ignored",
       "<xsl:stylesheet version='1.0' " XSLNS ">"
       "<xsl:include href='inc.xsl'/>"
       "<xsl:output method='text'/>"
       "<xsl:template match='/'><xsl:value-of select='$v'/></xsl:template>"
       "</xsl:stylesheet>",
       {{"inc.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS " xmlns:f='urn:f' extension-element-prefixes='f'>"
         "<f:function name='f:g'><xsl:param name='n'/><f:result select='$n'/></f:function>"
         "<xsl:variable name='v' select='2'/>"
         "</xsl:stylesheet>"}}},
  };
  // Cases run in order in one folder. The fourth case's inc.xsl is the only extra file.
  for (const Case& c : cases) ExpectAgreement(c);
}

// Under format 'a', 1 gives "a", 702 (26*26+26) gives "zz", and 703 gives "aaa". The value 3.51 is
// rounded to 4 before formatting, giving "d".
TEST_F(DeclarationsTest, AlphabeticNumberingOfLargeValuesAgreesWithXsltproc) {
  // 2147483647 is 2^31-1 and 2147483648 is 2^31, the values on either side of the signed 32-bit
  // limit.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // Values around the 32-bit limit and up to 2^53 are numbered in full.
  ExpectAgreement({"alphabetic numbering",
                   "<xsl:stylesheet version='1.0' " XSLNS ">"
                   "<xsl:output method='text'/>"
                   "<xsl:template match='/'>"
                   "<xsl:for-each select='(//node())[1]'>"
                   "<xsl:number format='a' value='1'/>,<xsl:number format='a' value='702'/>,"
                   "<xsl:number format='a' value='703'/>,<xsl:number format='A' value='2147483647'/>,"
                   "<xsl:number format='a' value='2147483648'/>,<xsl:number format='a' value='8031810176'/>,"
                   "<xsl:number format='A' value='9007199254740992'/>,<xsl:number format='a' value='3.51'/>"
                   "</xsl:for-each>"
                   "</xsl:template>"
                   "</xsl:stylesheet>",
                   {}});
}

// Four XML-result stylesheets, each compared by expanded names through ExpectSameNames. The prefix
// each processor chooses for an aliased namespace does not count.
TEST_F(DeclarationsTest, NamespaceAliasesRenameByNamespaceNotByPrefix) {
  // imp.xsl from the third call stays in the folder during the fourth, which does not refer to it.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // Aliased: the no-namespace default, and urn:a under either prefix.
  // Not aliased: an unprefixed element under another default namespace, a
  // prefix of an aliased namespace rebound to another URI, and unprefixed
  // attributes.
  ExpectSameNames(
      "<xsl:stylesheet version='1.0' " XSLNS " xmlns:a='urn:a' xmlns:r='urn:r'>"
      "<xsl:namespace-alias stylesheet-prefix='a' result-prefix='r'/>"
      "<xsl:namespace-alias stylesheet-prefix='#default' result-prefix='r'/>"
      "<xsl:template match='/'>"
      "<root><b:x xmlns:b='urn:a' b:at='1'><a:y a:z='2' plain='3'/></b:x>"
      "<o xmlns='urn:other'><p/></o><a:q xmlns:a='urn:not-a'/></root>"
      "</xsl:template>"
      "</xsl:stylesheet>");
  // A result prefix of #default with no default namespace in scope of the
  // alias: the elements land in no namespace.
  ExpectSameNames(
      "<xsl:stylesheet version='1.0' " XSLNS " xmlns:h='urn:h'>"
      "<xsl:namespace-alias stylesheet-prefix='h' result-prefix='#default'/>"
      "<xsl:template match='/'><h:page><h:part/></h:page></xsl:template>"
      "</xsl:stylesheet>");
  // Aliases of one namespace in an imported and in the importing stylesheet:
  // the importing one's, of higher import precedence, is used.
  ExpectSameNames(
      "<xsl:stylesheet version='1.0' " XSLNS " xmlns:a='urn:a' xmlns:r='urn:r2'>"
      "<xsl:import href='imp.xsl'/>"
      "<xsl:namespace-alias stylesheet-prefix='a' result-prefix='r'/>"
      "<xsl:template match='/'><a:x/></xsl:template>"
      "</xsl:stylesheet>",
      {{"imp.xsl",
        "<xsl:stylesheet version='1.0' " XSLNS " xmlns:a='urn:a' xmlns:r='urn:r1'>"
        "<xsl:namespace-alias stylesheet-prefix='a' result-prefix='r'/>"
        "</xsl:stylesheet>"}});
  // An alias declared in an included stylesheet, resolved there: urn:a goes
  // to that stylesheet's default namespace, prefixed attributes included
  // (they keep the namespace under some prefix), in the templates of both.
  ExpectSameNames(
      "<xsl:stylesheet version='1.0' " XSLNS " xmlns:p='urn:a' xmlns='urn:main'>"
      "<xsl:include href='inc.xsl'/>"
      "<xsl:template match='/'><top><p:e p:at='1' plain='2'/><xsl:apply-templates/></top></xsl:template>"
      "</xsl:stylesheet>",
      {{"inc.xsl",
        "<xsl:stylesheet version='1.0' " XSLNS " xmlns:z='urn:a' xmlns:p='urn:p' xmlns='urn:inc'>"
        "<xsl:namespace-alias stylesheet-prefix='z' result-prefix='#default'/>"
        "<xsl:template match='doc'><z:f z:b='3'/><p:g/><h/></xsl:template>"
        "</xsl:stylesheet>"}});
}

}  // namespace

// Top-level bindings are visible in every module (XSLT 1.0 §11.4), whatever
// order the modules' declarations run in; and an xsl:fallback met outside an
// element performing fallback does nothing (XSLT 1.0 §15).
TEST_F(DeclarationsTest, BindingsAcrossModulesAndPlainFallbackAgreeWithXsltproc) {
  // Every case compares with xsltproc, so the test is skipped without it.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // In the first case, $mid comes from the importer's variable: 2. In the second case, main
  // imports mid.xsl, which imports imp.xsl, and $mid is mid.xsl's count(//item), also 2 on this
  // source. Both cases print "B-2". The first case writes mid.xsl as well, but nothing in it
  // imports that file.
  const std::vector<Case> cases = {
      {"an imported module's variable refers to a parameter only its importer declares",
       "<xsl:stylesheet version='1.0' " XSLNS ">"
       "<xsl:import href='imp.xsl'/>"
       "<xsl:output method='text'/>"
       "<xsl:param name='base' select=\"'B'\"/>"
       "<xsl:variable name='mid' select='2'/>"
       "<xsl:template match='/'><xsl:value-of select='$derived'/></xsl:template>"
       "</xsl:stylesheet>",
       {{"imp.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:variable name='derived' select=\"concat($base, '-', $mid)\"/>"
         "</xsl:stylesheet>"},
        {"mid.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:import href='imp.xsl'/>"
         "<xsl:variable name='mid' select='count(//item)'/>"
         "</xsl:stylesheet>"}}},
      {"two levels of imports refer to the outermost and the middle module",
       "<xsl:stylesheet version='1.0' " XSLNS ">"
       "<xsl:import href='mid.xsl'/>"
       "<xsl:output method='text'/>"
       "<xsl:param name='base' select=\"'B'\"/>"
       "<xsl:template match='/'><xsl:value-of select='$derived'/></xsl:template>"
       "</xsl:stylesheet>",
       {{"imp.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:variable name='derived' select=\"concat($base, '-', $mid)\"/>"
         "</xsl:stylesheet>"},
        {"mid.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:import href='imp.xsl'/>"
         "<xsl:variable name='mid' select='count(//item)'/>"
         "</xsl:stylesheet>"}}},
      {"a customization layer overrides a parameter that the imported module's other bindings use",
       "<xsl:stylesheet version='1.0' " XSLNS ">"
       "<xsl:import href='base.xsl'/>"
       "<xsl:output method='text'/>"
       "<xsl:param name='font' select=\"'DejaVu'\"/>"
       "<xsl:template match='/'><xsl:value-of select=\"concat($fontset, ' ', $early, ' ', $size)\"/></xsl:template>"
       "</xsl:stylesheet>",
       {{"base.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:import href='sizes.xsl'/>"
         "<xsl:param name='font' select=\"'serif'\"/>"
         "<xsl:param name='fontset' select=\"concat($font, ',Symbol')\"/>"
         "<xsl:variable name='early' select=\"concat($late, '!')\"/>"
         "<xsl:variable name='late'><xsl:value-of select='$fontset'/>/<xsl:value-of select='$size'/></xsl:variable>"
         "<xsl:param name='size' select='12'/>"
         "</xsl:stylesheet>"},
        {"sizes.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:param name='size' select='10'/>"
         "<xsl:variable name='unused' select='$font'/>"
         "</xsl:stylesheet>"}}},
      {"xsl:fallback in a known instruction, a literal element and a template does nothing",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
       "<xsl:template match='/'><xsl:if test='1'><xsl:fallback>no</xsl:fallback>yes</xsl:if>"
       "<r><xsl:fallback>no</xsl:fallback></r><xsl:fallback>no</xsl:fallback>.</xsl:template>"
       "</xsl:stylesheet>",
       {}},
  };
  // The third case should print "DejaVu,Symbol DejaVu,Symbol/12! 12". Main's font param outranks
  // base.xsl's "serif". base.xsl's size of 12 outranks sizes.xsl's 10. $early reads $late, which
  // is declared after it. The fourth case should print "yes.".
  for (const Case& c : cases) ExpectAgreement(c);
}

// A result tree fragment lives as long as some binding holds its value:
// bound again on every pass of a loop, passed down through parameters of
// recursive calls, kept in a global, held by a variable after the loop that
// built the others has gone on. A layer with many bindings (past the point
// where a layer indexes its names) finds each one.
TEST_F(DeclarationsTest, FragmentsAndManyBindingsAgreeWithXsltproc) {
  // The cases compare with xsltproc only, so the test is skipped without it.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // In the first case, $f is rebuilt on each pass: its string is "10" for the first item and "20"
  // for the second. $g reads "global2". In the second case, each recursive step wraps the previous
  // accumulator, so the outermost a has d='1' and <start/> lies innermost. The accumulator holds
  // no text, so string-length($acc) is 0. The third case should print "12345678910eleven12": p12
  // falls back to its default of 12.
  const std::vector<Case> cases = {
      {"a fragment bound anew on each pass, copied and read as a string",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='xml' omit-xml-declaration='yes'/>"
       "<xsl:variable name='g'><g a='1'>global<xsl:value-of select='count(//item)'/></g></xsl:variable>"
       "<xsl:template match='/'><out><xsl:for-each select='//item'>"
       "<xsl:variable name='f'><x n='{.}'><y><xsl:value-of select='. * 10'/></y></x></xsl:variable>"
       "<xsl:copy-of select='$f'/>[<xsl:value-of select='$f'/>]</xsl:for-each>"
       "<xsl:copy-of select='$g'/></out></xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"fragments passed down a recursion and back up as copies",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='xml' omit-xml-declaration='yes'/>"
       "<xsl:template name='down'><xsl:param name='n'/><xsl:param name='acc'/>"
       "<xsl:choose><xsl:when test='$n &gt; 0'><xsl:call-template name='down'>"
       "<xsl:with-param name='n' select='$n - 1'/>"
       "<xsl:with-param name='acc'><a d='{$n}'><xsl:copy-of select='$acc'/></a></xsl:with-param>"
       "</xsl:call-template></xsl:when><xsl:otherwise><xsl:copy-of select='$acc'/>"
       "<s><xsl:value-of select='string-length($acc)'/></s></xsl:otherwise></xsl:choose></xsl:template>"
       "<xsl:template match='/'><out><xsl:variable name='kept'><k>kept</k></xsl:variable>"
       "<xsl:call-template name='down'><xsl:with-param name='n' select='6'/>"
       "<xsl:with-param name='acc'><start/></xsl:with-param></xsl:call-template>"
       "<xsl:for-each select='//item'><xsl:variable name='t'><t><xsl:value-of select='.'/></t></xsl:variable>"
       "<xsl:value-of select='$t'/></xsl:for-each><xsl:copy-of select='$kept'/></out></xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"twelve parameters of one template, each read back",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
       "<xsl:template name='t'><xsl:param name='p1'/><xsl:param name='p2'/><xsl:param name='p3'/>"
       "<xsl:param name='p4'/><xsl:param name='p5'/><xsl:param name='p6'/><xsl:param name='p7'/>"
       "<xsl:param name='p8'/><xsl:param name='p9'/><xsl:param name='p10'/><xsl:param name='p11'/>"
       "<xsl:param name='p12' select='12'/>"
       "<xsl:value-of select='concat($p1,$p2,$p3,$p4,$p5,$p6,$p7,$p8,$p9,$p10,$p11,$p12)'/></xsl:template>"
       "<xsl:template match='/'><xsl:call-template name='t'>"
       "<xsl:with-param name='p1' select='1'/><xsl:with-param name='p2' select='2'/>"
       "<xsl:with-param name='p3' select='3'/><xsl:with-param name='p4' select='4'/>"
       "<xsl:with-param name='p5' select='5'/><xsl:with-param name='p6' select='6'/>"
       "<xsl:with-param name='p7' select='7'/><xsl:with-param name='p8' select='8'/>"
       "<xsl:with-param name='p9' select='9'/><xsl:with-param name='p10' select='10'/>"
       "<xsl:with-param name='p11'>eleven</xsl:with-param></xsl:call-template></xsl:template>"
       "</xsl:stylesheet>",
       {}},
  };
  // The three cases share one folder and each overwrites s.xsl. None of them needs an extra file.
  for (const Case& c : cases) ExpectAgreement(c);
}

// A passed parameter reaches the xsl:param of its name in the template that
// runs, whichever instruction passed it (XSLT 1.0 §11.6): a value passed is
// taken and the default never evaluated, a parameter not passed gets its
// default (or the empty string), one passed but not declared is dropped;
// names are compared as expanded names, so two prefixes of one namespace
// name one parameter. Templates that declare the same name each take their
// own value; a call reaches the named template of the highest import
// precedence, which may declare other parameters than the one it hides.
TEST_F(DeclarationsTest, PassedParametersAgreeWithXsltproc) {
  // Every case is judged against xsltproc, so the test is skipped without it.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // The first case should print "[|B|C2][1|B|C2][|b|2][|B|C2]". In the third call, c takes
  // //item[2], whose string is "2", and C's default is never built. zz, whose select is 1 div 0,
  // is passed but not declared, so it is dropped. b's fragment reads "b". In the recursion case,
  // acc reaches 700+699+...+1 = 245350 at n=0, which prints "245350u.0". The frames then unwind in
  // rising n, adding ".100" through ".700". In the last case the calls give "top(m2)", "u(3s)" and
  // "doc(45)".
  const std::vector<Case> cases = {
      {"call-template: passed, defaulted by select, defaulted to empty, passed but undeclared",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
       "<xsl:template name='t'><xsl:param name='a'/><xsl:param name='b' select=\"'B'\"/>"
       "<xsl:param name='c'>C<xsl:value-of select='count(//item)'/></xsl:param>"
       "[<xsl:value-of select='concat($a, \"|\", $b, \"|\", $c)'/>]</xsl:template>"
       "<xsl:template match='/'><xsl:call-template name='t'/>"
       "<xsl:call-template name='t'><xsl:with-param name='a' select='1'/></xsl:call-template>"
       "<xsl:call-template name='t'><xsl:with-param name='c' select='//item[2]'/>"
       "<xsl:with-param name='zz' select='1 div 0'/><xsl:with-param name='b'>b<x/></xsl:with-param>"
       "</xsl:call-template>"
       "<xsl:call-template name='t'><xsl:with-param name='undeclared' select='7'/></xsl:call-template>"
       "</xsl:template></xsl:stylesheet>",
       {}},
      {"apply-templates: templates of one call declare different parameters of the passed names",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
       "<xsl:template match='/'><xsl:apply-templates select='doc/item | doc'>"
       "<xsl:with-param name='x' select='\"X\"'/><xsl:with-param name='y'>Y</xsl:with-param>"
       "</xsl:apply-templates><xsl:apply-templates select='doc/item' mode='m'/>"
       "<xsl:apply-templates select='doc/item' mode='m'><xsl:with-param name='y' select='position()'/>"
       "</xsl:apply-templates></xsl:template>"
       "<xsl:template match='doc'><xsl:param name='y' select='\"noY\"'/>doc(<xsl:value-of select='$y'/>)</xsl:template>"
       "<xsl:template match='item[1]'><xsl:param name='x'/><xsl:param name='z' select='\"Z\"'/>"
       "one(<xsl:value-of select='concat($x, $z)'/>)</xsl:template>"
       "<xsl:template match='item'><xsl:param name='y'/><xsl:param name='x'/>"
       "other(<xsl:value-of select='concat($y, $x)'/>)</xsl:template>"
       "<xsl:template match='item' mode='m'><xsl:param name='y' select='\"d\"'/>"
       "m(<xsl:value-of select='$y'/>)</xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"apply-templates passes nothing to the built-in rule's children, and a nested call passes its own",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
       "<xsl:template match='/'><xsl:apply-templates select='doc/item'>"
       "<xsl:with-param name='p' select='\"outer\"'/></xsl:apply-templates></xsl:template>"
       "<xsl:template match='item'><xsl:param name='p' select='\"none\"'/>"
       "<xsl:value-of select='$p'/>:<xsl:apply-templates select='text()'/>"
       "<xsl:call-template name='n'><xsl:with-param name='q' select='$p'/></xsl:call-template>;</xsl:template>"
       "<xsl:template match='text()'><xsl:param name='p' select='\"t\"'/><xsl:value-of select='$p'/></xsl:template>"
       "<xsl:template name='n'><xsl:param name='p' select='\"np\"'/><xsl:param name='q'/>"
       "<xsl:value-of select='concat($p, \"/\", $q)'/></xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"names compared as expanded names: two prefixes of one namespace, and the same local name in none",
       "<xsl:stylesheet version='1.0' " XSLNS " xmlns:a='urn:n' xmlns:b='urn:n' xmlns:c='urn:other'>"
       "<xsl:output method='text'/>"
       "<xsl:template name='t'><xsl:param name='a:p' select='\"d1\"'/><xsl:param name='p' select='\"d2\"'/>"
       "<xsl:param name='c:p' select='\"d3\"'/>"
       "<xsl:value-of select='concat($b:p, \",\", $p, \",\", $c:p)'/>;</xsl:template>"
       "<xsl:template match='/'><xsl:call-template name='t'><xsl:with-param name='b:p' select='1'/>"
       "</xsl:call-template><xsl:call-template name='t'><xsl:with-param name='p' select='2'/>"
       "</xsl:call-template><xsl:call-template name='t'><xsl:with-param name='c:p' select='3'/>"
       "<xsl:with-param name='a:p' select='4'/></xsl:call-template></xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"recursion: each call takes the values its caller passed, past the depth run without frames",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:output method='text'/>"
       "<xsl:template name='r'><xsl:param name='n'/><xsl:param name='acc' select='0'/>"
       "<xsl:param name='unused' select='\"u\"'/>"
       "<xsl:choose><xsl:when test='$n &gt; 0'><xsl:call-template name='r'>"
       "<xsl:with-param name='acc' select='$acc + $n'/><xsl:with-param name='n' select='$n - 1'/>"
       "</xsl:call-template></xsl:when>"
       "<xsl:otherwise><xsl:value-of select='concat($acc, $unused)'/></xsl:otherwise></xsl:choose>"
       "<xsl:if test='$n mod 100 = 0'>.<xsl:value-of select='$n'/></xsl:if></xsl:template>"
       "<xsl:template match='/'><xsl:call-template name='r'><xsl:with-param name='n' select='700'/>"
       "</xsl:call-template></xsl:template>"
       "</xsl:stylesheet>",
       {}},
      {"an imported named template is hidden by the importer's, which declares other parameters",
       "<xsl:stylesheet version='1.0' " XSLNS "><xsl:import href='i.xsl'/><xsl:output method='text'/>"
       "<xsl:template name='t'><xsl:param name='mine' select='\"m\"'/><xsl:param name='shared'/>"
       "top(<xsl:value-of select='concat($mine, $shared)'/>)</xsl:template>"
       "<xsl:template match='/'><xsl:call-template name='t'><xsl:with-param name='theirs' select='1'/>"
       "<xsl:with-param name='shared' select='2'/></xsl:call-template>"
       "<xsl:call-template name='u'><xsl:with-param name='theirs' select='3'/></xsl:call-template>"
       "<xsl:apply-templates select='doc'><xsl:with-param name='theirs' select='4'/>"
       "<xsl:with-param name='mine' select='5'/></xsl:apply-templates></xsl:template>"
       "</xsl:stylesheet>",
       {{"i.xsl",
         "<xsl:stylesheet version='1.0' " XSLNS ">"
         "<xsl:template name='t'><xsl:param name='theirs'/>imported(<xsl:value-of select='$theirs'/>)</xsl:template>"
         "<xsl:template name='u'><xsl:param name='theirs'/><xsl:param name='shared' select='\"s\"'/>"
         "u(<xsl:value-of select='concat($theirs, $shared)'/>)</xsl:template>"
         "<xsl:template match='doc'><xsl:param name='theirs'/><xsl:param name='mine' select='\"x\"'/>"
         "doc(<xsl:value-of select='concat($theirs, $mine)'/>)<xsl:apply-imports/></xsl:template>"
         "</xsl:stylesheet>"}}},
  };
  // Cases run in order. The last case writes i.xsl, which the importing stylesheet names with a
  // relative href.
  for (const Case& c : cases) ExpectAgreement(c);
}
