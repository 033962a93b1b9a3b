// Evaluating expressions over the XPath view of a loaded fixture: every axis
// with its proximity positions, node tests, predicates, unions, variables,
// operators, the pattern restriction and the fragment guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ktloadtest_util.h"
#include "ktxpathtest_util.h"
#include "ktxpathxsltproc_util.h"
#include "xml/ktdocloader.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathevalcontext.h"
#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathnodetest.h"

namespace {

// The fixture axes.xml, loaded once: a PI before the document type
// declaration, then doc(a1(b1 b2 comment c1(b3)) a2(b4 p:b pi)).
KTSourceFixture& Fixture() {
  // The fixture is allocated on first use and never deleted, so the loaded document stays valid
  // for every later test. p is bound to urn:p, which is what lets expressions such as //p:b and
  // $p:q compile.
  static KTSourceFixture* fixture = new KTSourceFixture(std::string(OST_TEST_DATA) + "/xpath/axes.xml", {{u"p", u"urn:p"}});
  return *fixture;
}

// One word per node: an element's id (its name without one), "@name=value",
// 'text', #comment, pi:target, ns:prefix, / for the root.
std::string Describe(const KTXPathNode* node) {
  // An element is named by its id attribute, which is looked up among Children(), so this view
  // keeps attributes as children. The element a with id a1 prints "a1", and an element without an
  // id falls back to its name.
  switch (node->GetKind()) {
    case kXPathRoot:
      return "/";
    case kXPathElement:
      for (const auto& child : node->Children()) {
        if (child->GetKind() == kXPathAttribute && std::u16string_view(child->GetName()) == u"id")
          return KTUtf16ToUtf8(child->GetValue());
      }
      return KTUtf16ToUtf8(node->GetName());
    case kXPathAttribute:
      return "@" + KTUtf16ToUtf8(node->GetName()) + "=" + KTUtf16ToUtf8(node->GetValue());
    case kXPathText:
    case kXPathCData:
      return "'" + KTUtf16ToUtf8(node->GetValue()) + "'";
    case kXPathComment:
      return "#comment";
    case kXPathPI:
      return "pi:" + KTUtf16ToUtf8(node->GetName());
    case kXPathNamespace:
      return "ns:" + KTUtf16ToUtf8(node->GetName());
    default:
      return "?";
  }
}

// Booleans print true or false, and numbers and strings go through ToString. Any other kind is
// read as a node-set, described item by item and joined with single spaces, so an empty set prints
// "" as many expected values do.
std::string Describe(const KTXPathValue& value) {
  KTString text;
  switch (value.GetKind()) {
    case kValueBoolean:
      return value.GetBoolean() ? "true" : "false";
    case kValueNumber:
    case kValueString:
      return KTUtf16ToUtf8(value.ToString(&text).View());
    default:
      break;
  }
  std::string out;
  for (const KTXPathNodeItem& item : value.Items()) {
    if (!out.empty())
      out += " ";
    out += Describe(item.GetNode());
  }
  return out;
}

// value holds the Describe text, "error N", or "compile error". errorPosition and errorMark count
// the characters left in the expression text, as the error tests show.
struct Outcome {
  bool ok = false;
  std::string value;  // or "error N"
  KTXPathValue raw;
  int errorPosition = 0;
  std::string errorSubject;
  int errorMark = 0;
};

// Compiles with the fixture's prefixes and URI table and applies any restriction such as
// kRestrictPattern. It then evaluates at the root with position 1 and size 1. The error fields are
// read even after a success, so a passing evaluation can be checked for leftovers.
Outcome Eval(const std::string& text, int restrictions = 0, const KTXPathExpression::VariableMap* variables = nullptr,
             bool allowFragments = true) {
  KTSourceFixture& fixture = Fixture();
  KTXPathExpression expression;
  expression.Init(&fixture.Namespaces(), &fixture.Context().GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()),
                  restrictions);
  Outcome outcome;
  // A compile failure returns before anything is evaluated, leaving ok false and the error fields
  // at zero or empty. Its text "compile error" is kept apart from the "error N" of evaluation.
  if (!expression.Compile(true, KTXPathExpression::kModeExpr)) {
    outcome.value = "compile error";
    return outcome;
  }
  // Variables are bound after Compile and looked up at evaluation, so "$undefined" compiles and
  // fails only in Evaluate.
  if (variables)
    expression.SetVariables(*variables);
  outcome.ok =
      expression.Evaluate(fixture.Root(), fixture.Root(), &outcome.raw, nullptr, 1, 1, allowFragments);
  outcome.value = outcome.ok ? Describe(outcome.raw) : "error " + std::to_string(expression.GetErrorCode());
  outcome.errorPosition = expression.GetErrorPosition();
  outcome.errorSubject = KTUtf16ToUtf8(expression.GetErrorSubject().c_str());
  outcome.errorMark = expression.GetErrorMark();
  return outcome;
}

