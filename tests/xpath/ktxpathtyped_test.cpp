// The typed form of operator expressions (BinaryExprNode::ComputeTyped)
// against the general form over many expressions and context nodes: the same
// value of the same kind (NaN, infinities and the sign of zero included), or
// the same error at the same place; and, in predicates, against xsltproc
// computed when the test runs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "ktxpathtest_util.h"
#include "ktxpathxsltproc_util.h"
#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathnodes.h"
#include "xpath/ktxpathruncount.h"

namespace {

// Attributes that read as numbers and as not, children by name once and
// several times, texts of -0, Infinity and spaces, an element in a namespace
// of the same local name; an exponent, which XPath 1.0 §3.7 does not read
// as a number (xsltproc does: the predicates compared with it select no e).
constexpr const char* kSource =
    "<r xmlns:q='urn:q'>"
    "<n x='4' y='7'>3</n>"
    "<n x='-0' y=' 12 '>-0</n>"
    "<n x='abc' y=''>Infinity</n>"
    "<n y='2.5'><v>1</v><v>5</v><w>x</w><q:v>9</q:v></n>"
    "<n x='1000.5' q:x='2'><v>abc</v><v/></n>"
    "<m>  7.5  </m>"
    "<e x='1e3'>2e1</e>"
    "</r>";

// The value with its kind; a number written so that -0, NaN and the
// infinities show as such.
std::string Describe(const KTXPathValue& value) {
  switch (value.GetKind()) {
    case kValueNumber: {
      const double n = value.GetNumber();
      if (std::isnan(n)) return "number NaN";
      if (n == 0) return std::signbit(n) ? "number -0" : "number 0";
      KTString text;
      return "number " + U8(KTXPathFunctionLibrary::NumberToString(n, text));
    }
    case kValueBoolean: return value.GetBoolean() ? "boolean true" : "boolean false";
    case kValueString: {
      KTString text;
      return "string " + U8(value.ToString(&text));
    }
    default: {
      std::string nodes = "node-set";
      KTString text;
      for (const KTXPathNodeItem& item : value.Items())
        nodes += " [" + KTUtf16ToUtf8(KTXPathFunctionLibrary::StringValueView(item.GetNode(), text)) + "]";
      return nodes;
    }
  }
}

class TypedForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new KTTempFolder("ktxpathtyped");
    std::ofstream(folder_->File("typed.xml")) << kSource;
    source_ = new KTWrappedSource(folder_->File("typed.xml"));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete folder_;
    source_ = nullptr;
    folder_ = nullptr;
  }
  void TearDown() override { BinaryExprNode::SetTypedEvaluation(true); }

  // The value (or "error N at P") of the expression at the context node,
  // with the typed form on or off. The expression runs twice: an operator
  // expression reads its plan for the typed form at its second run only.
  static std::string Evaluate(const std::string& text, KTXPathNode* context, bool typed) {
    BinaryExprNode::SetTypedEvaluation(typed);
    KTXPathExpression expression;
    const KTPrefixMap noPrefixes;
    expression.Init(&noPrefixes, &source_->context.GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
    if (!expression.Compile(true, KTXPathExpression::kModeExpr)) return "compile error";
    expression.SetVariables(Variables());
    std::string answers[2];
    for (std::string& answer : answers) {
      KTXPathValue value;
      const bool ok = expression.Evaluate(source_->view.get(), context, &value, nullptr, 1, 1, true);
      answer = ok ? Describe(value)
                  : "error " + std::to_string(expression.GetErrorCode()) + " at " +
                        std::to_string(expression.GetErrorPosition());
    }
    BinaryExprNode::SetTypedEvaluation(true);
    EXPECT_EQ(answers[0], answers[1]) << text << " run again";
    return answers[1];
  }

  static KTXPathExpression::VariableMap Variables() {
    KTXPathExpression::VariableMap variables;
    variables[KTString(u"num")] = KTXPathValue::Number(3);
    variables[KTString(u"negzero")] = KTXPathValue::Number(-0.0);
    variables[KTString(u"nan")] = KTXPathValue::Number(std::nan(""));
    variables[KTString(u"inf")] = KTXPathValue::Number(INFINITY);
    variables[KTString(u"str")] = KTXPathValue::String(KTString(u"12"));
    variables[KTString(u"empty")] = KTXPathValue::String(KTString());
    variables[KTString(u"t")] = KTXPathValue::Boolean(true);
    variables[KTString(u"f")] = KTXPathValue::Boolean(false);
    KTXPathValue none;
    variables[KTString(u"none")] = none;
    KTXPathValue ns;
    for (KTXPathNode* n : Elements(u"n")) ns.PushItem(KTXPathNodeItem(n));
    variables[KTString(u"ns")] = ns;
    return variables;
  }

  // The elements of the name under the document element, in order.
  static std::vector<KTXPathNode*> Elements(std::u16string_view name) {
    std::vector<KTXPathNode*> found;
    KTXPathNode* top = nullptr;
    for (const auto& child : source_->view->Children())
      if (child->GetKind() == kXPathElement) top = child.get();
    for (const auto& child : top->Children())
      if (child->GetKind() == kXPathElement && std::u16string_view(child->GetName()) == name) found.push_back(child.get());
    return found;
  }

  // The contexts: the root, every n, m and e, an attribute, a text node.
  static std::vector<KTXPathNode*> Contexts() {
    std::vector<KTXPathNode*> contexts{source_->view.get()};
    for (KTXPathNode* n : Elements(u"n")) contexts.push_back(n);
    for (KTXPathNode* m : Elements(u"m")) contexts.push_back(m);
    for (KTXPathNode* e : Elements(u"e")) contexts.push_back(e);
    KTXPathNode* first = Elements(u"n")[0];
    for (const auto& child : first->Children()) {
      if (child->GetKind() == kXPathAttribute || child->GetKind() == kXPathText) contexts.push_back(child.get());
    }
    return contexts;
  }

  static KTTempFolder* folder_;
  static KTWrappedSource* source_;
};

