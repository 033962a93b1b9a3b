// The XPath core and XSLT function libraries over argument values: argument
// counts and errors, the string and number functions (compared with
// xsltproc's answers, computed when the test runs, wherever XPath 1.0
// allows only one), the node functions over a hand-built view, and the XSLT
// functions through a scripted context and processor services.
#include "xpath/ktxpathfunctionlibrary.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ktxpathtest_util.h"
#include "ktxpathxsltproc_util.h"
#include "xpath/ktxsltfunctionlibrary.h"
#include "xpath/ktxsltfunctionservices.h"

namespace {

using Lib = KTXPathFunctionLibrary;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The XSLT namespace, bound to the prefix "xsl" in the XSLT fixture, so names such as xsl:if and
// xsl:version resolve into it.
const KTString kXsltUri(u"http://www.w3.org/1999/XSL/Transform");
// Bound to the prefix "o" and, at first, to the empty prefix, so "o:k" reaches the key service as
// "urn:other:k" and an unprefixed element name such as "if" falls outside the XSLT namespace.
const KTString kOtherUri(u"urn:other");

// A function context whose answers all come from public fields that each test sets directly. The
// defaults are position 1, size 1, no restrictions, no current or stylesheet node and no processor
// services.
class TestContext : public KTXPathFunctionContext {
 public:
  KTXPathNodeItem ContextNode() const override { return node; }
  int ContextPosition() const override { return position; }
  int ContextSize() const override { return size; }
  const KTPrefixMap* Namespaces() const override { return &prefixes; }
  int Restrictions() const override { return restrictions; }
  KTXPathNode* CurrentNode() const override { return current; }
  KTXPathNode* StylesheetNode() const override { return stylesheetNode; }
  KTXPathNode* StylesheetRoot() const override { return stylesheetRoot; }
  // Records every URI it is asked for, in order, so document() tests can check how a relative name
  // was resolved. It answers nullptr for any URI not in documents, which is how a missing document
  // is modelled.
  KTXPathNode* LoadDocument(const KTString& uri) override {
    loaded.push_back(U8(uri));
    auto found = documents.find(U8(uri));
    return found == documents.end() ? nullptr : found->second;
  }
  KTXSLTFunctionServices* XSLTServices() const override { return services; }

