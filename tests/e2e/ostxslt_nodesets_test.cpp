// End-to-end tests of where a node-set is required: a result tree fragment
// or a string, number or boolean passed to a function that takes a
// node-set, or made an operand of "|", is an error naming the function or
// the operator; generate-id() gives the same identifiers in every run; a
// part of a predicate that no candidate changes, run once per evaluation,
// gives what running it for every candidate gives; a step cut short by a
// number after its first predicate gives the nodes of the whole axis.
// Verdicts and outputs are compared with xsltproc run at test time; where
// xsltproc accepts what XSLT 1.0 refuses, the recommendation's rule is
// asserted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

// Runs s.xsl over d.xml in the folder with our program and with xsltproc;
// both must succeed and write the same result.
void ExpectOutputOfXsltproc(const KTScratchFolder& folder) {
  KTProgramResult ours =
      KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
  ASSERT_EQ(ours.status, 0) << ours.err;
  KTProgramResult theirs =
      KTRunProgram(kKTXsltproc, {"--nonet", "-o", "theirs.xml", "s.xsl", "d.xml"}, folder.Path());
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(KTWithoutDeclaration(folder.Read("ours.xml")), KTWithoutDeclaration(folder.Read("theirs.xml")));
}

std::string Sheet(const std::string& select) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:key name='k' match='a' use='.'/>"
         "<xsl:variable name='r'><x>1</x></xsl:variable>"
         "<xsl:template match='/'><out><xsl:value-of select=\"" +
         select + "\"/></out></xsl:template></xsl:stylesheet>";
}

TEST(NodeSetTest, OnlyNodeSetsWhereNodeSetsAreNeeded) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const struct {
    const char* select;
    // Our message names this ("-> count", ": |"); null: accepted.
    const char* named;
    // False where xsltproc accepts a result tree fragment as a node-set,
    // which XSLT 1.0 §11.1 does not allow ("An operation is permitted on a
    // result tree fragment only if that operation would be permitted on a
    // string"): there only our verdict is asserted.
    bool compare;
  } cases[] = {
      {"count($r | /)", "Cannot use result tree fragment: |", true},
      {"count(/ | ($r))", "Cannot use result tree fragment: |", true},
      {"generate-id($r)", "Cannot use result tree fragment -> generate-id", true},
      {"count($r/x)", "Cannot use result tree fragment", true},
      {"$r[1]", "Cannot use result tree fragment", true},
      {"count($r)", "Cannot use result tree fragment -> count", false},
      {"sum($r)", "Cannot use result tree fragment -> sum", false},
      {"name($r)", "Cannot use result tree fragment -> name", false},
      {"local-name($r)", "Cannot use result tree fragment -> local-name", false},
      {"namespace-uri($r)", "Cannot use result tree fragment -> namespace-uri", false},
      {"sum(1)", "Not a node set -> sum", true},
      {"sum('a')", "Not a node set -> sum", true},
      {"name('a')", "Not a node set -> name", true},
      {"local-name(1)", "Not a node set -> local-name", true},
      {"namespace-uri(true())", "Not a node set -> namespace-uri", true},
      {"count(1)", "Not a node set -> count", true},
      {"generate-id('a')", "Not a node set -> generate-id", true},
      {"count(1 | /)", "Not a node set", true},
      // Where a string will do, a fragment is its string value.
      {"string($r)", nullptr, true},
      {"concat($r, boolean($r), number($r))", nullptr, true},
      {"count(key('k', $r))", nullptr, true},
      {"count(id($r))", nullptr, true},
      {"sum(//a) + count(/ | //a) + string-length(name(/*))", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    KTScratchFolder folder;
    folder.Write("d.xml", "<doc><a>1</a><a>x</a></doc>");
    folder.Write("s.xsl", Sheet(c.select));
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
    if (c.compare) {
      KTProgramResult theirs =
          KTRunProgram(kKTXsltproc, {"--nonet", "-o", "theirs.xml", "s.xsl", "d.xml"}, folder.Path());
      EXPECT_EQ(ours.status == 0, theirs.status == 0) << ours.err << "\n--\n" << theirs.err;
      EXPECT_EQ(KTWithoutDeclaration(folder.Read("ours.xml")), KTWithoutDeclaration(folder.Read("theirs.xml")));
    }
    EXPECT_EQ(ours.status, c.named ? 1 : 0) << ours.err;
    if (c.named) {
      EXPECT_NE(ours.err.find(std::string("Error in XPath expression, ") + c.named), std::string::npos)
          << ours.err;
    }
  }
}

