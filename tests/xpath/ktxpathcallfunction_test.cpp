// Function calls in compiled expressions over a loaded fixture: the answers
// of expressions that call every core function (and the XSLT functions that
// need no processor) agree with xsltproc's, computed when the test runs; the
// name errors (1, 8, 9) and the library's errors reach the expression with
// their function index.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ktloadtest_util.h"
#include "ktxpathtest_util.h"
#include "ktxpathxsltproc_util.h"
#include "schema/ktschemamodel.h"
#include "xml/ktdocloader.h"
#include "xml/ktdocmanager.h"
#include "xml/ktxpathtreecontext.h"
#include "xpath/ktxpathexpression.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xpath/ktxpathruncount.h"
#include "xpath/ktxsltfunctionservices.h"

namespace {

const std::string kFixture = std::string(OST_TEST_DATA) + "/xpath/functions.xml";

KTSourceFixture& Fixture() {
  static KTSourceFixture* fixture =
      new KTSourceFixture(kFixture, {{u"p", u"urn:p"}, {u"xsl", u"http://www.w3.org/1999/XSL/Transform"}});
  return *fixture;
}

struct Result {
  bool ok = false;
  std::string value;  // the string value, or "error code/index@position"
};

// A document loaded by the document manager and wrapped with its schema
// model, as a run does it: DTD declarations reach the view.
class ModelledFixture {
 public:
  explicit ModelledFixture(const std::string& path) : manager_(&StandardGrammars(), nullptr) {
    KTLoadStatus status;
    KTXNode* document = manager_.LoadDocument(KTString(std::u16string_view(KTUtf8ToUtf16(path))), status, nullptr,
                                              nullptr, nullptr, kNoGrammarId);
    if (!document) return;
    model_ = std::make_unique<KTSchemaModel>(&manager_);
    view_ = context_.WrapTree(document, model_.get(), true, nullptr);
  }
  KTXPathNode* Root() const { return view_.get(); }
  KTXPathTreeContext& Context() { return context_; }

