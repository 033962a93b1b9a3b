// Pattern parsing and formatting for format-number(). As in JDK 1.1
// DecimalFormat, which XSLT 1.0 §12.3 adopts, the digits are the shortest
// decimal that reads back as the double (Double.toString's), rounded half
// to even at the pattern's count of fraction digits: 0.125 with two digits
// gives 0.12, 2.5 with none gives 2, and 1.005 gives 1.00.
#include "xslt/ktnumberformatter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "streams/ktunicodedatabase.h"
#include "xpath/ktxpathfunctionlibrary.h"

bool KTDecimalFormat::operator==(const KTDecimalFormat& other) const {
  return name == other.name && decimalSeparator == other.decimalSeparator &&
         groupingSeparator == other.groupingSeparator && infinity == other.infinity && minusSign == other.minusSign &&
         nan == other.nan && percent == other.percent && perMille == other.perMille && zeroDigit == other.zeroDigit &&
         digit == other.digit && patternSeparator == other.patternSeparator;
}

bool KTNumberFormatter::IsPatternChar(char16_t c) const {
  const KTDecimalFormat& f = *format_;
  return c == f.decimalSeparator || c == f.digit || c == f.zeroDigit || c == f.patternSeparator ||
         (c == f.groupingSeparator && groupingLiteral_ == 0);
}

// Prefix or suffix text, up to the next digit, separator or sub-pattern
// separator. Quotes work as in JDK 1.1 DecimalFormat, which XSLT 1.0 §12.3
// follows: text between quotes is taken as it stands, the quotes themselves
// are not part of it, and two quotes in a row (inside or outside a quoted
// run) stand for one quote. So "'#'#0" is the text "#" before the digits
// "#0". A quote left open is an invalid pattern. A percent or per-mille sign
// outside quotes is text that also sets the sub-pattern's multiplier; a
// second one is an invalid pattern.
bool KTNumberFormatter::ParseAffix(const char16_t*& position, std::u16string& out, KTNumberSubPattern& pattern) {
  bool quoting = false;
  while (char16_t c = *position) {
    if (c == u'\'') {
      if (position[1] == u'\'') {
        out += u'\'';
        position += 2;
        continue;
      }
      quoting = !quoting;
      ++position;
      continue;
    }
    if (!quoting) {
      if (IsPatternChar(c)) break;
      if (c == format_->percent || c == format_->perMille) {
        if (pattern.percent || pattern.perMille) return false;
        pattern.percent = c == format_->percent;
        pattern.perMille = !pattern.percent;
      }
    }
    out += c;
    ++position;
  }
  return !quoting;
}

// prefix, integer digits ('#'s, then '0's, with grouping separators among
// them), an optional decimal separator with fraction digits ('0's, then
// '#'s), suffix. Digits may be missing altogether ("", "abc"): the number
// then shows as many integer digits as it has. Where the decimal separator
// and the grouping separator are the same character it is the decimal
// separator.
bool KTNumberFormatter::ParseSubPattern(const char16_t*& position, KTNumberSubPattern& pattern) {
  const KTDecimalFormat& f = *format_;
  if (!ParseAffix(position, pattern.prefix, pattern)) return false;
  bool lastWasSeparator = false;
  auto integerRun = [&](char16_t digitChar, int& count) {
    for (char16_t c = *position; c != 0 && c != f.decimalSeparator && (c == digitChar || c == f.groupingSeparator);
         c = *++position) {
      lastWasSeparator = c == f.groupingSeparator;
      if (lastWasSeparator) {
        pattern.groupingUsed = true;
        pattern.groupingSize = 0;
      } else {
        ++pattern.groupingSize;
        ++count;
      }
    }
  };
  integerRun(f.digit, pattern.optionalIntegerDigits);
  integerRun(f.zeroDigit, pattern.minimumIntegerDigits);
  if (lastWasSeparator) return false;
  if (*position != 0 && *position == f.decimalSeparator) {
    pattern.hasDecimalSeparator = true;
    ++position;
    while (*position != 0 && *position == f.zeroDigit) {
      ++pattern.minimumFractionDigits;
      ++position;
    }
    while (*position != 0 && *position == f.digit) {
      ++pattern.optionalFractionDigits;
      ++position;
    }
  }
  // Without any '0', the '#' beside the decimal separator is taken as a '0'
  // ("#.#" is "0.#", ".##" is ".0#"), as JDK 1.1 DecimalFormat reads such
  // patterns.
  if (pattern.hasDecimalSeparator && pattern.minimumIntegerDigits == 0 && pattern.minimumFractionDigits == 0) {
    if (pattern.optionalIntegerDigits > 0) {
      --pattern.optionalIntegerDigits;
      pattern.minimumIntegerDigits = 1;
    } else if (pattern.optionalFractionDigits > 0) {
      --pattern.optionalFractionDigits;
      pattern.minimumFractionDigits = 1;
    }
  }
  return ParseAffix(position, pattern.suffix, pattern);
}

