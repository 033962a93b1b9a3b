// Facets: creation by name, the per-kind checks and adjustments, and the
// checks of a facet's own value against its datatype. Facet numbers are read
// portably; a number that cannot be read refuses every value.
#include "schema/ktfacet.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "schema/ktdatatype.h"
#include "schema/ktdatetime.h"
#include "schema/xmlregexp.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Digits with an optional '+', white space around; saturates.
bool ReadUnsigned(const KTString& text, unsigned long long& value) {
  // Reads a count such as " +42 ". Leading and trailing XML white space is skipped. Empty text, a
  // lone '+', a '-' or any other character left after the digits returns false (for example
  // "12a").
  const char16_t* p = text.c_str();
  while (KTIsXmlSpace(*p)) ++p;
  if (*p == u'+') ++p;
  if (!IsDigit(*p)) return false;
  value = 0;
  for (; IsDigit(*p); ++p) {
    const unsigned d = *p - u'0';
    // Stops at ULLONG_MAX instead of wrapping. The test value > (ULLONG_MAX - d) / 10 holds
    // exactly when value * 10 + d would exceed the maximum, so an over-long digit string reads as
    // the largest count.
    value = value > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : value * 10 + d;
  }
  while (KTIsXmlSpace(*p)) ++p;
  return *p == 0;
}