struct EvalCase {
  const char* expression;
  const char* expected;
};

void RunTable(const std::vector<EvalCase>& cases) {
  // Asserting the root first makes a missing data file fail once instead of failing on every row.
  ASSERT_NE(Fixture().Root(), nullptr);
  for (const EvalCase& c : cases)
    EXPECT_EQ(Eval(c.expression).value, c.expected) << c.expression;
}

TEST(XPathEvaluate, ForwardAxes) {
  // Expected strings list the nodes in document order. "/node()" gives the leading PI and doc but
  // not the document type declaration.
  RunTable({
      {"/", "/"},
      {"/node()", "pi:first doc"},
      {"/doc/a", "a1 a2"},
      {"/doc/a/node()", "b1 b2 #comment c1 b4 pb pi:pi"},
      {"/doc/a/*", "b1 b2 c1 b4 pb"},
      {"/doc/a/b/text()", "'one' 'two' 'four'"},
      {"/doc/descendant::b", "b1 b2 b3 b4"},
      {"//b", "b1 b2 b3 b4"},
      {"//p:b", "pb"},
      {"//p:*", "pb"},
      {"/doc/a[1]/descendant-or-self::*", "a1 b1 b2 c1 b3"},
      {"//*/descendant::b", "b1 b2 b3 b4"},
      {"/doc/a/@n", "@n=1 @n=2"},
      {"/doc/@*", "@id=doc"},
      {"/doc/a/@n/descendant-or-self::node()", "@n=1 @n=2"},
      {"/doc/a/attribute::node()", "@id=a1 @n=1 @id=a2 @n=2"},
      {"//b[@id='b2']/following::*", "c1 b3 a2 b4 pb"},
      {"//c/following::node()", "a2 b4 'four' pb 'five' pi:pi"},
      {"/doc/a[1]/@n/following::*", "b1 b2 c1 b3 a2 b4 pb"},
      {"/doc/a/b/following::b", "b2 b3 b4"},
      {"/processing-instruction()/following::node()[1]", "doc"},
      {"/doc/a[1]/b[1]/following-sibling::*", "b2 c1"},
      {"/doc/a[1]/b[1]/following-sibling::*[2]", "c1"},
      {"/doc/a/*/following-sibling::node()", "b2 #comment c1 pb pi:pi"},
      {"/doc/a/@n/following-sibling::node()", ""},
      {"//c/self::c", "c1"},
      {"//*/self::c", "c1"},
      {"/doc/a/@n/self::node()", "@n=1 @n=2"},
      {"/doc/a/@n/self::n", ""},
      // The prefix xml needs no binding.
      {"//@xml:lang/..", "c1"},
      {"//*[@xml:lang = 'en']", "c1"},
  });
}

TEST(XPathEvaluate, ReverseAxesCountFromTheNearestNode) {
  // The node-set still prints in document order, but [n] counts from the nearest node. For b3,
  // ancestor::*[1] is c1 and ancestor::*[3] is doc.
  RunTable({
      {"//b[@id='b3']/ancestor::*", "doc a1 c1"},
      {"//b[@id='b3']/ancestor::*[1]", "c1"},
      {"//b[@id='b3']/ancestor::*[3]", "doc"},
      {"//b[@id='b3']/ancestor::node()", "/ doc a1 c1"},
      {"//b[@id='b3']/text()/ancestor::node()[1]", "b3"},
      {"//c/ancestor-or-self::*", "doc a1 c1"},
      {"//c/ancestor-or-self::*[1]", "c1"},
      {"//b/ancestor-or-self::a", "a1 a2"},
      {"//b/ancestor::*", "doc a1 c1 a2"},
      {"//b[@id='b4']/preceding::*", "a1 b1 b2 c1 b3"},
      {"//b[@id='b4']/preceding::*[1]", "b3"},
      {"//b[@id='b4']/preceding::b[2]", "b2"},
      {"//b[@id='b4']/preceding::node()[2]", "b3"},
      {"/doc/a[2]/@n/preceding::*", "a1 b1 b2 c1 b3"},
      {"//b/preceding::c", "c1"},
      {"/doc/a[1]/c/preceding-sibling::*", "b1 b2"},
      {"/doc/a[1]/c/preceding-sibling::*[1]", "b2"},
      {"/doc/a[1]/c/preceding-sibling::node()[1]", "#comment"},
      {"/doc/a/*/preceding-sibling::b", "b1 b2 b4"},
      {"//b/..", "a1 c1 a2"},
      {"/doc/a/@n/..", "a1 a2"},
      {"/doc/a/@n/parent::a", "a1 a2"},
      {"/..", ""},
      {"/doc/..", "/"},
  });
}

