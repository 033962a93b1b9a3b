// The XPath value conversions: string values of nodes, number <-> string in
// the XPath forms (locale-independent, through std::to_chars and
// std::from_chars), boolean and round.
#include "xpath/ktxpathfunctionlibrary.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>

#include "core/ktstring.h"
#include "platform/ktwchar.h"
#include "platform/ktworkcount.h"
#include "xml/ktxpathnode.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Growth step of gathered text; the buffer grows geometrically beyond it.
// Small, since most string values are short and each is gathered afresh
// (a large first block made every value-of allocate 32 KB).
constexpr int kTextGrowth = 64;

constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsContainer(const KTXPathNode* node) {
  return node->GetKind() == kXPathRoot || node->GetKind() == kXPathElement;
}

}  // namespace

// ---- String values of nodes ----

KTStringValueTexts::KTStringValueTexts(const KTXPathNode* node) noexcept : top_(node) {
  if (!node) return;
  if (!IsContainer(node)) own_ = node;
  else if (node->GetChildCount() > 0) current_ = node->GetChild(0);
}

const KTXPathNode* KTStringValueTexts::NextHolder() noexcept {
  if (own_) {
    const KTXPathNode* holder = own_;
    own_ = nullptr;
    return holder;
  }
  // Depth-first through parent and sibling links, so that deep trees need no
  // stack. Only elements hold text of the string value (XPath 1.0 §5.1): the
  // DOCTYPE a root may keep as a child holds the parameter-entity references
  // of the internal subset as text, which is no text of the document.
  while (current_) {
    const KTXPathNode* here = current_;
    const int kind = here->GetKind();
    if (kind == kXPathElement && here->GetChildCount() > 0) {
      current_ = here->GetChild(0);
    } else {
      const KTXPathNode* up = here;
      current_ = nullptr;
      while (up != top_) {
        if (const KTXPathNode* next = up->GetNextSibling()) {
          current_ = next;
          break;
        }
        up = up->GetParent();
      }
    }
    if (kind == kXPathText || kind == kXPathCData) return here;
  }
  return nullptr;
}

bool KTStringValueTexts::Next(const char16_t*& text) noexcept {
  const KTXPathNode* holder = NextHolder();
  if (!holder) return false;
  text = holder->GetValue();
  return true;
}

bool KTStringValueTexts::Next(std::u16string_view& text) noexcept {
  const KTXPathNode* holder = NextHolder();
  if (!holder) return false;
  text = holder->GetValueView();
  return true;
}

// The characters gathered count as work (KTWorkCount): a caller that builds
// a long value for each of many nodes shows as work beyond linear.
void KTXPathFunctionLibrary::AppendStringValue(const KTXPathNode* node, KTString& out, int& length) {
  const int start = length;
  KTStringValueTexts texts(node);
  std::u16string_view text;
  while (texts.Next(text)) out.AppendAtLength(text.data(), length, kTextGrowth, static_cast<int>(text.size()));
  KTWorkCount::Add(static_cast<uint64_t>(length - start) + 1);
}

std::u16string_view KTXPathFunctionLibrary::StringValueView(const KTXPathNode* node, KTString& scratch) {
  if (!node) return {};
  if (!IsContainer(node)) return std::u16string_view(node->GetValue());
  // A container of one text node alone (an element of one value, a
  // result-tree fragment of one text) is that text, read in place.
  if (node->GetChildCount() == 1) {
    const KTXPathNode* child = node->GetChild(0);
    if (child->GetKind() == kXPathText || child->GetKind() == kXPathCData) return std::u16string_view(child->GetValue());
  }
  int length = 0;
  scratch.ClearAndReserve(0);
  AppendStringValue(node, scratch, length);
  return std::u16string_view(scratch.c_str(), static_cast<size_t>(length));
}

// ---- Conversions ----

KTString KTXPathFunctionLibrary::ToString(const KTXPathValue& value) {
  KTString out;
  ToString(out, value);
  return out;
}

KTString& KTXPathFunctionLibrary::ToString(KTString& out, const KTXPathValue& value) {
  switch (value.GetKind()) {
    case kValueNodeSet: {
      const KTXPathNodeItem* first = value.FirstInDocumentOrder();
      int length = 0;
      out.ClearAndReserve(0);
      if (first) AppendStringValue(first->GetNode(), out, length);
      return out;
    }
    case kValueBoolean:
      out = value.GetBoolean() ? u"true" : u"false";
      return out;
    case kValueNumber:
      return NumberToString(value.GetNumber(), out);
    default:
      // A whole text is copied as it stands; a piece of a shared one by
      // its length.
      if (const KTString* whole = value.WholeString()) out = *whole;
      else out.Assign(value.StringText().data(), static_cast<int>(value.StringText().size()));
      return out;
  }
}

bool KTXPathFunctionLibrary::ToBoolean(const KTXPathValue& value) noexcept {
  switch (value.GetKind()) {
    case kValueNodeSet: return value.ItemCount() > 0;
    case kValueBoolean: return value.GetBoolean();
    case kValueNumber: return value.GetNumber() != 0.0 && !std::isnan(value.GetNumber());
    default: return !value.StringText().empty();
  }
}

double KTXPathFunctionLibrary::ToNumber(const KTXPathValue& value) {
  switch (value.GetKind()) {
    case kValueBoolean: return value.GetBoolean() ? 1.0 : 0.0;
    case kValueNumber: return value.GetNumber();
    case kValueString: return StringToNumber(value.StringText());
    default: {
      const KTXPathNodeItem* first = value.FirstInDocumentOrder();
      if (!first) return kNaN;
      KTString scratch;
      return StringToNumber(StringValueView(first->GetNode(), scratch));
    }
  }
}