bool KTNumberFormatter::ParsePattern(const char16_t*& position) {
  if (!format_ || !position) return false;
  positive_ = KTNumberSubPattern();
  negative_ = KTNumberSubPattern();
  hasNegative_ = false;
  if (!ParseSubPattern(position, positive_)) return false;
  if (*position != 0 && *position == format_->patternSeparator) {
    ++position;
    hasNegative_ = true;
    return ParseSubPattern(position, negative_);
  }
  return true;
}

namespace {

// |x| (finite) rounded half to even to `fractionDigits` digits after the
// point, from its shortest decimal digits: integer digits (at least "0") and
// exactly `fractionDigits` fraction digits. Digits past the shortest ones are
// zeros, as DecimalFormat writes them.
void RoundedDigits(double x, int fractionDigits, std::string& integerPart, std::string& fractionPart) {
  integerPart.assign(1, '0');
  fractionPart.assign(static_cast<size_t>(fractionDigits), '0');
  if (x == 0) return;
  const KTXPathFunctionLibrary::ShortestDecimal decimal = KTXPathFunctionLibrary::ShortestDigits(x);
  std::string digits(decimal.digits, static_cast<size_t>(decimal.count));
  int64_t point = decimal.pointPosition;
  // The digits kept: those before the point and `fractionDigits` after it.
  const int64_t keep = point + fractionDigits;
  if (keep < static_cast<int64_t>(digits.size())) {
    bool roundUp = false;
    if (keep >= 0) {
      // Half to even: a 5 with nothing after it (the digits end without
      // zeros) rounds to the even neighbour; before the first digit stands
      // a zero, which is even.
      const char next = digits[static_cast<size_t>(keep)];
      const bool moreAfter = keep + 1 < static_cast<int64_t>(digits.size());
      const bool lastKeptOdd = keep > 0 && (digits[static_cast<size_t>(keep - 1)] - '0') % 2 == 1;
      roundUp = next > '5' || (next == '5' && (moreAfter || lastKeptOdd));
    }
    digits.resize(keep > 0 ? static_cast<size_t>(keep) : 0);
    if (roundUp) {
      size_t i = digits.size();
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i > 0) {
        ++digits[i - 1];
      } else {
        digits.insert(digits.begin(), '1');
        ++point;
      }
    }
    if (digits.empty()) return;
  }
  const int64_t count = static_cast<int64_t>(digits.size());
  if (point > 0) {
    integerPart.assign(digits, 0, static_cast<size_t>(std::min(point, count)));
    if (point > count) integerPart.append(static_cast<size_t>(point - count), '0');
  }
  // Fraction digits: zeros up to the first digit, then the digits after the
  // point; never more than fractionDigits, since the rounding kept no more.
  size_t at = point < 0 ? static_cast<size_t>(-point) : 0;
  for (int64_t k = std::max<int64_t>(point, 0); k < count && at < fractionPart.size(); ++k, ++at)
    fractionPart[at] = digits[static_cast<size_t>(k)];
}

}  // namespace