KTTempFolder* TypedForm::folder_ = nullptr;
KTWrappedSource* TypedForm::source_ = nullptr;

TEST_F(TypedForm, AgreesWithTheGeneralForm) {
  ASSERT_TRUE(source_->document) << source_->error;
  const std::vector<std::string> expressions = {
      // Arithmetic over numbers, -0, NaN and the infinities.
      "$num * 2 + @x div 3 - @y * 1.5 + . mod 7 - 4 * $num + @x * @y div 2", "1 div 0", "-1 div 0", "0 div 0",
      "$negzero", "0 - $negzero", "-$negzero", "- - $negzero", "$negzero * -1", "$inf - $inf", "$inf * 0",
      "$nan + 1", "5 mod 0", "-5.5 mod 2", "5 mod -3", "$num mod $inf", "1 - -@x", "-@x", "-.", "- v",
      "0.1 + 0.2", "1e0 + 1", "$str * 2", "$empty + 1", "$t + $t", "$f - 1", "$ns + 1", "$none * 2",
      "@x + @y", "@q:x + 0", "v + w", "v * 2", "(@x + 1) * (. - 1)", "((($num)))+1",
      // Comparisons of every kind of operand.
      "@x = 4", "@x != 4", "@x < 5", "@x <= -0", "@x > $negzero", "@x >= $nan", "@x = 'abc'", "@x != 'abc'",
      "@x = ''", "@x != ''", "@y = ''", "@y = 12", "@y = ' 12 '", "@x = $t", "@x != $f", "@x < $t", "@zz = $f",
      "@zz != 1", "@zz = @zz", ". = 3", ". = '-0'", ". = 0", ". > 2", ". = $inf", ". = 'Infinity'",
      "v = 5", "v != 5", "v > 4", "v < 0", "v = 'abc'", "v != 'abc'", "v = ''", "v = $t", "v = w", "v = @x",
      "w != v", "v = $ns", "@y = $ns", "$ns = .", "$ns > @x", "$none = @x", "$none != .", "@x = $str",
      "$str = 12", "$str = '12'", "$str < 13", "$empty = $f", "$empty = 0", "'a' = 'a'", "'a' != 'b'",
      "'10' < '9'", "true() = 1", "$t = 2", "$t > $f", "$t >= 1", "1 = 1 = 1", "1 = 2 = 0", "3 > 2 > 1",
      "1 < 2 < 3", "@x = 4 = $t", "v = 5 != (w = 'x')", "$nan = $nan", "$nan != $nan", "$nan < $inf",
      "$negzero = 0", "$inf = 1 div 0", "-$inf < $negzero", "4 < @x", "5 > v", "'3' >= .", "1 <= v",
      "$t > @zz", "$f < v", "'abc' = v", "'' != @y", "12 = @y",
      // or and and, with operands of every kind, the right one left alone
      // when the left decides.
      "@x or @y", "@zz or v", "v and w", "@x and $f", "$none or $empty or $nan or 0",
      "$t or $nope", "$f and $nope", "$f or $nope", "1 = 1 and 2 > 1 or @x", "(@x > 1 or v) and . != 0",
      "@x * 2 > 5 and @y < 10 or . = 'Infinity'", "not(@x) or @x = 4",
      // Predicates: a boolean keeps the candidate, a number its position.
      "count(v[. > 2])", "count($ns[@x > 1])", "count(../n[position() mod 2 = 0])", "$ns[@y * 2 = 5]",
      "v[position() = last()]", "v[2 - 1]", "v[last() - 1]", "v[0 div 0]", "v[$num - 2]", "v[-$negzero + 1]",
      "count(//n[v > 4 or @x = 4][position() > 1])", "count(//n[@x * 2 + 1 > 5])", "$ns[. = 3 or v = 1]/@y",
      "count(../*[@zz = $nope])", "count(../*[@x + 1 > 0][$f or position()])",
      // Functions of numbers and booleans, run on the typed value of their
      // argument; calls with another count of arguments fail as they do.
      "not(@x) + 1", "not(v = 5) and true()", "boolean(@zz) or false()", "number(@x) * 2", "number(.) - 1",
      "floor(@x div 3) + ceiling(-@y)", "round(. * 1.5) = 5", "round(-0.5 * @x)", "ceiling($negzero - 0.5)",
      "floor($nan) = floor($nan)", "round($inf) > 0", "round(2.5) + round(-2.5)", "count(v) * 2",
      "count(@x) + count(.) + count(v[1])", "count(w) = 1", "not(count(v))", "number($ns) + 1",
      "boolean($none) = not($ns)", "count($ns) + 1", "not() + 1", "number(1, 2) + 1", "floor() = 1",
      "count(1) + 1", "count($num) + 1", "number() + 1", "1 + string-length(.)",
      "string-length($str) = 2", "string-length($empty) = 0", "string-length(@x) + string-length(@zz)",
      "string-length(v) * 2", "string-length(w) > 1", "string-length($ns) - 1", "string-length($none) = 0",
      "string-length($num) + string-length($negzero) + string-length($nan) + string-length($inf)",
      "string-length($t) + string-length($f)", "string-length(. * 2) > 1", "string-length(@q:x) = 0",
      "string-length('a\xF0\x9D\x84\x9E' ) = 2", "string-length($nope) = 0", "string-length(1, 2) = 1",
      // starts-with() and contains(), their arguments typed operands of
      // every kind, converted to strings as string() converts them.
      "starts-with(@x, '1') or $f", "contains(., 'n') and true()", "starts-with($str, 1) = true()",
      "contains(v, w) or contains(w, v)", "starts-with($ns, '3') and contains(v, '')", "contains($num, '.')",
      "contains($nan, 'a') or starts-with($inf, 'Inf')", "starts-with($negzero, '0')", "starts-with(@y, ' ')",
      "contains(@zz, '') and starts-with('', '')", "starts-with($t, 'tr') and contains($f, 'als')",
      "contains('að' , 'ð') = starts-with(., '-')", "contains($none, $empty)",
      "starts-with(@x * 2, 8) or contains(v[2], 'b')", "not(contains(@x, 'b')) + starts-with(., .)",
      "starts-with(@x) or $t", "contains(1, 2, 3) and $t", "contains($nope, 'a') or $t", "starts-with(., $nope) or 1",
      // Operands of the general form among typed ones.
      "count(v) + 1", "string-length(.) * 2", "position() + last()", "sum($ns/@x) + @x", "(v)[2] + 1",
      "name() = 'n'", "../m + 1", "v[1] = v[2]", "@* = 4", "node() = 3", "string(.) = 3",
      // Errors at the same place.
      "$nope + 1", "1 + $nope", "@x = $nope", "(1)/a + 1", "$num + f:g()", "1 + nosuch()",
  };
  const std::vector<KTXPathNode*> contexts = Contexts();
  ASSERT_GE(contexts.size(), 10u);
  for (const std::string& expression : expressions) {
    for (size_t i = 0; i < contexts.size(); ++i) {
      const std::string typed = Evaluate(expression, contexts[i], true);
      const std::string general = Evaluate(expression, contexts[i], false);
      EXPECT_EQ(typed, general) << expression << " at context " << i;
    }
  }
}