 private:
  KTDocumentManager manager_;
  std::unique_ptr<KTSchemaModel> model_;
  KTXPathTreeContext context_;
  std::unique_ptr<KTXPathNode> view_;
};

template <class Fixture>
std::string EvaluateIn(Fixture& fixture, const std::string& text) {
  KTXPathExpression expression;
  const KTPrefixMap noPrefixes;
  expression.Init(&noPrefixes, &fixture.Context().GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
  KTXPathValue value;
  if (!expression.Compile(true, KTXPathExpression::kModeExpr) ||
      !expression.Evaluate(fixture.Root(), fixture.Root(), &value, nullptr, 1, 1, true)) {
    return "error " + std::to_string(expression.GetErrorCode());
  }
  KTString out;
  return U8(value.ToString(&out));
}

Result Evaluate(const std::string& text, bool xslt = false, int restrictions = 0, int position = 1, int size = 1) {
  KTSourceFixture& fixture = Fixture();
  KTXPathExpression expression;
  expression.Init(&fixture.Namespaces(), &fixture.Context().GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()),
                  restrictions);
  expression.EnableXSLTFunctions(xslt);
  Result result;
  if (!expression.Compile(true, KTXPathExpression::kModeExpr)) {
    result.value = "compile error";
    return result;
  }
  KTXPathValue value;
  result.ok = expression.Evaluate(fixture.Root(), fixture.Root(), &value, nullptr, position, size, true);
  if (result.ok) {
    KTString out;
    result.value = value.GetKind() == kValueBoolean ? (value.GetBoolean() ? "true" : "false") : U8(value.ToString(&out));
  } else {
    result.value = "error " + std::to_string(expression.GetErrorCode()) + "/" +
                   std::to_string(expression.GetFunctionIndex()) + "@" +
                   std::to_string(expression.GetErrorPosition());
  }
  return result;
}

// The stylesheet element of xsltproc's runs declares the prefix the
// fixture's expressions use.
const char* const kXsltprocNamespaces = " xmlns:p='urn:p'";

// xsltproc's values come with their line ends written '~'.
bool SameAnswer(std::string ours, const std::string& reference) {
  for (char& ch : ours) {
    if (ch == '\n') ch = '~';
  }
  return KTSameXsltprocAnswer(ours, reference);
}

TEST(CallFunctionNodeTest, AgreesWithXsltproc) {
  ASSERT_NE(Fixture().Root(), nullptr);
  const std::vector<std::string> expressions = {
      "last()",
      "position()",
      "count(//num)",
      "count(//num[position() = last()])",
      "string(//num[last()])",
      "count(//node()[position() = 2])",
      "count(id('i1'))",
      "local-name(//p:item)",
      "name(//p:item)",
      "namespace-uri(//p:item)",
      "name(//p:item/@p:attr)",
      "local-name(//@p:attr)",
      "namespace-uri(//@p:attr)",
      "name(/*)",
      "name(/)",
      "name(//processing-instruction())",
      "name(//comment())",
      "name(/doc/namespace::p)",
      "local-name(/doc/namespace::p)",
      "count(/doc/namespace::*)",
      "name(//num[2]/text())",
      "local-name(//num | //p:item)",
      "name(//@*[2])",
      "string()",
      "string(//num[2])",
      "string(//p:item)",
      "string(//comment())",
      "string(//processing-instruction())",
      "string(/doc/empty)",
      "string(//p:item/@id)",
      "concat(//num[1], '-', //num[3], '-', count(//num))",
      "starts-with(name(//p:item), 'p:')",
      "contains(//p:item, 'out')",
      "substring-before(//num[3], '.')",
      "substring-after(//num[3], '.')",
      "substring(//p:item, 3, 6)",
      "substring(//word, 7, 1)",
      "substring(//word, 6.5)",
      "string-length(//word)",
      "string-length()",
      "normalize-space(//p:item)",
      "normalize-space()",
      "translate(//word, 'üßG', 'usg')",
      // Arguments of every kind, read in place where they are strings or
      // nodes and converted otherwise.
      "concat(1 div 4, true(), //missing, //num[2]/text(), //p:item/@id, 12, -0.5)",
      "concat(substring-before(12.5, '.'), '|', substring-after(true(), 'r'), '|', substring-after(//p:item, ''))",
      "concat(contains(//p:item/@id, substring(//p:item/@id, 2)), starts-with(//missing, ''), contains(1, //missing))",
      "concat(string-length(//num[1]/text()), '|', normalize-space(//missing), '|', translate(3.25, '.2', ','))",
      "concat(string(string(//num[1])), '|', substring-before(//word, //missing), '|', substring(//p:item/@id, 0))",
      "concat(string-length(string(//p:item)), normalize-space(concat(' a ', //num[2], '  b ')), string(1 = 1))",
      // The first place of a repeated character counts; characters past the
      // end of the replacement are removed; ASCII and other characters mix.
      "translate('abcABCabc', 'abcab', 'XY')",
      "translate('Grüße aus Köln', 'abcdefghijklmnopqrstuvwxyzäöüß', 'ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜ')",
      "translate(//word, 'aeiouaeiou', 'AEIOU12345')",
      "translate('a-b_c d', ' -_', '')",
      // Tables that differ only in one argument or in length, more of them
      // than are kept between calls, then the first ones again.
      "concat(translate('abc', 'abc', 'xyz'), translate('abc', 'abc', 'XY'), translate('abcd', 'abcd', '1234'), "
      "translate('abc', 'ab', 'q'), translate('abc', 'bc', 'Q'), translate('cab', 'abc', 'xyz'), "
      "translate('abc', 'abc', 'XY'), translate('abcd', 'abc', 'xyz'))",
      "boolean(//empty)",
      "boolean(//missing)",
      "not(//missing)",
      "true() and not(false())",
      "count(//*[lang('de')])",
      "count(//*[lang('en')])",
      "count(//node()[lang('en-gb')])",
      "count(//word/text()[lang('DE')])",
      "count(//@*[lang('en')])",
      "number(//num[2])",
      "number(//num)",
      "number(//word)",
      "number()",
      "sum(//num)",
      "sum(//num[. > 1])",
      "sum(//missing)",
      "floor(//num[3])",
      "ceiling(//num[3])",
      "round(//num[3])",
      "round(-//num[3])",
      "floor(-//num[3])",
      "count(//num[number(.) = round(.)])",
      "count(//*[string-length(name()) = 3])",
      "count(//*[starts-with(local-name(), 'n')][position() = 2])",
      // Each argument starts from the caller's context node, whatever the
      // arguments before it selected or returned.
      "count(//*[concat(name(..), '/', name()) = 'doc/num'])",
      "concat(name(/*), '/', name(), '/', count(*), '/', string(/doc/num[2]), name(*[1]), count(//num))",
      "count(//num[substring(concat(., name(..)), 1, 1) = substring(concat(name(), .), 4, 1)])",
      "translate(//word, name(/*), name(//num[1]))",
      "count(//num[(. > 1) = (name(..) = 'doc')][string-length(concat(name(/*), .)) > 3])",
      // Literal and number operands and arguments, which are read without
      // being evaluated, on either side and mixed with evaluated ones.
      "concat('a', 1, name(), 'b', 2.50, .5, -1, (3), '')",
      "concat(1 = '1.0', ' ', 'b' > 'a', ' ', '2' + 1, ' ', 7 mod 3, ' ', -(2) * '4', ' ', 1 div 0)",
      "concat('doc' = name(/*), ' ', name(/*) != 'doc', ' ', 3.5 = //num, ' ', //num = 3.5, ' ', 2 > //num)",
      "count(//num[1 < .][. < 3.5 or 'x' = name()][true() and '' or position() = 1])",
      "substring('hello', 2, 3)",
      "concat(substring-after('a=b', '='), translate('abc', 'b', 'B'), string-length(''), round(2.5), floor(-0.5))",
  };
  std::vector<std::string> reference = XsltprocValues(expressions, kFixture, kXsltprocNamespaces, true);
  for (size_t i = 0; i < expressions.size(); ++i) {
    Result ours = Evaluate(expressions[i]);
    EXPECT_TRUE(ours.ok) << expressions[i] << ": " << ours.value;
    if (!reference.empty()) {
      EXPECT_TRUE(SameAnswer(ours.value, reference[i]))
          << expressions[i] << ": ours '" << ours.value << "', xsltproc '" << reference[i] << "'";
    }
  }
  if (reference.empty()) GTEST_SKIP() << "xsltproc not available: answers were not compared";
}

TEST(CallFunctionNodeTest, XsltFunctions) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"generate-id(//num[1]) = generate-id(//num[1])", "true"},
      {"generate-id(//num[1]) = generate-id(//num[2])", "false"},
      {"generate-id() = generate-id(/)", "true"},
      {"string-length(generate-id(/doc/namespace::p)) > 0", "true"},
      {"function-available('id') and count(id('x')) = 0", "true"},
      {"function-available('current')", "true"},
      {"element-available('xsl:for-each')", "true"},
      {"element-available('xsl:template')", "false"},
      // A number (XSLT 1.0 §12.4), whose string is "1".
      {"system-property('xsl:version')", "1"},
      {"count(current())", "0"},
      {"unparsed-entity-uri('e')", ""},
      // Without a document loader nothing loads: document() gives an empty
      // node-set and the evaluation goes on.
      {"count(document('nosuch.xml'))", "0"},
      {"count(document(''))", "0"},
  };
  for (const Case& c : cases) {
    Result r = Evaluate(c.expression, true);
    EXPECT_EQ(r.value, c.expected) << c.expression;
  }
}