// generate-id() is derived from the documents alone: two runs give the same
// identifiers, for elements, attributes, text, namespace nodes and nodes of
// a document() tree, and distinct nodes never share one.
TEST(NodeSetTest, GeneratedIdentifiersAreTheSameInEveryRun) {
  KTScratchFolder folder;
  folder.Write("d.xml", "<doc xmlns:p='urn:p'><a b='1'>t</a><a/></doc>");
  folder.Write("o.xml", "<other><a/></other>");
  folder.Write("s.xsl",
               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
               "<xsl:template match='/'><out>"
               "<xsl:for-each select='//node() | //@* | //namespace::* | document(\"o.xml\")//node()'>"
               "<xsl:value-of select='generate-id()'/>,</xsl:for-each>"
               "<xsl:variable name='all' select='//node() | //@* | //namespace::*'/>"
               "<xsl:for-each select='$all'><xsl:variable name='id' select='generate-id()'/>"
               "<xsl:if test='count($all[generate-id() = $id]) != 1'>shared</xsl:if></xsl:for-each>"
               "</out></xsl:template></xsl:stylesheet>");
  std::string first;
  for (int run = 0; run < 2; ++run) {
    KTProgramResult ours =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "ours.xml"}, folder.Path());
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::string output = folder.Read("ours.xml");
    if (run == 0) first = output;
    else EXPECT_EQ(output, first);
  }
  EXPECT_NE(first.find(",</out>"), std::string::npos) << first;
  EXPECT_EQ(first.find("shared"), std::string::npos) << first;
}