double KTXPathFunctionLibrary::RoundDouble(double x) noexcept {
  if (std::isnan(x) || std::isinf(x) || x == 0.0) return x;
  if (x < 0.0 && x >= -0.5) return -0.0;
  // floor(x + 0.5) would round 0.49999999999999994 up through the addition;
  // the distance to the floor is exact below 2^52, and beyond it every double
  // is already an integer.
  if (std::fabs(x) >= 4503599627370496.0) return x;
  double low = std::floor(x);
  return x - low >= 0.5 ? low + 1.0 : low;
}

double KTXPathFunctionLibrary::RoundNumber(const KTXPathValue& value) { return RoundDouble(ToNumber(value)); }

double KTXPathFunctionLibrary::StringToNumber(std::u16string_view text) noexcept {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && KTIsXmlSpace(text[begin])) ++begin;
  while (end > begin && KTIsXmlSpace(text[end - 1])) --end;
  // XPath 1.0 §4.4: '-'? Number, where Number is Digits ('.' Digits?)? or
  // '.' Digits. No '+', no exponent, no other text.
  size_t i = begin;
  if (i < end && text[i] == u'-') ++i;
  size_t digitsBefore = 0;
  size_t digitsAfter = 0;
  while (i < end && IsDigit(text[i])) ++i, ++digitsBefore;
  if (i < end && text[i] == u'.') {
    ++i;
    while (i < end && IsDigit(text[i])) ++i, ++digitsAfter;
  }
  if (i != end || digitsBefore + digitsAfter == 0) return kNaN;
  // Up to 15 digits without a point: the integer is exact in a double, as
  // from_chars would give it.
  if (digitsAfter == 0 && digitsBefore <= 15 && text[i - 1] != u'.') {
    const bool negative = text[begin] == u'-';
    int64_t whole = 0;
    for (size_t k = negative ? begin + 1 : begin; k < end; ++k) whole = whole * 10 + (text[k] - u'0');
    const double value = static_cast<double>(whole);
    return negative ? -value : value;
  }
  std::string ascii;
  ascii.reserve(end - begin);
  for (size_t k = begin; k < end; ++k) ascii.push_back(static_cast<char>(text[k]));
  double result = 0.0;
  auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
  if (ptr != ascii.data() + ascii.size()) return kNaN;
  // Out of range: from_chars leaves the result alone; the XPath value is the
  // infinity or zero that IEEE 754 rounding gives.
  if (ec == std::errc::result_out_of_range) {
    bool negative = ascii[0] == '-';
    bool huge = digitsBefore > 0 && ascii.find_first_not_of("-0") < ascii.find('.');
    double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return result;
}

KTXPathFunctionLibrary::ShortestDecimal KTXPathFunctionLibrary::ShortestDigits(double number) noexcept {
  // The shortest scientific form, "d.ddde±xx": its digits and exponent.
  char text[32];
  const char* end = std::to_chars(text, text + sizeof(text), std::fabs(number), std::chars_format::scientific).ptr;
  ShortestDecimal decimal{};
  const char* at = text;
  for (; at < end && *at != 'e'; ++at)
    if (*at != '.' && decimal.count < static_cast<int>(sizeof(decimal.digits))) decimal.digits[decimal.count++] = *at;
  while (decimal.count > 1 && decimal.digits[decimal.count - 1] == '0') --decimal.count;
  int exponent = 0;
  if (at < end) std::from_chars(at[1] == '+' ? at + 2 : at + 1, end, exponent);
  decimal.pointPosition = exponent + 1;
  return decimal;
}

KTString& KTXPathFunctionLibrary::NumberToString(double number, KTString& out) {
  if (std::isnan(number)) return out = u"NaN";
  if (std::isinf(number)) return out = number > 0 ? u"Infinity" : u"-Infinity";
  if (number == 0.0) return out = u"0";
  // A whole number below 2^53 in magnitude is exact: its integer's digits
  // are the shortest form. The usual case (counts, positions, sums of them)
  // skips the search for the shortest digits.
  if (std::fabs(number) < 9007199254740992.0 && number == std::trunc(number)) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof(digits), static_cast<int64_t>(number)).ptr;
    const int length = static_cast<int>(end - digits);
    out.ClearAndReserve(length);
    char16_t* data = out.GetBuffer();
    for (int k = 0; k < length; ++k) data[k] = static_cast<char16_t>(digits[k]);
    data[length] = 0;
    return out;
  }
  // The shortest digits, written without an exponent: zeros between the
  // point and the first digit, or after the last digit up to the point.
  const ShortestDecimal decimal = ShortestDigits(number);
  const int point = decimal.pointPosition;
  const int count = decimal.count;
  int length = (number < 0 ? 1 : 0);
  if (point <= 0)
    length += 2 - point + count;
  else if (point >= count)
    length += point;
  else
    length += count + 1;
  out.ClearAndReserve(length);
  char16_t* data = out.GetBuffer();
  int at = 0;
  if (number < 0) data[at++] = u'-';
  if (point <= 0) {
    data[at++] = u'0';
    data[at++] = u'.';
    for (int k = point; k < 0; ++k) data[at++] = u'0';
    for (int k = 0; k < count; ++k) data[at++] = static_cast<char16_t>(decimal.digits[k]);
  } else {
    for (int k = 0; k < count || k < point; ++k) {
      if (k == point) data[at++] = u'.';
      data[at++] = k < count ? static_cast<char16_t>(decimal.digits[k]) : u'0';
    }
  }
  data[at] = 0;
  out.SetWrittenLength(at);
  return out;
}
