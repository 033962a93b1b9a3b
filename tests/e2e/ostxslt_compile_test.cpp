// End-to-end tests of what the stylesheet compile refuses before the run:
// expressions and value templates that do not parse, wherever they stand
// (a template never applied, a branch never taken, an imported module), and
// patterns outside the pattern grammar. Verdicts and outputs are compared
// with xsltproc run at test time; where xsltproc accepts what XSLT 1.0
// refuses, the recommendation's rule is asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

const char kSource[] = "<doc><a x='1'>one</a><b>two</b></doc>";

std::string Sheet(const std::string& body) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
         "xmlns:d=\"urn:d\">\n" +
         body + "\n</xsl:stylesheet>\n";
}

struct Verdicts {
  KTProgramResult ours;
  KTProgramResult theirs;
  std::string ourOutput;
  std::string theirOutput;
};

Verdicts RunBoth(const KTScratchFolder& folder) {
  Verdicts v;
  v.ours = KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
  v.theirs = KTRunProgram(kKTXsltproc, {"--nonet", "-o", "theirs.xml", "s.xsl", "d.xml"}, folder.Path());
  v.ourOutput = KTWithoutDeclaration(folder.Read("ours.xml"));
  v.theirOutput = KTWithoutDeclaration(folder.Read("theirs.xml"));
  return v;
}

// Syntax errors in expressions and value templates that never run are
// reported before the run. Where xsltproc refuses the stylesheet too the
// verdicts are compared; where it accepts one (it compiles some of these
// only when they run, and reads «1 ordinal» as «1 or dinal», which XPath 1.0
// §3.7 refuses: after a number an NCName must be an operator name) our
// verdict alone is asserted.
TEST(CompileTest, SyntaxErrorsAnywhereAreReportedBeforeTheRun) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* body;
    bool xsltprocRefuses;
  } never[] = {
      {"<xsl:template match='never'><xsl:value-of select='1 +'/></xsl:template>", true},
      {"<xsl:template match='never'><xsl:for-each select='a['/></xsl:template>", true},
      {"<xsl:template match='/'><xsl:choose><xsl:when test='true()'/>"
       "<xsl:when test='1 = = 1'/></xsl:choose></xsl:template>",
       true},
      {"<xsl:template match='never'><xsl:apply-templates select='//'/></xsl:template>", true},
      {"<xsl:template match='never'><xsl:variable name='v' select='('/></xsl:template>", true},
      {"<xsl:template name='t'><xsl:param name='p' select=')'/></xsl:template>", true},
      {"<xsl:template match='never'><xsl:call-template name='t'><xsl:with-param name='p' select='1 div'/>"
       "</xsl:call-template></xsl:template><xsl:template name='t'/>",
       true},
      {"<xsl:template match='never'><xsl:for-each select='a'><xsl:sort select='@'/></xsl:for-each></xsl:template>",
       true},
      {"<xsl:template match='never'><r a='{1 +}'/></xsl:template>", true},
      {"<xsl:key name='k' match='a' use='1 +'/>", true},
      {"<xsl:template match='/'><xsl:if test='false()'><xsl:copy-of select='f('/></xsl:if></xsl:template>",
       false},
      {"<xsl:template match='never'><xsl:number value='1 *'/></xsl:template>", false},
      {"<xsl:template match='never'><xsl:element name='{$}'/></xsl:template>", false},
      {"<xsl:template match='never'><xsl:attribute name='n' namespace='{[}'/></xsl:template>", false},
      {"<xsl:template match='never'><xsl:processing-instruction name='{]}'/></xsl:template>", false},
      {"<xsl:template match='never'><xsl:number format='{1 mod}'/></xsl:template>", false},
      {"<xsl:variable name='g' select='/ /'/>", false},
      {"<xsl:template match='never'><xsl:value-of select='1 ordinal'/></xsl:template>", false},
      {"<xsl:template match='never'><xsl:value-of select='5 mod2'/></xsl:template>", false},
      {"<xsl:template match='never'><xsl:value-of select='6 div3'/></xsl:template>", false},
  };
  for (const auto& c : never) {
    SCOPED_TRACE(c.body);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", Sheet(std::string("<xsl:template match='/'><r/></xsl:template>") + c.body));
    Verdicts v = RunBoth(folder);
    if (c.xsltprocRefuses) {
      EXPECT_NE(v.theirs.status, 0) << "xsltproc accepted it";
    }
    EXPECT_EQ(v.ours.status, 1) << v.ours.err;
    EXPECT_FALSE(folder.Exists("ours.xml"));
    // The place names the module, line and character; the message shows
    // the expression with its marker.
    EXPECT_EQ(v.ours.err.rfind("Error in " + folder.File("s.xsl") + " at line ", 0), 0u) << v.ours.err;
    EXPECT_NE(v.ours.err.find("^\n"), std::string::npos) << v.ours.err;
  }
}

// XPath 1.0 §3.7: a name is read whole. An operator name is exactly "and",
// "or", "div" or "mod", and a name before "(" is a function call unless it
// is exactly a node type, so "nodes()" is an unknown function, refused when
// it runs, with its name in the message. Outputs and verdicts are compared
// with xsltproc.
TEST(CompileTest, OperatorAndFunctionNamesAreWholeNames) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* select;
    const char* unknownFunction;  // named in our message when the run fails
  } cases[] = {
      {"6 div 3", nullptr},
      {"7 mod 2", nullptr},
      {"1 and 0 or 1", nullptr},
      {"count(node()) + count(text()) + count(//comment()) + count(a/node ( ))", nullptr},
      {"concat(div, mod, and, or)", nullptr},
      {"count(child::a/attribute::x)", nullptr},
      {"nodes()", "nodes()"},
      {"text-of(.)", "text-of()"},
      {"comment-count()", "comment-count()"},
      {"node-set(a)", "node-set()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", Sheet(std::string("<xsl:template match='/'><r><xsl:value-of select=\"") + c.select +
                                "\"/></r></xsl:template>"));
    Verdicts v = RunBoth(folder);
    EXPECT_EQ(v.ours.status == 0, v.theirs.status == 0) << v.ours.err << "\n--\n" << v.theirs.err;
    EXPECT_EQ(v.ourOutput, v.theirOutput);
    EXPECT_EQ(v.ours.status, c.unknownFunction ? 1 : 0) << v.ours.err;
    if (c.unknownFunction) {
      EXPECT_NE(v.ours.err.find(std::string("Unknown XPath function: ") + c.unknownFunction), std::string::npos)
          << v.ours.err;
    }
  }
}

// An included or imported module's syntax error, wrong function call or
// unbound name is reported though nothing in it runs (xsltproc passes over
// some of them: only our verdict there); errors found only by evaluation
// (a value of the wrong type, an extension function that is not there)
// stay errors of the run, so a template that never runs may hold them, as
// xsltproc also has it.
TEST(CompileTest, ImportedModulesAndRunTimeErrors) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* imported;
    const char* main;
    bool accepted;
    bool xsltprocAgrees;
  } cases[] = {
      {"<xsl:template match='never'><xsl:value-of select='concat(1,'/></xsl:template>",
       "<xsl:import href='m.xsl'/><xsl:template match='/'><r/></xsl:template>", false, false},
      {"<xsl:template match='never'><xsl:value-of select='count()'/></xsl:template>",
       "<xsl:import href='m.xsl'/><xsl:template match='/'><r/></xsl:template>", false, false},
      {"<xsl:template match='never'><xsl:value-of select='$nosuch'/></xsl:template>",
       "<xsl:include href='m.xsl'/><xsl:template match='/'><r/></xsl:template>", false, false},
      {"<xsl:template match='never'><xsl:value-of select='a:b()'/></xsl:template>",
       "<xsl:import href='m.xsl'/><xsl:template match='/'><r/></xsl:template>", false, false},
      {"<xsl:template match='never'><xsl:value-of select='count(string(.)) + d:f()'/></xsl:template>",
       "<xsl:import href='m.xsl'/><xsl:template match='/'><r/></xsl:template>", true, true},
      {"<xsl:template match='never'><xsl:value-of select='1 +'/></xsl:template>",
       "<xsl:include href='m.xsl'/><xsl:template match='/'><r/></xsl:template>", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imported);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("m.xsl", Sheet(c.imported));
    folder.Write("s.xsl", Sheet(c.main));
    Verdicts v = RunBoth(folder);
    if (c.xsltprocAgrees) {
      EXPECT_EQ(v.ours.status == 0, v.theirs.status == 0) << v.ours.err << "\n--\n" << v.theirs.err;
      EXPECT_EQ(v.ourOutput, v.theirOutput);
    }
    EXPECT_EQ(v.ours.status, c.accepted ? 0 : 1) << v.ours.err;
    if (!c.accepted) {
      EXPECT_NE(v.ours.err.find(folder.File("m.xsl")), std::string::npos) << v.ours.err;
    }
  }
}