  KTXPathNodeItem node;
  int position = 1;
  int size = 1;
  KTPrefixMap prefixes;
  // Passed through to the library as is; the key test sets 2 to put key() into the state where it
  // refuses to run.
  int restrictions = 0;
  KTXPathNode* current = nullptr;
  KTXPathNode* stylesheetNode = nullptr;
  KTXPathNode* stylesheetRoot = nullptr;
  std::map<std::string, KTXPathNode*> documents;
  std::vector<std::string> loaded;
  // Null means no XSLT processor, so key() and format-number() have nothing to ask.
  KTXSLTFunctionServices* services = nullptr;
};

// A value from an XPath literal of the tables: 'text', "text", true(),
// false(), a number, or a division of two numbers.
KTXPathValue Literal(const std::string& text) {
  // A quoted literal loses its first and last characters with no escape handling. The text must
  // not be empty, because front() is read first.
  if (text.front() == '\'' || text.front() == '"') {
    std::string inner = text.substr(1, text.size() - 2);
    return KTXPathValue::String(KTString(KTUtf8ToUtf16(inner).c_str()));
  }
  if (text == "true()") return KTXPathValue::Boolean(true);
  if (text == "false()") return KTXPathValue::Boolean(false);
  // Only the form "a div b" is split, giving for example 1/0.0 = Infinity, -1/0.0 = -Infinity and
  // 0/0.0 = NaN, so the tables can name the special numbers as XPath would.
  size_t div = text.find(" div ");
  if (div != std::string::npos) {
    return KTXPathValue::Number(std::stod(text.substr(0, div)) / std::stod(text.substr(div + 5)));
  }
  // Negative zero gets its own case; the tables use it to check boolean(-0) and string(-0).
  if (text == "-0") return KTXPathValue::Number(-0.0);
  // Only table literals reach this: stod accepts forms such as 1e300 and -3000000000 and throws on
  // text that is not a number.
  return KTXPathValue::Number(std::stod(text));
}

// The outcome of a call as text: a string as it is, a number in the XPath
// form, a boolean as true/false, a node-set as "#count", an error as
// "!code/index".
std::string Outcome(const KTXPathValue& value) {
  // The kind is checked before ToString so that node-sets and booleans get a fixed, comparable
  // form; a node-set is reported only by its size, for example three nodes as "#3".
  switch (value.GetKind()) {
    case kValueNodeSet: {
      std::string text = std::to_string(value.ItemCount());
      text.insert(text.begin(), '#');
      return text;
    }
    case kValueBoolean: return value.GetBoolean() ? "true" : "false";
    // Strings and numbers both go through the library's own conversion, so forms such as NaN and
    // Infinity are whatever ToString produces.
    default: return U8(Lib::ToString(value));
  }
}

// Passing true to FindFunction also finds the XSLT functions; the availability test shows that
// with false, current is not found while count still is.
std::string CallFn(TestContext& context, const std::string& name, const std::vector<KTXPathValue>& args) {
  const KTXPathFunctionInfo* function = Lib::FindFunction(KTUtf8ToUtf16(name), true);
  if (!function) return "unknown";
  try {
    return Outcome(Lib::Call(*function, context, args));
  } catch (const KTXPathFunctionLibraryException& e) {
    std::string text = std::to_string(e.GetCode());
    text.insert(text.begin(), '!');
    text += '/';
    text += std::to_string(e.GetFunctionIndex());
    return text;
  }
}

// One row of the scalar table: a function name, its arguments as XPath literals, and an expected
// outcome or null.
struct ScalarCase {
  const char* function;
  std::vector<std::string> args;
  // Null: xsltproc's answer; otherwise the answer XPath 1.0 leaves to us or
  // that this system defines differently (its number forms, its errors).
  const char* expected;
};

// Builds the XPath call sent to xsltproc and shown on failure; for example, substring with
// '12345', 2 and 3 becomes "substring('12345', 2, 3)".
std::string Expression(const ScalarCase& c) {
  std::string text = std::string(c.function) + "(";
  for (size_t i = 0; i < c.args.size(); ++i) text += (i ? ", " : "") + c.args[i];
  return text + ")";
}

// xsltproc's value-of for each expression over a document of one empty
// element, one line each; empty when xsltproc is not installed or fails.
std::vector<std::string> XsltprocScalarValues(const std::vector<std::string>& expressions) {
  // The document is irrelevant to these calls, since every argument is a literal, but xsltproc
  // needs some input to run against.
  const KTTempFolder folder("ktxpathfunctions");
  std::ofstream(folder.File("in.xml")) << "<doc/>";
  return XsltprocValues(expressions, folder.File("in.xml"));
}

// The error rows give each function's table index; for example 0 is last, 2 is count, 13 is
// substring and 26 is round. The 23-digit number tests a string too long to be an exact double.
TEST(KTXPathFunctionsTest, ScalarFunctions) {
  const std::string big = "12345678901234567890123";
  const ScalarCase cases[] = {
      // Argument counts: code 2 too few, 3 too many, with the function's index.
      {"last", {"1"}, "!3/0"},
      {"position", {"1"}, "!3/1"},
      {"count", {}, "!2/2"},
      {"count", {"'a'"}, "!4/2"},
      // XPath converts nothing to a node-set (XPath 1.0 §3.3, §4.1, §4.4):
      // code 4 for every function whose argument is one.
      {"sum", {"3"}, "!4/23"},
      {"sum", {"'a'"}, "!4/23"},
      {"local-name", {"1"}, "!4/4"},
      {"namespace-uri", {"true()"}, "!4/5"},
      {"name", {"'a'"}, "!4/6"},
      {"id", {}, "!2/3"},
      {"local-name", {"1", "2"}, "!3/4"},
      {"string", {"1", "2"}, "!3/7"},
      {"concat", {"'a'"}, "!2/8"},
      {"starts-with", {"'a'"}, "!2/9"},
      {"contains", {"'a'", "'b'", "'c'"}, "!3/10"},
      {"substring-before", {"'a'"}, "!2/11"},
      {"substring-after", {}, "!2/12"},
      {"substring", {"'a'"}, "!2/13"},
      {"substring", {"'a'", "1", "2", "3"}, "!3/13"},
      {"string-length", {"'a'", "'b'"}, "!3/14"},
      {"normalize-space", {"'a'", "'b'"}, "!3/15"},
      {"translate", {"'a'", "'b'"}, "!2/16"},
      {"boolean", {}, "!2/17"},
      {"not", {}, "!2/18"},
      {"true", {"1"}, "!3/19"},
      {"false", {"1"}, "!3/20"},
      {"lang", {}, "!2/21"},
      {"number", {"1", "2"}, "!3/22"},
      {"sum", {}, "!2/23"},
      {"floor", {}, "!2/24"},
      {"ceiling", {"1", "2"}, "!3/25"},
      {"round", {}, "!2/26"},
      // Strings.
      {"concat", {"'a'", "1", "true()", "'-'", "0 div 0"}, nullptr},
      {"concat", {"''", "''"}, nullptr},
      {"starts-with", {"'abc'", "'ab'"}, nullptr},
      {"starts-with", {"'abc'", "''"}, nullptr},
      {"starts-with", {"'ab'", "'abc'"}, nullptr},
      {"contains", {"'abc'", "''"}, nullptr},
      {"contains", {"''", "''"}, nullptr},
      {"contains", {"'abc'", "'bc'"}, nullptr},
      {"contains", {"''", "'a'"}, nullptr},
      {"substring-before", {"'1999/04/01'", "'/'"}, nullptr},
      {"substring-before", {"'abc'", "''"}, nullptr},
      {"substring-before", {"'abc'", "'x'"}, nullptr},
      {"substring-after", {"'1999/04/01'", "'/'"}, nullptr},
      {"substring-after", {"'abc'", "''"}, nullptr},
      {"substring-after", {"'abc'", "'c'"}, nullptr},
      {"substring", {"'12345'", "2", "3"}, nullptr},
      {"substring", {"'12345'", "2"}, nullptr},
      {"substring", {"'12345'", "1.5", "2.6"}, nullptr},
      {"substring", {"'12345'", "0", "3"}, nullptr},
      {"substring", {"'12345'", "0 div 0", "3"}, nullptr},
      {"substring", {"'12345'", "1", "0 div 0"}, nullptr},
      {"substring", {"'12345'", "-42", "1 div 0"}, nullptr},
      {"substring", {"'12345'", "-1 div 0", "1 div 0"}, nullptr},
      {"substring", {"'12345'", "1 div 0"}, nullptr},
      {"substring", {"'12345'", "-1 div 0"}, nullptr},
      {"substring", {"'12345'", "5", "-3"}, nullptr},
      {"substring", {"'12345'", "3", "1e10"}, nullptr},
      {"substring", {"'12345'", "-3000000000", "3000000003"}, nullptr},
      {"substring", {"'12345'", "6"}, nullptr},
      {"substring", {"'12345'", "-0.5", "2"}, nullptr},
      {"substring", {"'12345'", "1e300"}, nullptr},
      {"substring", {"'12345'", "2", "1e300"}, nullptr},
      {"substring", {"'12345'", "-1e300", "1e300"}, nullptr},
      {"substring", {"'12345'", "4.5", "0.5"}, nullptr},
      // A character beyond the basic plane (U+1D11E) late in the text, where
      // counting by code units would be off by one.
      {"substring", {"'abcdefghijklmnopqrstuvwxyz\xF0\x9D\x84\x9E!'", "27"}, nullptr},
      {"substring", {"'abcdefghijklmnopqrstuvwxyz\xF0\x9D\x84\x9E!'", "28", "1"}, nullptr},
      {"string-length", {"'abcdefghijklmnopqrstuvwxyz\xF0\x9D\x84\x9E!'"}, nullptr},
      // The same character before, inside and after the stretch taken, and
      // inside the first eight code units of a longer text.
      {"substring", {"'ab\xF0\x9D\x84\x9E" "cd'", "2"}, nullptr},
      {"substring", {"'ab\xF0\x9D\x84\x9E" "cd'", "1", "2"}, nullptr},
      {"substring", {"'ab\xF0\x9D\x84\x9E" "cd'", "2", "3"}, nullptr},
      {"substring", {"'ab\xF0\x9D\x84\x9E" "cd'", "2", "10"}, nullptr},
      {"substring", {"'ab\xF0\x9D\x84\x9E" "cd'", "4"}, nullptr},
      {"substring", {"'\xF0\x9D\x84\x9E" "abc'", "2"}, nullptr},
      {"string-length", {"'a\xF0\x9D\x84\x9E" "bcdefghijklmnop'"}, nullptr},
      {"string-length", {"'12345'"}, nullptr},
      {"string-length", {"''"}, nullptr},
      {"normalize-space", {"'  a \n\t b  \r c '"}, nullptr},
      {"normalize-space", {"'   '"}, nullptr},
      {"translate", {"'bar'", "'abc'", "'ABC'"}, nullptr},
      {"translate", {"'--aaa--'", "'abc-'", "'ABC'"}, nullptr},
      {"translate", {"'bar'", "'abc'", "'AB'"}, nullptr},
      {"translate", {"'aaa'", "'aa'", "'bc'"}, nullptr},
      {"translate", {"'abc'", "''", "'x'"}, nullptr},
      // Booleans.
      {"boolean", {"0"}, nullptr},
      {"boolean", {"-0"}, nullptr},
      {"boolean", {"0 div 0"}, nullptr},
      {"boolean", {"-1 div 0"}, nullptr},
      {"boolean", {"''"}, nullptr},
      {"boolean", {"'false'"}, nullptr},
      {"not", {"1"}, nullptr},
      {"not", {"''"}, nullptr},
      {"true", {}, nullptr},
      {"false", {}, nullptr},
      // Numbers.
      {"number", {"' 12 '"}, nullptr},
      {"number", {"'1 2'"}, nullptr},
      {"number", {"''"}, nullptr},
      {"number", {"'-.5'"}, nullptr},
      {"number", {"'5.'"}, nullptr},
      {"number", {"'.'"}, nullptr},
      {"number", {"'+5'"}, "NaN"},
      {"number", {"'1e2'"}, "NaN"},
      {"number", {"true()"}, nullptr},
      {"number", {"'x'"}, nullptr},
      {"number", {"'" + big + "'"}, nullptr},
      {"number", {"'0.0000001'"}, "0.0000001"},
      {"number", {"'-0'"}, "0"},
      {"floor", {"2.5"}, nullptr},
      {"floor", {"-2.5"}, nullptr},
      {"floor", {"-0.5"}, "-1"},
      {"floor", {"0 div 0"}, nullptr},
      {"floor", {"1 div 0"}, nullptr},
      {"floor", {"'3.7'"}, nullptr},
      {"ceiling", {"2.5"}, nullptr},
      {"ceiling", {"-2.5"}, nullptr},
      {"ceiling", {"-0.5"}, "0"},
      {"ceiling", {"-1 div 0"}, nullptr},
      {"round", {"2.5"}, nullptr},
      {"round", {"-2.5"}, nullptr},
      {"round", {"-0.5"}, "0"},
      {"round", {"0.5"}, nullptr},
      {"round", {"-1.5"}, nullptr},
      {"round", {"1.4999999999999999"}, nullptr},
      {"round", {"0 div 0"}, nullptr},
      {"round", {"1 div 0"}, nullptr},
      {"round", {"'-7.5'"}, nullptr},
      {"round", {"1e300"}, nullptr},
      {"string", {"0.1"}, "0.1"},
      {"string", {"1 div 3"}, "0.3333333333333333"},
      // XPath 1.0 §4.2 asks for the digits that tell the number apart from
      // every other; xsltproc stops at 15.
      {"string", {"2 div 3"}, "0.6666666666666666"},
      {"string", {"100 div 7"}, "14.285714285714286"},
      {"string", {"1000000"}, nullptr},
      {"string", {"-0"}, nullptr},
      {"string", {"1 div 0"}, nullptr},
      {"string", {"-1 div 0"}, nullptr},
      {"string", {"0 div 0"}, nullptr},
      {"string", {"1e20"}, "100000000000000000000"},
      {"string", {"123.456"}, nullptr},
      {"string", {"true()"}, nullptr},
  };
  // Only the cases without an answer of their own go to xsltproc, which
  // stops at the first error.
  std::vector<std::string> expressions;
  // The order matters: reference answers come back in the order of the expressions, and the second
  // loop pairs them again by counting the same null rows.
  for (const ScalarCase& c : cases) {
    if (!c.expected) expressions.push_back(Expression(c));
  }
  std::vector<std::string> reference = XsltprocScalarValues(expressions);
  // An empty reference means xsltproc gave nothing, so rows that rely on it are run but not
  // checked.
  bool compared = !reference.empty();
  TestContext context;
  // next moves on for every null row, even when nothing is compared, so it stays in step with the
  // reference list.
  size_t next = 0;
  for (const ScalarCase& c : cases) {
    std::vector<KTXPathValue> args;
    for (const std::string& a : c.args) args.push_back(Literal(a));
    // Each row gets fresh argument values, but all rows share one default context with no node,
    // since none of these functions reads it.
    std::string ours = CallFn(context, c.function, args);
    if (c.expected) {
      EXPECT_EQ(ours, c.expected) << Expression(c);
    } else if (compared) {
      // The comparison is delegated to the shared helper rather than done with plain string
      // equality.
      EXPECT_TRUE(KTSameXsltprocAnswer(ours, reference[next])) << Expression(c) << ": ours " << ours << ", xsltproc "
                                                     << reference[next];
    }
    if (!c.expected) ++next;
  }
  // The skip comes after the loop, so the rows with their own answers have already been checked
  // when xsltproc is missing.
  if (!compared) GTEST_SKIP() << "xsltproc not available: answers without a reference were not checked";
}

TEST(KTXPathFunctionsTest, CharactersBeyondTheBasicPlane) {
  // U+1D11E (a surrogate pair) counts as one character and is never split.
  const std::u16string clef = u"\U0001D11E";
  // The text is three characters but four UTF-16 code units: a, a surrogate pair, and b.
  const KTXPathValue text = KTXPathValue::String(KTString((u"a" + clef + u"b").c_str()));
  TestContext context;
  auto str = [](const std::u16string& s) { return KTXPathValue::String(KTString(s.c_str())); };
  EXPECT_EQ(CallFn(context, "string-length", {text}), "3");
  // Taking one character from position 2 must return both halves of the pair, never a lone
  // surrogate.
  EXPECT_EQ(CallFn(context, "substring", {text, KTXPathValue::Number(2), KTXPathValue::Number(1)}), U8(KTString(clef.c_str())));
  EXPECT_EQ(CallFn(context, "substring", {text, KTXPathValue::Number(3)}), "b");
  // translate() treats the pair as one character on both sides: replacing it by x gives three
  // characters, and replacing b by it gives a text with two pairs.
  EXPECT_EQ(CallFn(context, "translate", {text, str(clef), str(u"x")}), "axb");
  EXPECT_EQ(CallFn(context, "translate", {text, str(u"b"), str(clef)}), U8(KTString((u"a" + clef + clef).c_str())));
}

// substring-after and substring read a string argument in place and give a
// piece that shares its text when the piece ends it and is most of it (a
// recursion that peels a long list keeps one text, not one per level), and a
// copy otherwise, as substring-before always does; either way the piece is
// the right text.
TEST(KTXPathFunctionsTest, SubstringsShareMostOfAStringArgument) {
  // The text is 23 UTF-16 units: one(0-2), comma(3), two(4-6), comma(7), three(8-12), comma(13),
  // four(14-17), comma(18), five(19-22).
  const KTXPathValue list = KTXPathValue::String(KTString(u"one,two,three,four,five"));
  // This address is the base for checking whether a result points into the argument's own storage.
  const char16_t* text = list.StringText().data();
  TestContext context;
  auto s = [](const char16_t* t) { return KTXPathValue::String(KTString(t)); };
  auto n = [](double d) { return KTXPathValue::Number(d); };
  struct Case {
    const char* function;
    std::vector<KTXPathValue> args;
    const char* expected;
    // For example, 4 means the result starts at the "t" of "two", which is position 5 counted from
    // 1.
    int sharedAt;  // index in the text where a shared result starts, or -1
  } cases[] = {
      {"substring-after", {list, s(u",")}, "two,three,four,five", 4},
      {"substring-before", {list, s(u",f")}, "one,two,three", -1},
      {"substring-before", {list, s(u",")}, "one", -1},
      {"substring", {list, n(5)}, "two,three,four,five", 4},
      {"substring", {list, n(1.5), n(12)}, "ne,two,three", -1},
      {"substring", {list, n(9), n(100)}, "three,four,five", 8},
      {"substring", {list, n(20)}, "five", -1},
      {"substring-after", {list, s(u"none")}, "", -1},
  };
  for (const Case& c : cases) {
    const KTXPathFunctionInfo* function = Lib::FindFunction(KTUtf8ToUtf16(c.function), true);
    ASSERT_NE(function, nullptr);
    const KTXPathValue result = Lib::Call(*function, context, c.args);
    EXPECT_EQ(U8(Lib::ToString(result)), c.expected) << c.function;
    // Sharing is checked by address equality; a copy is checked by making sure its address lies
    // outside the 23 units of the argument.
    if (c.sharedAt >= 0) EXPECT_EQ(result.StringText().data(), text + c.sharedAt) << c.function;
    else EXPECT_FALSE(result.StringText().data() >= text && result.StringText().data() < text + 23) << c.function;
  }
}

// ---- Node functions ----

// <doc xml:lang="en-GB" xmlns:p="urn:p"><p:item id="1">x</p:item><!--c--><?pi data?>
//   <sub xml:lang="DE-ch"><n>1</n><n> 2</n><n>3 4</n></sub><big>1e3</big></doc>
class KTXPathNodeFunctionsTest : public ::testing::Test {
 protected:
  // Builds the tree drawn above. Because xml:lang on doc_ and on sub_ carries the XML namespace,
  // lang() has values to inherit from.
  void SetUp() override {
    doc_ = tree_.Element(nullptr, u"doc");
    lang_ = tree_.Attribute(doc_, u"xml:lang", u"en-GB");
    lang_->SetNamespaceUri(&uriXml_);
    item_ = tree_.Element(doc_, u"p:item");
    item_->SetNamespaceUri(&uriP_);
    id_ = tree_.Attribute(item_, u"id", u"1");
    itemText_ = tree_.Text(item_, u"x");
    // Comments take no name, so nullptr is passed; the processing instruction is named "pi".
    comment_ = tree_.Add(doc_, kXPathComment, nullptr, u"c");
    pi_ = tree_.Add(doc_, kXPathPI, u"pi", u"data");
    sub_ = tree_.Element(doc_, u"sub");
    tree_.Attribute(sub_, u"xml:lang", u"DE-ch");
    n1_ = tree_.TextElement(sub_, u"n", u"1");
    n2_ = tree_.TextElement(sub_, u"n", u" 2");
    n3_ = tree_.TextElement(sub_, u"n", u"3 4");
    bigText_ = tree_.TextElement(doc_, u"big", u"1e3");
    // The same map, holding the default prefix and p, is given to doc_ twice. The Names test
    // relies on it producing exactly two namespace nodes on doc_.
    KTPrefixMap map;
    map[KTString()] = &uriDefault_;
    map[KTString(u"p")] = &uriP_;
    doc_->SetMaps(std::make_shared<KTPrefixMap>(map), std::make_shared<KTPrefixMap>(map));
  }

