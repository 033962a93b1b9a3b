// Rule-expression compiler: turns the expression of one grammar line into
// GrammarRule elements, compiles class texts and character codes, and prints
// a rule back as expression text for error messages.
#include "parso/parsogrammar.h"

#include <algorithm>
#include <mutex>
#include <new>

// Pointers to live rules, indexed by tableId_. Places are handed out from 1, so place 0 is never
// given to a rule and stays null.
const GrammarRule* GrammarRule::table_[GrammarRule::kMaxLiveRules];
const std::vector<const GrammarRule*> GrammarRule::kNoStopLiterals;
const std::u16string GrammarRule::kNoDescription;
const std::vector<GrammarRule::PrefixPeer> GrammarRule::kNoPrefixPeers;

namespace {

// The places of the rule table in use: rules are made and dropped while
// grammars load, which may happen on any thread; reading a place takes no lock.
struct RuleTable {
  std::mutex mutex;
  std::vector<uint32_t> freeIds;
  uint32_t next = 1;
};

RuleTable& TheRuleTable() {
  static RuleTable* table = new RuleTable;  // never destroyed: rules may outlive static destruction
  return *table;
}

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Only called on characters that passed IsHexDigit; anything else would be treated as an
// upper-case letter.
unsigned HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;
}

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Characters that end a pending identifier.
bool EndsIdentifier(char16_t c) {
  // Letters, digits and other punctuation do not end a name. A '-' always does, so a rule name
  // cannot contain '-'.
  switch (c) {
    case u' ': case u'\t': case u'*': case u'+': case u'-': case u'/': case u'?': case u'|':
      return true;
    default:
      return false;
  }
}

// Reads one code written as '#', 'x' and two hexadecimal digits, or '#' and
// two decimal digits, at text[i] (which is '#'). Advances i past it. Returns
// false when '#' begins a code form that is malformed; *isCode tells whether a
// code was read at all ('#' followed by neither 'x' nor a digit stands for itself).
bool ReadCode(std::u16string_view t, size_t& i, unsigned& value, bool* isCode) {
  *isCode = false;
  // A '#' at the end of the text is an ordinary character.
  if (i + 1 >= t.size()) return true;
  char16_t next = t[i + 1];
  if (next == u'x') {
    if (i + 3 >= t.size() || !IsHexDigit(t[i + 2]) || !IsHexDigit(t[i + 3])) return false;
    // For example, "#x0D" gives 0*16+13 = 13 and advances i by 4. Only lower-case 'x' starts the
    // hexadecimal form.
    value = HexValue(t[i + 2]) * 16 + HexValue(t[i + 3]);
    i += 4;
    *isCode = true;
    return true;
  }
  if (IsDecimalDigit(next)) {
    if (i + 2 >= t.size() || !IsDecimalDigit(t[i + 2])) return false;
    // For example, "#13" gives 1*10+3 = 13 and advances i by 3. Two digits are required, so this
    // form reaches at most 99. A "#1" with nothing after it is malformed.
    value = (t[i + 1] - u'0') * 10 + (t[i + 2] - u'0');
    i += 3;
    *isCode = true;
    return true;
  }
  // A '#' followed by anything else, such as "#z", leaves i on the '#' with isCode false.
  return true;
}

// One item of a class text: a character or a code.
bool ReadClassAtom(std::u16string_view t, size_t& i, unsigned& value, std::u16string* error) {
  if (t[i] == u'#') {
    bool isCode = false;
    if (!ReadCode(t, i, value, &isCode)) {
      *error = u"malformed character code in class [" + std::u16string(t) + u"]";
      return false;
    }
    if (isCode) return true;
  }
  // This is also reached for a '#' that begins no code, so that '#' is read as the character
  // itself.
  value = t[i++];
  return true;
}

}  // namespace