// A mode, an output method and the names of use-attribute-sets are QNames
// (XSLT 1.0 §2.4): their prefixes must be declared where they stand, in a
// template that never runs too; a prefix with no declaration would
// otherwise make a mode of the name as written. Where xsltproc refuses the
// stylesheet as well the verdicts are compared; it reads use-attribute-sets
// of an instruction only when it runs, so there our verdict alone is
// asserted.
TEST(CompileTest, QNamesWithUndeclaredPrefixesAreRefusedBeforeTheRun) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* body;
    const char* attribute;
    bool xsltprocRefuses;
  } cases[] = {
      {"<xsl:template match='/'><r/></xsl:template><xsl:template match='a' mode='p:m'/>", "mode=\"p:m\"", true},
      {"<xsl:template match='/'><r/></xsl:template>"
       "<xsl:template match='never'><xsl:apply-templates mode='p:m'/></xsl:template>",
       "mode=\"p:m\"", true},
      {"<xsl:template match='/'><r/><xsl:apply-templates select='//a' mode='p:m'/></xsl:template>"
       "<xsl:template match='a' mode='p:m'>x</xsl:template>",
       "mode=\"p:m\"", true},
      {"<xsl:output method='p:m'/><xsl:template match='/'><r/></xsl:template>", "method=\"p:m\"", true},
      {"<xsl:template match='/'><r/></xsl:template><xsl:attribute-set name='s' use-attribute-sets='p:t'/>",
       "use-attribute-sets=\"p:t\"", true},
      {"<xsl:template match='/'><r/></xsl:template>"
       "<xsl:template match='never'><e xsl:use-attribute-sets='p:s'/></xsl:template>",
       "xsl:use-attribute-sets=\"p:s\"", false},
      {"<xsl:template match='/'><r/></xsl:template><xsl:attribute-set name='s'/>"
       "<xsl:template match='never'><xsl:copy use-attribute-sets='s p:s'/></xsl:template>",
       "use-attribute-sets=\"s p:s\"", false},
      {"<xsl:template match='/'><r/></xsl:template>"
       "<xsl:template match='never'><xsl:element name='e' use-attribute-sets='p:s'/></xsl:template>",
       "use-attribute-sets=\"p:s\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", Sheet(c.body));
    Verdicts v = RunBoth(folder);
    if (c.xsltprocRefuses) {
      EXPECT_NE(v.theirs.status, 0) << "xsltproc accepted it";
    }
    EXPECT_EQ(v.ours.status, 1) << v.ours.err;
    EXPECT_FALSE(folder.Exists("ours.xml"));
    EXPECT_EQ(v.ours.err.rfind("Error in " + folder.File("s.xsl") + " at line ", 0), 0u) << v.ours.err;
    EXPECT_NE(v.ours.err.find(std::string("Undefined namespace prefix: ") + c.attribute), std::string::npos)
        << v.ours.err;
  }
  // Declared, the same names pass and match as xsltproc has them.
  KTScratchFolder folder;
  folder.Write("d.xml", kSource);
  folder.Write("s.xsl", Sheet("<xsl:template match='/'><r><xsl:apply-templates select='//a' mode='d:m'/></r>"
                              "</xsl:template><xsl:template match='a' mode='d:m' xmlns:e='urn:d'>"
                              "<xsl:apply-templates select='.' mode='e:m2'/></xsl:template>"
                              "<xsl:template match='a' mode='d:m2'><e xsl:use-attribute-sets='t'>"
                              "<xsl:copy use-attribute-sets='d:s'/><xsl:element name='f' use-attribute-sets='t' "
                              "xmlns:g='urn:d'/></e>[<xsl:value-of select='.'/>]</xsl:template>"
                              "<xsl:attribute-set name='t' use-attribute-sets='d:s'/>"
                              "<xsl:attribute-set name='s' xmlns='urn:d' xmlns:g='urn:d'>"
                              "<xsl:attribute name='x'>1</xsl:attribute></xsl:attribute-set>"
                              "<xsl:attribute-set name='g:s' xmlns:g='urn:d'><xsl:attribute name='y'>2</xsl:attribute>"
                              "</xsl:attribute-set>"));
  Verdicts v = RunBoth(folder);
  ASSERT_EQ(v.ours.status, 0) << v.ours.err;
  ASSERT_EQ(v.theirs.status, 0) << v.theirs.err;
  EXPECT_EQ(v.ourOutput, v.theirOutput);
}

// XSLT 1.0 §2.5: in forwards-compatible mode, "if an expression does not
// match the syntax allowed by the XPath grammar, then an error must not be
// signaled unless the expression is actually evaluated". xsltproc refuses
// the stylesheet, so the rule is asserted: the run goes on, the branch with
// the expression is not taken.
TEST(CompileTest, ForwardsCompatibleModeWaitsForTheEvaluation) {
  KTScratchFolder folder;
  folder.Write("d.xml", kSource);
  folder.Write("s.xsl",
               "<xsl:stylesheet version=\"2.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:template match='/'><r><xsl:if test='false()'><xsl:value-of select='1 +'/></xsl:if></r>"
               "</xsl:template></xsl:stylesheet>");
  KTProgramResult ours =
      KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(KTWithoutDeclaration(folder.Read("ours.xml")), "<r/>\n");
}