TEST(XPathEvaluate, NamespaceAxis) {
  // The test does not rely on the order of the namespace axis, so the names are sorted before
  // comparing. ns:xml appears even though the source declares only p.
  Outcome all = Eval("/doc/namespace::*");
  ASSERT_TRUE(all.ok);
  std::vector<std::string> names;
  for (const KTXPathNodeItem& item : all.raw.Items())
    names.push_back(Describe(item.GetNode()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ns:p", "ns:xml"}));
  // A name test compares the prefix the source declared.
  EXPECT_EQ(Eval("/doc/namespace::p").value, "ns:p");
  EXPECT_EQ(Eval("/doc/namespace::q").value, "");
  EXPECT_EQ(Eval("/doc/namespace::node()/..").value, "doc");
  EXPECT_EQ(Eval("/doc/namespace::p/following-sibling::node()").value, "");
  // Namespace nodes of the elements below count too, each its own node.
  EXPECT_EQ(Eval("//namespace::p").raw.ItemCount(), 9);
  EXPECT_EQ(Eval("/doc/namespace::p/following::*[1]").value, "a1");
  // ancestor-or-self::node() of a namespace node starts with the node itself.
  EXPECT_EQ(Eval("/doc/namespace::p/ancestor-or-self::node()").value, "/ doc ns:p");
  EXPECT_EQ(Eval("/doc/namespace::p/ancestor-or-self::node()[1]").value, "ns:p");
  // descendant-or-self of a namespace node is the node alone.
  EXPECT_EQ(Eval("/doc/namespace::p/descendant-or-self::node()").value, "ns:p");
  EXPECT_EQ(Eval("/doc/namespace::p//.").value, "ns:p");
  // Equal counts show that descendant-or-self adds nothing beyond each namespace node itself.
  EXPECT_EQ(Eval("count(/doc/namespace::*/descendant-or-self::node())").value,
            Eval("count(/doc/namespace::*)").value);
}

TEST(XPathEvaluate, NodeTests) {
  // "/doc/a/node()[2]" counts per parent: the second node of a1 is b2 and the second node of a2 is
  // pb.
  RunTable({
      {"//comment()", "#comment"},
      {"//processing-instruction()", "pi:first pi:pi"},
      {"//processing-instruction('pi')", "pi:pi"},
      {"//processing-instruction(\"none\")", ""},
      {"//text()[. = 'five']", "'five'"},
      {"/doc/a/node()[2]", "b2 pb"},
      {"/doc/a/b/self::node()", "b1 b2 b4"},
      {"//NaN", ""},
      {"/descendant::node()[1]", "pi:first"},
  });
}

TEST(XPathEvaluate, PredicatesAndUnions) {
  // "//b[1]" counts per parent, so it gives b1 in a1, b3 in c1 and b4 in a2, while "(//b)[2]"
  // indexes the whole set. A fractional number such as 1.5 never equals a position. A non-empty
  // string is true and an empty one is false.
  RunTable({
      {"/doc/a/b[2]", "b2"},
      {"//b[2]", "b2"},
      {"(//b)[2]", "b2"},
      {"(//b)[4]", "b4"},
      {"//b[1]", "b1 b3 b4"},
      {"/doc/a/*[2][1]", "b2 pb"},
      {"/doc/a/*[1][2]", ""},
      {"/doc/a[b='four']", "a2"},
      {"//b[.='three']", "b3"},
      {"//b[@ref]", "b4"},
      {"//*[@id = //b/@ref]", "b1"},
      {"/doc/a[1.5]", ""},
      {"/doc/a['x']", "a1 a2"},
      {"/doc/a['']", ""},
      {"/doc/a[c][b]", "a1"},
      {"//c | //b[1] | /doc", "doc b1 c1 b3 b4"},
      {"//b | //b", "b1 b2 b3 b4"},
      {"(//b | /doc/a)[3]", "b2"},
      {"//a[2]//b | //a[1]/c/b", "b3 b4"},
      {"(/doc/a)//b", "b1 b2 b3 b4"},
  });
}

// Predicates that keep a candidate by the candidate alone (a child, "." or
// an unprefixed attribute compared with a literal, relative paths,
// contains() and starts-with() of ".", not(), "or" and "and" of these),
// over every kind of node, beside ones that only look alike (a prefixed
// attribute, a number), against xsltproc.
TEST(XPathEvaluate, PredicatesOfTheCandidateAloneAgreeWithXsltproc) {
  const std::vector<std::string> expressions = {
      "count(//node()[not(*)])", "count(//*[not(*)])", "count(//node()[not(node())])",
      "count(//@*[. = 'b1' or . = '2'])", "count(//*[@n = '1' or @ref])", "count(//*[@n != '1'])",
      "count(//*[not(@n = '1')])", "count(//*[@id = 'b4' and @ref = 'b1'])", "count(//node()[@id != ''])",
      "count(//*['1' = @n])", "count(//*[@n = 1])", "count(//*[@lang = 'en'])", "count(//*[@xml:lang = 'en'])",
      "count(//b[. = 'one' or ../c])", "count(//*[b = 'four' and not(p:b)])", "count(//a[b = 'two' or b = 'four'])",
      "count(//text()[contains(., 'o')])", "count(//node()[starts-with(., 't')])", "count(//*[not(not(b))])",
      "count(/descendant-or-self::node()[not(..)])", "count(//comment()[not(. = 'x')])", "count(//@*[not(../b)])",
      "count(//processing-instruction()[not(*)])", "count(//namespace::*[not(*)])",
      "count(//namespace::*[. = 'urn:p' or not(..)])", "name(//*[not(*)][last()])", "count((//b)[not(@ref)])",
      "string(//a[@n = '2']/b[not(@ref) or . = 'four'])", "count(//a[not(@n = '1' and b = 'one')])",
      "count(//*[not(c/b = 'three') and @n])", "count(//*[(@n = '1')])",
  };
  // xsltproc runs over the same axes.xml with p bound to urn:p. An empty reference means xsltproc
  // is missing and the test skips.
  const std::vector<std::string> reference =
      XsltprocValues(expressions, std::string(OST_TEST_DATA) + "/xpath/axes.xml", " xmlns:p='urn:p'");
  if (reference.empty()) GTEST_SKIP() << "xsltproc is not available";
  ASSERT_EQ(reference.size(), expressions.size());
  for (size_t i = 0; i < expressions.size(); ++i) {
    const Outcome ours = Eval(expressions[i]);
    // Answers go through KTSameXsltprocAnswer instead of a plain string comparison.
    EXPECT_TRUE(KTSameXsltprocAnswer(ours.value, reference[i]))
        << expressions[i] << ": " << ours.value << " against " << reference[i];
  }
}

TEST(XPathEvaluate, Operators) {
  // Operators group to the left: 1 = 1 = 1 is (1 = 1) = 1, which is true = 1 and so true. 1 - 2 -
  // 3 is -4, and 8 div 2 div 2 is 2. //x = //x is false because a comparison of two empty sets
  // finds no pair. The @n comparison is true because the pair 1 < 2 exists.
  RunTable({
      {"1 = 1 = 1", "true"},
      {"1 - 2 - 3", "-4"},
      {"8 div 2 div 2", "2"},
      {"5.5 mod 2", "1.5"},
      {"2 mod 0.5", "0"},
      {"- - 3", "3"},
      {"-'a'", "NaN"},
      {"'abc' mod 2", "NaN"},
      {"1 div 0", "Infinity"},
      {"//b = 'four'", "true"},
      {"//b != 'four'", "true"},
      {"//b > 3", "false"},
      {"//x = //x", "false"},
      {"/doc/a/@n < /doc/a/@n", "true"},
      {"1 < 2 > 0", "true"},
      {"12. + .5", "12.5"},
      {"'1' = 1", "true"},
  });
}

TEST(XPathEvaluate, OrAndAndDecideOnTheLeftOperand) {
  // The right operand runs only when the left one does not decide. "1 or" and "0 and" never touch
  // the unbound variable, but "0 or" must evaluate it and fails.
  EXPECT_EQ(Eval("1 or $undefined").value, "true");
  EXPECT_EQ(Eval("0 and $undefined").value, "false");
  EXPECT_EQ(Eval("0 or $undefined").value, "error 6");
  EXPECT_EQ(Eval("1 and //b and 0").value, "false");
}

TEST(XPathEvaluate, ErrorsCarryCodesAndPositions) {
  struct ErrorCase {
    const char* expression;
    int code;
    int position;  // characters left where the error lies
  };
  // position counts the characters left from where the error lies. In "//q:b" that is 3, counted
  // from q. In "$none" it is 4, after the dollar sign. In "Count(//b)" it is 10, the whole text.
  // In "//b | 1" it is 1, the final operand.
  const ErrorCase cases[] = {
      {"//q:b", 1, 3},       {"/doc/q:*", 1, 3},   {"$none", 6, 4},    {"//b | 1", 4, 1},
      {"(1)[1]", 4, 3},      {"1/a", 4, 1},        {"Count(//b)", 9, 10},  {"q:f()", 1, 5},
      // inside operands that are operators again
      {"(1 + (2 * (//b | 1))) = 3", 4, 8}, {"((1 - $none) + 2) * 3", 6, 14},
  };
  for (const ErrorCase& c : cases) {
    Outcome outcome = Eval(c.expression);
    EXPECT_FALSE(outcome.ok) << c.expression;
    EXPECT_EQ(outcome.value, "error " + std::to_string(c.code)) << c.expression;
    EXPECT_EQ(outcome.errorPosition, c.position) << c.expression;
  }
}

// What an error names for its message, and where the message marks it
// (characters left): a function or variable as written, from its start.
TEST(XPathEvaluate, ErrorsNameTheirSubjectAndMarkItsStart) {
  // mark counts the characters left from the subject's start. In "1 + Count(//b)" the call
  // "Count(//b)" is 10 characters. In "2 + count(1)" the subject is empty, but the mark 8 still
  // falls on "count(1)".
  const struct {
    const char* expression;
    const char* subject;
    int mark;
  } cases[] = {
      {"1 + Count(//b)", "Count()", 10},
      {"q:f()", "q:f()", 5},
      {"p:f(1)", "p:f(): extension functions are not supported", 6},
      {"concat('a', $none)", "$none", 6},
      {"$q:v", "$q:v", 4},
      {"//q:b", "q:b", 3},
      {"2 + count(1)", "", 8},
      {"((1 - 2) + (2 * Count(1))) = 3", "Count()", 14},
  };
  for (const auto& c : cases) {
    Outcome outcome = Eval(c.expression);
    EXPECT_FALSE(outcome.ok) << c.expression;
    EXPECT_EQ(outcome.errorSubject, c.subject) << c.expression;
    EXPECT_EQ(outcome.errorMark, c.mark) << c.expression;
  }
  // A later evaluation that succeeds leaves no subject behind.
  KTXPathExpression expression;
  KTSourceFixture& fixture = Fixture();
  // One compiled expression is evaluated twice. First it fails naming $none; after none is bound
  // it succeeds, and the subject and mark from the failure must be cleared.
  expression.Init(&fixture.Namespaces(), &fixture.Context().GetUriTable(), KTString(u"$none"), 0);
  ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr));
  KTXPathValue result;
  EXPECT_FALSE(expression.Evaluate(fixture.Root(), fixture.Root(), &result, nullptr, 1, 1, true));
  EXPECT_EQ(KTUtf16ToUtf8(expression.GetErrorSubject().c_str()), "$none");
  KTXPathExpression::VariableMap variables;
  variables[KTString(u"none")] = KTXPathValue();
  expression.SetVariables(variables);
  EXPECT_TRUE(expression.Evaluate(fixture.Root(), fixture.Root(), &result, nullptr, 1, 1, true));
  EXPECT_TRUE(expression.GetErrorSubject().IsEmpty());
  EXPECT_EQ(expression.GetErrorMark(), 0);
}