  // Each call gets a fresh context whose context node is the given node, which may be null, so
  // functions called without arguments read that node.
  std::string At(KTXPathNode* node, const std::string& name, const std::vector<KTXPathValue>& args = {}) {
    TestContext context;
    context.node = KTXPathNodeItem(node);
    return CallFn(context, name, args);
  }

  KTString uriP_{u"urn:p"};
  KTString uriXml_{u"http://www.w3.org/XML/1998/namespace"};
  KTString uriDefault_{u"urn:default"};
  KTTestTree tree_;
  KTXPathNode *doc_, *lang_, *item_, *id_, *itemText_, *comment_, *pi_, *sub_, *n1_, *n2_, *n3_, *bigText_;
};

TEST_F(KTXPathNodeFunctionsTest, Names) {
  // Namespace nodes come from the element's prefix map, not from attributes added to the tree.
  const auto* namespaces = doc_->GetNamespaceNodes();
  ASSERT_EQ(namespaces->size(), 2u);
  KTXPathNode* defaultNs = (*namespaces)[0].get();  // the empty prefix sorts first
  KTXPathNode* pNs = (*namespaces)[1].get();
  struct Case {
    KTXPathNode* node;
    const char* localName;
    const char* name;
    const char* uri;
  } cases[] = {
      {item_, "item", "p:item", "urn:p"}, {id_, "id", "id", ""},     {lang_, "lang", "xml:lang", "http://www.w3.org/XML/1998/namespace"},
      {pi_, "pi", "pi", ""},              {comment_, "", "", ""},      {itemText_, "", "", ""},
      {tree_.Root(), "", "", ""},         {defaultNs, "", "", ""},     {pNs, "p", "p", ""},
  };
  // Namespace nodes that carry a declaration's name answer with the prefix.
  KTTestTree other;
  KTXPathNode* e = other.Element(nullptr, u"e");
  // Namespace nodes added by hand, named the way a declaration is written, must answer with the
  // declared prefix and not with "xmlns:q" or "xmlns".
  KTXPathNode* declared = other.Add(e, kXPathNamespace, u"xmlns:q", u"urn:q");
  KTXPathNode* declaredDefault = other.Add(e, kXPathNamespace, u"xmlns", u"urn:d");
  EXPECT_EQ(At(declared, "name"), "q");
  EXPECT_EQ(At(declared, "local-name"), "q");
  EXPECT_EQ(At(declaredDefault, "name"), "");
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.node, "local-name"), c.localName) << c.name;
    EXPECT_EQ(At(c.node, "name"), c.name) << c.name;
    EXPECT_EQ(At(c.node, "namespace-uri"), c.uri) << c.name;
    // The root is the context here, so the answer must come from the node-set argument alone.
    EXPECT_EQ(At(tree_.Root(), "name", {NodeSet({c.node})}), c.name);
  }
  // The first node in document order names the set; other kinds give "".
  EXPECT_EQ(At(nullptr, "name", {NodeSet({n2_, item_})}), "p:item");
  // A default value is accepted like an empty node-set and gives the empty string.
  EXPECT_EQ(At(nullptr, "name", {KTXPathValue()}), "");
  // With no argument and no context node, the name is empty rather than an error.
  EXPECT_EQ(At(nullptr, "local-name"), "");
}

