// Invariant operands: which operands the compile marks, that a marked one runs
// once per evaluation (counted work, not time) and keeps nothing for the next,
// and that answers agree with xsltproc's, computed when the test runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "xpath/ktxpathruncount.h"

namespace {

// The text of a subtree: its tokens and character runs in order.
std::string TextOf(const KTXPathAstNode* node) {
  if (node->GetKind() == kAstToken || node->GetKind() == kAstCharacterRun)
    return U8(node->Token());
  std::string text;
  for (int i = 0; i < node->ChildCount(); ++i)
    text += TextOf(node->ChildAt(i));
  return text;
}

// The operands of the compiled text that took a slot, in slot order: the
// text of each (without spaces), "~" added when it follows the context
// node's document.
std::string MarkedOperands(const std::string& text) {
  KTXPathExpression expression;
  const KTPrefixMap noPrefixes;
  const KTXPathExpression::UriList noUris;
  expression.Init(&noPrefixes, &noUris, KTString(KTUtf8ToUtf16(text).c_str()), 0);
  if (!expression.Compile(true, KTXPathExpression::kModeExpr))
    return "compile error";
  std::vector<std::pair<int, std::string>> marked;
  std::vector<const KTXPathAstNode*> work{expression.GetTree()};
  while (!work.empty()) {
    const KTXPathAstNode* node = work.back();
    work.pop_back();
    if (node->InvariantSlot() >= 0)
      marked.emplace_back(node->InvariantSlot(), TextOf(node) + (node->InvariantPerDocument() ? "~" : ""));
    for (int i = 0; i < node->ChildCount(); ++i)
      work.push_back(node->ChildAt(i));
  }
  std::sort(marked.begin(), marked.end());
  std::string out;
  for (const auto& [slot, operand] : marked)
    out += (out.empty() ? "" : " | ") + operand;
  return out;
}

TEST(InvariantOperands, MarksWhatNoCandidateChanges) {
  const struct {
    const char* text;
    const char* marked;
  } cases[] = {
      // Absolute paths, and functions of them, are the same for every g of
      // one document: "/" is the root of the context node's document.
      {"//g[x/@v = //g[1]/x/@v]", "//g[1]/x/@v~"},
      {"//g[count(//x) = 2]", "count(//x)=2~"},
      {"//g[//h]", "//h~"},
      {"//g[name(/*) = 'g']", "name(/*)='g'~"},
      {"//g[$v/x = x]", "$v/x"},
      {"//g[x = (//h | //k)[2]]", "(//h|//k)[2]~"},
      {"//g[- sum(//x/@n) < 0]", "-sum(//x/@n)<0~"},
      // Inside a marked operand, what its own predicates repeat is marked
      // again.
      {"//g[count(//x[. = //y]) = 2]", "count(//x[.=//y])=2~ | //y~"},
      // Every predicate of the expression is read, wherever it stands.
      {"//g[x = //h][y = //k]", "//h~ | //k~"},
      {"count(//g[x = //h]) + count(//k[y = $v/z])", "//h~ | $v/z"},
      {"(//g)[x = //h]/k[y = //m]", "//h~ | //m~"},
      // key() and id() look in the context node's document.
      {"//g[key('k', 'a')]", "key('k','a')~"},
      {"//g[x = id('a b')/@v]", "id('a b')/@v~"},
      // current() is one node for the whole evaluation, and a variable
      // one value: what is made of them alone is marked, in a nested
      // predicate as well.
      {"//g[@r = current()/@id]", "current()/@id"},
      {"//g[//h[@r = current()/@id]]", "//h[@r=current()/@id]~ | current()/@id"},
      {"//g[h[@r = string(current()/@id)]]", "string(current()/@id)"},
      {"//g[name() = name(current())]", "name(current())"},
      {"//g[count(current()/x | x) = 2]", "current()/x"},
      {"//g[x = 'a'][2][$v]", "$v"},
      {"//g[@r = $v/@id][x != $w]", "$v/@id | $w"},
      // The context node, position and size, the functions that default to
      // the context node, and document() run every time.
      {"//g[x = string()]", ""},
      {"//g[position() = last()]", ""},
      {"//g[name() = 'g']", ""},
      {"//g[document('a.xml')]", ""},
      {"//g[lang('en')]", ""},
      // Literals and numbers cost no more to run than to replay; an
      // expression outside any predicate runs once anyway.
      {"//g[x = 'a'][2]", ""},
      {"count(//g) + count(//h) + count($v)", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MarkedOperands(c.text), c.marked) << c.text;
}

// A document of n groups, each holding three x with a value attribute.
class GroupTree {
 public:
  explicit GroupTree(int groups) {
    KTXPathNode* root = tree_.Element(nullptr, u"root");
    for (int i = 0; i < groups; ++i) {
      KTXPathNode* g = tree_.Element(root, u"g");
      tree_.Attribute(g, u"id", KTUtf8ToUtf16(std::to_string(i)).c_str());
      for (int j = 0; j < 3; ++j) {
        KTXPathNode* x = tree_.Element(g, u"x");
        tree_.Attribute(x, u"v", KTUtf8ToUtf16(std::to_string((i * 3 + j) % 7)).c_str());
      }
    }
  }
  KTXPathNode* Root() const { return tree_.Root(); }

 private:
  KTTestTree tree_;
};

std::string Evaluate(KTXPathExpression& expression, KTXPathNode* root) {
  KTXPathValue value;
  if (!expression.Evaluate(root, root, &value, nullptr, 1, 1, true))
    return "error " + std::to_string(expression.GetErrorCode());
  KTString text;
  return U8(value.ToString(&text));
}

std::string Evaluate(const std::string& text, KTXPathNode* root,
                     const KTXPathExpression::VariableMap& variables = {}) {
  KTXPathExpression expression;
  expression.Init(expression.GetNamespaceMap(), expression.GetUriList(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
  if (!expression.Compile(true, KTXPathExpression::kModeExpr))
    return "compile error";
  expression.SetVariables(variables);
  return Evaluate(expression, root);
}

TEST(InvariantOperands, RunOncePerEvaluation) {
  // The predicate inside the operand runs for every g it reaches (each run
  // counted): once over all groups when the operand runs once, once per
  // group and candidate when it runs for every candidate.
  const std::string text = "count(//g[x/@v = //g[position() = 1]/x/@v])";
  const GroupTree small(200);
  const GroupTree large(1600);
  std::string answer;
  EXPECT_TRUE(GrowsLinearly([&](int scale) { answer = Evaluate(text, (scale == 1 ? small : large).Root()); }, 400));
  // The groups holding one of the values 0, 1 and 2 of the first group.
  int holding = 0;
  for (int i = 0; i < 1600; ++i)
    holding += (i * 3) % 7 <= 2 || (i * 3 + 1) % 7 <= 2 || (i * 3 + 2) % 7 <= 2;
  EXPECT_EQ(answer, std::to_string(holding));
  // The whole costs what the operand costs once, plus what the rest costs
  // with the operand's value at hand in a variable: the variable is a
  // marked operand as well, and each counts the one step of its run.
  const std::string operandText = "//g[position() = 1]/x/@v";
  KTXPathExpression::VariableMap variables;
  KTXPathExpression operand;
  operand.Init(operand.GetNamespaceMap(), operand.GetUriList(), KTString(KTUtf8ToUtf16(operandText).c_str()), 0);
  ASSERT_TRUE(operand.Compile(true, KTXPathExpression::kModeExpr));
  const uint64_t once = CountedSteps([&] {
    ASSERT_TRUE(operand.Evaluate(small.Root(), small.Root(), &variables[KTString(u"first")], nullptr, 1, 1, true));
  });
  const uint64_t rest = CountedSteps([&] { Evaluate("count(//g[x/@v = $first])", small.Root(), variables); });
  const uint64_t whole = CountedSteps([&] { Evaluate(text, small.Root()); });
  EXPECT_EQ(whole, once + rest) << "the operand " << operandText << " costs " << once;
}

TEST(InvariantOperands, AStepCutShortByANumberTestsOnlyTheCandidatesItNeeds) {
  // "following-sibling::g[test][1]" from every g: the first predicate runs
  // over the siblings up to the first it keeps (in runs), not over every
  // following sibling, which made the whole quadratic in the groups.
  const GroupTree small(200);
  const GroupTree large(1600);
  std::string following, preceding, nearest;
  EXPECT_TRUE(GrowsLinearly(
      [&](int scale) {
        KTXPathNode* root = (scale == 1 ? small : large).Root();
        following = Evaluate("count(//g[following-sibling::g[x/@v = '1'][1]])", root);
        preceding = Evaluate("sum(//g/preceding-sibling::g[x/@v = 6 and x/@v = 0][2]/@id)", root);
        // A first predicate "position() = n" needs n nodes of the axis, as
        // "[n]" does.
        nearest = Evaluate("count(//g[preceding-sibling::g[position() = 1]/@id = @id - 1])", root);
      },
      400));
  EXPECT_EQ(nearest, "1599");
  // Every g but the last two has a later one holding 1 (each group holds
  // three values running on by three, mod 7); the groups holding both 6
  // and 0 are those i = 2 and i = 4 (mod 7).
  EXPECT_EQ(following, "1598");
  int sum = 0;
  std::vector<int> both;
  for (int i = 0; i < 1600; ++i)
    if (i % 7 == 2 || i % 7 == 4) both.push_back(i);
  // The second nearest before each g holding both, as a union of nodes.
  std::vector<bool> taken(1600, false);
  for (int g = 0; g < 1600; ++g) {
    int seen = 0;
    for (auto it = both.rbegin(); it != both.rend(); ++it)
      if (*it < g && ++seen == 2) {
        taken[*it] = true;
        break;
      }
  }
  for (int i = 0; i < 1600; ++i) sum += taken[i] ? i : 0;
  EXPECT_EQ(preceding, std::to_string(sum));
}

// Groups g (n = i mod 5), each of four x (n = (4i + j) mod 7, the same as
// their text), after one y (n = 3), under a root with k = 3.
class NumberedGroups {
 public:
  explicit NumberedGroups(int groups) {
    KTXPathNode* root = tree_.Element(nullptr, u"root");
    tree_.Attribute(root, u"k", u"3");
    y_ = tree_.Element(root, u"y");
    tree_.Attribute(y_, u"n", u"3");
    for (int i = 0; i < groups; ++i) {
      KTXPathNode* g = tree_.Element(root, u"g");
      tree_.Attribute(g, u"n", Number(i % 5).c_str());
      for (int j = 0; j < 4; ++j) {
        KTXPathNode* x = tree_.Element(g, u"x");
        tree_.Attribute(x, u"n", Number((4 * i + j) % 7).c_str());
        tree_.Text(x, Number((4 * i + j) % 7).c_str());
      }
    }
  }
  KTXPathNode* Root() const { return tree_.Root(); }
  KTXPathNode* Y() const { return y_; }

 private:
  static std::u16string Number(int n) { return KTUtf8ToUtf16(std::to_string(n)); }
  KTTestTree tree_;
  KTXPathNode* y_ = nullptr;
};

// The node count of the expression's value over the groups, y the current
// node, $v the string "3", $w the node-set of y and $many the n attributes
// of every g; -1 on an error.
int CountOver(const NumberedGroups& groups, const std::string& text) {
  KTXPathValue select;
  KTXPathExpression many;
  many.Init(many.GetNamespaceMap(), many.GetUriList(), KTString(u"/root/g/@n"), 0);
  if (!many.Compile(true, KTXPathExpression::kModeExpr) ||
      !many.Evaluate(groups.Root(), groups.Root(), &select, nullptr, 1, 1, true))
    return -1;
  KTXPathExpression::VariableMap variables;
  variables[KTString(u"v")] = KTXPathValue::String(KTString(u"3"));
  variables[KTString(u"w")].PushItem(KTXPathNodeItem(groups.Y(), 1));
  variables[KTString(u"many")] = select;
  KTXPathExpression expression;
  expression.Init(expression.GetNamespaceMap(), expression.GetUriList(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
  expression.EnableXSLTFunctions(true);
  if (!expression.Compile(true, KTXPathExpression::kModeExpr))
    return -1;
  expression.SetVariables(variables);
  expression.SetXSLTContext(groups.Y(), nullptr);
  KTXPathValue value;
  if (!expression.Evaluate(groups.Root(), groups.Y(), &value, nullptr, 1, 1, true) || !value.IsNodeSet())
    return -1;
  return value.ItemCount();
}

TEST(InvariantOperands, CurrentVariablesAndFixedPartsRunOncePerEvaluation) {
  enum Tally { kCalls, kVariableReads, kPaths };
  const auto read = [](Tally tally) {
    return tally == kCalls ? KTXPathRunCount::Calls()
                           : tally == kVariableReads ? KTXPathRunCount::VariableReads() : KTXPathRunCount::Paths();
  };
  const struct {
    const char* text;
    // The same nodes, chosen by a predicate that reads them again for
    // every candidate.
    const char* reference;
    Tally tally;
    // The runs counted whatever the number of candidates; -1: the part
    // depends on the candidate and runs for each.
    int once;
  } cases[] = {
      {"//x[@n = current()/@n]", "//x[@n = ../../y/@n]", kCalls, 1},
      {"//x[@n = $v]", "//x[@n = ../../y/@n]", kVariableReads, 1},
      {"//x[@n = $w/@n]", "//x[@n = ../../y/@n]", kVariableReads, 1},
      {"//x[. = string(/root/@k)]", "//x[. = ../../@k]", kCalls, 1},
      {"//x[@n = $many]", "//x[@n = ../../g/@n]", kVariableReads, 1},
      {"//x[@n != $many]", "//x[@n != ../../g/@n]", kVariableReads, 1},
      {"//x[$w/@n != @n]", "//x[../../y/@n != @n]", kVariableReads, 1},
      // Nested predicates: the inner one runs for every g, its fixed part
      // once in all.
      {"//g[x[@n = current()/@n]]", "//g[x[@n = ../../y/@n]]", kCalls, 1},
      {"//g[x[@n != $w/@n]][@n = $v]", "//g[x[@n != ../../y/@n]][@n = '3']", kVariableReads, 2},
      {"//g[@n = //x[@n = current()/@n]]", "//g[@n = ../g/x[@n = ../../y/@n]]", kCalls, 1},
      // What reads the candidate runs for each.
      {"//x[@n = ../@n]", "//x[../@n = @n]", kPaths, -1},
      {"//x[@n = string(../@n)]", "//x[../@n = @n]", kCalls, -1},
      {"//x[string(@n) = $v]", "//x[@n = ../../y/@n]", kCalls, -1},
  };
  const NumberedGroups small(20);
  const NumberedGroups large(160);
  constexpr int kLargeCandidates = 160 * 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const NumberedGroups* groups : {&small, &large}) {
      const int expected = CountOver(*groups, c.reference);
      ASSERT_GT(expected, 0) << c.reference;
      const uint64_t before = read(c.tally);
      const int answer = CountOver(*groups, c.text);
      const uint64_t runs = read(c.tally) - before;
      EXPECT_EQ(answer, expected);
      if (c.once >= 0) {
        EXPECT_EQ(runs, static_cast<uint64_t>(c.once));
      } else if (groups == &large) {
        EXPECT_GE(runs, static_cast<uint64_t>(kLargeCandidates));
      }
    }
  }
}

TEST(InvariantOperands, EvaluationsKeepNothingOfEachOther) {
  // One compiled tree, evaluated with other variables and over other
  // documents: each evaluation computes its operands afresh.
  const GroupTree three(3);
  const GroupTree five(5);
  KTXPathExpression expression;
  expression.Init(expression.GetNamespaceMap(), expression.GetUriList(),
                  KTString(u"count(//g[x/@v = $pick/x/@v][count(//g) > 3])"), 0);
  ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr));
  auto pick = [&](const GroupTree& tree, const char* path) {
    KTXPathValue value;
    KTXPathExpression select;
    select.Init(select.GetNamespaceMap(), select.GetUriList(), KTString(KTUtf8ToUtf16(path).c_str()), 0);
    EXPECT_TRUE(select.Compile(true, KTXPathExpression::kModeExpr));
    EXPECT_TRUE(select.Evaluate(tree.Root(), tree.Root(), &value, nullptr, 1, 1, true));
    KTXPathExpression::VariableMap variables;
    variables[KTString(u"pick")] = value;
    expression.SetVariables(variables);
  };
  // Values: g0 0 1 2, g1 3 4 5, g2 6 0 1, g3 2 3 4, g4 5 6 0.
  pick(five, "/root/g[1]");
  EXPECT_EQ(Evaluate(expression, five.Root()), "4");
  pick(five, "/root/g[2]");
  EXPECT_EQ(Evaluate(expression, five.Root()), "3");
  EXPECT_EQ(Evaluate(expression, three.Root()), "0");
  pick(three, "/root/g[3]");
  EXPECT_EQ(Evaluate(expression, five.Root()), "3");
  // current() as well: one tree evaluated at each group in turn.
  KTXPathValue groups;
  KTXPathExpression select;
  select.Init(select.GetNamespaceMap(), select.GetUriList(), KTString(u"/root/g"), 0);
  ASSERT_TRUE(select.Compile(true, KTXPathExpression::kModeExpr));
  ASSERT_TRUE(select.Evaluate(five.Root(), five.Root(), &groups, nullptr, 1, 1, true));
  ASSERT_EQ(groups.ItemCount(), 5);
  KTXPathExpression atCurrent;
  atCurrent.Init(atCurrent.GetNamespaceMap(), atCurrent.GetUriList(),
                 KTString(u"count(//g[x/@v = current()/x/@v])"), 0);
  atCurrent.EnableXSLTFunctions(true);
  ASSERT_TRUE(atCurrent.Compile(true, KTXPathExpression::kModeExpr));
  const char* const sharing[] = {"4", "3", "3", "3", "4"};
  for (int i = 0; i < 5; ++i) {
    atCurrent.SetXSLTContext(groups.Items()[i].GetNode(), nullptr);
    EXPECT_EQ(Evaluate(atCurrent, five.Root()), sharing[i]) << "current g" << i;
  }
}

TEST(InvariantOperands, ErrorsStayWhereTheyWere) {
  const GroupTree tree(3);
  KTXPathValue number;
  number.SetNumber(1);
  const KTXPathExpression::VariableMap variables{{KTString(u"n"), number}};
  EXPECT_EQ(Evaluate("count(//g[x = count(1)])", tree.Root(), variables), "error 4");
  EXPECT_EQ(Evaluate("count(//g[x = $undefined/x])", tree.Root(), variables), "error 6");
  EXPECT_EQ(Evaluate("count(//g[x = $n/x])", tree.Root(), variables), "error 4");
  // The right operand of "or" is not run once the left one decides.
  EXPECT_EQ(Evaluate("count(//g[true() or count(1)])", tree.Root(), variables), "3");
}

TEST(InvariantOperands, AgreeWithXsltproc) {
  const KTTempFolder folder("ktxpathinvariant");
  const std::string source = folder.File("groups.xml");
  std::ofstream(source) << "<root><g id='1'><x v='a'/><x v='b'/></g><g id='2'><x v='c'/></g>"
                           "<g id='3'><x v='b'/><h/></g><h ref='2'>t</h><h ref='3'>u</h></root>";
  const std::vector<std::string> expressions = {
      "count(//g[x/@v = //g[1]/x/@v])",
      "count(//g[x/@v != //g[last()]/x/@v])",
      "count(//g[@id = //h[@ref = //g[x/@v = 'b']/@id]/@ref])",
      "count(//g[count(//x[@v = //g[2]/x/@v]) = 1])",
      "count(//g[position() = last() - count(/root/h)])",
      "count(//g[concat('x', string-length(/root/h)) = 'x1'])",
      "count(//g[(//x | //h)[3]/@v = x/@v])",
      "count(//g[- count(//x) < 0][not(//nothing)])",
      "count(//g[//h[@ref = //g[last()]/@id]])",
      "//g[name(/*) = 'root'][2]/@id",
      "count(//g[generate-id(/root) = generate-id(..)])",
      "count(//x[../@id = //h[1]/@ref])",
      "count(//*[name() = name(//h[1])])",
      "count(//g[x][string(//h[2]/@ref) = @id])",
  };
  const std::vector<std::string> reference = XsltprocValues(expressions, source);
  if (reference.empty()) GTEST_SKIP() << "xsltproc is not available";
  KTWrappedSource wrapped(source);
  ASSERT_TRUE(wrapped.document) << wrapped.error;
  KTXPathTreeContext& context = wrapped.context;
  const std::unique_ptr<KTXPathNode>& view = wrapped.view;
  for (size_t i = 0; i < expressions.size(); ++i) {
    KTXPathExpression expression;
    const KTPrefixMap noPrefixes;
    expression.Init(&noPrefixes, &context.GetUriTable(), KTString(KTUtf8ToUtf16(expressions[i]).c_str()), 0);
    expression.EnableXSLTFunctions(true);
    ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr)) << expressions[i];
    EXPECT_EQ(Evaluate(expression, view.get()), reference[i]) << expressions[i];
  }
}