// Patterns follow the pattern grammar in template match, xsl:key match and
// xsl:number count and from alike. xsltproc is compared where it keeps to
// the same grammar: it accepts empty alternatives ("a||b", "|a") and a
// predicate after key() everywhere, and in xsl:key match any expression
// (while it refuses id() and key() there, which XSLT 1.0 §12.2 allows: match
// is a Pattern). There only our verdict is asserted.
TEST(CompileTest, PatternsKeepToThePatternGrammar) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  enum Compare { kEverywhere, kNotInKeys, kNowhere };
  const struct {
    const char* pattern;
    bool accepted;
    Compare compare;
  } cases[] = {
      {"(a|b)", false, kEverywhere},
      {"1", false, kEverywhere},
      {"'a'", false, kEverywhere},
      {"-d:c", false, kEverywhere},
      {"(d:c)[1]", false, kEverywhere},
      {"id(@x)", false, kEverywhere},
      {"key('k')", false, kEverywhere},
      {"concat('a','b')", false, kEverywhere},
      {"d:c = 1", false, kNotInKeys},
      {"a/..", false, kNotInKeys},
      {"ancestor::a", false, kNotInKeys},
      {"namespace::*", false, kNotInKeys},
      {"a/self::b", false, kNotInKeys},
      {"a | following::b", false, kNotInKeys},
      {"a||b", false, kNowhere},
      {"|a", false, kNowhere},
      {"key('k', 'v')[1]", false, kNowhere},
      {"//a", true, kEverywhere},
      {"a/b", true, kEverywhere},
      {"a//b", true, kEverywhere},
      {"@x", true, kEverywhere},
      {"d:*", true, kEverywhere},
      {"child::a/attribute::x", true, kEverywhere},
      {"a[1]|b", true, kEverywhere},
      {"a[.. = /]", true, kEverywhere},
      {"processing-instruction('p')|comment()|node()", true, kEverywhere},
      {"id('x')/a", true, kNotInKeys},
      {"key('k','one')", true, kNotInKeys},
      {"key('k', 'one')//text()", true, kNotInKeys},
  };
  for (const auto& c : cases) {
    const std::string pattern(c.pattern);
    const std::string places[] = {
        "<xsl:key name='k2' match=\"" + pattern + "\" use='.'/>",
        "<xsl:template match=\"" + pattern + "\"><m/></xsl:template>",
        "<xsl:template match='b'><xsl:number count=\"" + pattern + "\"/></xsl:template>",
        "<xsl:template match='b'><xsl:number level='any' from=\"" + pattern + "\"/></xsl:template>",
    };
    for (const std::string& place : places) {
      SCOPED_TRACE(place);
      KTScratchFolder folder;
      folder.Write("d.xml", kSource);
      folder.Write("s.xsl", Sheet("<xsl:key name='k' match='a' use='.'/>"
                                  "<xsl:template match='/'><r><xsl:apply-templates/></r></xsl:template>" +
                                  place));
      Verdicts v = RunBoth(folder);
      const bool keyMatch = place.rfind("<xsl:key", 0) == 0;
      if (c.compare == kEverywhere || (c.compare == kNotInKeys && !keyMatch)) {
        EXPECT_EQ(v.ours.status == 0, v.theirs.status == 0) << v.ours.err << "\n--\n" << v.theirs.err;
        EXPECT_EQ(v.ourOutput, v.theirOutput);
      }
      EXPECT_EQ(v.ours.status, c.accepted ? 0 : 1) << v.ours.err;
      if (!c.accepted) {
        EXPECT_FALSE(folder.Exists("ours.xml"));
      }
    }
  }
}

}  // namespace

// What the compile finds wrong in an expression, a pattern or an attribute
// value template without evaluating it is refused before the run, wherever
// it stands: a call of a core function with the wrong number of arguments
// (XPath 1.0 §3.2: "It is an error if the number of arguments is wrong"),
// a prefix that no namespace declaration binds (Namespaces in XML; XSLT 1.0
// §2.4), an unprefixed function outside the core library (XSLT 1.0 §2.5:
// outside forwards-compatible mode), and a variable reference that no
// binding is visible to (XSLT 1.0 §11: a local binding is visible to its
// following siblings and their descendants, not to its own select or
// content). xsltproc reports these only when they are evaluated, so our
// verdict alone is asserted: the module, line and character, the message
// naming the function, prefix or variable, and the marker under it.
TEST(CompileTest, WrongCallsAndUnboundNamesAreRefusedBeforeTheRun) {
  const struct {
    const char* body;
    const char* message;
    const char* marked;  // the expression text from the marker on
  } cases[] = {
      {"<xsl:template match='never'><xsl:value-of select='count()'/></xsl:template>",
       "Too few parameters -> count\n", "count()"},
      {"<xsl:template match='never'><xsl:value-of select='1 + local-name(., .)'/></xsl:template>",
       "Too many parameters -> local-name\n", "local-name(., .)"},
      {"<xsl:template match='never'><xsl:value-of select=\"concat('a')\"/></xsl:template>",
       "Too few parameters -> concat\n", "concat('a')"},
      {"<xsl:template match='never'><xsl:value-of select=\"substring('a')\"/></xsl:template>",
       "Too few parameters -> substring\n", "substring('a')"},
      {"<xsl:template match='never'><xsl:value-of select=\"substring('a', 1, 2, 3)\"/></xsl:template>",
       "Too many parameters -> substring\n", "substring("},
      {"<xsl:template match='never'><xsl:copy-of select=\"key('k')\"/></xsl:template>",
       "Too few parameters -> key\n", "key('k')"},
      {"<xsl:template match='never'><xsl:value-of select='format-number(1)'/></xsl:template>",
       "Too few parameters -> format-number\n", "format-number(1)"},
      {"<xsl:template match='never'><xsl:value-of select='unparsed-entity-uri()'/></xsl:template>",
       "Too few parameters -> unparsed-entity-uri\n", "unparsed-entity-uri()"},
      {"<xsl:template match='never'><xsl:value-of select='string(current(1))'/></xsl:template>",
       "Too many parameters -> current\n", "current(1)"},
      {"<xsl:template match='never'><xsl:if test='true(1)'/></xsl:template>", "Too many parameters -> true\n",
       "true(1)"},
      {"<xsl:template match='never'><xsl:value-of select=\"translate('a', 'b')\"/></xsl:template>",
       "Too few parameters -> translate\n", "translate("},
      {"<xsl:template match='never'><xsl:copy-of select='document()'/></xsl:template>",
       "Too few parameters -> document\n", "document()"},
      {"<xsl:template match='never'><xsl:value-of select=\"function-available('a', 'b')\"/></xsl:template>",
       "Too many parameters -> function-available\n", "function-available("},
      {"<xsl:template match='never'><r a='{system-property()}'/></xsl:template>",
       "Too few parameters -> system-property\n", "system-property()"},
      {"<xsl:template match='never'><xsl:value-of select='n:f()'/></xsl:template>", "Invalid prefix: n:f()\n",
       "n:f()"},
      {"<xsl:template match='never'><xsl:value-of select='1 + $n:v'/></xsl:template>", "Invalid prefix: $n:v\n",
       "$n:v"},
      {"<xsl:template match='never'><xsl:apply-templates select='a/n:x'/></xsl:template>",
       "Invalid prefix: n:x\n", "n:x"},
      {"<xsl:template match='never'><xsl:for-each select='n:*'/></xsl:template>", "Invalid prefix: n:*\n", "n:*"},
      {"<xsl:template match='a/n:b'/>", "Invalid prefix: n:b\n", "n:b"},
      {"<xsl:template match='a[count()]'/>", "Too few parameters -> count\n", "count()]"},
      {"<xsl:key name='k2' match='n:a' use='.'/>", "Invalid prefix: n:a\n", "n:a"},
      {"<xsl:key name='k2' match='a' use='concat(.)'/>", "Too few parameters -> concat\n", "concat(.)"},
      {"<xsl:template match='never'><xsl:number count='n:a'/></xsl:template>", "Invalid prefix: n:a\n", "n:a"},
      {"<xsl:template match='never'><xsl:number from='a[nosuch()]'/></xsl:template>",
       "Unknown XPath function: nosuch()\n", "nosuch()]"},
      {"<xsl:template match='never'><r a='x{n:y}'/></xsl:template>", "Invalid prefix: n:y\n", "n:y"},
      {"<xsl:template match='never'><xsl:value-of select='nosuchfn()'/></xsl:template>",
       "Unknown XPath function: nosuchfn()\n", "nosuchfn()"},
      {"<xsl:template match='/'><xsl:if test='false()'><xsl:value-of select='node-set(.)'/></xsl:if>"
       "</xsl:template>",
       "Unknown XPath function: node-set()\n", "node-set(.)"},
      {"<xsl:template match='never'><xsl:value-of select='$nosuch'/></xsl:template>",
       "Invalid variable reference: $nosuch\n", "$nosuch"},
      {"<xsl:template match='never'><xsl:value-of select='$v'/><xsl:variable name='v' select='1'/></xsl:template>",
       "Invalid variable reference: $v\n", "$v"},
      {"<xsl:template match='never'><xsl:variable name='v' select='$v + 1'/></xsl:template>",
       "Invalid variable reference: $v\n", "$v + 1"},
      {"<xsl:template match='never'><xsl:variable name='v'><xsl:value-of select='$v'/></xsl:variable>"
       "</xsl:template>",
       "Invalid variable reference: $v\n", "$v"},
      {"<xsl:template match='never'><xsl:if test='1'><xsl:variable name='v' select='1'/></xsl:if>"
       "<r a='{$v}'/></xsl:template>",
       "Invalid variable reference: $v\n", "$v"},
      {"<xsl:template match='never'><xsl:choose><xsl:when test='1'><xsl:variable name='v' select='1'/></xsl:when>"
       "<xsl:otherwise><xsl:value-of select='$v'/></xsl:otherwise></xsl:choose></xsl:template>",
       "Invalid variable reference: $v\n", "$v"},
      {"<xsl:template match='never'><xsl:param name='p'/></xsl:template>"
       "<xsl:template match='never2'><xsl:value-of select='$p'/></xsl:template>",
       "Invalid variable reference: $p\n", "$p"},
      {"<xsl:template match='never'><xsl:call-template name='t'><xsl:with-param name='w' select='$w'/>"
       "</xsl:call-template></xsl:template><xsl:template name='t'><xsl:param name='w'/></xsl:template>",
       "Invalid variable reference: $w\n", "$w"},
      {"<xsl:template match='never'><xsl:for-each select='a'><xsl:sort select='$s'/>"
       "<xsl:variable name='s' select='1'/></xsl:for-each></xsl:template>",
       "Invalid variable reference: $s\n", "$s"},
      // An attribute set is top-level: it sees the top-level bindings only,
      // not those where it is used (xsltproc lets it see them).
      {"<xsl:attribute-set name='s'><xsl:attribute name='x'><xsl:value-of select='$l'/></xsl:attribute>"
       "</xsl:attribute-set><xsl:template match='/'><xsl:variable name='l' select='2'/>"
       "<r xsl:use-attribute-sets='s'/></xsl:template>",
       "Invalid variable reference: $l\n", "$l"},
      {"<xsl:variable name='g'><xsl:variable name='l' select='1'/></xsl:variable>"
       "<xsl:variable name='h' select='$l'/>",
       "Invalid variable reference: $l\n", "$l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", Sheet(std::string("<xsl:key name='k' match='a' use='.'/>"
                                            "<xsl:decimal-format name='f'/>") +
                                c.body));
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
    EXPECT_EQ(ours.status, 1) << ours.err;
    EXPECT_FALSE(folder.Exists("ours.xml"));
    EXPECT_EQ(ours.err.rfind("Error in " + folder.File("s.xsl") + " at line 2 character ", 0), 0u) << ours.err;
    const size_t message = ours.err.find(std::string("Error in XPath expression, ") + c.message);
    ASSERT_NE(message, std::string::npos) << ours.err;
    // The expression's line, then the marker under its first wrong character.
    const size_t expression = ours.err.find('\n', message) + 1;
    const size_t markerLine = ours.err.find('\n', expression) + 1;
    const size_t marker = ours.err.find('^', markerLine);
    ASSERT_NE(marker, std::string::npos) << ours.err;
    EXPECT_EQ(ours.err.substr(expression + (marker - markerLine), std::string(c.marked).size()), c.marked)
        << ours.err;
  }
}