GrammarRule::GrammarRule(ParsoGrammar* grammar, const char16_t* text, size_t textLength,
                         char16_t kind, bool drop, bool keepChain, bool keep)
    : grammar_(grammar),
      kind_(text ? kind : kGroup),
      drop_(drop),
      keepChain_(keepChain),
      keep_(keep) {
  if (text) text_.assign(text, textLength);
  // token_ is set only for named references whose first character is an ASCII capital letter.
  token_ = kind_ == kNamed && !text_.empty() && text_[0] >= u'A' && text_[0] <= u'Z';
  RuleTable& table = TheRuleTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Freed places are reused last-in first-out before any new place is handed out.
  if (!table.freeIds.empty()) {
    tableId_ = table.freeIds.back();
    table.freeIds.pop_back();
  } else if (table.next < kMaxLiveRules) {
    // Every place handed out may come back to the free list: room for it is
    // made here, so that a rule's destructor never allocates (it also runs
    // while an out-of-memory error unwinds, and while a grammar links).
    if (table.freeIds.capacity() < table.next)
      table.freeIds.reserve(std::max<size_t>(size_t{table.next} * 2, 256));
    // Reserve example: with next at 300 and capacity 256, capacity becomes 600. Capacity stays at
    // least the number of places handed out, so every one of them fits back on the free list.
    tableId_ = table.next++;
  } else {
    // All kMaxLiveRules-1 usable places are taken, so creating a rule fails with an out-of-memory
    // error.
    throw std::bad_alloc();
  }
  // The slot is written under the lock, though readers of table_ take none.
  table_[tableId_] = this;
}

GrammarRule::~GrammarRule() {
  RuleTable& table = TheRuleTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table_[tableId_] = nullptr;
  table.freeIds.push_back(tableId_);  // within the room made when the place was handed out
}

GrammarRule* GrammarRule::AddChild(const char16_t* text, size_t length, char16_t kind,
                                   std::u16string* error) {
  if (static_cast<int>(elements_.size()) >= kParsoMaxChildren) {
    *error = u"more than 40 elements in one rule or group";
    return nullptr;
  }
  GrammarRule* rule = nullptr;
  if (kind == kNamed) {
    // A name already in the grammar is shared. An unknown name creates a rule that is not yet
    // defined and records the line where it was first referenced.
    rule = grammar_->FindRule(std::u16string_view(text, length));
    if (!rule) {
      rule = grammar_->CreateRule(text, length, kNamed, false, false, false);
      if (rule) rule->referenceLine_ = grammar_->currentLine_;
    }
  } else {
    rule = grammar_->CreateRule(text, length, kind, false, false, false);
  }
  // CreateRule returning null is always reported as hitting the rule limit.
  if (!rule) {
    *error = u"more than 500 rules";
    return nullptr;
  }
  if (kind == kClassText && !rule->CompileClassText(error)) return nullptr;
  if (kind == kCode && !rule->CompileCode(error)) return nullptr;
  // The first element leaves the operator at kSingle, and a second one turns it into a sequence.
  // An operator already set by '|', '/' or '-' is kept, so only the last operator character in one
  // level applies to all its elements.
  if (!elements_.empty() && operator_ == kSingle) operator_ = kSequence;
  elements_.push_back({rule, 0});
  return rule;
}

bool GrammarRule::AddConstraint(std::u16string_view name, std::u16string* error) {
  if (static_cast<int>(constraints_.size()) >= kParsoMaxConstraints) {
    *error = u"more than 20 constraint entries in one rule";
    return false;
  }
  // Same lookup-or-create rule as the named case in AddChild.
  GrammarRule* rule = grammar_->FindRule(name);
  if (!rule) {
    rule = grammar_->CreateRule(name.data(), name.size(), kNamed, false, false, false);
    if (!rule) {
      *error = u"more than 500 rules";
      return false;
    }
    rule->referenceLine_ = grammar_->currentLine_;
  }
  constraints_.push_back(rule);
  return true;
}