TEST_F(KTXPathNodeFunctionsTest, ContextAndNodeSets) {
  TestContext context;
  context.node = KTXPathNodeItem(n2_);
  context.position = 2;
  context.size = 5;
  // last() and position() simply report the context's size and position, 5 and 2.
  EXPECT_EQ(CallFn(context, "last", {}), "5");
  EXPECT_EQ(CallFn(context, "position", {}), "2");
  // Without arguments, string, number, string-length and normalize-space read the context node
  // n2_, whose text " 2" has a leading space that number() and normalize-space() drop.
  EXPECT_EQ(CallFn(context, "string", {}), " 2");
  EXPECT_EQ(CallFn(context, "number", {}), "2");
  EXPECT_EQ(CallFn(context, "string-length", {}), "2");
  EXPECT_EQ(CallFn(context, "normalize-space", {}), "2");
  EXPECT_EQ(CallFn(context, "count", {NodeSet({n1_, n2_, n3_})}), "3");
  // count() of a default value is 0. Since count('a') fails with code 4, this shows a default
  // value counts as an empty node-set.
  EXPECT_EQ(CallFn(context, "count", {KTXPathValue()}), "0");
  // id("1") finds nothing in this tree, even though item_ has an attribute named id with that
  // value.
  EXPECT_EQ(CallFn(context, "id", {KTXPathValue::String(KTString(u"1"))}), "#0");
  // The string value of an element joins its descendant texts: "1", " 2" and "3 4" give "1 23 4".
  EXPECT_EQ(CallFn(context, "string", {NodeSet({sub_})}), "1 23 4");
  // sum() adds number() of each string value: " 2" counts, "3 4" is NaN.
  EXPECT_EQ(CallFn(context, "sum", {NodeSet({n1_, n2_})}), "3");
  EXPECT_EQ(CallFn(context, "sum", {NodeSet({n1_, n3_})}), "NaN");
  // The text "1e3" is NaN for the same reason that number('1e2') is NaN in the scalar table: XPath
  // numbers have no exponent.
  EXPECT_EQ(CallFn(context, "sum", {NodeSet({bigText_})}), "NaN");
  // The sum over an empty node-set is 0, not NaN.
  EXPECT_EQ(CallFn(context, "sum", {KTXPathValue()}), "0");
}