TEST(CallFunctionNodeTest, Errors) {
  struct Case {
    const char* expression;
    bool xslt;
    int restrictions;
    const char* expected;  // error code/function index@characters left
  } cases[] = {
      // Name errors stand at the call: the characters left from its start.
      {"current()", false, 0, "error 9/-1@9"},
      {"1 + Count(//num)", false, 0, "error 9/-1@12"},
      {"ex:f()", false, 0, "error 1/-1@6"},
      {"p:f()", false, 0, "error 8/-1@5"},
      {"xsl:key('a', 1)", true, 0, "error 8/-1@15"},
      {"format-number(1, '0')", false, 0, "error 9/-1@21"},
      // Library errors carry the function's index; the position stays unset.
      {"substring()", false, 0, "error 2/13@0"},
      {"concat('a')", false, 0, "error 2/8@0"},
      {"count(1)", false, 0, "error 4/2@0"},
      {"not()", false, 0, "error 2/18@0"},
      {"position(1)", false, 0, "error 3/1@0"},
      {"string(substring('abc', 1, count(1)))", false, 0, "error 4/2@0"},
      {"key('k', 1)", true, 2, "error 17/28@0"},
      {"key('k', 1)", true, 0, "error 7/28@0"},
      {"format-number(1, '0')", true, 0, "error 13/29@0"},
      {"current(1)", true, 0, "error 3/30@0"},
      {"generate-id(1)", true, 0, "error 4/32@0"},
      {"system-property(' xsl:version')", true, 0, "error 10/33@0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Evaluate(c.expression, c.xslt, c.restrictions).value, c.expected) << c.expression;
  }
}

// Services that answer with their own name, so that a test sees which one
// a call reached.
class NamedServices : public KTXSLTFunctionServices {
 public:
  explicit NamedServices(const char16_t* name) : name_(name) {}
  bool LookupKey(const KTString& keyName, const KTXPathValue& value, const KTXPathNodeItem& node,
                 KTXPathValue& result) override {
    ++lookups;
    result.SetNodeSet();
    return true;
  }
  int FormatNumber(double number, const KTString& pattern, const KTString& formatName, KTString& out) override {
    out = name_;
    return 0;
  }
  const KTString* UnparsedEntityUri(const KTXPathNode* node, const KTString& name) override { return &name_; }
  int lookups = 0;

 private:
  KTString name_;
};

// An expression that carries the services of its processor, as the
// processor's own expression class does.
class ServedExpression : public KTXPathExpression {
 public:
  explicit ServedExpression(KTXSLTFunctionServices* services) : services_(services) {}
  KTXSLTFunctionServices* XSLTServices() const override { return services_; }

 private:
  KTXSLTFunctionServices* services_;
};

// key(), format-number() and unparsed-entity-uri() reach the services of the
// expression that calls them, also from inside arguments and predicates and
// when expressions of two processors take turns; a plain expression has none.
TEST(CallFunctionNodeTest, XsltServicesComeFromTheCallingExpression) {
  KTSourceFixture& fixture = Fixture();
  NamedServices first(u"first");
  NamedServices second(u"second");
  auto evaluate = [&](KTXPathExpression& expression, const std::string& text) {
    expression.Init(&fixture.Namespaces(), &fixture.Context().GetUriTable(), KTString(KTUtf8ToUtf16(text).c_str()), 0);
    expression.EnableXSLTFunctions(true);
    KTXPathValue value;
    if (!expression.Compile(true, KTXPathExpression::kModeExpr) ||
        !expression.Evaluate(fixture.Root(), fixture.Root(), &value, nullptr, 1, 1, true)) {
      return "error " + std::to_string(expression.GetErrorCode());
    }
    KTString out;
    return U8(value.ToString(&out));
  };
  const std::string text =
      "concat(format-number(1, '0'), '/', unparsed-entity-uri('e'), '/', count(key('k', 1)), '/', "
      "count(//num[format-number(1, '0') = 'first']))";
  ServedExpression one(&first);
  ServedExpression two(&second);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(evaluate(one, text), "first/first/0/" + evaluate(one, "string(count(//num))"));
    EXPECT_EQ(evaluate(two, text), "second/second/0/0");
  }
  EXPECT_EQ(first.lookups, 2);
  EXPECT_EQ(second.lookups, 2);
  KTXPathExpression plain;
  EXPECT_EQ(evaluate(plain, "format-number(1, '0')"), "error 13");
  EXPECT_EQ(evaluate(plain, "key('k', 1)"), "error 7");
}