// The typed form reads "@n", "n" and "." as one path run each, as the
// general form counts them, and leaves the right operand of "or" and "and"
// alone when the left decides.
TEST_F(TypedForm, CountsPathsAsTheGeneralForm) {
  ASSERT_TRUE(source_->document) << source_->error;
  KTXPathNode* context = Elements(u"n")[0];
  for (const char* expression : {"@x + @y * 2", "v = 5 or . > 1", "@x > 10 and v", "$num * . - w"}) {
    uint64_t runs[2];
    for (bool typed : {true, false}) {
      const uint64_t before = KTXPathRunCount::Paths();
      Evaluate(expression, context, typed);
      runs[typed] = KTXPathRunCount::Paths() - before;
    }
    EXPECT_GT(runs[1], 0u) << expression;
    EXPECT_EQ(runs[1], runs[0]) << expression;
  }
}

// A call at the top of a test, once in the typed form (its third run), does
// the work of the general form: the same paths, sorts, calls and variable
// reads; not() and boolean() of a path stop at its first node and leave its
// last step unsorted as the general form does.
TEST_F(TypedForm, TopCallsCountAsTheGeneralForm) {
  ASSERT_TRUE(source_->document) << source_->error;
  const KTPrefixMap noPrefixes;
  const std::vector<KTXPathNode*> contexts = Contexts();
  for (const char* text : {"not(following-sibling::n)", "boolean(preceding::n)", "not(ancestor-or-self::*)",
                           "boolean(following::*[@x])", "not(v[. > 2])", "not(v)", "boolean(@zz)", "not($ns)",
                           "starts-with(., 'I')", "contains(v, w)", "starts-with($ns, $str)",
                           "string-length(following-sibling::*)", "round(count(//v))"}) {
    for (size_t i = 0; i < contexts.size(); ++i) {
      std::string counts[2];
      for (bool typed : {false, true}) {
        BinaryExprNode::SetTypedEvaluation(typed);
        KTXPathExpression expression;
        expression.Init(&noPrefixes, &source_->context.GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
        ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr)) << text;
        expression.SetVariables(Variables());
        const KTXPathNodeItem item(contexts[i], 1);
        for (int run = 0; run < 3; ++run) {
          const uint64_t paths = KTXPathRunCount::Paths(), sorts = KTXPathRunCount::Sorts();
          const uint64_t calls = KTXPathRunCount::Calls(), reads = KTXPathRunCount::VariableReads();
          KTXPathValue result;
          KTXPathTypedValue scalar;
          const bool ok =
              expression.EvaluateScalarAtItem(source_->view.get(), contexts[i], &result, &scalar, &item, 1, 1);
          std::string answer = "failed";
          if (ok) {
            KTXPathValue value = result;
            if (scalar.kind == KTXPathTypedValue::kNumber) value = KTXPathValue::Number(scalar.number);
            if (scalar.kind == KTXPathTypedValue::kBoolean) value = KTXPathValue::Boolean(scalar.boolean);
            answer = Describe(value);
          }
          counts[typed] = answer + " paths " + std::to_string(KTXPathRunCount::Paths() - paths) + " sorts " +
                          std::to_string(KTXPathRunCount::Sorts() - sorts) + " calls " +
                          std::to_string(KTXPathRunCount::Calls() - calls) + " reads " +
                          std::to_string(KTXPathRunCount::VariableReads() - reads);
        }
        BinaryExprNode::SetTypedEvaluation(true);
      }
      EXPECT_EQ(counts[1], counts[0]) << text << " at context " << i;
    }
  }
}