// An operand of a predicate that depends on nothing the candidate changes
// (an absolute path, a variable, a function of those) is run once per
// evaluation of the expression that holds it; current(), position(),
// last() and the context node are not such operands. Each case places such
// operands, beside ones that are not, under predicates nested in function
// arguments, filter expressions, union operands, patterns, keys, xsl:sort,
// xsl:number and attribute value templates; the text output is compared
// with xsltproc's.
TEST(NodeSetTest, OperandsFixedForOneEvaluationGiveTheValuesOfEveryRun) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const char* const source =
      "<r><g id='g1'><a n='1'>x</a><a n='2'>y</a><a n='3'>x</a><b>x</b></g>"
      "<g id='g2'><a n='4'>y</a><a n='5'>z</a><b>y</b><b>z</b></g><k>x</k><k>z</k></r>";
  const struct {
    const char* top;   // top-level elements
    const char* body;  // the template of '/'
  } cases[] = {
      {"", "<xsl:value-of select='count(//a[string(. = //b[position() = 2]) = \"true\"])'/>"},
      {"", "<xsl:value-of select='count(//a[contains(concat(//k[1], //k[last()]), .)])'/>"},
      {"<xsl:variable name='v' select='//k'/>",
       "<xsl:value-of select='count(//a[. = $v[position() = last()]] | //b[. = $v[1]])'/>"},
      {"", "<xsl:for-each select='//g'><xsl:value-of select='count(//a[. = current()/b[1]])'/>;</xsl:for-each>"},
      {"", "<xsl:for-each select='//g'><xsl:value-of select='count(//a[count(current()/a) = count(../a)])'/>;"
           "</xsl:for-each>"},
      {"", "<xsl:for-each select='//g'><xsl:value-of "
           "select='count(//a[generate-id(..) = generate-id(current())][. = //b[last()]])'/>;</xsl:for-each>"},
      {"", "<xsl:value-of select='count((//a)[//b[1] = .])'/>,<xsl:value-of select='count((//a)[(//k | //b)[last()] = .])'/>"},
      {"", "<xsl:value-of select='sum(//a[position() = count(//k)]/@n)'/>,"
           "<xsl:value-of select='sum(//a[last() = count(//b[last()])]/@n)'/>"},
      {"", "<xsl:value-of select='count(//a[count(//a[. = current()]) = 2])'/>,"
           "<xsl:value-of select='count(//a[not(. = //a[position() = 1 + position()])])'/>"},
      {"", "<xsl:value-of select='count(//a[. = //b[. = current()/..//k]])'/>,"
           "<xsl:value-of select='count(//g[a[. = ../b[last()]]])'/>"},
      {"<xsl:key name='ak' match='a[. = //k[last()]]' use='concat(@n, count(//b[. = current()]))'/>"
       "<xsl:key name='bk' match='b' use='count(//a[. = current()][position() = last()]/preceding::a)'/>",
       "<xsl:value-of select='count(key(\"ak\", \"50\"))'/>,<xsl:value-of select='count(key(\"ak\", \"51\"))'/>,"
       "<xsl:value-of select='count(key(\"bk\", \"1\"))'/>,<xsl:value-of select='count(key(\"bk\", \"3\"))'/>"},
      {"", "<xsl:for-each select='//a'><xsl:sort select='count(//b[. = current()])'/>"
           "<xsl:sort select='count(//a[position() = last()][. = current()])' order='descending'/>"
           "<xsl:value-of select='@n'/></xsl:for-each>"},
      {"", "<xsl:for-each select='//a'><xsl:number count='a[. = //b[last()]]' level='any'/>,"
           "<xsl:number value='count(//a[. = current()][last()]/preceding::a) + position()'/>;</xsl:for-each>"},
      {"", "<xsl:for-each select='//a'><e v='{count(//a[. = current()])}{count(//b[. = current()][1])}'/>"
           "</xsl:for-each>"},
      // current(), a variable and paths from them, beside the candidate's
      // attribute, in loops, nested predicates, keys and sort keys.
      {"", "<xsl:for-each select='//a'><xsl:value-of select='count(//a[@n = current()/@n])'/>"
           "<xsl:value-of select='count(preceding-sibling::a[. = current()])'/>"
           "<xsl:value-of select='count(//g[a[@n != current()/@n][. = string(current())]])'/>;</xsl:for-each>"},
      {"", "<xsl:for-each select='//a'><xsl:variable name='me' select='.'/><xsl:variable name='n' select='@n'/>"
           "<xsl:value-of select='count(../a[@n = $n])'/><xsl:value-of select='count(//a[$me/@n != @n])'/>"
           "<xsl:value-of select='count(//*[@n = $me/../a/@n])'/><xsl:value-of select='count(//a[@n = $n + 1])'/>;"
           "</xsl:for-each>"},
      {"<xsl:variable name='ns' select='//a/@n'/><xsl:variable name='s' select='\"2\"'/>"
       "<xsl:variable name='num' select='2'/><xsl:variable name='t' select='true()'/>"
       "<xsl:variable name='f' select='false()'/><xsl:variable name='rtf'>3</xsl:variable>"
       "<xsl:variable name='none' select='/nothing'/>",
       "<xsl:value-of select='count(//a[@n = $ns])'/>,<xsl:value-of select='count(//a[@n != $ns])'/>,"
       "<xsl:value-of select='count(//a[@n = $s])'/>,<xsl:value-of select='count(//a[$s != @n])'/>,"
       "<xsl:value-of select='count(//a[@n = $num])'/>,<xsl:value-of select='count(//*[@n = $t])'/>,"
       "<xsl:value-of select='count(//*[@n != $f])'/>,<xsl:value-of select='count(//a[@n != $rtf])'/>,"
       "<xsl:value-of select='count(//a[@n = $none])'/>,<xsl:value-of select='count(//a[@n != $none])'/>,"
       "<xsl:value-of select='count(//*[@n = $ns[. &gt; 3]])'/>,<xsl:value-of select='count(//*[@id != $ns])'/>"},
      {"<xsl:key name='ck' match='a' use='count(//a[@n &lt; current()/@n][. = current()])'/>",
       "<xsl:value-of select='count(key(\"ck\", \"0\"))'/>,<xsl:value-of select='count(key(\"ck\", \"1\"))'/>"},
      {"", "<xsl:for-each select='//a'><xsl:sort select='count(//a[@n != current()/@n][. = current()])'/>"
           "<xsl:sort select='@n' order='descending'/><xsl:value-of select='@n'/></xsl:for-each>"},
      {"<xsl:template match='a[. = //b[last()]]' mode='m'>[<xsl:value-of select='@n'/>]</xsl:template>"
       "<xsl:template match='a[position() = last()]' mode='m' priority='-1'>(<xsl:value-of select='@n'/>)"
       "</xsl:template><xsl:template match='a' mode='m' priority='-2'>-</xsl:template>",
       "<xsl:apply-templates select='//a' mode='m'/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    KTScratchFolder folder;
    folder.Write("d.xml", source);
    folder.Write("s.xsl", std::string("<xsl:stylesheet version=\"1.0\" "
                                      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">") +
                              c.top + "<xsl:template match='/'><out>" + c.body + "</out></xsl:template>" +
                              "</xsl:stylesheet>");
    ExpectOutputOfXsltproc(folder);
  }
}

}  // namespace