TEST(XPathEvaluate, Variables) {
  KTXPathExpression::VariableMap variables;
  Outcome a2 = Eval("/doc/a[2]");
  variables[KTString(u"v")] = a2.raw;
  KTXPathValue two;
  two.SetNumber(2);
  variables[KTString(u"n")] = two;
  KTXPathValue four;
  four.SetString(KTString(u"four"));
  variables[KTString(u"s")] = four;
  // A prefixed variable is stored under its namespace URI joined to the local name. $p:q resolves
  // p to urn:p and finds the key "urn:p:q", giving 2.
  variables[KTString(u"urn:p:q")] = two;
  variables[KTString(u"all")] = Eval("//b | //c").raw;
  // "$all[last]" tests for a child element named last, not the function last(), so it selects
  // nothing.
  const EvalCase cases[] = {
      {"$v/b", "b4"},       {"/doc/a[$n]", "a2"},     {"//b[. = $s]", "b4"}, {"$n * $n", "4"},
      {"$p:q", "2"},        {"$all[2]", "b2"},        {"$all[last]", ""},    {"$v//b | $all[1]", "b1 b4"},
      {"$undefined", "error 6"},
      // A prefix bound nowhere is an error, not the unprefixed $n.
      {"$unbound:n", "error 1"},  {"$unbound:n + 1", "error 1"},
  };
  for (const EvalCase& c : cases)
    EXPECT_EQ(Eval(c.expression, 0, &variables).value, c.expected) << c.expression;
}

