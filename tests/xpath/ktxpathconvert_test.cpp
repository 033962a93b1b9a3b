// The XPath value conversions: number to string and back, string values of
// nodes, boolean and round.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ktxpathtest_util.h"
#include "xpath/ktxpathfunctionlibrary.h"

namespace {

using Lib = KTXPathFunctionLibrary;
// NaN never compares equal to itself, so the cases below that expect it check it with std::isnan
// rather than EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Converts through NumberToString into a local buffer and turns the returned text into UTF-8, so
// that the cases compare plain strings.
std::string NumberText(double x) {
  KTString out;
  return U8(Lib::NumberToString(x, out));
}

// Numbers are always written out in positional notation, never with an exponent, and both zeros
// read "0".
TEST(KTXPathConvertTest, NumberToString) {
  struct Case {
    double number;
    std::string text;
  } cases[] = {
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {0.0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      // XPath 1.0 §4.2: as many digits as distinguish the number from every
      // other double, and no more (xsltproc stops at 15 significant digits,
      // so that 0.1 + 0.2 reads as 0.3, which is another number).
      {0.1 + 0.2, "0.30000000000000004"},
      {3.14 - 2 - 0.5, "0.6400000000000001"},
      {100.0 / 7, "14.285714285714286"},
      {1.1 * 1.1, "1.2100000000000002"},
      {1e20, "100000000000000000000"},
      {1e21, "1000000000000000000000"},
      {1.0 / 3, "0.3333333333333333"},
      {2.0 / 3, "0.6666666666666666"},
      {0.5, "0.5"},
      {1000000, "1000000"},
      {0.0000001, "0.0000001"},
      {-0.0000001, "-0.0000001"},
      {123456789012345680.0, "123456789012345680"},
      {1.5e-300, "0." + std::string(299, '0') + "15"},
      // Past 2^53 the shortest digits end in zeros, not in the binary value's
      // own digits: 2^60 reads back from 1152921504606847000.
      {std::ldexp(1.0, 60), "1152921504606847000"},
      {1e23, "100000000000000000000000"},
      {std::nextafter(1e23, 2e23), "100000000000000010000000"},
      // Whole numbers on either side of 2^53, where digits are read off the
      // integer below and formatted above.
      {42, "42"},
      {-7, "-7"},
      {123456789012345, "123456789012345"},
      {1e15, "1000000000000000"},
      {-1e15, "-1000000000000000"},
      {9007199254740991.0, "9007199254740991"},
      {-9007199254740991.0, "-9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {-9007199254740994.0, "-9007199254740994"},
      {1e14 + 0.5, "100000000000000.5"},
      {-1e14 - 0.5, "-100000000000000.5"},
  };
  // The failing number is streamed after the check, so a mismatch shows its input as well as both
  // texts.
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.number), c.text) << c.number;
  // The largest double: 309 digits, no exponent.
  std::string max = NumberText(std::numeric_limits<double>::max());
  // The largest double is about 1.797e308, so its integer part has 309 digits and no point is
  // written.
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(max.substr(0, 17), "17976931348623157");
  // The smallest subnormal is written out in full.
  std::string min = NumberText(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(min.substr(0, 2), "0.");
  // The smallest subnormal is about 4.94e-324: after "0." come 323 zeros, so the first non-zero
  // digit sits at index 2 + 323 = 325, and the shortest digit that reads back as it is a single 5.
  EXPECT_EQ(min.find_first_not_of('0', 2), 325u);
  EXPECT_EQ(min.substr(325), "5");
  // Only the first 17 digits are significant; the remaining 292 are zeros, not the binary value's
  // exact decimal expansion.
  EXPECT_EQ(max.substr(17), std::string(309 - 17, '0'));
}

// The text of a number reads back as the same number: for sums, quotients,
// numbers either side of every power of ten and the extremes of the range.
TEST(KTXPathConvertTest, NumberTextReadsBackAsTheSameNumber) {
  // The literal 9007199254740993.0 cannot be held exactly and already rounds to 2^53, so it checks
  // the integer path at that boundary.
  std::vector<double> numbers = {0.1 + 0.2, 3.14 - 2 - 0.5, 100.0 / 7, 2.0 / 3, 1.1 * 1.1, 1e21, 1e-7,
                                 std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::denorm_min(), 9007199254740993.0};
  // Exponents from -320 to 308 run from subnormals up to near the largest double; each power's two
  // neighbours, and a negative third of it, give long digit strings on both sides of every change
  // of exponent.
  for (int exponent = -320; exponent <= 308; ++exponent) {
    const double power = std::pow(10.0, exponent);
    numbers.push_back(power);
    numbers.push_back(std::nextafter(power, 0.0));
    numbers.push_back(std::nextafter(power, kInf));
    numbers.push_back(-power / 3);
  }
  for (double x : numbers) {
    const std::string text = NumberText(x);
    // No exponent and no plus sign may appear, since StringToNumber rejects both.
    EXPECT_EQ(text.find_first_of("eE+"), std::string::npos) << text;
    // Exact equality: the text must read back as the very same double, not a neighbour.
    EXPECT_EQ(Lib::StringToNumber(KTUtf8ToUtf16(text)), x) << text;
  }
}

// Only the XPath Number form is accepted: an optional minus, digits with an optional point, and
// surrounding XML white space. Exponents, a plus sign, no-break spaces, non-ASCII digits and the
// words Infinity and NaN all give NaN; too many digits overflow to infinity or underflow to zero.
TEST(KTXPathConvertTest, StringToNumber) {
  struct Case {
    std::u16string text;
    double number;  // NaN where NaN is expected
  } cases[] = {
      {u"12", 12},          {u" 12 ", 12},     {u"\t\r\n5\n", 5},    {u"-5", -5},
      {u"5.", 5},           {u".5", 0.5},      {u"-.5", -0.5},        {u"5.25", 5.25},
      {u"007", 7},          {u"-0", -0.0},     {u"1 2", kNaN},        {u"", kNaN},
      {u"   ", kNaN},       {u".", kNaN},      {u"-", kNaN},          {u"- 5", kNaN},
      {u"1e2", kNaN},       {u"+5", kNaN},     {u"1\r2", kNaN},       {u"5a", kNaN},
      {u"0x10", kNaN},      {u"1.2.3", kNaN},  {u"--1", kNaN},        {u"\u00A05", kNaN},
      {u"Infinity", kNaN},  {u"NaN", kNaN},    {u"\u0661", kNaN},
      {u"1" + std::u16string(400, u'0'), kInf},
      {u"-1" + std::u16string(400, u'0') + u".5", -kInf},
      {u"0." + std::u16string(400, u'0') + u"1", 0.0},
      {u"0.1000000000000000055511151231257827", 0.1},
      {u"123456789012345", 123456789012345.0}, {u"-000000000000001", -1},
      {u"9007199254740993", 9007199254740992.0}, {u"12345678901234567890", 12345678901234567890.0},
  };
  for (const Case& c : cases) {
    double got = Lib::StringToNumber(c.text);
    std::string shown = KTUtf16ToUtf8(c.text).substr(0, 40);
    // NaN is expected here, and NaN never equals NaN, so isnan is checked instead.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(got)) << "'" << shown << "' gave " << got;
    } else {
      EXPECT_EQ(got, c.number) << "'" << shown << "'";
      // The sign is checked apart from the value because -0.0 == 0.0 holds, yet "-0" must give
      // negative zero.
      EXPECT_EQ(std::signbit(got), std::signbit(c.number)) << "'" << shown << "'";
    }
  }
}

// Halves round toward positive infinity, so -2.5 gives -2, and inputs from -0.5 up to -0 give
// negative zero. Adding 0.5 to 0.49999999999999994 rounds up to 1 in double arithmetic, yet it
// must give 0; 4503599627370497 is already whole and must come back unchanged.
TEST(KTXPathConvertTest, RoundDouble) {
  struct Case {
    double in;
    double out;
  } cases[] = {
      {2.5, 3},    {-2.5, -2},  {-0.5, -0.0},     {-0.2, -0.0},   {-0.4, -0.0}, {0.5, 1},
      {0.4, 0},    {-1.5, -1},  {-1.6, -2},       {1e300, 1e300}, {kInf, kInf}, {-kInf, -kInf},
      {-0.0, -0.0}, {0.49999999999999994, 0},     {4503599627370497.0, 4503599627370497.0},
  };
  for (const Case& c : cases) {
    double got = Lib::RoundDouble(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_EQ(std::signbit(got), std::signbit(c.out)) << c.in;
  }
  EXPECT_TRUE(std::isnan(Lib::RoundDouble(kNaN)));
  // Negative zero from rounding still prints as "0".
  EXPECT_EQ(NumberText(Lib::RoundDouble(-0.4)), "0");
}

// An element's string value joins the text and CDATA of all its descendants in document order;
// attributes, comments and processing instructions add nothing.
TEST(KTXPathConvertTest, StringValuesOfNodes) {
  KTTestTree tree;
  KTXPathNode* doc = tree.Element(nullptr, u"doc");
  KTXPathNode* attr = tree.Attribute(doc, u"id", u"attr-value");
  tree.Text(doc, u"a");
  KTXPathNode* inner = tree.Element(doc, u"b");
  tree.Attribute(inner, u"x", u"skipped");
  tree.Text(inner, u"b");
  tree.Add(inner, kXPathComment, nullptr, u"not text");
  tree.Add(inner, kXPathCData, nullptr, u"<c>");
  KTXPathNode* deep = inner;
  // A chain 20000 elements deep, with its text at the bottom, which the gathering must still
  // reach.
  for (int i = 0; i < 20000; ++i) deep = tree.Element(deep, u"d");
  tree.Text(deep, u"!");
  KTXPathNode* pi = tree.Add(doc, kXPathPI, u"target", u"data");
  tree.Text(doc, u"e");

  // Traced: "a", then inside b the text "b", the CDATA "<c>" and the deep "!", then the final "e";
  // the attribute values, the comment and the PI are skipped.
  EXPECT_EQ(U8(Lib::ToString(NodeSet({tree.Root()}))), "ab<c>!e");
  EXPECT_EQ(U8(Lib::ToString(NodeSet({inner}))), "b<c>!");
  EXPECT_EQ(U8(Lib::ToString(NodeSet({attr}))), "attr-value");
  // A processing instruction's string value is its data, not its target.
  EXPECT_EQ(U8(Lib::ToString(NodeSet({pi}))), "data");
  // The first node in document order, not the first stored.
  EXPECT_EQ(U8(Lib::ToString(NodeSet({pi, attr}))), "attr-value");
  // A default value converts to the empty string.
  EXPECT_EQ(U8(Lib::ToString(KTXPathValue())), "");
  KTString out;
  // The value's own ToString gives the same text as the library's.
  EXPECT_EQ(U8(NodeSet({inner}).ToString(&out)), "b<c>!");

  // Large text gathers in linear time: 200000 text nodes of 50 characters.
  KTTestTree big;
  KTXPathNode* top = big.Element(nullptr, u"top");
  std::u16string chunk(50, u'x');
  // Each chunk sits in its own element, so every chunk is a separate text node to gather.
  for (int i = 0; i < 200000; ++i) big.Text(big.Element(top, u"i"), chunk.c_str());
  // 200000 chunks of 50 characters give 10000000 characters in all.
  EXPECT_EQ(Lib::ToString(NodeSet({top})).GetLength(), 50 * 200000);
}

// Each value is converted three ways: a non-empty node-set is true and takes the number of its
// string value, and any non-empty string is true, so "false" is true while its number is NaN.
TEST(KTXPathConvertTest, BooleansAndNumbersOfValues) {
  KTTestTree tree;
  KTXPathNode* n = tree.TextElement(nullptr, u"n", u" 42 ");
  struct Case {
    KTXPathValue value;
    bool boolean;
    double number;
    std::string text;
  } cases[] = {
      {KTXPathValue(), false, kNaN, ""},
      {NodeSet({n}), true, 42, " 42 "},
      {KTXPathValue::Boolean(true), true, 1, "true"},
      {KTXPathValue::Boolean(false), false, 0, "false"},
      {KTXPathValue::Number(0.0), false, 0, "0"},
      {KTXPathValue::Number(-0.0), false, -0.0, "0"},
      {KTXPathValue::Number(kNaN), false, kNaN, "NaN"},
      {KTXPathValue::Number(-kInf), true, -kInf, "-Infinity"},
      {KTXPathValue::String(KTString(u"")), false, kNaN, ""},
      {KTXPathValue::String(KTString(u"0")), true, 0, "0"},
      {KTXPathValue::String(KTString(u"false")), true, kNaN, "false"},
  };
  // The expected text is also the failure message of the boolean and number checks, naming the
  // case.
  for (const Case& c : cases) {
    EXPECT_EQ(Lib::ToBoolean(c.value), c.boolean) << c.text;
    double got = Lib::ToNumber(c.value);
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(got)) << c.text;
    } else {
      EXPECT_EQ(got, c.number) << c.text;
    }
    EXPECT_EQ(U8(Lib::ToString(c.value)), c.text);
  }
  // RoundNumber converts the string to a number first: "2.5" becomes 2.5, which rounds to 3.
  EXPECT_EQ(Lib::RoundNumber(KTXPathValue::String(KTString(u"2.5"))), 3);
}

}  // namespace