// What the checks before the run must let through, compared with xsltproc:
// a top-level binding of any module is visible everywhere, also before it
// and in other top-level bindings; a local one in its following siblings'
// descendants, in their sorts, parameters and value templates; names are
// compared expanded, whatever prefix spells them; xml is always bound; an
// extension function is looked for only when called (function-available
// guards it); and in forwards-compatible mode an unknown function is an
// error only when it is called (XSLT 1.0 §2.5).
TEST(CompileTest, VisibleBindingsAndGuardedCallsAreAccepted) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* version;
    const char* body;
    const char* module;  // an imported module's top level, or null
  } cases[] = {
      {"1.0", "<xsl:template match='/'><r><xsl:value-of select='$g + $h'/></r></xsl:template>"
              "<xsl:variable name='g' select='$h * 2'/><xsl:variable name='h' select='1'/>",
       nullptr},
      {"1.0", "<xsl:template match='/'><r><xsl:value-of select='$m'/></r></xsl:template>",
       "<xsl:variable name='m' select='count(//a)'/>"},
      {"1.0", "<xsl:template match='/'><xsl:param name='p' select='2'/><r><xsl:if test='true()'>"
              "<b c='{$p}'><xsl:value-of select='$p'/></b></xsl:if></r></xsl:template>",
       nullptr},
      {"1.0", "<xsl:template match='/'><xsl:variable name='v' select='1'/><r><xsl:for-each select='doc/*'>"
              "<xsl:sort select='name() = $v'/><xsl:variable name='w' select='$v + 1'/>"
              "<xsl:call-template name='t'><xsl:with-param name='q' select='$w'/></xsl:call-template>"
              "</xsl:for-each></r></xsl:template>"
              "<xsl:template name='t'><xsl:param name='q'/><q><xsl:value-of select='$q'/></q></xsl:template>",
       nullptr},
      {"1.0", "<xsl:variable name='v' select='1'/><xsl:template match='/'><xsl:variable name='v' select='$v + 1'/>"
              "<r><xsl:value-of select='$v'/></r></xsl:template>",
       nullptr},
      {"1.0", "<xsl:variable name='d:v' select='3'/><xsl:template match='/' xmlns:e='urn:d'>"
              "<r><xsl:value-of select='$e:v'/><xsl:value-of select='count(//@xml:lang)'/></r></xsl:template>",
       nullptr},
      {"1.0", "<xsl:template match='/'><r><xsl:if test=\"function-available('d:f')\">"
              "<xsl:value-of select='d:f(1)'/></xsl:if></r></xsl:template>",
       nullptr},
      {"2.0", "<xsl:template match='/'><r><xsl:if test=\"function-available('nosuch')\">"
              "<xsl:value-of select='nosuch(1)'/></xsl:if></r></xsl:template>",
       nullptr},
      {"1.0", "<xsl:template match='/'><r xsl:version='2.0'><xsl:if test='false()'>"
              "<xsl:value-of select='nosuch(1)'/></xsl:if></r></xsl:template>",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    std::string sheet = Sheet(c.module ? std::string("<xsl:import href='m.xsl'/>") + c.body : std::string(c.body));
    sheet.replace(sheet.find("version=\"1.0\""), 13, std::string("version=\"") + c.version + "\"");
    folder.Write("s.xsl", sheet);
    if (c.module) folder.Write("m.xsl", Sheet(c.module));
    Verdicts v = RunBoth(folder);
    EXPECT_EQ(v.ours.status, 0) << v.ours.err;
    EXPECT_EQ(v.theirs.status, 0) << v.theirs.err;
    EXPECT_EQ(v.ourOutput, v.theirOutput);
  }
}