TEST(XPathEvaluate, PatternsAllowOnlyChildAndAttributeAxes) {
  // The restriction applies to the steps of the main path only. Predicates may use any axis, as
  // "doc/a[parent::doc]" and "//b[ancestor::c]" show.
  const EvalCase cases[] = {
      {"parent::a", "error 12"},
      {"descendant-or-self::b", "error 12"},
      {"ancestor::doc", "error 12"},
      {"doc/a[parent::doc]", "a1 a2"},
      {"doc//b", "b1 b2 b3 b4"},
      {"//b[ancestor::c]", "b3"},
      // After "//" a child step is walked as descendants, with or without
      // predicates, but an axis written there is still checked.
      {"//b", "b1 b2 b3 b4"},
      {"//b[@ref]", "b4"},
      {"//b[1]", "b1 b3 b4"},
      {"//descendant::b", "error 12"},
      {"//a[ancestor::doc]/b[not(@ref)][2]", "b2"},
      {"doc/a[c[b]/parent::a]", "a1"},
      {"doc/a/@n", "@n=1 @n=2"},
      {"doc/..", "error 12"},
      // "." is self::node(); in a predicate it is the node under test.
      {".", "error 12"},
      {"doc/a/.", "error 12"},
      {"doc/a[./@n = 2]", "a2"},
  };
  for (const EvalCase& c : cases)
    EXPECT_EQ(Eval(c.expression, KTXPathExpression::kRestrictPattern).value, c.expected) << c.expression;
}