// lang() uses the nearest xml:lang, either on the node or on an ancestor. For item_ that value is
// "en-GB" from doc_: "en", "EN" and "en-gb" match, while "en-GB-x", "e" and "" do not.
TEST_F(KTXPathNodeFunctionsTest, Lang) {
  struct Case {
    KTXPathNode* node;
    const char16_t* wanted;
    bool expected;
  } cases[] = {
      {item_, u"en", true},       {item_, u"EN", true},     {item_, u"en-gb", true},  {item_, u"en-GB-x", false},
      {item_, u"e", false},       {item_, u"", false},      {itemText_, u"en", true}, {lang_, u"en", true},
      {id_, u"en", true},         {n1_, u"de", true},       {n1_, u"en", false},      {n1_, u"de-CH", true},
      {tree_.Root(), u"en", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.node, "lang", {KTXPathValue::String(KTString(c.wanted))}), c.expected ? "true" : "false")
        << U8(KTString(c.wanted)) << " at " << U8(KTString(c.node->GetName()));
  }
}

// ---- XSLT functions ----

class ScriptedServices : public KTXSLTFunctionServices {
 public:
  // Logs each lookup as name=value before deciding, so refused names show up in the log too. Only
  // the names "k" and "urn:other:k" succeed, and they return hits in the order given.
  bool LookupKey(const KTString& keyName, const KTXPathValue& value, const KTXPathNodeItem& node,
                 KTXPathValue& result) override {
    lookups.push_back(U8(keyName) + "=" + U8(KTXPathFunctionLibrary::ToString(value)));
    if (!(keyName == u"k") && !(keyName == u"urn:other:k")) return false;
    for (KTXPathNode* n : hits) result.PushItem(KTXPathNodeItem(n));
    return true;
  }
  // Code 13 rejects any named format other than "urn:other:f"; code 14 rejects an empty pattern.
  // On success it returns the number's XPath text, a bar and the pattern, so the test can see
  // exactly what reached the service.
  int FormatNumber(double number, const KTString& pattern, const KTString& formatName, KTString& out) override {
    if (!formatName.IsEmpty() && !(formatName == u"urn:other:f")) return 13;
    if (pattern.IsEmpty()) return 14;
    KTXPathFunctionLibrary::NumberToString(number, out);
    out += u"|";
    out += pattern;
    return 0;
  }
  // Only the entity "pic", asked with a non-null node, has a URI; all other names give nullptr.
  const KTString* UnparsedEntityUri(const KTXPathNode* node, const KTString& name) override {
    return node && name == u"pic" ? &picture : nullptr;
  }
  std::vector<std::string> lookups;
  std::vector<KTXPathNode*> hits;
  KTString picture{u"pic.gif"};
};

