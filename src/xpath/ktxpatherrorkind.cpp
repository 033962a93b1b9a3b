// The texts of the XPath error kinds, one row per kind in kind order, so
// that a kind finds its text by subtraction.
#include "xpath/ktxpatherrorkind.h"

#include <iterator>

namespace {

// One table row: an error kind and its text.
struct KindText {
  int kind;
  const char16_t* text;
};

// Rows stay in kind order from kXPathErrInvalidPrefix without gaps, because the lookup finds a row
// by subtraction.
constexpr KindText kKindTexts[] = {
    {kXPathErrInvalidPrefix, u"Invalid prefix"},
    {kXPathErrTooFewParameters, u"Too few parameters"},
    {kXPathErrTooManyParameters, u"Too many parameters"},
    {kXPathErrNotANodeSet, u"Not a node set"},
    {kXPathErrIncorrectArgumentType, u"Incorrect argument type"},
    {kXPathErrInvalidVariable, u"Invalid variable reference"},
    {kXPathErrInvalidKey, u"Invalid key reference"},
    {kXPathErrFunctionInNamespace, u"Function not in namespace"},
    {kXPathErrUnknownFunction, u"Unknown XPath function"},
    {kXPathErrNotAQName, u"Argument not a QName"},
    {kXPathErrResultTreeFragment, u"Cannot use result tree fragment"},
    {kXPathErrPatternAxis, u"Only child and attribute axes allowed in patterns"},
    {kXPathErrUnknownDecimalFormat, u"Unknown decimal format"},
    {kXPathErrInvalidFormatPattern, u"Invalid format pattern"},
    {kXPathErrNaNOrInfinite, u"NaN or Infinite number as argument"},
    {kXPathErrExternalEntity, u"Could not find external entity"},
    {kXPathErrKeyInKeyDefinition, u"key function called within a key definition"},
};

// True when row i holds kind kXPathErrInvalidPrefix + i, for every row.
constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kKindTexts); ++i)
    if (kKindTexts[i].kind != kXPathErrInvalidPrefix + static_cast<int>(i)) return false;
  return true;
}
// Rows in order and as many rows as the last kind (17) mean every kind from 1 to 17 has exactly
// one row; a kind added without its row fails to compile.
static_assert(InKindOrder() && std::size(kKindTexts) == kXPathErrKeyInKeyDefinition);

}  // namespace

const char16_t* KTXPathErrorKindText(int kind) {
  // Kind 9 gives index 8, the unknown-function row; kind 0 (no error) gives -1, and so null.
  const int index = kind - kXPathErrInvalidPrefix;
  return index >= 0 && index < static_cast<int>(std::size(kKindTexts)) ? kKindTexts[index].text : nullptr;
}