TEST(XPathEvaluate, ResultTreeFragmentsPassOnlyWhole) {
  // A root built by the processor, holding one element.
  auto fragment = std::make_unique<KTXPathNode>(nullptr, kXPathRoot);
  auto element = std::make_unique<KTXPathNode>(nullptr, kXPathElement);
  element->SetName(u"x");
  fragment->AppendChild(std::move(element));
  KTXPathExpression::VariableMap variables;
  KTXPathValue value;
  value.PushItem(KTXPathNodeItem(fragment.get(), 1));
  variables[KTString(u"rtf")] = value;
  // With fragments allowed, $rtf passes as a whole. With them refused, or under any step or
  // predicate applied to it, it fails with code 11.
  EXPECT_EQ(Eval("$rtf", 0, &variables, true).value, "/");
  EXPECT_EQ(Eval("$rtf", 0, &variables, false).value, "error 11");
  EXPECT_EQ(Eval("$rtf/x", 0, &variables).value, "error 11");
  EXPECT_EQ(Eval("$rtf//x", 0, &variables).value, "error 11");
  EXPECT_EQ(Eval("$rtf[1]", 0, &variables).value, "error 11");
  // A default attribute or any other node of a document is no fragment.
  variables[KTString(u"node")] = Eval("/doc/a[1]/@n").raw;
  EXPECT_EQ(Eval("$node/..", 0, &variables, false).value, "a1");
}

TEST(XPathEvaluate, DeepExpressionsEvaluate) {
  // kMaxNesting - 1 parentheses is one level short of the parser's limit. The 300 nested
  // predicates each keep doc through self::node().
  const int depth = KTXPathParser::kMaxNesting - 1;
  EXPECT_EQ(Eval(std::string(depth, '(') + "1" + std::string(depth, ')')).value, "1");
  std::string predicates = "/doc";
  for (int i = 0; i < 300; ++i)
    predicates += "[self::node()";
  predicates += std::string(300, ']');
  EXPECT_EQ(Eval(predicates).value, "doc");
}

// position() and last() inside predicates count along the axis: from the
// nearest node on reverse axes, over the nodes the predicate filters.
TEST(XPathEvaluate, PositionAndLastFollowTheAxis) {
  RunTable({
      {"//b[position() = last()]", "b2 b3 b4"},
      {"//b[@id='b3']/ancestor::*[last()]", "doc"},
      {"//b[@id='b3']/ancestor-or-self::*[position() = 2]", "c1"},
      {"//b/self::node()[position() > 1]", ""},
      {"count(//b/self::node()[position() = last()])", "4"},
      {"//b[@id='b4']/preceding::*[position() < 3]", "c1 b3"},
      {"//b[@id='b4']/preceding::*[last()]", "a1"},
      {"/doc/a[1]/c/preceding-sibling::*[last()]", "b1"},
      {"/doc/a[1]/b[1]/following-sibling::node()[last()]", "c1"},
      {"//b[last() - 1]", "b1"},
      {"/doc/a/*[2][position() = 1]", "b2 pb"},
      {"/doc/a/*[position() > 1][1]", "b2 pb"},
      {"(//b)[last()]", "b4"},
      {"(//b)[position() = 2 or position() = last()]", "b2 b4"},
      {"count(//b[@id='b3']/ancestor::*)", "3"},
      {"name(//b[@id='b3']/ancestor::*)", "doc"},
      {"count(//namespace::*)", "18"},
  });
  // Arguments see the caller's position and size.
  KTSourceFixture& fixture = Fixture();
  KTXPathExpression expression;
  expression.Init(&fixture.Namespaces(), &fixture.Context().GetUriTable(), KTString(u"concat(position(), '/', last())"),
                  0);
  ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr));
  KTXPathValue value;
  // The position 3 and size 7 given to Evaluate reach position() and last() inside the arguments
  // of concat.
  ASSERT_TRUE(expression.Evaluate(fixture.Root(), fixture.Root(), &value, nullptr, 3, 7, true));
  EXPECT_EQ(Describe(value), "3/7");
}

