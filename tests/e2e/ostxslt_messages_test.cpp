// End-to-end tests of error reports: each message names what failed (the
// function, variable, template, attribute set, element or attribute, the
// -param option) and an expression error shows the expression with a caret
// under the character at which it failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktprogramrunner.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

std::string Stylesheet(const std::string& body) {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"\n"
         "    xmlns:exsl=\"http://exslt.org/common\">\n"
         "<xsl:template match=\"/\">\n" +
         body +
         "\n</xsl:template>\n"
         "<xsl:template name=\"named\"/>\n"
         "<xsl:attribute-set name=\"known\"/>\n"
         "</xsl:stylesheet>\n";
}

TEST(MessagesTest, EachErrorNamesWhatFailed) {
  const struct {
    const char* what;
    std::string stylesheet;
    std::vector<std::string> options;
    // The message as it stands between the place and the stack dump.
    const char* message;
  } cases[] = {
      {"unknown function", Stylesheet("<xsl:value-of select=\"foo(1)\"/>"), {},
       "Error in XPath expression, Unknown XPath function: foo()\nfoo(1)\n^"},
      {"undefined variable", Stylesheet("<xsl:value-of select=\"concat('a', $nosuch)\"/>"), {},
       "Error in XPath expression, Invalid variable reference: $nosuch\nconcat('a', $nosuch)\n            ^"},
      {"undefined prefixed variable", Stylesheet("<xsl:value-of select=\"$nope:v\"/>"), {},
       "Error in XPath expression, Invalid prefix: $nope:v\n$nope:v\n^"},
      {"function with an unbound prefix", Stylesheet("<xsl:value-of select=\"nope:f(1)\"/>"), {},
       "Error in XPath expression, Invalid prefix: nope:f()\nnope:f(1)\n^"},
      {"extension function", Stylesheet("<xsl:copy-of select=\"exsl:node-set(1)\"/>"), {},
       "Error in XPath expression, Function not in namespace: exsl:node-set(): extension functions are not "
       "supported\nexsl:node-set(1)\n^"},
      {"wrong argument in a function call", Stylesheet("<xsl:value-of select=\"1 + count(2)\"/>"), {},
       "Error in XPath expression, Not a node set -> count\n1 + count(2)\n    ^"},
      {"unknown key", Stylesheet("<xsl:value-of select=\"count(key('nokey', 1))\"/>"), {},
       "Error in XPath expression, Invalid key reference -> key: no key named \"nokey\"\n"
       "count(key('nokey', 1))\n      ^"},
      {"unknown decimal format", Stylesheet("<xsl:value-of select=\"format-number(1, '#', 'nf')\"/>"), {},
       "Error in XPath expression, Unknown decimal format -> format-number: no decimal format named \"nf\"\n"
       "format-number(1, '#', 'nf')\n^"},
      {"syntax error inside", Stylesheet("<xsl:value-of select=\"count(1 +)\"/>"), {},
       "Invalid XPath expression\ncount(1 +)\n         ^"},
      {"syntax error at the end", Stylesheet("<xsl:if test=\"1 + (2\"/>"), {},
       "Invalid XPath expression\n1 + (2\n      ^"},
      {"syntax error in an attribute value template", Stylesheet("<a href=\"x{@a = }\"/>"), {},
       "Invalid XPath expression\n@a =\n    ^"},
      {"empty expression", Stylesheet("<xsl:value-of select=\"\"/>"), {},
       "Invalid XPath expression: the expression is empty"},
      {"variable in a pattern",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:template match=\"a[$v]\"/></xsl:stylesheet>",
       {},
       "Variables and parameters cannot be used in patterns\na[$v]\n  ^"},
      {"axis a pattern may not use",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:template match=\"//a/..\"/></xsl:stylesheet>",
       {},
       "Error in XPath expression, Only child and attribute axes allowed in patterns: parent::\n//a/..\n    ^"},
      {"pattern outside the pattern grammar",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:template match=\"a | (b)[1]\"/></xsl:stylesheet>",
       {},
       "Invalid XPath expression: not a pattern\na | (b)[1]\n    ^"},
      {"syntax error in a template that never runs",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:template match=\"/\"/><xsl:template match=\"never\"><o a=\"x{5 mod2}\"/></xsl:template>"
       "</xsl:stylesheet>",
       {},
       "Invalid XPath expression\n5 mod2\n  ^"},
      {"result tree fragment in a union",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:variable name=\"r\"><x/></xsl:variable>"
       "<xsl:template match=\"/\"><xsl:value-of select=\"count(/ | $r)\"/></xsl:template></xsl:stylesheet>",
       {},
       "Error in XPath expression, Cannot use result tree fragment: |\ncount(/ | $r)\n        ^"},
      {"missing named template", Stylesheet("<xsl:call-template name=\"x\"/>"), {},
       "Undefined template: no template named \"x\""},
      {"missing attribute set", Stylesheet("<a xsl:use-attribute-sets=\"known nosuch\"/>"), {},
       "Undefined attribute set: no attribute set named \"nosuch\""},
      {"misspelt instruction", Stylesheet("<xsl:vaule-of select=\"1\"/>"), {},
       "Unexpected child: xsl:vaule-of is not an XSLT 1.0 instruction"},
      {"instruction out of place", Stylesheet("<xsl:value-of select=\"1\"><xsl:text>a</xsl:text></xsl:value-of>"),
       {}, "Unexpected child: xsl:text is not allowed in xsl:value-of"},
      {"attribute not allowed", Stylesheet("<xsl:apply-templates foo=\"x\"/>"), {},
       "Unexpected attribute: foo is not allowed on xsl:apply-templates"},
      {"attribute value not allowed", Stylesheet("<xsl:number level=\"Single\"/>"), {},
       "Unexpected value: level=\"Single\""},
      {"missing attribute", Stylesheet("<xsl:copy-of/>"), {}, "select attribute expected: xsl:copy-of"},
      {"attribute value template without its closing brace", Stylesheet("<a href=\"x{1\"/>"), {},
       "Attribute value template syntax is incorrect\nx{1\n   ^"},
      {"lone closing brace in an attribute value template", Stylesheet("<a href=\"a}b\"/>"), {},
       "Attribute value template syntax is incorrect\na}b\n ^"},
      {"computed element name not a QName", Stylesheet("<xsl:element name=\"{'1x'}\"/>"), {},
       "Not a QName: \"1x\""},
      {"computed element name with an unbound prefix", Stylesheet("<xsl:element name=\"nope:e\"/>"), {},
       "Undefined namespace prefix: \"nope:e\""},
      {"variable bound twice",
       Stylesheet("<xsl:variable name=\"v\" select=\"1\"/><xsl:variable name=\"v\" select=\"2\"/>"), {},
       "A variable with this name already exists: xsl:variable name=\"v\""},
      {"for-each over a number", Stylesheet("<xsl:for-each select=\"1\"/>"), {},
       "Expression did not evaluate to a node set: select=\"1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KTScratchFolder folder;
    folder.Write("src.xml", "<doc a=\"1\"/>");
    folder.Write("sheet.xsl", c.stylesheet);
    std::vector<std::string> arguments{"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "out.xml"};
    KTProgramResult result = KTRunProgram(OSTXSLT_PROGRAM, arguments, folder.Path());
    EXPECT_EQ(result.status, 1);
    // The place stays where it was: the stylesheet, its line and character.
    const std::string head = "Error in " + folder.File("sheet.xsl") + " at line ";
    ASSERT_EQ(result.err.compare(0, head.size(), head), 0) << result.err;
    const size_t messageStart = result.err.find('\n') + 1;
    // A compile-time error has no stack dump: the message ends the report.
    size_t dump = result.err.find("\nXSLT stack dump, innermost first\n");
    if (dump == std::string::npos) dump = result.err.size() - 1;
    EXPECT_EQ(result.err.substr(messageStart, dump - messageStart), c.message);
  }
}

// An expression refused for its depth alone says so and names the limit,
// whatever nests: parentheses, minus signs, predicates or function
// arguments, in a select, an attribute value template or a -param. One level
// less runs.
TEST(MessagesTest, AnExpressionTooDeepNamesTheLimit) {
  const int levels = 1000;
  auto repeat = [](const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  const std::string parentheses = repeat("(", levels) + "1" + repeat(")", levels);
  const struct {
    const char* what;
    std::string body;
    std::vector<std::string> options;
    int status;  // a -param that does not compile is a wrong command line
  } cases[] = {
      {"parentheses", "<xsl:value-of select=\"" + parentheses + "\"/>", {}, 1},
      {"minus signs", "<xsl:value-of select=\"" + repeat("-", levels) + "1\"/>", {}, 1},
      {"predicates", "<xsl:value-of select=\"" + repeat("*[", levels) + "1" + repeat("]", levels) + "\"/>", {}, 1},
      {"function arguments",
       "<xsl:value-of select=\"" + repeat("string(", levels) + "1" + repeat(")", levels) + "\"/>",
       {},
       1},
      {"attribute value template", "<a b=\"{" + parentheses + "}\"/>", {}, 1},
      {"-param", "<xsl:value-of select=\"1\"/>", {"-param", "p=" + parentheses}, 2},
  };
  const std::string message = "Invalid XPath expression: nested too deep (the limit is 1000 levels)\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KTScratchFolder folder;
    folder.Write("src.xml", "<doc/>");
    folder.Write("sheet.xsl", Stylesheet(c.body));
    std::vector<std::string> arguments{"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "out.xml"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    KTProgramResult result = KTRunProgram(OSTXSLT_PROGRAM, arguments, folder.Path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err.substr(0, 300);
    EXPECT_FALSE(folder.Exists("out.xml"));
  }
  KTScratchFolder folder;
  folder.Write("src.xml", "<doc/>");
  folder.Write("sheet.xsl", Stylesheet("<xsl:value-of select=\"" + repeat("(", levels - 1) + "1" +
                                       repeat(")", levels - 1) + "\"/>"));
  KTProgramResult result =
      KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "out.xml"}, folder.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(folder.Exists("out.xml"));
}

// A -param whose expression does not compile, or names a variable (none is
// in scope for it) or a function that does not exist, is a wrong command
// line: reported for the option as given, not for a place in the
// stylesheet, without a stack dump, before the usage and with its exit
// status.
TEST(MessagesTest, ParameterErrorsNameTheOption) {
  const struct {
    const char* option;
    const char* report;
    bool commandLine;  // no XPath expression: a wrong command line
  } cases[] = {
      {"p=(", "-param p=(: Invalid XPath expression\n(\n ^\n", true},
      {"p=1 +", "-param p=1 +: Invalid XPath expression\n1 +\n   ^\n", true},
      {"p=$q",
       "-param p=$q: Error in XPath expression, Invalid variable reference: $q (no variable is in scope for a "
       "-param value)\n$q\n^\n",
       true},
      {"p=frob()", "-param p=frob(): Error in XPath expression, Unknown XPath function: frob()\nfrob()\n^\n", true},
      // An expression that fails as it runs fails the run.
      {"p=count(1)", "-param p=count(1): Error in XPath expression, Not a node set -> count\ncount(1)\n^\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    KTScratchFolder folder;
    folder.Write("src.xml", "<doc/>");
    folder.Write("sheet.xsl", Stylesheet("<xsl:value-of select=\"1\"/>"));
    KTProgramResult result = KTRunProgram(
        OSTXSLT_PROGRAM, {"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "out.xml", "-param", c.option},
        folder.Path());
    if (c.commandLine) {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "Error\n" + std::string(c.report) + "\n");
      EXPECT_NE(result.out.find("-param     [name=expr]"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.report);
    }
    EXPECT_FALSE(folder.Exists("out.xml"));
  }
}

// A predicate whose failure names what the node gave it (a key name, a
// format pattern, a decimal-format name, a QName) fails at the same node,
// and so with the same message, whether "//" selects the elements or the
// same steps are written out: the first element of the document passes, a
// later one in another branch and one inside the first fail with different
// names.
TEST(MessagesTest, PredicateErrorsNameTheSameNodeAfterDoubleSlash) {
  const char* const source =
      "<r><a k='k1' p='0' f='f1' q='a'><b k='nokey1' p='#.#,#bad1' f='nof1' q='1bad'/></a>"
      "<c k='nokey2' p='#.#,#bad2' f='nof2' q='2bad'/></r>";
  const char* const predicates[] = {
      "key(@k, 'x') = 'y'",
      "format-number(1, @p) = '1'",
      "format-number(1, '#', @f) = '1'",
      "function-available(@q) = true()",
      "element-available(@q) = false()",
      "system-property(@q) = 'x'",
  };
  // The message's second line: the error, without the expression and
  // caret, which differ with the way the path is written.
  auto errorOf = [&](const std::string& path) {
    KTScratchFolder folder;
    folder.Write("src.xml", source);
    folder.Write("sheet.xsl",
                 "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                 "<xsl:key name=\"k1\" match=\"*\" use=\"@k\"/><xsl:decimal-format name=\"f1\"/>"
                 "<xsl:template match=\"/\"><xsl:for-each select=\"" +
                     path + "\"><xsl:value-of select=\"name()\"/></xsl:for-each></xsl:template></xsl:stylesheet>");
    KTProgramResult result =
        KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "src.xml", "-xsl", "sheet.xsl", "-out", "out.txt"}, folder.Path());
    EXPECT_EQ(result.status, 1) << path;
    const size_t start = result.err.find('\n') + 1;
    return result.err.substr(start, result.err.find('\n', start) - start);
  };
  for (const char* predicate : predicates) {
    SCOPED_TRACE(predicate);
    const std::string written = errorOf(std::string("/r/descendant-or-self::node()/*[") + predicate + "]");
    EXPECT_NE(written.find("2"), std::string::npos) << written;
    EXPECT_EQ(errorOf(std::string("/r//*[") + predicate + "]"), written);
  }
}

// The line of the first `marker` in `text`, counting CR LF, CR and LF each
// as one line end (XML 1.0 §2.11).
int LineOf(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

// A run-time error in a template of a module four levels down (main ->
// xsl:import -> xsl:include -> xsl:include from a subfolder): the report's
// head places the failing node, and the stack dump names every template
// from the innermost with its module and the line where the start tag of
// the instruction it runs begins, whatever the modules' line ends and
// prologue (a byte-order mark, a DOCTYPE whose internal subset declares an
// entity of several lines that the text then uses).
TEST(MessagesTest, TheStackDumpPlacesFramesInEachModule) {
  const std::string open = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n";
  const std::string main = open +
                           "<xsl:import href=\"imp.xsl\"/>\n"
                           "<!-- the root rule -->\n"
                           "\n"
                           "<xsl:template match=\"/\">\n"
                           "  <out>TEXT\n"
                           "    <xsl:apply-templates select=\"r\" mode=\"m\"/>\n"
                           "  </out>\n"
                           "</xsl:template>\n"
                           "</xsl:stylesheet>\n";
  const std::string imp = open +
                          "<xsl:include href=\"inc.xsl\"/>\n"
                          "\n"
                          "\n"
                          "<xsl:template match=\"r\" mode=\"m\">\n"
                          "  <a>TEXT</a>\n"
                          "  <xsl:call-template\n"
                          "      name=\"deep\">\n"
                          "    <xsl:with-param name=\"n\" select=\"1\"/>\n"
                          "  </xsl:call-template>\n"
                          "</xsl:template>\n"
                          "</xsl:stylesheet>\n";
  // Two frames of one template in one module, one of them an element that
  // shares its line with another.
  const std::string inc = open +
                          "<xsl:include href=\"sub/inc2.xsl\"/>\n"
                          "<xsl:template name=\"deep\">\n"
                          "  <xsl:param name=\"n\"/>\n"
                          "  <b>TEXT</b>\n"
                          "  <xsl:if test=\"$n &gt; 0\"><xsl:call-template name=\"deep\">"
                          "<xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template></xsl:if>\n"
                          "  <xsl:if test=\"$n = 0\">\n"
                          "    <xsl:call-template name=\"fail\"/>\n"
                          "  </xsl:if>\n"
                          "</xsl:template>\n"
                          "</xsl:stylesheet>\n";
  const std::string inc2 = open +
                           "<xsl:template name=\"fail\">\n"
                           "  <c>TEXT</c>\n"
                           "  <xsl:if test=\"true()\">\n"
                           "    FAILURE\n"
                           "  </xsl:if>\n"
                           "</xsl:template>\n"
                           "</xsl:stylesheet>\n";
  const struct {
    const char* what;
    const char* prologue;
    const char* lineEnd;
    const char* text;  // in every module before the instructions
  } forms[] = {
      {"LF", "", "\n", "x"},
      {"CR LF", "", "\r\n", "x"},
      {"CR", "", "\r", "x"},
      {"byte-order mark and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "\n", "x"},
      {"DOCTYPE with an internal subset",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE xsl:stylesheet [\n<!ENTITY lines \"one\ntwo\nthree\">\n"
       "<!-- a comment\n  of two lines -->\n]>\n",
       "\r\n", "&lines;"},
  };
  const struct {
    const char* what;
    const char* failure;
    const char* headMarker;  // the node the head places
    const char* message;
    const char* innermost;  // the instruction of the innermost frame
  } errors[] = {
      {"xsl:message terminate=\"yes\"", "<xsl:message terminate=\"yes\">stopped</xsl:message>",
       "<xsl:message", "The transformation was terminated by xsl:message", "xsl:message"},
      {"a type error", "<xsl:for-each\n      select=\"1\"/>", "select=\"1\"",
       "Expression did not evaluate to a node set: select=\"1\"", "xsl:for-each"},
  };
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  for (const auto& form : forms) {
    for (const auto& error : errors) {
      SCOPED_TRACE(std::string(form.what) + ", " + error.what);
      KTScratchFolder folder;
      auto module = [&](const std::string& body) {
        const std::string text = replace(replace(body, "TEXT", form.text), "FAILURE", error.failure);
        return replace(form.prologue + text, "\n", form.lineEnd);
      };
      const std::string files[][2] = {{"main.xsl", module(main)},
                                      {"imp.xsl", module(imp)},
                                      {"inc.xsl", module(inc)},
                                      {"sub/inc2.xsl", module(inc2)}};
      for (const auto& file : files) folder.Write(file[0], file[1]);
      folder.Write("src.xml", "<r/>");
      KTProgramResult result =
          KTRunProgram(OSTXSLT_PROGRAM, {"-xml", "src.xml", "-xsl", "main.xsl", "-out", "out.xml"}, folder.Path());
      EXPECT_EQ(result.status, 1);
      EXPECT_FALSE(folder.Exists("out.xml"));
      auto at = [&](int file, const std::string& marker) {
        return " at " + folder.File(files[file][0]) + " line " + std::to_string(LineOf(files[file][1], marker));
      };
      const std::string head = "Error in " + folder.File("sub/inc2.xsl") + " at line " +
                               std::to_string(LineOf(files[3][1], error.headMarker)) + " character ";
      const size_t start = result.err.find("Error in ");
      ASSERT_NE(start, std::string::npos) << result.err;
      EXPECT_EQ(result.err.substr(start, head.size()), head) << result.err;
      const std::string innermost = error.innermost;
      const std::string expected =
          std::string(error.message) + "\nXSLT stack dump, innermost first\n" +
          "  " + innermost + at(3, "<" + innermost) + ", in the template named \"fail\"\n" +
          "  xsl:call-template" + at(2, "<xsl:call-template name=\"fail\"") + ", in the template named \"deep\"\n" +
          "  xsl:call-template" + at(2, "<xsl:call-template name=\"deep\"") + ", in the template named \"deep\"\n" +
          "  xsl:call-template" + at(1, "<xsl:call-template") + ", in the template matching \"r\" in mode \"m\"\n" +
          "  xsl:apply-templates" + at(0, "<xsl:apply-templates") + ", in the template matching \"/\"\n";
      const size_t message = result.err.find('\n', start) + 1;
      EXPECT_EQ(result.err.substr(message), expected);
    }
  }
}

}  // namespace