bool GrammarRule::CompileBody(std::u16string_view e, std::u16string* error) {
  // The identifier being read: its characters need not stand together in
  // the text (a literal or class in the middle of a name does not end it).
  char16_t pending[kParsoMaxTextLength];
  size_t pendingLength = 0;
  // The flush runs before each operator, mark or blank and at the end, so "a*" marks the rule a.
  // Text such as "ab'x'cd" adds the literal x first and the name abcd after it.
  auto flush = [&]() -> bool {
    if (pendingLength == 0) return true;
    bool ok = AddChild(pending, pendingLength, kNamed, error) != nullptr;
    pendingLength = 0;
    return ok;
  };

  const size_t n = e.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = e[i];
    if (EndsIdentifier(c)) {
      if (!flush()) return false;
      // A '*', '+' or '?' with no element before it is dropped without an error.
      if (c == u'|' || c == u'/' || c == u'-') {
        operator_ = c;
      } else if ((c == u'*' || c == u'+' || c == u'?') && !elements_.empty()) {
        elements_.back().mark = c;
      }
      ++i;
      continue;
    }
    switch (c) {
      case u'\'':
      case u'"': {
        // Literals have no escapes: a literal ends at the next copy of its own quote, so it cannot
        // contain that quote.
        size_t close = e.find(c, i + 1);
        if (close == std::u16string_view::npos) {
          *error = u"unterminated literal";
          return false;
        }
        if (!AddChild(e.data() + i + 1, close - i - 1, kLiteral, error)) return false;
        i = close + 1;
        break;
      }
      case u'#': {
        // A code runs to the next blank; an operator or mark right behind it
        // still counts as one, so «#x0D*» is the code with a '*' mark.
        size_t j = i + 1;
        while (j < n && !EndsIdentifier(e[j])) ++j;
        if (!AddChild(e.data() + i, j - i, kCode, error)) return false;
        i = j;
        break;
      }
      case u'(':
      case u'[': {
        const char16_t close = c == u'(' ? u')' : u']';
        // Only the bracket that opened the group or class is counted. For example, "(a (b) c)"
        // ends at the last ')', while a '(' inside a class is ignored.
        int level = 0;
        size_t j = i;
        for (; j < n; ++j) {
          if (e[j] == c) {
            ++level;
          } else if (e[j] == close && --level == 0) {
            break;
          }
        }
        if (j >= n) {
          *error = c == u'(' ? u"unterminated group" : u"unterminated class";
          return false;
        }
        std::u16string_view inner = e.substr(i + 1, j - i - 1);
        if (c == u'(') {
          // A group does not pass through AddChild, so the element limit is checked here as well.
          if (static_cast<int>(elements_.size()) >= kParsoMaxChildren) {
            *error = u"more than 40 elements in one rule or group";
            return false;
          }
          // A null text gives a kGroup rule. Its body is compiled into its own elements with its
          // own operator, and the group is then added here as one element.
          GrammarRule* group = grammar_->CreateRule(nullptr, 0, kGroup, false, false, false);
          if (!group) {
            *error = u"more than 500 rules";
            return false;
          }
          if (!group->CompileBody(inner, error)) return false;
          if (!elements_.empty() && operator_ == kSingle) operator_ = kSequence;
          elements_.push_back({group, 0});
        } else if (!AddChild(inner.data(), inner.size(), kClassText, error)) {
          return false;
        }
        i = j + 1;
        break;
      }
      case u'{': {
        size_t close = e.find(u'}', i + 1);
        if (close == std::u16string_view::npos) {
          *error = u"unterminated constraint";
          return false;
        }
        std::u16string_view body = e.substr(i + 1, close - i - 1);
        i = close + 1;
        // Constraints compare two nodes of a sequence; elsewhere they mean nothing.
        if (elements_.empty() || operator_ != kSequence) break;
        size_t eq = body.find(u'=');
        if (eq == std::u16string_view::npos) {
          *error = u"constraint without '='";
          return false;
        }
        // Each side adds the first blank-delimited word as a constraint rule; anything after that
        // word is ignored. For example, "{a = b}" adds a, then b.
        for (std::u16string_view side : {body.substr(0, eq), body.substr(eq + 1)}) {
          size_t s = 0;
          while (s < side.size() && ParsoIsBlank(side[s])) ++s;
          size_t t = s;
          while (t < side.size() && !ParsoIsBlank(side[t])) ++t;
          if (t == s) {
            *error = u"constraint without a rule name";
            return false;
          }
          if (!AddConstraint(side.substr(s, t - s), error)) return false;
        }
        break;
      }
      case u'>':
        // Everything after '>' becomes the rule's description, and setting i to n ends the scan.
        description_ = std::make_unique<std::u16string>(e.substr(i + 1));
        i = n;
        break;
      default:
        // The buffer holds kParsoMaxTextLength characters, and one more name character is an
        // error.
        if (pendingLength >= static_cast<size_t>(kParsoMaxTextLength)) {
          *error = u"rule name longer than 255 characters";
          return false;
        }
        pending[pendingLength++] = c;
        ++i;
        break;
    }
  }
  return flush();
}