const char16_t* KTNumberFormatter::Format(double x) {
  if (!format_) return nullptr;
  const KTDecimalFormat& f = *format_;
  result_.clear();
  // NaN has no sign: it is the NaN string between the positive sub-pattern's
  // prefix and suffix, as the infinities stand between their sign's.
  if (std::isnan(x)) {
    result_ += positive_.prefix;
    result_ += f.nan.View();
    result_ += positive_.suffix;
    return result_.c_str();
  }
  // A zero-digit other than an ASCII digit (another script's zero, or a
  // letter) shifts every digit by its distance from '0'.
  int zeroOffset = 0;
  if (f.zeroDigit < u'0' || f.zeroDigit > u'9') {
    const char16_t* category = KTUnicodeDatabase::GetCategory(f.zeroDigit);
    if (category[0] == u'L' || (category[0] == u'N' && category[1] == u'd')) zeroOffset = f.zeroDigit - u'0';
  }
  // A negative sub-pattern gives only its prefix, suffix and multiplier;
  // the digits are always the positive one's. Without a multiplier of its
  // own it takes the positive one's: "#%;(#)" formats -0.25 as (25).
  // Negative zero is negative as well: DecimalFormat tells it by its sign
  // and writes it with the negative prefix and suffix, as it writes -0.4
  // rounded to no digits.
  bool negative = std::signbit(x);
  const KTNumberSubPattern& digits = positive_;
  const KTNumberSubPattern& affixes = negative && hasNegative_ ? negative_ : positive_;
  const KTNumberSubPattern& scale = affixes.percent || affixes.perMille ? affixes : positive_;
  if (scale.percent) {
    x *= 100;
  } else if (scale.perMille) {
    x *= 1000;
  }
  // An infinite number, or a finite one that the scaling took past the
  // largest double, is written as JDK 1.1 DecimalFormat writes it: the
  // infinity string between the prefix and suffix that its sign selects.
  if (std::isinf(x)) {
    if (negative && !hasNegative_) result_ += f.minusSign;
    result_ += affixes.prefix;
    result_ += f.infinity.View();
    result_ += affixes.suffix;
    return result_.c_str();
  }
  std::string integerPart;
  RoundedDigits(x, digits.minimumFractionDigits + digits.optionalFractionDigits, integerPart, digits_);
  while (!digits_.empty() && digits_.back() == '0') digits_.pop_back();
  if (static_cast<int>(digits_.size()) < digits.minimumFractionDigits)
    digits_.resize(static_cast<size_t>(digits.minimumFractionDigits), '0');
  if (integerPart == "0") integerPart.clear();
  if (static_cast<int>(integerPart.size()) < digits.minimumIntegerDigits)
    integerPart.insert(0, static_cast<size_t>(digits.minimumIntegerDigits) - integerPart.size(), '0');
  // A zero stands in for a number that would otherwise show no digit.
  if (integerPart.empty() && digits_.empty()) integerPart = "0";

  if (negative && !hasNegative_) result_ += f.minusSign;
  result_ += affixes.prefix;
  int size = digits.groupingSize;
  bool group = digits.groupingUsed && size > 0 && static_cast<int>(integerPart.size()) > size;
  int length = static_cast<int>(integerPart.size());
  for (int i = 0; i < length; ++i) {
    if (group && i > 0 && (length - i) % size == 0) result_ += f.groupingSeparator;
    result_ += static_cast<char16_t>(integerPart[static_cast<size_t>(i)] + zeroOffset);
  }
  // A pattern whose decimal separator has no fraction digit after it ("#.")
  // always shows the separator.
  bool alwaysShown = digits.hasDecimalSeparator && digits.minimumFractionDigits + digits.optionalFractionDigits == 0;
  if (!digits_.empty() || alwaysShown) result_ += f.decimalSeparator;
  for (char d : digits_) result_ += static_cast<char16_t>(d + zeroOffset);
  result_ += affixes.suffix;
  return result_.c_str();
}