class KTXSLTFunctionsTest : public KTXPathNodeFunctionsTest {
 protected:
  // Runs on top of the node tree, with item_ as the context node and the scripted services
  // attached.
  void SetUp() override {
    KTXPathNodeFunctionsTest::SetUp();
    context_.node = KTXPathNodeItem(item_);
    context_.prefixes[KTString(u"xsl")] = &kXsltUri;
    context_.prefixes[KTString(u"o")] = &kOtherUri;
    // The empty prefix starts out bound to the other namespace; the availability test later
    // rebinds it to the XSLT namespace.
    context_.prefixes[KTString()] = &kOtherUri;
    context_.services = &services_;
  }
  std::string Call(const std::string& name, std::vector<KTXPathValue> args = {}) {
    return CallFn(context_, name, args);
  }
  static KTXPathValue S(const char16_t* text) { return KTXPathValue::String(KTString(text)); }

  TestContext context_;
  ScriptedServices services_;
  // Used as document URIs in the Document test: names resolve against the first, and the
  // stylesheet's relative names against the second.
  KTString otherUri_{u"/data/names.xml"};
  KTString sheetUri_{u"/sheets/s.xsl"};
};

// The error indexes show the table order at the end: 33 is system-property, 34 element-available
// and 35 function-available. Malformed names, with spaces, two colons or empty, give code 10
// rather than false.
TEST_F(KTXSLTFunctionsTest, AvailabilityAndProperties) {
  struct Case {
    const char* function;
    const char16_t* argument;
    const char* expected;
  } cases[] = {
      {"function-available", u"concat", "true"},
      {"function-available", u"id", "true"},
      {"function-available", u"format-number", "true"},
      {"function-available", u"unparsed-entity-uri", "true"},
      {"function-available", u"xsl:key", "false"},
      {"function-available", u"Concat", "false"},
      {"function-available", u"nosuch", "false"},
      {"function-available", u" concat", "!10/35"},
      {"function-available", u"a:b:c", "!10/35"},
      {"function-available", u"", "!10/35"},
      {"element-available", u"xsl:if", "true"},
      {"element-available", u"xsl:value-of", "true"},
      {"element-available", u"xsl:variable", "true"},
      {"element-available", u"xsl:processing-instruction", "true"},
      {"element-available", u"xsl:template", "false"},
      {"element-available", u"xsl:stylesheet", "false"},
      {"element-available", u"xsl:param", "false"},
      {"element-available", u"xsl:sort", "false"},
      {"element-available", u"xsl:nosuch", "false"},
      {"element-available", u"if", "false"},
      {"element-available", u"o:if", "false"},
      {"element-available", u"unbound:if", "false"},
      {"element-available", u"1x", "!10/34"},
      // A number (XSLT 1.0 §12.4), so its string is "1".
      {"system-property", u"xsl:version", "1"},
      {"system-property", u"xsl:vendor", "Ostrel GmbH & Ostrel, Inc."},
      {"system-property", u"xsl:vendor-url", "https://ostrel.example/"},
      {"system-property", u"xsl:other", ""},
      {"system-property", u"version", ""},
      {"system-property", u"o:version", ""},
      {"system-property", u" xsl:version", "!10/33"},
      {"system-property", u"xsl:version ", "!10/33"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.function, {S(c.argument)}), c.expected) << c.function << " " << U8(KTString(c.argument));
  }
  // Every function of the table is reported available and callable by name.
  for (int i = 0; i < kFunctionCount; ++i) {
    const KTXPathFunctionInfo& f = Lib::FunctionAt(i);
    EXPECT_EQ(f.index, i);
    EXPECT_EQ(Call("function-available", {S(f.name)}), "true") << U8(KTString(f.name));
  }
  // Each name finds its own row; names that share a length, a start or
  // an end with a table name, and names longer than any, find none.
  for (int i = 0; i < kFunctionCount; ++i) {
    const KTXPathFunctionInfo& f = Lib::FunctionAt(i);
    EXPECT_EQ(Lib::FindFunction(f.name, true), &f) << U8(KTString(f.name));
  }
  // These are near misses: a prefix, an extension, a shared length, or a name longer than any row.
  // Each must find no row.
  for (std::u16string_view name : {u"", u"i", u"ids", u"nam", u"names", u"counts", u"lat", u"concat2",
                                   u"substring-afte", u"unparsed-entity-uriX", u"function-available-too-long"})
    EXPECT_EQ(Lib::FindFunction(name, true), nullptr) << U8(KTString(name));
  // With false, only the core library is searched, so the XSLT function current is absent while
  // count is found.
  EXPECT_EQ(Lib::FindFunction(u"current", false), nullptr);
  EXPECT_NE(Lib::FindFunction(u"count", false), nullptr);
  EXPECT_EQ(Call("system-property", {}), "!2/33");
  EXPECT_EQ(Call("element-available", {S(u"a"), S(u"b")}), "!3/34");
  // An unprefixed element name takes the default namespace (XSLT 1.0 §15 as
  // corrected); a function name never does.
  context_.prefixes[KTString()] = &kXsltUri;
  for (const Case& c : std::initializer_list<Case>{{"element-available", u"if", "true"},
                                                  {"element-available", u"apply-templates", "true"},
                                                  {"element-available", u"template", "false"},
                                                  {"function-available", u"concat", "true"},
                                                  {"function-available", u"key", "true"},
                                                  {"function-available", u"if", "false"}}) {
    EXPECT_EQ(Call(c.function, {S(c.argument)}), c.expected) << c.function << " " << U8(KTString(c.argument));
  }
}