bool GrammarRule::CompileClassText(std::u16string* error) {
  std::u16string_view t = text_;
  size_t i = 0;
  bool negate = false;
  // A leading '^' inverts the whole class after all items are set. A '^' elsewhere is an ordinary
  // character.
  if (!t.empty() && t[0] == u'^') {
    negate = true;
    i = 1;
  }
  while (i < t.size()) {
    unsigned low = 0;
    if (!ReadClassAtom(t, i, low, error)) return false;
    unsigned high = low;
    // A '-' counts as a range only when something follows it. "a-z" sets a through z, "#x41-#x5A"
    // sets A through Z, and "a-" sets 'a' and '-'. A range whose low end is above its high end
    // sets nothing.
    if (i + 1 < t.size() && t[i] == u'-') {
      ++i;
      if (!ReadClassAtom(t, i, high, error)) return false;
    }
    // Tables hold 256 entries; entry 255 stands for every character above it.
    if (low > 255 || high > 255) {
      *error = u"character above U+00FF in class [" + text_ + u"]";
      return false;
    }
    for (unsigned ch = low; ch <= high; ++ch) SetClassChar(ch);
  }
  if (negate) {
    // Inversion flips all 256 entries, including entry 255 and with it every character above.
    for (uint64_t& bits : classBits_) bits = ~bits;
  }
  return true;
}

bool GrammarRule::CompileCode(std::u16string* error) {
  size_t i = 0;
  unsigned value = 0;
  bool isCode = false;
  // The text must be exactly one code. "#x0D" gives 13, while "#13x" fails because characters
  // remain after the code.
  if (!ReadCode(text_, i, value, &isCode) || !isCode || i != text_.size()) {
    *error = u"malformed character code " + text_;
    return false;
  }
  code_ = static_cast<char16_t>(value);
  return true;
}

int GrammarRule::CountClassEntries() const {
  int count = 0;
  // Counts the set entries over all 256 bits of the class.
  for (uint64_t bits : classBits_) count += __builtin_popcountll(bits);
  return count;
}

void GrammarRule::PrintExpression(std::u16string& out) const {
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) {
      // Elements are joined by the rule's single operator; a sequence uses a blank.
      switch (operator_) {
        case kChoice: out += u" | "; break;
        case kUpTo: out += u" / "; break;
        case kDifference: out += u" - "; break;
        default: out += u' '; break;
      }
    }
    const GrammarRule* r = elements_[i].rule;
    switch (r->kind_) {
      case kNamed:
      case kCode:
        out += r->text_;
        break;
      case kClass:
        // A compiled class has no text to print, so it is shown as "[...]".
        out += u"[...]";
        break;
      case kClassText:
        out += u'[';
        out += r->text_;
        out += u']';
        break;
      case kLiteral: {
        // A literal that begins with a single quote is printed in double quotes; any other literal
        // is printed in single quotes.
        const char16_t quote = !r->text_.empty() && r->text_[0] == u'\'' ? u'"' : u'\'';
        out += quote;
        out += r->text_;
        out += quote;
        break;
      }
      default:
        // Groups and any other kinds are printed recursively inside parentheses. The mark is added
        // after the closing parenthesis.
        out += u'(';
        r->PrintExpression(out);
        out += u')';
        break;
    }
    if (elements_[i].mark) out += elements_[i].mark;
  }
}