// A node keeps its slot in 16 bits: the operands past the last slot run
// every time, and every operand still gives its own value. Each operand
// below names g 1, but the last two name g 2, so only g 2 meets two of them;
// a slot shared or cut short would give one operand another's value.
TEST(InvariantOperands, OperandsPastTheLastSlotKeepTheirValues) {
  const KTTempFolder folder("ktxpathinvslots");
  const std::string source = folder.File("g.xml");
  std::ofstream(source) << "<root><g id='1'/><g id='2'/><g id='3'/></root>";
  const std::vector<std::string> reference =
      XsltprocValues({"count(//g[(@id = /root/g[2]/@id) + (@id = /root/g[2]/@id) = 2])"}, source);
  if (reference.empty()) GTEST_SKIP() << "xsltproc is not available";
  const int operands = KTXPathAstNode::kMaxInvariantSlot + 3;
  std::string text = "count(//g[";
  for (int i = 0; i < operands; ++i)
    text += std::string(i == 0 ? "" : " + ") + "(@id = /root/g[" + (i >= operands - 2 ? "2" : "1") + "]/@id)";
  text += " = 2])";
  KTWrappedSource wrapped(source);
  ASSERT_TRUE(wrapped.document) << wrapped.error;
  KTXPathTreeContext& context = wrapped.context;
  const std::unique_ptr<KTXPathNode>& view = wrapped.view;
  KTXPathExpression expression;
  const KTPrefixMap noPrefixes;
  expression.Init(&noPrefixes, &context.GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
  ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr));
  EXPECT_EQ(Evaluate(expression, view.get()), reference[0]);
}

}  // namespace