// EvaluateScalarAtItem, the entry of callers that read a boolean, a number or
// a string: an operator expression at the top gives its number or boolean
// without a KTXPathValue, the same as the general form's value, at the first
// run (before the typed form's plan is read) and after; any other expression
// gives its value in the result, as EvaluateAtItem does.
TEST_F(TypedForm, ScalarEntryAgreesWithTheValue) {
  ASSERT_TRUE(source_->document) << source_->error;
  // kScalarLater: a call at the top gives its value at the first run, its
  // number or boolean from the second run on (its typed form is read then).
  enum Expect { kValue, kScalar, kEither, kScalarLater };
  const struct {
    const char* text;
    Expect expect;
  } cases[] = {
      {"$num * 2 + @x div 3", kScalar}, {"@x > 1", kScalar}, {"@x = 4 or . = 3", kScalar},
      {"$negzero * 1", kScalar}, {"0 - $negzero", kScalar}, {"-$negzero", kValue}, {"1 div 0", kScalar},
      {"0 div 0", kScalar}, {"@x = $nan", kScalar}, {"$nan != $nan", kScalar}, {"v = w", kScalar},
      {"$none = $none", kScalar}, {"$none != 1", kScalar}, {"$empty = ''", kScalar}, {"(@x + 1) * 2", kScalar},
      {"(@y > 2)", kScalar}, {"((@y > 2))", kEither}, {"position() * 10 - last()", kScalar}, {"@x * 2 > 5 and @y < 10", kScalar},
      {"v = 'abc'", kEither}, {". = 3", kEither}, {"@zz = 1", kEither},
      {"v", kValue}, {"@x", kValue}, {"$num", kValue}, {"'abc'", kValue}, {"12", kValue},
      {"$ns", kValue}, {"$none", kValue}, {"(@x)", kValue}, {"v[. > 2]", kValue},
      {"string(@x)", kValue}, {"concat(., 'x')", kValue}, {"substring(., 2)", kValue},
      // Calls of core functions that give a number or a boolean.
      {"not(@x)", kScalarLater}, {"count(v)", kScalarLater}, {"string-length(.)", kScalarLater},
      {"starts-with(@x, '1')", kScalarLater}, {"contains(v, 'b')", kScalarLater}, {"contains($ns, $str)", kScalarLater},
      {"starts-with(., @x)", kScalarLater}, {"boolean(w)", kScalarLater}, {"round(@y)", kScalarLater},
      {"(contains(., '3'))", kEither}, {"true()", kScalarLater},
      // Errors at the same place either way.
      {"$nope + 1", kScalar}, {"1 + nosuch()", kScalar}, {"$nope", kValue}, {"contains($nope, 'a')", kEither},
      {"starts-with(@x)", kEither}, {"not(1, 2)", kEither}, {"count(1)", kEither}, {"nosuch(1, 2)", kEither},
  };
  const KTPrefixMap noPrefixes;
  const std::vector<KTXPathNode*> contexts = Contexts();
  for (const auto& c : cases) {
    for (bool typed : {true, false}) {
      for (size_t i = 0; i < contexts.size(); ++i) {
        const std::string general = Evaluate(c.text, contexts[i], false);
        BinaryExprNode::SetTypedEvaluation(typed);
        KTXPathExpression expression;
        expression.Init(&noPrefixes, &source_->context.GetUriTable(), KTString(KTUtf8ToUtf16(c.text).c_str()), 0);
        ASSERT_TRUE(expression.Compile(true, KTXPathExpression::kModeExpr)) << c.text;
        expression.SetVariables(Variables());
        const KTXPathNodeItem item(contexts[i], 1);
        // The plan of the typed form is read at the second run.
        for (int run = 0; run < 3; ++run) {
          KTXPathValue result;
          KTXPathTypedValue scalar;
          scalar.kind = KTXPathTypedValue::kString;
          const bool ok =
              expression.EvaluateScalarAtItem(source_->view.get(), contexts[i], &result, &scalar, &item, 1, 1);
          std::string answer;
          if (!ok) {
            answer = "error " + std::to_string(expression.GetErrorCode()) + " at " +
                     std::to_string(expression.GetErrorPosition());
          } else if (scalar.kind == KTXPathTypedValue::kNumber) {
            answer = Describe(KTXPathValue::Number(scalar.number));
          } else if (scalar.kind == KTXPathTypedValue::kBoolean) {
            answer = Describe(KTXPathValue::Boolean(scalar.boolean));
          } else {
            EXPECT_EQ(scalar.kind, KTXPathTypedValue::kNodeSet) << c.text;
            answer = Describe(result);
          }
          EXPECT_EQ(answer, general) << c.text << " at context " << i << " run " << run << " typed " << typed;
          if (ok && c.expect != kEither) {
            const bool wanted = c.expect == kScalar || (c.expect == kScalarLater && typed && run > 0);
            EXPECT_EQ(scalar.kind != KTXPathTypedValue::kNodeSet, wanted) << c.text << " run " << run;
          }
        }
        BinaryExprNode::SetTypedEvaluation(true);
      }
    }
  }
}