TEST_F(KTXSLTFunctionsTest, CurrentGenerateIdAndUnparsedEntities) {
  // With no current node set, current() gives an empty node-set; once n1_ is current, it gives one
  // node.
  EXPECT_EQ(Call("current"), "#0");
  context_.current = n1_;
  EXPECT_EQ(Call("current"), "#1");
  EXPECT_EQ(Call("current", {S(u"x")}), "!3/30");
  // The node passed to the service is checked for null, so this passes only because item_ is the
  // context node.
  EXPECT_EQ(Call("unparsed-entity-uri", {S(u"pic")}), "pic.gif");
  EXPECT_EQ(Call("unparsed-entity-uri", {S(u"x")}), "");
  EXPECT_EQ(Call("unparsed-entity-uri", {S(u"x"), S(u"y")}), "!3/31");
  EXPECT_EQ(Call("unparsed-entity-uri"), "!2/31");

  // Identifiers: letters and digits starting with a letter, stable per node,
  // distinct between nodes (namespace and unnumbered nodes included).
  KTXPathNode* detached = nullptr;
  // A node with no parent and no tree must still get an identifier; the unique_ptr keeps it alive
  // until the test ends.
  auto loose = std::make_unique<KTXPathNode>(nullptr, kXPathElement);
  detached = loose.get();
  std::vector<KTXPathNode*> nodes = {tree_.Root(), doc_, lang_, item_, id_, itemText_, comment_, pi_, n1_, detached};
  // The namespace nodes of doc_ and sub_ are added so that identifiers must differ between
  // namespace nodes with the same prefix on different elements.
  for (const auto& ns : *doc_->GetNamespaceNodes()) nodes.push_back(ns.get());
  for (const auto& ns : *sub_->GetNamespaceNodes()) nodes.push_back(ns.get());
  std::set<std::string> ids;
  for (KTXPathNode* n : nodes) {
    std::string id = Call("generate-id", {NodeSet({n})});
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(id[0]))) << id;
    for (char ch : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << id;
    // Asking twice must give the same identifier, and inserting into the set catches any two nodes
    // that share one.
    EXPECT_EQ(Call("generate-id", {NodeSet({n})}), id);
    EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
  }
  // With no argument, generate-id uses the context node, item_.
  EXPECT_EQ(Call("generate-id"), Call("generate-id", {NodeSet({item_})}));
  // With several nodes, the first in document order decides, so n2_ is ignored and doc_ wins.
  EXPECT_EQ(Call("generate-id", {NodeSet({n2_, doc_})}), Call("generate-id", {NodeSet({doc_})}));
  EXPECT_EQ(Call("generate-id", {KTXPathValue()}), "");
  EXPECT_EQ(Call("generate-id", {S(u"x")}), "!4/32");
  EXPECT_EQ(Call("generate-id", {KTXPathValue(), KTXPathValue()}), "!3/32");
}