// The evaluation context itself ----------------------------------------------

TEST(KTXPathEvalContext, StepsAndCommits) {
  KTSourceFixture& fixture = Fixture();
  KTXPathEvalContext context;
  // From an empty node-set a step finds nothing and the commit says so.
  EXPECT_TRUE(context.EvaluateStep());
  EXPECT_FALSE(context.CommitValueSlots());
  EXPECT_EQ(context.GetNodeSetSize(), 0);
  // An unknown axis code leaves the slots alone.
  context.SetCurrentItem(KTXPathNodeItem(fixture.Root(), 1));
  // EvaluateStep rejects 13 as an axis code and returns false without adding anything to Other().
  context.SetAxis(13);
  EXPECT_FALSE(context.EvaluateStep());
  EXPECT_EQ(context.Other().ItemCount(), 0);
  // Each node is added once.
  KTXPathEvalContext::SeenSet seen;
  // The return value is false for a node new to seen and true when the node is already there.
  // Position does not matter: the root at position 2 is still a duplicate, so only one item is
  // added.
  EXPECT_FALSE(context.AddResultNode(KTXPathNodeItem(fixture.Root(), 1), seen));
  EXPECT_TRUE(context.AddResultNode(KTXPathNodeItem(fixture.Root(), 2), seen));
  EXPECT_EQ(context.Other().ItemCount(), 1);
  // The commit moves the collected item into the current set and returns true because it is not
  // empty.
  EXPECT_TRUE(context.CommitValueSlots());
  EXPECT_EQ(context.GetNodeSetSize(), 1);
  // A copy keeps the fixed context size.
  context.SetContextSize(7);
  // The copy carries both the fixed size 7 and the current set.
  KTXPathEvalContext copy = context;
  EXPECT_EQ(copy.GetContextSize(), 7);
  EXPECT_EQ(copy.Current().ItemCount(), 1);
}

TEST(KTXPathEvalContext, DescendantOfTheRootSkipsDeclarations) {
  KTXPathEvalContext context;
  context.SetCurrentItem(KTXPathNodeItem(Fixture().Root(), 1));
  context.SetAxis(kAxisDescendant);
  // From the root, the descendant axis yields neither attribute nor other items. Its positions run
  // 1, 2, 3 and on in the order the items come, 17 in all.
  ASSERT_TRUE(context.EvaluateStep());
  context.CommitValueSlots();
  int position = 0;
  for (const KTXPathNodeItem& item : context.Current().Items()) {
    EXPECT_NE(item.GetKind(), kItemAttribute);
    EXPECT_NE(item.GetKind(), kItemOther);
    EXPECT_EQ(item.GetPosition(), ++position);
  }
  EXPECT_EQ(position, 17);
}

// Node tests -------------------------------------------------------------------