namespace {

void AppendHex(std::string& out, uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[16];
  int n = 0;
  // Writes lower-case hexadecimal, most significant digit first and at least one digit: 0 gives
  // "0" and 255 gives "ff". Sixteen digits cover a 64-bit value.
  do {
    text[n++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out += text[--n];
}

// A field is left out where it holds its usual value.
void AppendField(std::string& out, const char* name, int64_t value, int64_t usual = 0) {
  if (value == usual) return;
  out += ' ';
  out += name;
  out += '=';
  // Negative values are written as '-' and the magnitude: -5 gives "-5".
  if (value < 0) out += '-';
  AppendHex(out, static_cast<uint64_t>(value < 0 ? -value : value));
}

void AppendBits(std::string& out, const char* name, const uint64_t* bits) {
  if ((bits[0] | bits[1] | bits[2] | bits[3]) == 0) return;
  out += ' ';
  out += name;
  out += '=';
  // The words are written from bits[3] down to bits[0], separated by '.', so the highest
  // characters come first.
  for (int w = 3; w >= 0; --w) {
    AppendHex(out, bits[w]);
    if (w > 0) out += '.';
  }
}

void AppendText(std::string& out, const char* name, const std::u16string& text) {
  if (text.empty()) return;
  out += ' ';
  out += name;
  out += '=';
  for (char16_t c : text) {
    // Printable ASCII other than '%' is written as it is. Anything else, including blanks, becomes
    // '%', hex and ';': a space gives "%20;".
    if (c > u' ' && c < 0x7F && c != u'%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      AppendHex(out, c);
      out += ';';
    }
  }
}

// A null rule gives -1, which AppendHex prints as ffffffffffffffff wherever an index is written
// without AppendField.
int IndexOf(const GrammarRule* rule) { return rule ? rule->GetIndex() : -1; }

// A 256-entry byte table as bits.
void AppendTable(std::string& out, const char* name, const uint8_t* table) {
  if (!table) return;
  uint64_t bits[4] = {0, 0, 0, 0};
  for (unsigned c = 0; c < 256; ++c) {
    // Only tables holding 0 and 1 can be packed into bits. Any other entry writes a fixed marker
    // field in place of the bits.
    if (table[c] > 1) {
      AppendField(out, name, 0xBAD, -1);
      return;
    }
    bits[c >> 6] |= uint64_t{table[c]} << (c & 63);
  }
  out += ' ';
  out += name;
  out += ':';
  // An empty name makes the output " name: =w3.w2.w1.w0". An all-zero table leaves just " name:".
  AppendBits(out, "", bits);
}

}  // namespace

void GrammarRule::DescribeTables(std::string& out) const {
  // Each field is left out at its usual value: -2 for index, 1<<30 for the nesting fields and -1
  // for rule links. A rule link is printed as its index.
  AppendField(out, "index", index_, -2);
  AppendField(out, "kind", kind_);
  AppendField(out, "op", operator_);
  AppendField(out, "code", code_);
  // Each boolean gets one bit, from drop_ at 1 up to spliced_ at 131072.
  AppendField(out, "flags", (drop_ ? 1 : 0) | (keepChain_ ? 2 : 0) | (keep_ ? 4 : 0) | (token_ ? 8 : 0) |
                                (defined_ ? 16 : 0) | (mayBeEmpty_ ? 32 : 0) | (hasLead_ ? 64 : 0) |
                                (silentStart_ ? 128 : 0) | (keepsNoChildren_ ? 256 : 0) | (flat_ ? 512 : 0) |
                                (hasRepeatStops_ ? 1024 : 0) | (flatSteps_ ? 2048 : 0) | (ownStep_ ? 4096 : 0) |
                                (sequenceRule_ ? 8192 : 0) | (flatAlternatives_ ? 16384 : 0) |
                                (splicedAlternatives_ ? 32768 : 0) | (repeatedChoice_ ? 65536 : 0) |
                                (spliced_ ? 131072 : 0));
  AppendText(out, "text", text_);
  AppendText(out, "description", GetDescription());
  AppendField(out, "line", referenceLine_);
  out += " elements:";
  for (const Element& e : elements_) {
    out += ' ';
    // Each element is printed as rule index, mark, step, first and second, separated by '/'.
    AppendHex(out, static_cast<uint64_t>(IndexOf(e.rule)));
    out += '/';
    AppendHex(out, e.mark);
    out += '/';
    AppendHex(out, e.step);
    out += '/';
    AppendHex(out, e.first);
    out += '/';
    AppendHex(out, e.second);
  }
  if (!constraints_.empty()) out += " constraints:";
  for (const GrammarRule* c : constraints_) {
    out += ' ';
    AppendHex(out, static_cast<uint64_t>(IndexOf(c)));
  }
  AppendBits(out, "class", classBits_);
  AppendBits(out, "first", firstBits_);
  if (headCount_ > 0) out += " heads:";
  for (int i = 0; i < headCount_; ++i) {
    out += ' ';
    AppendHex(out, heads_[i][0]);
    out += '.';
    AppendHex(out, heads_[i][1]);
  }
  AppendField(out, "startNesting", startNesting_, 1 << 30);
  AppendField(out, "lead", lead_);
  AppendBits(out, "second", secondBits_);
  AppendField(out, "secondNesting", secondNesting_, 1 << 30);
  AppendField(out, "nesting", nesting_, 1 << 30);
  AppendField(out, "flatForm", flatForm_);
  AppendField(out, "flatHead", IndexOf(flatHead_), -1);
  AppendField(out, "flatTail", IndexOf(flatTail_), -1);
  AppendField(out, "flatChar", flatChar_);
  AppendField(out, "leadingFlat", IndexOf(leadingFlat_), -1);
  // When the optional tables are absent, default-constructed ones stand in for them.
  const CharSet none;
  AppendBits(out, "repeatStops", (repeatStops_ ? *repeatStops_ : none).bits);
  AppendField(out, "repeatStopChild", repeatStopChild_, -1);
  AppendField(out, "plainLast", IndexOf(plainLast_), -1);
  AppendBits(out, "atOnce", (atOnce_ ? *atOnce_ : none).bits);
  AppendField(out, "sharedPrefix", sharedPrefix_);
  if (!GetPrefixPeers().empty()) out += " peers:";
  for (const PrefixPeer& p : GetPrefixPeers()) {
    out += ' ';
    AppendHex(out, static_cast<uint64_t>(IndexOf(p.rule)));
    out += '.';
    AppendHex(out, static_cast<uint64_t>(p.length));
    out += '.';
    AppendHex(out, static_cast<uint64_t>(p.nesting));
  }
  const std::vector<const GrammarRule*>& stopLiterals = GetStopLiterals();
  if (!stopLiterals.empty()) out += " stopLiterals:";
  for (const GrammarRule* s : stopLiterals) {
    out += ' ';
    AppendHex(out, static_cast<uint64_t>(IndexOf(s)));
  }
  AppendField(out, "stopClass", IndexOf(GetStopClass()), -1);
  const UpToTables noUpTo;
  const UpToTables& upTo = upTo_ ? *upTo_ : noUpTo;
  AppendBits(out, "scan", upTo.scanBits);
  AppendBits(out, "stopStart", upTo.stopStartBits);
  AppendTable(out, "runTable", runTable_.get());
  AppendTable(out, "scanTable", GetScanTable());
  AppendField(out, "skipStopCount", upTo.skipStopCount, -1);
  // The lanes are printed only when skipStopCount is positive. Then every lane of every skipStops
  // entry is written.
  if (upTo.skipStopCount > 0) out += " skipStops:";
  for (const auto& lanes : upTo.skipStops) {
    if (upTo.skipStopCount <= 0) break;
    for (char16_t lane : lanes) {
      out += ' ';
      AppendHex(out, lane);
    }
  }
  out += '\n';
}