// A floating-point literal (XML Schema float and double: INF, -INF, NaN, an
// optional sign, mantissa and exponent), the whole text.
bool ReadDouble(const KTString& text, double& value) {
  // The text must be one token of ASCII characters, with white space only around it. Inner blanks
  // ("1 2") or any character above 0x7F refuse.
  std::string narrow;
  const char16_t* p = text.c_str();
  while (KTIsXmlSpace(*p)) ++p;
  for (; *p && !KTIsXmlSpace(*p); ++p) {
    if (*p > 0x7F) return false;
    narrow.push_back(static_cast<char>(*p));
  }
  while (KTIsXmlSpace(*p)) ++p;
  if (*p || narrow.empty()) return false;
  // A leading '+' is skipped before the special names and std::from_chars are tried, so "+INF" and
  // "+1.5" read like "INF" and "1.5".
  size_t start = narrow[0] == '+' ? 1 : 0;
  const char* first = narrow.data() + start;
  const char* last = narrow.data() + narrow.size();
  if (std::string_view(first, last - first) == "INF" || std::string_view(first, last - first) == "-INF") {
    value = first[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (std::string_view(first, last - first) == "NaN") {
    value = std::nan("");
    return true;
  }
  // End must reach last, so the whole token has to be one number. "1e3" reads as 1000, while
  // "1e3x" refuses.
  auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last;
}

// Unlike ==, a NaN matches a NaN, so an enumeration that lists NaN accepts a NaN value.
bool DoublesEqual(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// gDay and gMonth: the number between the dashes.
bool ReadDayOrMonth(const KTString& text, long long& value) {
  // Skips every leading '-' and blank, then reads the digits, so "---05" gives 5 and "--12" gives
  // 12. Whatever follows the digits, such as a time zone, is ignored.
  const char16_t* p = text.c_str();
  while (*p == u'-' || *p == u' ') ++p;
  if (!IsDigit(*p)) return false;
  value = 0;
  // Reading stops once the number reaches 1000000, so a long run of digits cannot overflow.
  for (; IsDigit(*p) && value < 1000000; ++p) value = value * 10 + (*p - u'0');
  return true;
}

bool HasDigit(const KTString& text) {
  for (const char16_t* p = text.c_str(); *p; ++p) {
    if (IsDigit(*p)) return true;
  }
  return false;
}

bool IsNonNegativeInteger(const KTString& value) {
  KTDatatype check(kDtNonNegativeInteger, false);
  return check.CheckValue(value, false, false) == kDatatypeValid;
}

// Counts characters, not UTF-16 units. A low surrogate directly after a high surrogate is skipped,
// so "a" followed by one surrogate pair counts 2.
unsigned long long CharacterCount(const KTString& text) {
  unsigned long long count = 0;
  const char16_t* start = text.c_str();
  for (const char16_t* p = start; *p; ++p) {
    if (*p >= 0xDC00 && *p <= 0xDFFF && p > start && p[-1] >= 0xD800 && p[-1] <= 0xDBFF) continue;
    ++count;
  }
  return count;
}

// Counts runs of non-white-space characters: "  a bb c " has 3 tokens, and an all-blank text has
// 0.
unsigned long long TokenCount(const KTString& text) {
  unsigned long long count = 0;
  bool inToken = false;
  for (const char16_t* p = text.c_str(); *p; ++p) {
    const bool space = KTIsXmlSpace(*p);
    if (!space && !inToken) ++count;
    inToken = !space;
  }
  return count;
}

// Digits of the numeral at the start of the text (after white space and a
// sign): integer digits without leading zeros and fraction digits without
// trailing zeros; when the integer part is zero the fraction's leading zeros
// do not count either (0.0012 has two total digits).
void CountDigits(const KTString& text, int& total, int& fraction) {
  // Traced on "-120.50": the sign is skipped and the integer part counts 3 digits. Its own
  // trailing zero is kept. The fraction "50" loses its trailing zero, giving fraction 1 and total
  // 4.
  const char16_t* p = text.c_str();
  while (KTIsXmlSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') ++p;
  while (*p == u'0') ++p;
  int integer = 0;
  for (; IsDigit(*p); ++p) ++integer;
  fraction = 0;
  int significantFraction = 0;
  if (*p == u'.') {
    ++p;
    const char16_t* f = p;
    while (IsDigit(*p)) ++p;
    int n = static_cast<int>(p - f);
    while (n > 0 && f[n - 1] == u'0') --n;
    fraction = n;
    int lead = 0;
    if (integer == 0) {
      while (lead < n && f[lead] == u'0') ++lead;
    }
    significantFraction = n - lead;
  }
  total = integer + significantFraction;
}

}  // namespace

// ---------------------------------------------------------------------------
// Base

void KTFacet::Adjust(KTString&) const {}

// Only the first value is kept; an empty list leaves an empty value.
bool KTFacet::SetValues(const std::vector<KTString>& values) {
  value_ = values.empty() ? KTString() : values.front();
  return true;
}

bool KTFacet::SetValue(const KTString& text) {
  value_ = text;
  return true;
}

bool KTFacet::CheckOwnValue(const KTDatatype& datatype) const {
  return datatype.CheckValue(value_, false, true) == kDatatypeValid;
}

// Returns a new heap facet for one of the twelve names listed, or null for any other name.
KTFacet* CreateFacet(const KTString& name, const KTString& value) {
  KTFacet* facet = nullptr;
  if (name == u"length") {
    facet = new KTLengthFacet();
  } else if (name == u"minLength") {
    facet = new KTMinLengthFacet();
  } else if (name == u"maxLength") {
    facet = new KTMaxLengthFacet();
  } else if (name == u"pattern") {
    facet = new KTPatternFacet();
  } else if (name == u"enumeration") {
    facet = new KTEnumerationFacet();
  } else if (name == u"whiteSpace") {
    facet = new KTWhiteSpaceFacet();
  } else if (name == u"maxInclusive") {
    facet = new KTMaxInclusiveFacet();
  } else if (name == u"maxExclusive") {
    facet = new KTMaxExclusiveFacet();
  } else if (name == u"minInclusive") {
    facet = new KTMinInclusiveFacet();
  } else if (name == u"minExclusive") {
    facet = new KTMinExclusiveFacet();
  } else if (name == u"totalDigits") {
    facet = new KTTotalDigitsFacet();
  } else if (name == u"fractionDigits") {
    facet = new KTFractionDigitsFacet();
  }
  // SetValue's result is not looked at. A pattern that fails to compile still yields a facet,
  // whose Check and CheckOwnValue then refuse.
  if (facet) facet->SetValue(value);
  return facet;
}

// ---------------------------------------------------------------------------
// Length family

bool KTLengthFacetBase::Accepts(unsigned long long length) const {
  unsigned long long n = 0;
  if (!ReadUnsigned(value_, n)) return false;
  switch (kind_) {
    case kFacetLength: return length == n;
    case kFacetMinLength: return length >= n;
    default: return length <= n;
  }
}

// Length is counted per type: characters for the string-like types, octets for hexBinary, items
// for the list types. Any other type passes unchecked.
bool KTLengthFacetBase::Check(uint32_t typeId, const KTString& text) const {
  switch (typeId) {
    case kDtString:
    case kDtAnyUri: case kDtQName: case kDtNotation: case kDtNormalizedString: case kDtToken:
    case kDtLanguage: case kDtNmtoken: case kDtName: case kDtNCName: case kDtId: case kDtIdref:
    case kDtEntity:
      return Accepts(CharacterCount(text));
    case kDtHexBinary:
      // Two hex digits make one octet: "0A1F" has length 2, and an odd "ABC" counts 1 by integer
      // division.
      return Accepts(static_cast<unsigned long long>(text.GetLength()) / 2);
    case kDtIdrefs: case kDtEntities: case kDtNmtokens:
      return Accepts(TokenCount(text));
    default:
      return true;
  }
}

bool KTLengthFacetBase::CheckOwnValue(const KTDatatype&) const { return IsNonNegativeInteger(value_); }

namespace {

// Cuts a longer text to n characters and/or pads a shorter one with 'a'. With n 4, "abcdef" cut
// gives "abcd" and "ab" padded gives "abaa". Padding starts from the length before cutting, so a
// cut text is never padded.
void CutOrPad(KTString& text, unsigned long long n, bool cut, bool pad) {
  const unsigned long long length = static_cast<unsigned long long>(text.GetLength());
  if (cut && length > n) text = text.Left(static_cast<int>(n));
  if (pad) {
    int len = text.GetLength();
    for (unsigned long long i = length; i < n && len < INT_MAX - 1; ++i) text.AppendCharAtLength(u'a', len, 16);
  }
}

}  // namespace

// Length both cuts and pads, minLength only pads, maxLength only cuts. An unreadable facet value
// leaves the text as it is.
void KTLengthFacet::Adjust(KTString& text) const {
  unsigned long long n = 0;
  if (ReadUnsigned(value_, n)) CutOrPad(text, n, true, true);
}

void KTMinLengthFacet::Adjust(KTString& text) const {
  unsigned long long n = 0;
  if (ReadUnsigned(value_, n)) CutOrPad(text, n, false, true);
}

void KTMaxLengthFacet::Adjust(KTString& text) const {
  unsigned long long n = 0;
  if (ReadUnsigned(value_, n)) CutOrPad(text, n, true, false);
}

// ---------------------------------------------------------------------------
// Pattern

KTPatternFacet::KTPatternFacet() : KTFacet(kFacetPattern) {}

// Clones the compiled expression, so the copy and the original never share one XMLRegExp.
KTPatternFacet::KTPatternFacet(const KTPatternFacet& other) : KTFacet(other) {
  if (other.regExp_) regExp_.reset(other.regExp_->Clone());
}

KTPatternFacet::~KTPatternFacet() = default;

bool KTPatternFacet::SetValue(const KTString& text) {
  // Several pattern values of one datatype are alternatives (XML Schema
  // Part 2, 4.3.4.3): each new one is joined with '|'.
  if (regExp_) {
    value_ += u"|";
    value_ += text;
  } else {
    value_ = text;
  }
  // The whole joined alternation is compiled again. With "a+" then "[0-9]" the expression becomes
  // "a+|[0-9]". False means the joined pattern did not compile.
  regExp_ = std::make_unique<XMLRegExp>(value_, 0);
  return regExp_->IsCompiled();
}

bool KTPatternFacet::Check(uint32_t, const KTString& text) const {
  // The whole lexical value is matched, list types (IDREFS, ENTITIES,
  // NMTOKENS) included (XML Schema Part 2, 4.3.4).
  if (!regExp_ || !regExp_->IsCompiled()) return false;
  return regExp_->Match(text) == XMLRegExp::kMatch;
}

void KTPatternFacet::Adjust(KTString& text) const {
  // Replaces the text with a sample generated from the compiled pattern.
  if (regExp_ && regExp_->IsCompiled()) text = regExp_->MakeSample();
}

bool KTPatternFacet::CheckOwnValue(const KTDatatype&) const { return regExp_ && regExp_->IsCompiled(); }

// ---------------------------------------------------------------------------
// Enumeration

bool KTEnumerationFacet::Check(uint32_t typeId, const KTString& text) const {
  // Float and double values compare by number, so "1", "1.0" and "1E0" all match a listed "1".
  // Listed values that do not read as numbers are skipped.
  if (typeId == kDtFloat || typeId == kDtDouble) {
    double v = 0;
    if (!ReadDouble(text, v)) return false;
    for (const KTString& listed : values_) {
      double w = 0;
      if (ReadDouble(listed, w) && DoublesEqual(v, w)) return true;
    }
    return false;
  }
  // Decimal and the integer types, taken as the ids from kDtInteger through kDtPositiveInteger,
  // compare as decimals. Every other type needs the exact text, so "abc " does not match "abc".
  const bool decimal = typeId == kDtDecimal || (typeId >= kDtInteger && typeId <= kDtPositiveInteger);
  for (const KTString& listed : values_) {
    if (decimal ? DecimalEquals(text, listed) : text == listed) return true;
  }
  return false;
}

void KTEnumerationFacet::Adjust(KTString& text) const {
  // The first listed value serves as the sample; with none listed the text stays unchanged.
  if (!values_.empty()) text = values_.front();
}

// The joined string is rebuilt into the member on each call. The returned reference therefore
// shows the values as of the latest call.
const KTString& KTEnumerationFacet::Value() const {
  joined_ = KTString();
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) joined_ += u" ";
    joined_ += values_[i];
  }
  return joined_;
}

bool KTEnumerationFacet::SetValues(const std::vector<KTString>& values) {
  // Values are appended to those already listed, unlike the base class, which keeps only the
  // first.
  values_.insert(values_.end(), values.begin(), values.end());
  return true;
}

bool KTEnumerationFacet::SetValue(const KTString& text) {
  values_.push_back(text);
  return true;
}

bool KTEnumerationFacet::CheckOwnValue(const KTDatatype& datatype) const {
  // Every listed value must be valid for the datatype; an empty list passes.
  for (const KTString& listed : values_) {
    if (datatype.CheckValue(listed, false, true) != kDatatypeValid) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bounds

bool KTBoundFacet::Check(uint32_t typeId, const KTString& text) const {
  // cmp: the text against the facet's value, -1, 0 or 1; unordered (NaN) or
  // unreadable values refuse.
  int cmp = 0;
  switch (typeId) {
    case kDtFloat:
    case kDtDouble: {
      double v = 0, n = 0;
      if (!ReadDouble(text, v) || !ReadDouble(value_, n)) return false;
      // NaN is unordered, so any bound refuses it. -INF is below every finite bound.
      if (std::isnan(v) || std::isnan(n)) return false;
      cmp = v < n ? -1 : (v > n ? 1 : 0);
      break;
    }
    case kDtDecimal:
    case kDtGYear:
    case kDtInteger: case kDtNonPositiveInteger: case kDtNegativeInteger: case kDtLong:
    case kDtInt: case kDtShort: case kDtByte: case kDtNonNegativeInteger: case kDtUnsignedLong:
    case kDtUnsignedInt: case kDtUnsignedShort: case kDtUnsignedByte: case kDtPositiveInteger:
      // Only the facet's value is tested for digits here; gYear is compared as a decimal number,
      // for example "1999" below "2001".
      if (!HasDigit(value_)) return false;
      cmp = DecimalLess(text, value_) ? -1 : (DecimalEquals(text, value_) ? 0 : 1);
      break;
    case kDtDateTime: {
      KTDateTime v, n;
      if (!ParseDateTime(v, text) || !ParseDateTime(n, value_)) return false;
      // Neither less nor greater counts as equal, so an inclusive bound accepts the value and an
      // exclusive one refuses it.
      cmp = DateTimeLess(v, n) ? -1 : (DateTimeGreater(v, n) ? 1 : 0);
      break;
    }
    case kDtTime: {
      KTTime v, n;
      if (!ParseTimeWithFraction(v, text) || !ParseTimeWithFraction(n, value_)) return false;
      cmp = TimeLess(v, n) ? -1 : (TimeGreater(v, n) ? 1 : 0);
      break;
    }
    case kDtDate: {
      KTDate v, n;
      if (!ParseDate(v, text) || !ParseDate(n, value_)) return false;
      cmp = DateLess(v, n) ? -1 : (DateGreater(v, n) ? 1 : 0);
      break;
    }
    case kDtGDay:
    case kDtGMonth: {
      long long v = 0, n = 0;
      if (!ReadDayOrMonth(text, v) || !ReadDayOrMonth(value_, n)) return false;
      cmp = v < n ? -1 : (v > n ? 1 : 0);
      break;
    }
    default:
      // Types not listed here, such as string or duration, are not bounded and always pass.
      return true;
  }
  // The default case is minExclusive. For example, with maxExclusive "10" the text "10" gives cmp
  // 0 and is refused, while maxInclusive accepts it.
  switch (kind_) {
    case kFacetMaxInclusive: return cmp <= 0;
    case kFacetMaxExclusive: return cmp < 0;
    case kFacetMinInclusive: return cmp >= 0;
    default: return cmp > 0;
  }
}

// ---------------------------------------------------------------------------
// Digit counts

bool KTTotalDigitsFacet::Check(uint32_t, const KTString& text) const {
  unsigned long long n = 0;
  if (!ReadUnsigned(value_, n)) return false;
  int total = 0, fraction = 0;
  CountDigits(text, total, fraction);
  // With totalDigits 4, "120.50" counts 4 and passes, and "0.00123" counts 3 and passes.
  return static_cast<unsigned long long>(total) <= n;
}

void KTTotalDigitsFacet::Adjust(KTString& text) const {
  unsigned long long n = 0;
  // A text longer than n characters keeps its first n + 1. With n 3, "1.2345" becomes "1.23".
  if (ReadUnsigned(value_, n) && n < static_cast<unsigned long long>(text.GetLength())) {
    text = text.Left(static_cast<int>(n + 1));
  }
}

// The facet's own value must itself be a non-negative integer; the same rule holds for
// fractionDigits.
bool KTTotalDigitsFacet::CheckOwnValue(const KTDatatype&) const { return IsNonNegativeInteger(value_); }

bool KTFractionDigitsFacet::Check(uint32_t, const KTString& text) const {
  unsigned long long n = 0;
  if (!ReadUnsigned(value_, n)) return false;
  int total = 0, fraction = 0;
  CountDigits(text, total, fraction);
  // With fractionDigits 1, "2.50" passes because trailing zeros do not count, while "2.55" fails.
  return static_cast<unsigned long long>(fraction) <= n;
}

void KTFractionDigitsFacet::Adjust(KTString& text) const {
  unsigned long long n = 0;
  // A text longer than n + 2 characters is cut to n + 2. With n 2, "0.12345" becomes "0.12".
  if (ReadUnsigned(value_, n) && n + 2 < static_cast<unsigned long long>(text.GetLength())) {
    text = text.Left(static_cast<int>(n + 2));
  }
}

bool KTFractionDigitsFacet::CheckOwnValue(const KTDatatype&) const { return IsNonNegativeInteger(value_); }