TEST_F(KTXSLTFunctionsTest, KeysAndFormatNumberReachTheProcessor) {
  // Hits are given in reverse document order, so the checks below show that key() sorts what the
  // service returns.
  services_.hits = {n2_, n1_};
  EXPECT_EQ(Call("key", {S(u"k"), S(u"v")}), "#2");
  // "o:k" is expanded to "urn:other:k" before the lookup, and a node-set value is passed as its
  // string, "1", as the log shows.
  EXPECT_EQ(Call("key", {S(u"o:k"), NodeSet({n1_})}), "#2");
  // When the service refuses, key() fails with code 7, and the refused name is still logged.
  EXPECT_EQ(Call("key", {S(u"nosuch"), S(u"v")}), "!7/28");
  EXPECT_EQ(services_.lookups, (std::vector<std::string>{"k=v", "urn:other:k=1", "nosuch=v"}));
  // The result is in document order, numbered from 1.
  const KTXPathFunctionInfo* key = Lib::FindFunction(u"key", true);
  KTXPathValue found = Lib::Call(*key, context_, std::vector<KTXPathValue>{S(u"k"), S(u"v")});
  // After sorting, n1_ comes first and the second item carries position 2.
  EXPECT_EQ(found.NodeItemAt(0)->GetNode(), n1_);
  EXPECT_EQ(found.NodeItemAt(1)->GetPosition(), 2);
  // In a key definition key() fails before its arguments are counted.
  context_.restrictions = 2;
  EXPECT_EQ(Call("key", {}), "!17/28");
  context_.restrictions = 0;
  EXPECT_EQ(Call("key", {S(u"k")}), "!2/28");

  EXPECT_EQ(Call("format-number", {KTXPathValue::Number(2.5), S(u"0.0")}), "2.5|0.0");
  // The string "7" is converted to a number, and "o:f" reaches the service as "urn:other:f".
  EXPECT_EQ(Call("format-number", {S(u"7"), S(u"#"), S(u"o:f")}), "7|#");
  // The service's own codes, 13 here and 14 two lines down, come back unchanged as the error code.
  EXPECT_EQ(Call("format-number", {KTXPathValue::Number(1), S(u"0"), S(u"nosuch")}), "!13/29");
  // The prefix p is not bound in this context, so the call fails with code 1 before the service is
  // asked.
  EXPECT_EQ(Call("format-number", {KTXPathValue::Number(1), S(u"0"), S(u"p:x")}), "!1/29");
  EXPECT_EQ(Call("format-number", {KTXPathValue::Number(1), S(u"")}), "!14/29");
  EXPECT_EQ(Call("format-number", {KTXPathValue::Number(1)}), "!2/29");

  // Without a processor: no key tables, no decimal formats.
  context_.services = nullptr;
  EXPECT_EQ(Call("key", {S(u"k"), S(u"v")}), "!7/28");
  EXPECT_EQ(Call("format-number", {KTXPathValue::Number(1), S(u"0")}), "!13/29");
}

TEST_F(KTXSLTFunctionsTest, Document) {
  KTTestTree other(5);
  KTTestTree sheet(6);
  KTXPathNode* names = other.Element(nullptr, u"names");
  KTXPathNode* relative = other.TextElement(names, u"n", u"c.xml");
  KTXPathNode* missing = other.TextElement(names, u"n", u"missing.xml");
  KTXPathNode* absolute = other.TextElement(names, u"n", u"/data/a.xml");
  KTXPathNode* again = other.TextElement(names, u"n", u"a.xml");
  other.Root()->SetDocumentUri(&otherUri_);
  sheet.Root()->SetDocumentUri(&sheetUri_);
  KTTestTree a(3);
  KTTestTree c(4);
  // Only these three URIs load; any other name comes back as nullptr and is logged all the same.
  context_.documents = {{"/data/a.xml", a.Root()}, {"/data/c.xml", c.Root()}, {"/sheets/a.xml", sheet.Root()}};
  context_.stylesheetNode = sheet.Element(nullptr, u"xsl:stylesheet");
  context_.stylesheetRoot = sheet.Root();

  // A string names one document, relative to the stylesheet.
  EXPECT_EQ(Call("document", {S(u"a.xml")}), "#1");
  EXPECT_EQ(context_.loaded.back(), "/sheets/a.xml");
  EXPECT_EQ(Call("document", {S(u"/data/a.xml")}), "#1");
  // A document that cannot be loaded gives an empty node-set.
  EXPECT_EQ(Call("document", {S(u"missing.xml")}), "#0");
  EXPECT_EQ(Call("document", {S(u"")}), "#1");
  // Relative to the first node of the second argument.
  EXPECT_EQ(Call("document", {S(u"a.xml"), NodeSet({relative})}), "#1");
  EXPECT_EQ(context_.loaded.back(), "/data/a.xml");
  // A default value as the base is refused with code 4, the same as a string.
  EXPECT_EQ(Call("document", {S(u"a.xml"), KTXPathValue()}), "!4/27");
  EXPECT_EQ(Call("document", {S(u"a.xml"), S(u"x")}), "!4/27");
  EXPECT_EQ(Call("document", {}), "!2/27");
  // Each node names a document relative to its own; duplicates and missing
  // documents drop out; the roots come in document order.
  KTXPathValue roots = Lib::Call(*Lib::FindFunction(u"document", true), context_,
                                 std::vector<KTXPathValue>{NodeSet({relative, missing, absolute, again})});
  ASSERT_EQ(roots.ItemCount(), 2);
  EXPECT_EQ(roots.NodeItemAt(0)->GetNode(), a.Root());
  EXPECT_EQ(roots.NodeItemAt(1)->GetNode(), c.Root());
  EXPECT_EQ(roots.NodeItemAt(1)->GetPosition(), 2);
  // A node of a document without a URI names nothing.
  EXPECT_EQ(Call("document", {NodeSet({n1_})}), "#0");
}

}  // namespace