// Bindings of one name that XSLT 1.0 forbids are refused before the run,
// wherever they stand (a template that never runs, an included or an
// imported module): the report places the second binding's name in its
// module and line, names its element and the name, and has no stack dump.
// Where xsltproc refuses the stylesheet too (it finds most of these only
// as the template runs) the verdicts are compared. It accepts the others,
// where the rule is asserted: two xsl:param of one template in a template
// that never runs (XSLT 1.0 §11.5: a binding within a template may not
// shadow another within it), a top-level xsl:variable and xsl:param of one
// name (§11.4: two bindings of a top-level variable of one name and import
// precedence), and two xsl:with-param of one name in one instruction
// (§11.6 names each parameter passed by its xsl:with-param, so two of one
// name leave its value undecided; XSLT 2.0 §10.1.1 states the error, and
// xsltproc keeps one of them).
TEST(CompileTest, BindingsOfOneNameAreRefusedBeforeTheRun) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* what;
    const char* main;
    const char* module;  // m.xsl, which the main stylesheet names, or null
    bool inModule;       // the error stands in m.xsl
    const char* marker;  // the second binding's start, as written
    const char* message;
    bool xsltprocRefuses;
  } cases[] = {
      {"two xsl:param of a template that runs",
       "<xsl:template match='/'><xsl:call-template name='t'/></xsl:template>\n"
       "<xsl:template name='t'>\n  <xsl:param name='a'/>\n  <xsl:param name='a' select='2'/>\n</xsl:template>",
       nullptr, false, "<xsl:param name='a' select='2'",
       "A parameter with this name already exists: xsl:param name=\"a\"",
       true},
      {"two xsl:param of a template that never runs",
       "<xsl:template match='/'><r/></xsl:template>\n"
       "<xsl:template name='t'>\n  <xsl:param name='a'/>\n  <xsl:param name='a' select='2'/>\n</xsl:template>",
       nullptr, false, "<xsl:param name='a' select='2'",
       "A parameter with this name already exists: xsl:param name=\"a\"",
       false},
      {"a variable of a for-each body over the template's parameter",
       "<xsl:template match='/'>\n  <xsl:param name='a'/>\n  <xsl:for-each select='doc/*'>\n"
       "    <xsl:variable name='a' select='2'/>\n  </xsl:for-each>\n</xsl:template>",
       nullptr, false, "<xsl:variable name='a' select='2'",
       "A variable with this name already exists: xsl:variable name=\"a\"", true},
      {"a variable of an xsl:if over an earlier variable",
       "<xsl:template match='/'>\n  <xsl:variable name='a' select='1'/>\n  <r/>\n  <xsl:if test='true()'>\n"
       "    <b/><xsl:variable name='a' select='2'/>\n  </xsl:if>\n</xsl:template>",
       nullptr, false, "<xsl:variable name='a' select='2'",
       "A variable with this name already exists: xsl:variable name=\"a\"", true},
      {"two variables of one for-each body",
       "<xsl:template match='/'>\n  <xsl:for-each select='doc/*'>\n    <xsl:variable name='a' select='1'/>\n"
       "    <xsl:variable name='a' select='2'/>\n  </xsl:for-each>\n</xsl:template>",
       nullptr, false, "<xsl:variable name='a' select='2'",
       "A variable with this name already exists: xsl:variable name=\"a\"", true},
      {"a variable of a chosen branch over an earlier variable",
       "<xsl:template match='/'>\n  <xsl:variable name='a' select='1'/>\n  <xsl:choose>\n"
       "    <xsl:when test='true()'><b/><xsl:variable name='a'>x</xsl:variable></xsl:when>\n  </xsl:choose>\n"
       "</xsl:template>",
       nullptr, false, "<xsl:variable name='a'>x", "A variable with this name already exists: xsl:variable name=\"a\"",
       true},
      {"two prefixes of one namespace",
       "<xsl:template match='/' xmlns:p='urn:d'>\n  <xsl:variable name='d:a' select='1'/>\n"
       "  <xsl:variable name='p:a' select='2'/>\n</xsl:template>",
       nullptr, false, "<xsl:variable name='p:a' select='2'",
       "A variable with this name already exists: xsl:variable name=\"p:a\"", true},
      {"a variable in a passed parameter's content",
       "<xsl:template match='/'>\n  <xsl:variable name='a' select='1'/>\n  <xsl:call-template name='t'>\n"
       "    <xsl:with-param name='a'>\n      <xsl:variable name='a' select='2'/>\n    </xsl:with-param>\n"
       "  </xsl:call-template>\n</xsl:template>\n<xsl:template name='t'/>",
       nullptr, false, "<xsl:variable name='a' select='2'",
       "A variable with this name already exists: xsl:variable name=\"a\"", true},
      {"two xsl:with-param in xsl:call-template",
       "<xsl:template match='/'>\n  <xsl:call-template name='t'>\n    <xsl:with-param name='a' select='1'/>\n"
       "    <xsl:with-param name='a' select='2'/>\n  </xsl:call-template>\n</xsl:template>\n"
       "<xsl:template name='t'><xsl:param name='a'/></xsl:template>",
       nullptr, false, "<xsl:with-param name='a' select='2'",
       "A parameter with this name already exists: xsl:with-param name=\"a\"", false},
      {"two xsl:with-param, the first with content",
       "<xsl:template match='/'>\n  <xsl:call-template name='t'>\n    <xsl:with-param name='a'>x</xsl:with-param>"
       "<xsl:with-param name='a' select='2'/>\n  </xsl:call-template>\n</xsl:template>\n"
       "<xsl:template name='t'><xsl:param name='a'/></xsl:template>",
       nullptr, false, "<xsl:with-param name='a' select='2'",
       "A parameter with this name already exists: xsl:with-param name=\"a\"", false},
      {"two xsl:with-param in xsl:apply-templates of a template that never runs",
       "<xsl:template match='/'><r/></xsl:template>\n<xsl:template match='never'>\n"
       "  <xsl:apply-templates>\n    <xsl:sort/>\n    <xsl:with-param name='a' select='1'/>\n"
       "    <xsl:with-param name='a' select='2'/>\n  </xsl:apply-templates>\n</xsl:template>",
       nullptr, false, "<xsl:with-param name='a' select='2'",
       "A parameter with this name already exists: xsl:with-param name=\"a\"", false},
      {"two top-level variables",
       "<xsl:variable name='g' select='1'/>\n<xsl:template match='/'><r/></xsl:template>\n"
       "<xsl:variable name='g' select='2'/>",
       nullptr, false, "<xsl:variable name='g' select='2'",
       "A variable with this name already exists: xsl:variable name=\"g\"", true},
      {"a top-level variable and parameter",
       "<xsl:variable name='g' select='1'/>\n<xsl:template match='/'><r/></xsl:template>\n"
       "<xsl:param name='g' select='2'/>",
       nullptr, false, "<xsl:param name='g' select='2'",
       "A parameter with this name already exists: xsl:param name=\"g\"",
       false},
      {"a top-level variable of an included module",
       "<xsl:include href='m.xsl'/>\n<xsl:template match='/'><r/></xsl:template>\n\n"
       "<xsl:variable name='g' select='2'/>",
       "<xsl:variable name='g' select='1'/>", false, "<xsl:variable name='g' select='2'",
       "A variable with this name already exists: xsl:variable name=\"g\"", true},
      {"two top-level variables of an imported module",
       "<xsl:import href='m.xsl'/>\n<xsl:template match='/'><r/></xsl:template>",
       "<xsl:variable name='g' select='1'/>\n\n<xsl:variable name='g' select='2'/>", true,
       "<xsl:variable name='g' select='2'", "A variable with this name already exists: xsl:variable name=\"g\"",
       true},
      {"two xsl:param of an imported module's template",
       "<xsl:import href='m.xsl'/>\n<xsl:template match='/'><xsl:apply-imports/></xsl:template>",
       "<xsl:template match='/'>\n  <xsl:param name='a'/>\n\n  <xsl:param name='a' select='2'/>\n</xsl:template>",
       true, "<xsl:param name='a' select='2'", "A parameter with this name already exists: xsl:param name=\"a\"",
       true},
  };
  // The line of `marker` in `text`, whose line ends are LF.
  auto lineOf = [](const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + std::min(at, text.size()), '\n'));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    const std::string main = Sheet(c.main);
    folder.Write("s.xsl", main);
    const std::string module = c.module ? Sheet(c.module) : std::string();
    if (c.module) folder.Write("m.xsl", module);
    Verdicts v = RunBoth(folder);
    EXPECT_EQ(v.ours.status, 1) << v.ours.err;
    EXPECT_FALSE(folder.Exists("ours.xml"));
    if (c.xsltprocRefuses) {
      EXPECT_NE(v.theirs.status, 0) << v.theirs.err;
    }
    const std::string head = "Error in " + folder.File(c.inModule ? "m.xsl" : "s.xsl") + " at line " +
                             std::to_string(lineOf(c.inModule ? module : main, c.marker)) + " character ";
    if (v.ours.err.compare(0, head.size(), head) != 0) {
      ADD_FAILURE() << v.ours.err;
      continue;
    }
    const size_t second = v.ours.err.find('\n') + 1;
    EXPECT_EQ(v.ours.err.substr(second), std::string(c.message) + "\n");
  }
}