TEST_F(TypedForm, PredicatesAgreeWithXsltproc) {
  const std::vector<std::string> expressions = {
      "count(//n[@x * 2 + 1 > 5])", "count(//n[@x div 2 = 2])", "count(//n[. mod 2 = 1])",
      "count(//n[@y - @x < 0])", "count(//n[v > 4])", "count(//n[v = 'abc' or w])", "count(//n[@x != 4])",
      "count(//n[not(@x = 4)])", "count(//n[@x >= -0 and @x <= 0])", "count(//n[. = 'Infinity' or . < 0])",
      "count(//n[@y = ''])", "count(//n[@zz = @zz])", "count(//v[. * 2 > 1])", "count(//n[-@x < -1])",
      "sum(//n[@x + 0 = @x]/@x)", "count(//n[(@x + 1) * 2 > 9 and @y])", "string(//n[@y * 2 = 5]/v[2])",
      "count(//*[. + 0 = 7.5])", "count(//n[v = 5 and v = 1])", "count(//n[v != v])",
  };
  const std::string source = folder_->File("typed.xml");
  const std::vector<std::string> reference = XsltprocValues(expressions, source, " xmlns:q='urn:q'");
  if (reference.empty()) GTEST_SKIP() << "xsltproc is not available";
  ASSERT_EQ(reference.size(), expressions.size());
  for (size_t i = 0; i < expressions.size(); ++i) {
    const std::string ours = Evaluate(expressions[i], source_->view.get(), true);
    const size_t space = ours.find(' ');
    const std::string text = space == std::string::npos ? ours : ours.substr(space + 1);
    EXPECT_TRUE(KTSameXsltprocAnswer(text, reference[i])) << expressions[i] << ": " << ours << " against "
                                                          << reference[i];
  }
}

}  // namespace