TEST(CallFunctionNodeTest, ContextPositionSizeAndArguments) {
  // The caller's position and size reach position() and last(), also inside
  // arguments, which run on copies of the context.
  EXPECT_EQ(Evaluate("concat(position(), '/', last(), '/', count(//num), '/', position())", false, 0, 3, 7).value,
            "3/7/3/3");
  EXPECT_EQ(Evaluate("string(//num[position() = last() - 1])").value, " 2 ");
  EXPECT_EQ(Evaluate("count(//num[substring(., 1, 1) = '3'])").value, "1");
}

TEST(CallFunctionNodeTest, IdFindsElementsByDeclaredIdAttributes) {
  const std::string path = std::string(OST_TEST_DATA) + "/xpath/ids.xml";
  ModelledFixture fixture(path);
  ASSERT_NE(fixture.Root(), nullptr);
  const std::vector<std::string> expressions = {
      "count(id('a'))",       "string(id('a'))",        "count(id('a b c'))", "string(id('b'))",
      "count(id(//refs))",    "string(id('e'))",        "count(id('c'))",     "count(id('a a'))",
      "string(id('e d'))",    "count(id('A'))",         "count(id(''))",      "count(id(//item))",
      "count(id('a')/following::item)", "name(id('d')/..)",
  };
  std::vector<std::string> reference = XsltprocValues(expressions, path, kXsltprocNamespaces, true);
  for (size_t i = 0; i < expressions.size(); ++i) {
    std::string ours = EvaluateIn(fixture, expressions[i]);
    EXPECT_NE(ours.rfind("error", 0), 0u) << expressions[i] << ": " << ours;
    if (!reference.empty()) {
      EXPECT_EQ(ours, reference[i]) << expressions[i];
    }
  }
  // Tokens may stand between any white space (xsltproc finds nothing here).
  EXPECT_EQ(EvaluateIn(fixture, "string(id(' b '))"), "B");
  // Without declarations no attribute is an ID.
  EXPECT_EQ(Evaluate("count(id('i1'))").value, "0");
  if (reference.empty()) GTEST_SKIP() << "xsltproc not available: answers were not compared";
}