// Bindings of one name that never share a scope, or that stand at
// different import precedences, are accepted as xsltproc accepts them.
TEST(CompileTest, BindingsOfOneNameInSeparateScopesAreAccepted) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* main;
    const char* module;  // m.xsl, which the main stylesheet names, or null
  } cases[] = {
      // An xsl:if's variable ends with it; the next one may take its name.
      {"<xsl:template match='/'><xsl:if test='true()'><xsl:variable name='a' select='1'/></xsl:if>"
       "<xsl:variable name='a' select='2'/><r><xsl:value-of select='$a'/></r></xsl:template>",
       nullptr},
      // A variable does not see itself in its content.
      {"<xsl:template match='/'><xsl:variable name='a'><xsl:variable name='a' select='1'/>"
       "<xsl:value-of select='$a + 1'/></xsl:variable><r><xsl:value-of select='$a'/></r></xsl:template>",
       nullptr},
      // A local binding over a top-level one, and sibling bodies.
      {"<xsl:variable name='a' select='1'/><xsl:param name='b' select='2'/><xsl:template match='/'>"
       "<xsl:param name='b' select='3'/><xsl:variable name='a' select='$a + $b'/><r>"
       "<xsl:for-each select='doc/*'><xsl:variable name='c' select='name()'/><xsl:value-of select='$c'/></xsl:for-each>"
       "<xsl:for-each select='doc/*'><xsl:variable name='c' select='.'/><xsl:value-of select='$c'/></xsl:for-each>"
       "<xsl:value-of select='$a'/></r></xsl:template>",
       nullptr},
      // One name passed by two instructions, and to a template whose
      // parameter has the caller's variable's name.
      {"<xsl:template match='/'><xsl:variable name='a' select='1'/><r><xsl:call-template name='t'>"
       "<xsl:with-param name='a' select='$a + 1'/></xsl:call-template><xsl:apply-templates select='doc/a'>"
       "<xsl:with-param name='a' select='5'/></xsl:apply-templates></r></xsl:template>"
       "<xsl:template name='t' match='a'><xsl:param name='a'/><t><xsl:value-of select='$a'/></t></xsl:template>",
       nullptr},
      // Two templates with parameters of one name.
      {"<xsl:template match='/'><r><xsl:apply-templates select='doc/*'/></r></xsl:template>"
       "<xsl:template match='a'><xsl:param name='p' select='1'/><xsl:value-of select='$p'/></xsl:template>"
       "<xsl:template match='b'><xsl:param name='p' select='2'/><xsl:value-of select='$p'/></xsl:template>",
       nullptr},
      // A top-level binding of an imported module and one of the importer.
      {"<xsl:import href='m.xsl'/><xsl:variable name='g' select='2'/>"
       "<xsl:template match='/'><r><xsl:value-of select='$g'/></r></xsl:template>",
       "<xsl:param name='g' select='1'/><xsl:variable name='h' select='3'/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", Sheet(c.main));
    if (c.module) folder.Write("m.xsl", Sheet(c.module));
    Verdicts v = RunBoth(folder);
    EXPECT_EQ(v.ours.status, 0) << v.ours.err;
    EXPECT_EQ(v.theirs.status, 0) << v.theirs.err;
    EXPECT_EQ(v.ourOutput, v.theirOutput);
  }
}

// XSLT 1.0's places of its elements, checked before the run: each misplaced
// element is a compile error whose message names the element and its parent.
// A misplaced xsl:sort was once run as part of the body, with no selection
// to sort.
TEST(CompileTest, MisplacedElementsAreRefusedNamingElementAndParent) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"<xsl:template match='/'><r><xsl:for-each select='//a'><xsl:value-of select='.'/><xsl:sort/>"
       "</xsl:for-each></r></xsl:template>",
       "xsl:sort is not allowed in xsl:for-each after other content"},
      {"<xsl:template match='/'><r><xsl:for-each select='//a'><xsl:sort/>,<xsl:sort/></xsl:for-each></r>"
       "</xsl:template>",
       "xsl:sort is not allowed in xsl:for-each after other content"},
      {"<xsl:template match='/'><r><xsl:for-each select='//a'><xsl:variable name='v'/><xsl:sort/>"
       "</xsl:for-each></r></xsl:template>",
       "xsl:sort is not allowed in xsl:for-each after other content"},
      {"<xsl:template match='/'><r><xsl:sort/></r></xsl:template>", "xsl:sort is not allowed in r"},
      {"<xsl:template match='/'><xsl:if test='1'><xsl:sort/></xsl:if></xsl:template>",
       "xsl:sort is not allowed in xsl:if"},
      {"<xsl:sort/>", "xsl:sort is not allowed in xsl:stylesheet"},
      {"<xsl:template match='/'><r/><xsl:param name='p'/></xsl:template>",
       "xsl:param is not allowed in xsl:template after other content"},
      {"<xsl:template match='/'><xsl:variable name='v'/><xsl:param name='p'/></xsl:template>",
       "xsl:param is not allowed in xsl:template after other content"},
      {"<xsl:template match='/'>text<xsl:param name='p'/></xsl:template>",
       "xsl:param is not allowed in xsl:template after other content"},
      {"<xsl:template match='/'><xsl:for-each select='a'><xsl:param name='p'/></xsl:for-each></xsl:template>",
       "xsl:param is not allowed in xsl:for-each"},
      {"<xsl:template match='/'><r><xsl:param name='p'/></r></xsl:template>", "xsl:param is not allowed in r"},
      {"<xsl:template match='/'><xsl:if test='1'><xsl:with-param name='p'/></xsl:if></xsl:template>",
       "xsl:with-param is not allowed in xsl:if"},
      {"<xsl:with-param name='p'/>", "xsl:with-param is not allowed in xsl:stylesheet"},
      {"<xsl:template match='/'><xsl:when test='1'/></xsl:template>", "xsl:when is not allowed in xsl:template"},
      {"<xsl:template match='/'><r><xsl:otherwise/></r></xsl:template>", "xsl:otherwise is not allowed in r"},
      {"<xsl:template match='/'><xsl:choose><xsl:otherwise/></xsl:choose></xsl:template>",
       "xsl:otherwise stands before any xsl:when in xsl:choose"},
      {"<xsl:template match='/'><xsl:choose><xsl:when test='1'/><xsl:otherwise/><xsl:otherwise/></xsl:choose>"
       "</xsl:template>",
       "xsl:otherwise is not the last child of xsl:choose"},
      {"<xsl:template match='/'><xsl:choose><xsl:when test='1'/><xsl:otherwise/><xsl:when test='0'/>"
       "</xsl:choose></xsl:template>",
       "xsl:otherwise is not the last child of xsl:choose"},
      {"<xsl:template match='/'><xsl:choose/></xsl:template>", "xsl:choose requires as xsl:when child"},
      {"<xsl:template match='/'/><xsl:import href='d.xml'/>", "Import preceded by other XSL element in stylesheet"},
      {"<xsl:template match='/'><r><xsl:import href='m.xsl'/></r></xsl:template>", "xsl:import is not allowed in r"},
      {"<xsl:template match='/'><r><xsl:include href='m.xsl'/></r></xsl:template>",
       "xsl:include is not allowed in r"},
      {"<xsl:template match='/'><xsl:strip-space elements='a'/></xsl:template>",
       "xsl:strip-space is not allowed in xsl:template"},
      {"<xsl:template match='/'><xsl:preserve-space elements='a'/></xsl:template>",
       "xsl:preserve-space is not allowed in xsl:template"},
      {"<xsl:template match='/'><xsl:if test='1'><xsl:output/></xsl:if></xsl:template>",
       "xsl:output is not allowed in xsl:if"},
      {"<xsl:template match='/'><xsl:key name='k' match='a' use='.'/></xsl:template>",
       "xsl:key is not allowed in xsl:template"},
      {"<xsl:template match='/'><xsl:decimal-format/></xsl:template>",
       "xsl:decimal-format is not allowed in xsl:template"},
      {"<xsl:template match='/'><xsl:namespace-alias stylesheet-prefix='d' result-prefix='#default'/>"
       "</xsl:template>",
       "xsl:namespace-alias is not allowed in xsl:template"},
      {"<xsl:template match='/'><xsl:attribute-set name='s'/></xsl:template>",
       "xsl:attribute-set is not allowed in xsl:template"},
      {"<xsl:template match='/'><r><xsl:template match='a'/></r></xsl:template>",
       "xsl:template is not allowed in r"},
      {"<xsl:attribute-set name='s'><xsl:if test='1'/></xsl:attribute-set>",
       "xsl:if is not allowed in xsl:attribute-set"},
      {"<xsl:if test='1'/>", "xsl:if is not allowed in xsl:stylesheet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("m.xsl", Sheet(""));
    folder.Write("s.xsl", Sheet(c.body));
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
    EXPECT_EQ(ours.status, 1) << ours.err;
    EXPECT_FALSE(folder.Exists("ours.xml"));
    EXPECT_NE(ours.err.find(c.message), std::string::npos) << ours.err;
  }
}

