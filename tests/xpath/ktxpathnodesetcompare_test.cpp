// = and != with node-sets: answers against xsltproc, computed when the test
// runs, over values long enough to need more than one reading round and made
// of several texts; and counted work that grows linearly where a long value
// meets short ones for every node of a large document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ktloadtest_util.h"
#include "ktscaling_util.h"
#include "ktxpathtest_util.h"
#include "ktxpathxsltproc_util.h"
#include "xml/ktdocloader.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathexpression.h"

namespace {

std::string Evaluate(const std::string& text, KTXPathNode* context, const KTXPathTreeContext* tree = nullptr) {
  KTXPathExpression expression;
  const KTPrefixMap noPrefixes;
  if (tree) expression.Init(&noPrefixes, &tree->GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
  else expression.Init(expression.GetNamespaceMap(), expression.GetUriList(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
  if (!expression.Compile(true, KTXPathExpression::kModeExpr)) return "compile error";
  KTXPathValue value;
  if (!expression.Evaluate(context, context, &value, nullptr, 1, 1, true))
    return "error " + std::to_string(expression.GetErrorCode());
  KTString out;
  return U8(value.ToString(&out));
}

TEST(NodeSetComparison, AgreesWithXsltproc) {
  const KTTempFolder folder("ktxpathnodesetcompare");
  const std::string source = folder.File("values.xml");
  const std::string l300(300, 'L');
  const std::string a1200(1200, 'A');
  // long, long2 and long3 agree for 300 characters; long and long2 hold one
  // value in other pieces (CDATA, a child element). big and bigcopy hold one
  // value past two reading rounds, big2 differs at its end.
  std::ofstream(source) << "<r><a>short</a><a>x</a>"
                        << "<long>" << l300 << "<i>M</i>tail</long>"
                        << "<long2><![CDATA[" << l300 << "]]>M<b>ta</b>il</long2>"
                        << "<long3>" << l300 << "Ntail</long3>"
                        << "<big>" << a1200 << "</big>"
                        << "<bigcopy>" << a1200.substr(0, 700) << "<z/>" << a1200.substr(700) << "</bigcopy>"
                        << "<big2>" << a1200 << "B</big2>"
                        << "<e/><e2></e2><p k='short'/></r>";
  const std::vector<std::string> expressions = {
      // One node against one or several.
      "/r/long = /r/long2", "/r/long = /r/long3", "/r/a = /r/long", "/r/long = /r/a", "/r/e = /r/e2",
      "/r/a[1] = /r/p/@k", "/r/long = /r", "/r = /r", "/ = /r", "/r/big = /r/bigcopy", "/r/big = /r/big2",
      "count(/r/*[. = /r/a[2]])", "count(/r/*[. = ancestor-or-self::*])",
      // Several on each side: values that fit the first round, that fit a
      // later one, that never meet one of their length.
      "(/r/a | /r/e) = (/r/p/@k | /r/long)", "(/r/long | /r/a) = (/r/long2 | /r/e)",
      "(/r/long | /r/a) = (/r/long3 | /r/big)", "(/r/big | /r/a) = (/r/bigcopy | /r/e)",
      "(/r/big | /r/a) = (/r/big2 | /r/e)", "(/r/big | /r/long) = (/r/big2 | /r/long3)",
      "(/r/e | /r/a) = (/r/e2 | /r/long)", "(/r/long | /r/a) = (/r/a | /r/big)", "/r/* = /r/nothing",
      // !=: some pair differs.
      "/r/a != /r/a", "/r/a[1] != /r/a[1]", "/r/long != /r/long2", "/r/long != /r/long3",
      "(/r/long | /r/long2) != /r/long2", "(/r/long | /r/long2) != /r/long3", "/r/e != /r/e2",
      "/r/big != /r/bigcopy", "/r/big2 != /r/big", "/r/* != /r/nothing",
      // A node-set against a string.
      "/r/long = string(/r/long2)", "/r/long3 = string(/r/long)", "/r/long != string(/r/long2)",
      "/r/a = 'x'", "/r/a != 'x'", "/r/a = 'shor'", "/r/a = 'shortt'", "/r/e = ''", "/r/e != ''",
      "string(/r/bigcopy) = /r/big", "string(/r/big) != /r/big2 | /r/big", "count(/r/*[. = 'short'])",
  };
  const std::vector<std::string> reference = XsltprocValues(expressions, source);
  if (reference.empty()) GTEST_SKIP() << "xsltproc is not available";
  ASSERT_EQ(reference.size(), expressions.size());
  KTWrappedSource wrapped(source);
  ASSERT_TRUE(wrapped.document) << wrapped.error;
  KTXPathTreeContext& context = wrapped.context;
  const std::unique_ptr<KTXPathNode>& view = wrapped.view;
  for (size_t i = 0; i < expressions.size(); ++i)
    EXPECT_EQ(Evaluate(expressions[i], view.get(), &context), reference[i]) << expressions[i];
}

// A root element of n short children, each compared with a node-set that
// holds the root element, whose value holds every child's text: each
// comparison reads only as much of that value as can still match, so the
// work (characters read, counted) grows with n, not n squared.
TEST(NodeSetComparison, LongValuesMetByShortOnesGrowLinearly) {
  auto siblings = [](int n) {
    auto tree = std::make_unique<KTTestTree>();
    KTXPathNode* r = tree->Element(nullptr, u"r");
    for (int i = 0; i < n; ++i) tree->TextElement(r, u"e", KTUtf8ToUtf16("t" + std::to_string(i)).c_str());
    return tree;
  };
  const int base = 1000;
  const std::unique_ptr<KTTestTree> trees[2] = {siblings(base), siblings(base * 8)};
  const struct {
    const char* text;
    const char* answer;  // at n nodes
  } cases[] = {
      {"count(/r/*[. = ancestor-or-self::*])", "n"},
      {"count(/r/*[ancestor-or-self::* = .])", "n"},
      {"count(/r/*[ancestor-or-self::* != .])", "n"},
      {"count(/r/*[ancestor-or-self::* = 't1'])", "1"},
      {"count(/r/*[ancestor-or-self::* != 't1'])", "n"},
      {"count(/r/*[(. | /r/*[1]) = (.. | preceding-sibling::*[1])])", "1"},
      {"count(/r/*[(. | ..) = (ancestor-or-self::* | following-sibling::*[1])])", "n"},
  };
  for (const auto& c : cases) {
    std::string answers[2];
    EXPECT_TRUE(GrowsLinearly(
        [&](int scale) {
          const int at = scale == 1 ? 0 : 1;
          answers[at] = Evaluate(c.text, trees[at]->Root());
        },
        base))
        << c.text;
    for (int at = 0; at < 2; ++at) {
      const std::string n = std::to_string(at == 0 ? base : base * 8);
      EXPECT_EQ(answers[at], std::string(c.answer) == "n" ? n : c.answer) << c.text << " at " << n;
    }
  }
}

// Two node-sets of a few nodes each, one of them the root element, whose
// value holds every child's text: each pair is read only up to its first
// difference, a few characters, however long the root element's value is.
TEST(NodeSetComparison, FewNodesOnEachSideReadEachPairToItsFirstDifference) {
  auto tree = std::make_unique<KTTestTree>();
  KTXPathNode* r = tree->Element(nullptr, u"r");
  const int n = 1000;
  for (int i = 0; i < n; ++i) tree->TextElement(r, u"e", KTUtf8ToUtf16("t" + std::to_string(i)).c_str());
  const struct {
    const char* text;
    const char* answer;
  } cases[] = {
      {"count(/r/*[(. | ..) = (preceding-sibling::*[1] | following-sibling::*[1])])", "0"},
      {"count(/r/*[(.. | .) = (preceding-sibling::*[1] | .)])", "1000"},
      {"count(/r/*[(. | ..) = (/r/*[3] | /r/*[5])])", "2"},
  };
  for (const auto& c : cases) {
    std::string answer;
    const uint64_t steps = CountedSteps([&] { answer = Evaluate(c.text, tree->Root()); });
    EXPECT_EQ(answer, c.answer) << c.text;
    // Reading the root element's value to a fixed limit, as larger sets
    // are read, would count hundreds of characters for each child.
    EXPECT_LT(steps, uint64_t{n} * 64) << c.text;
  }
}

}  // namespace