// Calls whose arguments are paths that walk a reverse axis or meet the same
// node from several context nodes: order-blind consumers (count(),
// boolean(), not(), sum(), existence comparisons) and order-bound ones
// (string(), number(), name(), positional predicates) agree with xsltproc.
TEST(CallFunctionNodeTest, OrderBlindConsumersOfReversedAndRepeatedNodes) {
  const std::string path = std::string(OST_TEST_DATA) + "/xpath/orderblind.xml";
  ModelledFixture fixture(path);
  ASSERT_NE(fixture.Root(), nullptr);
  const std::vector<std::string> expressions = {
      // Reverse axes from several context nodes whose answers overlap.
      "count(//u/ancestor::*)", "count(//u/ancestor-or-self::s)", "count(//t/preceding::*)",
      "count(//u/preceding::t)", "count(//t/preceding-sibling::*)", "count(//s/s/ancestor::s)",
      "count(/doc/s[2]/preceding::*/ancestor::*)", "count(//u/ancestor::*[1])", "count(//t/preceding::*[2])",
      // Unions, parents met twice, id() with repeated and nested answers.
      "count((//s | //t | //s))", "count(//s//t/..)", "count(//t/..)", "count(//s/*/..//u)",
      "count(id(//refs))", "count(id('s5 s3 s1 s3'))", "count(id(//refs)/ancestor::*)", "count(id(//refs)//t)",
      // Existence.
      "boolean(//u/ancestor::s[@n > 3])", "boolean(//s/ancestor::t)", "not(//t/preceding-sibling::*)",
      "not(//u/ancestor::refs)", "boolean(id('s3')/preceding::*)", "//u/ancestor::s = 3", "//u/ancestor::s = 6",
      "count(//*[boolean(ancestor::s[@n = 2])])", "count(//s[not(preceding::s)])",
      "count(//s[count(ancestor::s) = 2])", "count(//t[count(preceding::t) = count(ancestor::*)])",
      // One step alone, whose walk stops at its first node for boolean()
      // and not(); with a predicate it runs whole.
      "count(//*[not(*)])", "count(//s[boolean(s)])", "count(//*[not(following-sibling::*)])",
      "count(//t[boolean(preceding::t)])", "count(//*[not(@n)])", "count(//s[not(ancestor::s)])",
      "count(//*[boolean(following-sibling::t[2])])", "count(//*[not(preceding-sibling::*[1][self::t])])",
      "boolean(doc)", "not(*)", "not(refs)",
      // Sums of distinct nodes.
      "sum(//u/ancestor::s/@n)", "sum(//t/preceding::s/@n)", "sum(//v)", "sum(//v/preceding-sibling::v)",
      // Consumers that need the first node in document order.
      "string(//u/ancestor::s)", "number(//u/ancestor::s/@n)", "name(//t/preceding::*)",
      "string(id('s5 s3')/t)", "concat(count(//u/ancestor::*), string(//u/ancestor::*/@n))",
  };
  std::vector<std::string> reference = XsltprocValues(expressions, path, kXsltprocNamespaces, true);
  if (reference.empty()) GTEST_SKIP() << "xsltproc is not available";
  ASSERT_EQ(reference.size(), expressions.size());
  for (size_t i = 0; i < expressions.size(); ++i) EXPECT_EQ(EvaluateIn(fixture, expressions[i]), reference[i]) << expressions[i];
}

// count(), boolean() and not() of a path whose last step finds its nodes out
// of document order take them as found: no sort runs. The path on its own,
// and string() of it, still sort them (counted, so that the tally is seen
// to move).
TEST(CallFunctionNodeTest, OrderBlindConsumersDoNotSort) {
  const std::string path = std::string(OST_TEST_DATA) + "/xpath/orderblind.xml";
  ModelledFixture fixture(path);
  ASSERT_NE(fixture.Root(), nullptr);
  auto sorts = [&](const std::string& text) {
    const uint64_t before = KTXPathRunCount::Sorts();
    EXPECT_NE(EvaluateIn(fixture, text).rfind("error", 0), 0u) << text;
    return KTXPathRunCount::Sorts() - before;
  };
  for (const char* reversed : {"//u/ancestor::*", "//t/preceding::*", "//u/ancestor-or-self::s", "//s[@n > 2]//t/preceding::s"}) {
    const std::string p = reversed;
    EXPECT_GT(sorts("string(" + p + ")"), 0u) << p;
    for (const char* consumer : {"count", "boolean", "not"})
      EXPECT_EQ(sorts(std::string(consumer) + "(" + p + ")"), 0u) << consumer << "(" << p << ")";
  }
}

}  // namespace
