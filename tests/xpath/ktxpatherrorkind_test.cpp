// The texts of the XPath error kinds: each kind its own row, nothing outside
// the kinds.
#include "xpath/ktxpatherrorkind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

// Each row pins the exact text of one named kind. The loop below then checks every int from the
// first kind to the last. A kind added in that range without a row still needs a non-empty text
// that no other kind shares.
TEST(KTXPathErrorKindTest, EachKindHasItsOwnText) {
  const struct {
    int kind;
    std::u16string_view text;
  } rows[] = {
      {kXPathErrInvalidPrefix, u"Invalid prefix"},
      {kXPathErrInvalidVariable, u"Invalid variable reference"},
      {kXPathErrUnknownFunction, u"Unknown XPath function"},
      {kXPathErrPatternAxis, u"Only child and attribute axes allowed in patterns"},
      {kXPathErrKeyInKeyDefinition, u"key function called within a key definition"},
  };
  for (const auto& row : rows) {
    ASSERT_NE(KTXPathErrorKindText(row.kind), nullptr) << row.kind;
    EXPECT_EQ(std::u16string_view(KTXPathErrorKindText(row.kind)), row.text) << row.kind;
  }
  std::set<std::u16string> seen;
  // The walk assumes the kinds are consecutive ints. A false second member from insert means two
  // kinds share one text.
  for (int kind = kXPathErrInvalidPrefix; kind <= kXPathErrKeyInKeyDefinition; ++kind) {
    const char16_t* text = KTXPathErrorKindText(kind);
    ASSERT_NE(text, nullptr) << kind;
    EXPECT_FALSE(std::u16string_view(text).empty()) << kind;
    EXPECT_TRUE(seen.insert(text).second) << kind;
  }
  // Zero, a negative value, one past the last kind and a far value must all give null rather than
  // an empty text.
  for (int kind : {0, -1, static_cast<int>(kXPathErrKeyInKeyDefinition) + 1, 1000})
    EXPECT_EQ(KTXPathErrorKindText(kind), nullptr) << kind;
}

}  // namespace