namespace {

// An attribute compared with a value fixed for the evaluation: one node, a
// few, or many (more than a handful are looked up by their values), values
// past a couple of hundred characters on either side, equal but for their
// last character, empty, and candidates without the attribute or with
// attributes of its local name in a namespace. Compared
// with xsltproc's output.
TEST(NodeSetTest, AttributeAgainstAFixedValueGivesTheValuesOfEveryRun) {
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  const std::string longA(300, 'x');
  const std::string longB = std::string(299, 'x') + "y";
  std::string source = "<r>";
  for (int i = 0; i < 12; ++i) source += "<v>a" + std::to_string(i % 5) + "</v>";
  source += "<v>" + longA + "</v><v></v><w>a1</w><w>a1</w><w><p>a</p>1</w>";
  const char* const values[] = {"a0", "a4", "a5", "", "a1"};
  int id = 0;
  for (const char* value : values) source += "<c id='c" + std::to_string(id++) + "' n='" + value + "'/>";
  source += "<c id='c" + std::to_string(id++) + "' n='" + longA + "'/>";
  source += "<c id='c" + std::to_string(id++) + "' n='" + longB + "'/><c id='none'/>";
  // Attributes of the local name n in a namespace, before and after one in
  // none, and a namespace declaration of the prefix n.
  source += "<c id='p1' xmlns:n='urn:n' p:n='a1' xmlns:p='urn:p'/><c id='p2' p:n='a9' xmlns:p='urn:p' n='a0'/></r>";
  const char* const selects[] = {
      "count(//c[@n = $v])",         "count(//c[@n != $v])",        "count(//c[@n = //v])",
      "count(//c[//v != @n])",       "count(//c[@n = //v[13]])",    "count(//c[@n != //v[13]])",
      "count(//c[@n = //w])",        "count(//c[@n != //w])",       "count(//c[@n = $v[position() &lt; 4]])",
      "count(//c[@n != $v[2]])",     "//c[@n = //v][last()]/@id",   "count(//c[@n = $v][@n != //w])",
      "count(//c[@n = //c[6]/@n])",  "count(//c[@n != //c[7]/@n])", "count(//c[@n = //c/@n])",
  };
  std::string body;
  for (const char* select : selects) body += std::string("<xsl:value-of select='") + select + "'/>,";
  KTScratchFolder folder;
  folder.Write("d.xml", source);
  folder.Write("s.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<xsl:variable name='v' select='//v'/><xsl:template match='/'><out>" +
                            body + "</out></xsl:template></xsl:stylesheet>");
  ExpectOutputOfXsltproc(folder);
}

TEST(NodeSetTest, AFirstPredicateCutShortByANumberGivesTheNodesOfTheWholeAxis) {
  // A step whose first predicate keeps by the candidate and whose second is
  // a number walks its axis a run at a time until the first has kept
  // enough: matches near, far (past several runs) and missing, on every
  // axis, and first predicates that must still see every candidate.
  if (!HaveXsltproc()) GTEST_SKIP() << "xsltproc is not installed";
  std::string source = "<r>";
  for (int i = 0; i < 400; ++i) {
    const int k = i < 300 ? i % 7 : 7 + i % 3;
    source += "<i n='" + std::to_string(i) + "' k='k" + std::to_string(k) + "'" + (i % 97 == 0 ? " far='y'" : "") +
              ">" + (i % 50 == 0 ? "<j k='k1'/>" : "") + "t" + std::to_string(i % 4) + "</i>";
    if (i % 13 == 0) source += "<!--c-->text";
  }
  source += "</r>";
  const char* const selects[] = {
      "following-sibling::i[@k = current()/@k][1]/@n",
      "preceding-sibling::i[@k = current()/@k][1]/@n",
      "following-sibling::i[@k = $k][2]/@n",
      "following-sibling::i[@far][1]/@n",
      "preceding-sibling::i[@far = 'y'][2]/@n",
      "following-sibling::i[@k = 'k9'][3]/@n",
      "following-sibling::i[@k = 'none'][1]/@n",
      "following::*[@k = current()/@k][1]/@n",
      "preceding::*[@k = 'k1'][1]/@n",
      "preceding::*[@k = 'k1' or j][2]/@n",
      "../i[@k = current()/@k][5]/@n",
      "/descendant::*[@k = $k][last() - 1 &lt; 0 or true()][3]/@n",
      "following-sibling::node()[self::i or self::comment()][40]/@n",
      "following-sibling::i[. = 't2'][position() &lt; 3][last()]/@n",
      "following-sibling::i[contains(., '3')][position() &lt;= 2]/@n",
      "ancestor-or-self::*[@n][1]/@n",
      "following-sibling::i[@k = current()/@k][1][@far]/@n",
      "following-sibling::i[position() mod 2 = 0][1]/@n",
      "count(following-sibling::i[@k = current()/@k][1])",
      "count(following-sibling::i[last() &gt; 300][1])",
      "preceding-sibling::i[position() = 1]/@n",
      "following-sibling::i[@k = current()/@k][position() = 2]/@n",
      "following::*[position() = 3][@far]/@n",
      "preceding::node()[position() = 1.5]",
  };
  std::string body;
  for (const char* select : selects) body += std::string("<xsl:value-of select=\"") + select + "\"/>,";
  KTScratchFolder folder;
  folder.Write("d.xml", source);
  folder.Write("s.xsl", "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<xsl:template match='/'><out><xsl:for-each select='//i[@n mod 7 = 0 or @n &gt; 390]'>"
                        "<xsl:variable name='k' select='@k'/>" +
                            body + ";</xsl:for-each></out></xsl:template></xsl:stylesheet>");
  ExpectOutputOfXsltproc(folder);
}

}  // namespace