// xsl:sort in its places: first in xsl:for-each (comments and processing
// instructions between the keys), anywhere among the xsl:with-param of
// xsl:apply-templates. The order is xsltproc's.
TEST(CompileTest, SortKeysInTheirPlacesOrderTheSelection) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const char* const bodies[] = {
      "<xsl:template match='/'><r><xsl:for-each select='//*'><!--c--><?p x?><xsl:sort select='name()' "
      "order='descending'/><!--c--><xsl:sort select='.'/><xsl:value-of select='name()'/></xsl:for-each></r>"
      "</xsl:template>",
      "<xsl:template match='/'><r><xsl:apply-templates select='//*'><xsl:with-param name='p' select='1'/>"
      "<xsl:sort select='name()' order='descending'/><xsl:with-param name='q' select='2'/></xsl:apply-templates>"
      "</r></xsl:template><xsl:template match='*'><xsl:param name='p'/><xsl:param name='q'/>"
      "<xsl:value-of select='concat(name(), $p, $q)'/></xsl:template>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", Sheet(body));
    Verdicts v = RunBoth(folder);
    ASSERT_EQ(v.ours.status, 0) << v.ours.err;
    ASSERT_EQ(v.theirs.status, 0) << v.theirs.err;
    EXPECT_EQ(v.ourOutput, v.theirOutput);
  }
}

// A namespace declaration is no attribute: written before any attribute of
// any XSLT element, it changes nothing the element does. Each NS in a body
// becomes a declaration of its own; the output is xsltproc's.
TEST(CompileTest, NamespaceDeclarationsAmongAttributesChangeNothing) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const char* const bodies[] = {
      "<xsl:variable NS name='g' NS select=\"'G'\"/><xsl:param NS name='gp' NS select=\"'P'\"/>"
      "<xsl:template match='/'><r><xsl:value-of select='concat($g, $gp)'/></r></xsl:template>",
      "<xsl:template match='/'><xsl:variable NS name='v' NS select=\"'V'\"/><r><xsl:value-of select='$v'/>"
      "<xsl:call-template NS name='t'><xsl:with-param NS name='p' NS select=\"'W'\"/></xsl:call-template>"
      "</r></xsl:template><xsl:template NS name='t'><xsl:param NS name='p' NS select=\"'D'\"/>"
      "<xsl:value-of NS select='$p' NS disable-output-escaping='no'/></xsl:template>",
      "<xsl:template NS match='/'><r><xsl:apply-templates NS select='//a' NS mode='m'/></r></xsl:template>"
      "<xsl:template NS match='a' NS mode='m' NS priority='2'>[<xsl:value-of select='.'/>]</xsl:template>",
      "<xsl:template match='/'><r><xsl:for-each NS select='//*'><xsl:sort NS select='name()' NS data-type='text' "
      "NS order='descending' NS case-order='upper-first' NS lang='en'/><xsl:if NS test='true()'>"
      "<xsl:value-of select='name()'/></xsl:if></xsl:for-each><xsl:choose><xsl:when NS test='false()'/>"
      "<xsl:otherwise>o</xsl:otherwise></xsl:choose></r></xsl:template>",
      "<xsl:attribute-set NS name='s' NS use-attribute-sets='t'><xsl:attribute NS name='x' NS namespace='urn:x'>1"
      "</xsl:attribute></xsl:attribute-set><xsl:attribute-set name='t'><xsl:attribute name='y'>2</xsl:attribute>"
      "</xsl:attribute-set><xsl:template match='/'><r><xsl:element NS name='e' NS namespace='urn:e' "
      "NS use-attribute-sets='s'/><xsl:copy NS use-attribute-sets='t'/><xsl:copy-of NS select='//a[1]'/>"
      "<xsl:processing-instruction NS name='pi'>v</xsl:processing-instruction><xsl:comment>c</xsl:comment>"
      "<xsl:text NS disable-output-escaping='yes'>&amp;</xsl:text><xsl:message NS terminate='no'/></r>"
      "</xsl:template>",
      "<xsl:key NS name='k' NS match='a' NS use='@x'/><xsl:decimal-format NS name='f' NS decimal-separator=',' "
      "NS grouping-separator='.' NS infinity='inf' NS minus-sign='~' NS NaN='nan' NS percent='%' "
      "NS per-mille='m' NS zero-digit='0' NS digit='#' NS pattern-separator=';'/><xsl:template match='/'><r>"
      "<xsl:value-of select=\"count(key('k', '1'))\"/><xsl:value-of select=\"format-number(-1234.5, '#.##0,00', "
      "'f')\"/><xsl:number NS value='12345' NS format='1' NS grouping-separator=' ' NS grouping-size='3' "
      "NS letter-value='traditional' NS lang='en'/><xsl:for-each select='//b'><xsl:number NS level='any' "
      "NS count='*'/></xsl:for-each></r></xsl:template>",
      "<xsl:output NS method='xml' NS indent='no' NS encoding='UTF-8' NS omit-xml-declaration='no' "
      "NS standalone='yes' NS cdata-section-elements='c' NS media-type='text/xml' NS version='1.0'/>"
      "<xsl:strip-space NS elements='doc'/><xsl:preserve-space NS elements='a'/>"
      "<xsl:namespace-alias NS stylesheet-prefix='d' NS result-prefix='#default'/>"
      "<xsl:template match='/'><d:r><c>x</c></d:r></xsl:template>",
      "<xsl:import NS href='m.xsl'/><xsl:include NS href='n.xsl'/>"
      "<xsl:template match='/'><r><xsl:apply-templates select='//a'/><xsl:call-template name='n'/></r>"
      "</xsl:template>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    std::string text(body);
    int declarations = 0;
    for (size_t at = text.find("NS "); at != std::string::npos; at = text.find("NS ", at)) {
      const std::string declaration = "xmlns:n" + std::to_string(++declarations) + "='urn:n' ";
      text.replace(at, 3, declaration);
      at += declaration.size();
    }
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("m.xsl", Sheet("<xsl:template match='a'>(<xsl:apply-imports/>)</xsl:template>"));
    folder.Write("n.xsl", Sheet("<xsl:template name='n'>n</xsl:template>"));
    folder.Write("s.xsl", Sheet(text));
    Verdicts v = RunBoth(folder);
    ASSERT_EQ(v.ours.status, 0) << v.ours.err;
    ASSERT_EQ(v.theirs.status, 0) << v.theirs.err;
    EXPECT_EQ(v.ourOutput, v.theirOutput);
  }
  // The stylesheet element itself, and an attribute it does not allow after
  // a declaration, which is refused as one before it is.
  KTScratchFolder folder;
  folder.Write("d.xml", kSource);
  folder.Write("s.xsl",
               "<xsl:stylesheet xmlns:n1='urn:n' version='1.0' xmlns:n2='urn:n' id='s' xmlns:n3='urn:n' "
               "exclude-result-prefixes='n1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
               "extension-element-prefixes='n2'><xsl:template match='/'><r/></xsl:template></xsl:stylesheet>");
  Verdicts v = RunBoth(folder);
  ASSERT_EQ(v.ours.status, 0) << v.ours.err;
  EXPECT_EQ(v.ourOutput, v.theirOutput);
  folder.Write("s.xsl", Sheet("<xsl:template match='/'><xsl:if xmlns:n='urn:n' test='1' bogus='x'/></xsl:template>"));
  KTProgramResult refused =
      KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "refused.xml"}, folder.Path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("bogus is not allowed on xsl:if"), std::string::npos) << refused.err;
}