TEST(KTXPathNodeTest, KindAndNameTests) {
  KTTestTree tree;
  KTXPathNode* element = tree.Element(nullptr, u"p:b");
  KTXPathNode* plain = tree.Element(nullptr, u"b");
  KTXPathNode* attribute = tree.Attribute(element, u"a", u"v");
  KTXPathNode* cdata = tree.Add(element, kXPathCData, nullptr, u"c");
  KTXPathNode* text = tree.Text(element, u"t");
  KTXPathNode* pi = tree.Add(element, kXPathPI, u"x", u"");
  KTXPathNode* otherPi = tree.Add(element, kXPathPI, u"y", u"");
  const KTString uri(u"urn:u");
  const KTString sameText(u"urn:u");
  // Only element gets a namespace URI; plain keeps none, so a null URI test matches plain and not
  // element.
  element->SetNamespaceUri(&uri);
  auto item = [](KTXPathNode* node) { return KTXPathNodeItem(node, 1); };

  EXPECT_TRUE(KTTextTest().Test(item(cdata)));
  EXPECT_TRUE(KTTextTest().Test(item(text)));
  EXPECT_TRUE(KTAttributeOfElementTest().Test(item(attribute)));
  auto detachedOwned = std::make_unique<KTXPathNode>(nullptr, kXPathAttribute);
  KTXPathNode& detached = *detachedOwned;
  EXPECT_FALSE(KTAttributeOfElementTest().Test(item(&detached)));
  EXPECT_FALSE(KTDeclarationTest().Test(item(tree.Root())));
  EXPECT_FALSE(KTDeclarationTest().Test(item(element)));
  EXPECT_TRUE(KTNamespaceUriTest(nullptr).Test(item(plain)));
  EXPECT_FALSE(KTNamespaceUriTest(nullptr).Test(item(element)));
  EXPECT_TRUE(KTNamespaceUriTest(&uri).Test(item(element)));
  // The URI test compares the URI object itself. sameText holds the same characters as uri but is
  // another object, so it fails.
  EXPECT_FALSE(KTNamespaceUriTest(&sameText).Test(item(element)));
  // The local name test looks at the part after any prefix. p:b and b both match b, b:a does not,
  // and a name that only starts or ends like the test does not match either.
  EXPECT_TRUE(KTLocalNameTest(KTString(u"b")).Test(item(element)));
  EXPECT_TRUE(KTLocalNameTest(KTString(u"b")).Test(item(plain)));
  KTXPathNode* reversed = tree.Element(nullptr, u"b:a");
  EXPECT_FALSE(KTLocalNameTest(KTString(u"b")).Test(item(reversed)));
  // A name that starts or ends like the test but is longer or shorter.
  EXPECT_FALSE(KTLocalNameTest(KTString(u"b")).Test(item(tree.Element(nullptr, u"bb"))));
  EXPECT_FALSE(KTLocalNameTest(KTString(u"bb")).Test(item(tree.Element(nullptr, u"b"))));
  EXPECT_FALSE(KTLocalNameTest(KTString(u"b")).Test(item(tree.Element(nullptr, u"a:bc"))));
  EXPECT_TRUE(KTLocalNameTest(KTString(u"bc")).Test(item(tree.Element(nullptr, u"a:bc"))));
  // An empty target matches any PI, while a given target matches only PIs with that target.
  EXPECT_TRUE(KTPITargetTest(KTString()).Test(item(pi)));
  EXPECT_TRUE(KTPITargetTest(KTString(u"x")).Test(item(pi)));
  EXPECT_FALSE(KTPITargetTest(KTString(u"x")).Test(item(otherPi)));
  // An empty AnyOf matches nothing and an empty AllOf matches everything.
  EXPECT_FALSE(KTAnyOfTest({}).Test(item(pi)));
  EXPECT_TRUE(KTAllOfTest({}).Test(item(pi)));
  EXPECT_TRUE(KTStringValueTest(KTString(u"v")).Test(item(attribute)));
}

TEST(KTXPathNodeTest, DeclarationsAndNodeSets) {
  // The fixture's document type declaration and the declaration inside it.
  KTXPathNode* root = Fixture().Root();
  const KTXPathNode* doctype = nullptr;
  // The document type declaration is found among the root's children. The declaration test holds
  // for it and, when there is one, for its first child.
  for (const auto& child : root->Children()) {
    if (child->GetKind() == kXPathDoctype)
      doctype = child.get();
  }
  ASSERT_NE(doctype, nullptr);
  EXPECT_TRUE(KTDeclarationTest().Test(KTXPathNodeItem(const_cast<KTXPathNode*>(doctype), 1)));
  if (doctype->GetChildCount() > 0) {
    EXPECT_TRUE(KTDeclarationTest().Test(KTXPathNodeItem(doctype->GetChild(0), 1)));
  }

  KTXPathNodeItem rootItem(root, 1);
  // An ancestor set contains its own node, so the root's set contains the root but not b3.
  KTAncestorSet ancestors(rootItem);
  EXPECT_TRUE(ancestors.Contains(rootItem));
  Outcome b3 = Eval("//b[@id='b3']");
  const KTXPathNodeItem leaf = b3.raw.Items()[0];
  EXPECT_FALSE(ancestors.Contains(leaf));
  // The descendant set of b3's first child cannot contain b3 itself. The set of a1 contains b3,
  // which is nested in c1, but not the b under a2.
  KTDescendantSet none(KTXPathNodeItem(leaf.GetNode()->GetChild(0), 1));
  EXPECT_FALSE(none.Contains(leaf));
  KTDescendantSet below(Eval("/doc/a[1]").raw.Items()[0]);
  EXPECT_TRUE(below.Contains(leaf));
  EXPECT_FALSE(below.Contains(Eval("/doc/a[2]/b").raw.Items()[0]));
  // b3's ancestor set reaches a1 through c1 and goes up to the root.
  KTAncestorSet above(leaf);
  EXPECT_TRUE(above.Contains(Eval("/doc/a[1]").raw.Items()[0]));
  EXPECT_TRUE(above.Contains(rootItem));
}

}  // namespace