// The DocBook profiling stylesheets declare the XSLT namespace a second time
// on their variable (<xslo:variable xmlns:xslo=... name="profiled-content">).
// The variable is bound: the run stops only where it calls exsl:node-set, an
// extension function.
TEST(CompileTest, DocBookProfilingStopsOnlyAtTheExtensionFunction) {
  const std::string stylesheet = "/usr/share/xml/docbook/stylesheet/docbook-xsl/html/profile-docbook.xsl";
  if (std::system(("test -f " + stylesheet).c_str()) != 0) GTEST_SKIP() << "the DocBook stylesheets are missing";
  KTScratchFolder folder;
  folder.Write("d.xml",
               "<?xml version='1.0'?><article><title>T</title><para os='linux'>L</para>"
               "<para os='windows'>W</para></article>");
  KTProgramResult ours = KTRunProgram(
      OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", stylesheet, "-out", "d.html", "-param", "profile.os='linux'"},
      folder.Path());
  EXPECT_EQ(ours.status, 1) << ours.err;
  EXPECT_NE(ours.err.find("exslt:node-set(): extension functions are not supported"), std::string::npos)
      << ours.err;
  EXPECT_EQ(ours.err.find("Invalid variable reference"), std::string::npos) << ours.err;
}

// system-property('xsl:version') is a number (XSLT 1.0 §12.4): its string is
// "1", where xsltproc gives "1.0". element-available() expands an unprefixed
// name with the default namespace (XSLT 1.0 §15 as corrected), as xsltproc
// does; function-available() does not.
TEST(CompileTest, VersionPropertyAndAvailableElements) {
  KTScratchFolder folder;
  folder.Write("d.xml", kSource);
  folder.Write("s.xsl", Sheet("<xsl:template match='/'><r><xsl:value-of select=\"system-property('xsl:version')\"/>"
                              "|<xsl:value-of select=\"system-property('xsl:version') >= 1.0\"/>"
                              "|<xsl:value-of select=\"system-property('xsl:version') = 1\"/></r></xsl:template>"));
  KTProgramResult ours =
      KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(KTWithoutDeclaration(folder.Read("ours.xml")), "<r xmlns:d=\"urn:d\">1|true|true</r>\n");

  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  folder.Write("s.xsl",
               Sheet("<xsl:template match='/'><r><xsl:if test='true()' xmlns='http://www.w3.org/1999/XSL/Transform'>"
                     "<value-of select=\"element-available('apply-templates')\"/>"
                     "<value-of select=\"element-available('template')\"/>"
                     "<value-of select=\"function-available('concat')\"/>"
                     "<value-of select=\"function-available('if')\"/></xsl:if>"
                     "<s xmlns='urn:other'><xsl:value-of select=\"element-available('if')\"/>"
                     "<xsl:value-of select=\"element-available('xsl:if')\"/></s>"
                     "<xsl:value-of select=\"element-available('if')\"/></r></xsl:template>"));
  Verdicts v = RunBoth(folder);
  ASSERT_EQ(v.ours.status, 0) << v.ours.err;
  ASSERT_EQ(v.theirs.status, 0) << v.theirs.err;
  EXPECT_EQ(v.ourOutput, v.theirOutput);
}

// White space that xml:space="preserve" keeps where an XSLT element takes no
// text (its content is elements alone, or nothing), and before xsl:param and
// xsl:sort, is no content: it is left out, as later XSLT versions have it.
// xsltproc refuses such white space, so the output is compared with its
// output for the stylesheet without it. Text that is not white space stays
// an error there.
TEST(CompileTest, PreservedWhiteSpaceWhereNoTextGoesIsLeftOut) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  // {S} is white space in ours and nothing in xsltproc's copy.
  const char* const bodies[] = {
      "{S}<xsl:template match='/'><r><xsl:apply-templates select='//*'>{S}<xsl:sort select='name()' "
      "order='descending'/>{S}<xsl:with-param name='p' select='1'/>{S}</xsl:apply-templates>"
      "<xsl:call-template name='t'>{S}<xsl:with-param name='p' select='2'/>{S}</xsl:call-template>"
      "<xsl:choose>{S}<xsl:when test='false()'/>{S}<xsl:otherwise>o</xsl:otherwise>{S}</xsl:choose>"
      "<xsl:for-each select='//*'>{S}<xsl:sort select='name()'/>{S}<!-- c -->{S}<?p?>{S}<xsl:sort select='.'/>"
      "[<xsl:value-of select='name()'/>]</xsl:for-each></r></xsl:template>{S}"
      "<xsl:template name='t'>{S}<xsl:param name='p'/>{S}<xsl:param name='q' select='3'/>"
      "<xsl:value-of select='$p + $q'/></xsl:template>{S}"
      "<xsl:template match='*'>{S}<xsl:param name='p'/>(<xsl:value-of select='$p'/>)</xsl:template>{S}",
      "<xsl:attribute-set name='s'>{S}<xsl:attribute name='x'>1</xsl:attribute>{S}</xsl:attribute-set>"
      "<xsl:template match='/'><r xsl:use-attribute-sets='s'/></xsl:template>",
      "<xsl:output method='xml'>{S}</xsl:output><xsl:template match='/'><r><xsl:value-of select='.'>{S}"
      "</xsl:value-of><xsl:copy-of select='//b'>{S}</xsl:copy-of></r></xsl:template>",
      "<xsl:template match='/'><r><xsl:apply-imports>{S}</xsl:apply-imports></r></xsl:template>",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto with = [&](const std::string& space) {
      std::string text(body);
      for (size_t at = text.find("{S}"); at != std::string::npos; at = text.find("{S}", at)) {
        text.replace(at, 3, space);
        at += space.size();
      }
      std::string sheet = Sheet(text);
      const std::string open = "xmlns:d=\"urn:d\">";
      sheet.replace(sheet.find(open), open.size(), "xmlns:d=\"urn:d\" xml:space=\"preserve\">");
      return sheet;
    };
    KTScratchFolder folder;
    folder.Write("d.xml", kSource);
    folder.Write("s.xsl", with(" \n\t "));
    folder.Write("t.xsl", with(""));
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
    KTProgramResult theirs =
        KTRunProgram(kKTXsltproc, {"--nonet", "-o", "theirs.xml", "t.xsl", "d.xml"}, folder.Path());
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(KTWithoutDeclaration(folder.Read("ours.xml")), KTWithoutDeclaration(folder.Read("theirs.xml")));

    folder.Write("s.xsl", with(" x "));
    KTProgramResult refused =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "refused.xml"}, folder.Path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Unexpected child: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(" is not allowed in xsl:"), std::string::npos) << refused.err;
  }
}
