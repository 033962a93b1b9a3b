// The direct build of common markup: a scan of an XML document or of a
// chunk of element content that builds the nodes the grammar route of
// KTParserDriver builds, and declines at anything else.
//
// The grammar (resources/gra_xml.txt) stays the definition: the scan takes
// only what it matches with certainty (start, end and empty-element tags
// with attributes, character data with the predefined entity references and
// character references, comments, processing instructions, CDATA sections,
// an XML declaration) and builds each node with the calls the grammar
// route's build makes for it (BuildPlainElement, BuildTree), in the same
// order: kinds, names, values, source ranges, pending attributes, the tidy-up
// of each element and the "plain tree" bookkeeping. A DOCTYPE and what
// precedes it are left to the grammar (BuildPrologByGrammar). It never
// reports an error: at anything it does not take (another entity reference
// without a DOCTYPE, a character or construct that may be an error, nesting
// near the limits) it declines, the caller removes what it built, and the
// grammar parses the text as if the scan had not run, so every failure is
// found and worded there.
#include "xml/ktparserdriver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "parso/parsoparser.h"
#include "xml/ktsourcetext.h"
#include "xml/ktxnode.h"
#include "xml/ktxnodekinds.h"

namespace {

// -1: not read yet from the environment; else 0 or 1.
std::atomic<int> gDirectBuild{-1};
std::atomic<long> gDirectBuilt{0};

// The classes of ASCII characters the scan tells apart. Characters past
// ASCII pass in character data, values, comments and the like, as in the
// grammar's classes; names take them by IsNameStart and IsNameChar.
enum : uint16_t {
  kNameStart = 1,       // [:A-Z_a-z]
  kNameChar = 2,        // name start, [-.0-9]
  kSpace = 4,           // [#x20#x09#x0D#x0A]
  kStopText = 8,        // character data: '<', '&', ']' and controls
  kStopQuote = 16,      // an attribute value in '"': '"', '<', '&' and controls
  kStopApostrophe = 32, // the same in "'"
  kStopComment = 64,    // '-' and controls
  kStopPi = 128,        // '?' and controls
  kStopCData = 256,     // ']' and controls
};

struct CharClasses {
  uint16_t of[128] = {};
  constexpr CharClasses() {
    for (int c = 0; c < 0x20; ++c) {
      if (c != 0x09 && c != 0x0A && c != 0x0D)
        of[c] = kStopText | kStopQuote | kStopApostrophe | kStopComment | kStopPi | kStopCData;
    }
    for (int c = 'A'; c <= 'Z'; ++c) of[c] |= kNameStart | kNameChar;
    for (int c = 'a'; c <= 'z'; ++c) of[c] |= kNameStart | kNameChar;
    for (int c = '0'; c <= '9'; ++c) of[c] |= kNameChar;
    of[':'] |= kNameStart | kNameChar;
    of['_'] |= kNameStart | kNameChar;
    of['-'] |= kNameChar | kStopComment;
    of['.'] |= kNameChar;
    of[' '] |= kSpace;
    of['\t'] |= kSpace;
    of['\r'] |= kSpace;
    of['\n'] |= kSpace;
    of['<'] |= kStopText | kStopQuote | kStopApostrophe;
    of['&'] |= kStopText | kStopQuote | kStopApostrophe;
    of[']'] |= kStopText | kStopCData;
    of['"'] |= kStopQuote;
    of['\''] |= kStopApostrophe;
    of['?'] |= kStopPi;
  }
};
constexpr CharClasses kClasses;

inline bool Is(char16_t c, uint16_t cls) { return c < 128 && (kClasses.of[c] & cls) != 0; }

// The grammar's name classes ([:A-Z_a-z#xC0-#xD6#xD8-#xF6#xF8-#xFF] to
// start, '-', '.', digits and U+00B7 besides; its tables take every
// character from U+00FF on as U+00FF). Names the grammar takes but XML
// refuses are refused by the checks after the parse, on the same tree.
inline bool IsNameStart(char16_t c) {
  return c < 128 ? (kClasses.of[c] & kNameStart) != 0 : c >= 0xC0 && c != 0xD7 && c != 0xF7;
}
inline bool IsNameChar(char16_t c) {
  return c < 128 ? (kClasses.of[c] & kNameChar) != 0 : c >= 0xC0 ? c != 0xD7 && c != 0xF7 : c == 0xB7;
}

// Characters a character reference may name (XML 1.0 §2.2, production
// [2]): one that names another is an error the checks after the parse
// report, so the scan leaves it to them through the grammar route.
inline bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Past the reference at t[p] ('&'): a character reference of an allowed
// character, or one of the five predefined entities (XML 1.0 §4.6), or with
// `anyEntity` (a document with a DOCTYPE, whose references the checks after
// the parse resolve) any entity of an ASCII name. False for any other.
bool SkipReference(const char16_t* t, int& p, int end, bool anyEntity) {
  int q = p + 1;
  if (q < end && t[q] == u'#') {
    ++q;
    uint32_t value = 0;
    int digits = 0;
    if (q < end && t[q] == u'x') {
      for (++q; q < end && digits <= 6; ++q, ++digits) {
        const char16_t c = t[q];
        if (c >= u'0' && c <= u'9') value = value * 16 + (c - u'0');
        else if (c >= u'a' && c <= u'f') value = value * 16 + (c - u'a' + 10);
        else if (c >= u'A' && c <= u'F') value = value * 16 + (c - u'A' + 10);
        else break;
      }
    } else {
      for (; q < end && digits <= 7 && t[q] >= u'0' && t[q] <= u'9'; ++q, ++digits) value = value * 10 + (t[q] - u'0');
    }
    if (digits == 0 || digits > 7 || q >= end || t[q] != u';' || !IsXmlChar(value)) return false;
    p = q + 1;
    return true;
  }
  const int nameStart = q;
  if (anyEntity) {
    if (q >= end || !IsNameStart(t[q])) return false;
    while (q < end && IsNameChar(t[q])) ++q;
    if (q >= end || t[q] != u';') return false;
    p = q + 1;
    return true;
  }
  while (q < end && q - nameStart < 5 && Is(t[q], kNameChar)) ++q;
  if (q >= end || t[q] != u';') return false;
  const std::u16string_view name(t + nameStart, static_cast<size_t>(q - nameStart));
  if (name != u"lt" && name != u"gt" && name != u"amp" && name != u"apos" && name != u"quot") return false;
  p = q + 1;
  return true;
}

// Past the quoted literal at t[p] (its quote); false when it does not end.
bool SkipQuoted(const char16_t* t, int& p, int end) {
  const char16_t quote = t[p];
  int q = p + 1;
  while (q < end && t[q] != quote) ++q;
  if (q >= end) return false;
  p = q + 1;
  return true;
}

// Past the text up to and including `close` from t[p]; false when it is
// not there.
bool SkipPast(const char16_t* t, int& p, int end, std::u16string_view close) {
  for (int q = p; q + static_cast<int>(close.size()) <= end; ++q) {
    if (t[q] == close[0] && std::u16string_view(t + q, close.size()) == close) {
      p = q + static_cast<int>(close.size());
      return true;
    }
  }
  return false;
}

// Past a name at t[p]; false when none starts there.
inline bool SkipName(const char16_t* t, int& p, int end) {
  if (p >= end || !IsNameStart(t[p])) return false;
  ++p;
  while (p < end && IsNameChar(t[p])) ++p;
  return true;
}

inline int SkipSpace(const char16_t* t, int p, int end) {
  while (p < end && Is(t[p], kSpace)) ++p;
  return p;
}

inline bool StartsWith(const char16_t* t, int p, int end, std::u16string_view what) {
  return end - p >= static_cast<int>(what.size()) && std::u16string_view(t + p, what.size()) == what;
}

}  // namespace

// Elements nested deeper than this are left to the grammar route: its
// parse recurses for each level, and on a thread with a small stack (a
// module loaded ahead has 1 MB) it may stop with its own message well
// before kMaxElementDepth. Below this depth it never does, so the scan,
// which keeps its open elements in a vector, builds only what the grammar
// would have built on any thread.
static constexpr int kDirectDepthLimit = 256;

void KTParserDriver::SetDirectBuild(bool on) { gDirectBuild.store(on ? 1 : 0); }

bool KTParserDriver::GetDirectBuild() {
  int on = gDirectBuild.load(std::memory_order_relaxed);
  if (on < 0) {
    const char* value = std::getenv("OSTXSLT_DIRECT_BUILD");
    on = value && std::strcmp(value, "off") == 0 ? 0 : 1;
    int expected = -1;
    if (!gDirectBuild.compare_exchange_strong(expected, on)) on = expected;
  }
  return on != 0;
}

long KTParserDriver::GetDirectBuiltCount() { return gDirectBuilt.load(); }

KTXNode* KTParserDriver::AppendDirect(int kind, KTXNode* to, int start, int end) {
  if (kind != kElement && kind != kText && kind != kComment && kind != kCData && kind != kXmlTag &&
      !(kind == kAttribute && to->GetKind() == kXmlTag)) {
    plainTree_ = false;
  }
  if (!to->IsContainer()) return nullptr;
  std::unique_ptr<KTXNode> made = CreateXNode(kind);
  if (!made) return nullptr;
  made->SetOffsets(start, end);
  return static_cast<KTXContainerNode*>(to)->AppendMade(std::move(made));
}

bool KTParserDriver::BuildDocumentDirect(int length, KTXNode* document) {
  const char16_t* t = text_;
  int p = 0;
  directEntities_ = false;
  const int before = document->GetChildCount();
  // The XML declaration is tried first at the very start (prolog ::=
  // xmlDecl? misc* ...), where "<?xml" and white space begin one; "<?xml"
  // and a name character begin a processing instruction (xml-stylesheet).
  if (StartsWith(t, p, length, u"<?xml") && length > 5 && Is(t[5], kSpace) &&
      !BuildXmlDeclDirect(p, length, document)) {
    return false;
  }
  // misc* before the root, then after it: comments, processing instructions
  // and white space (which builds nothing).
  bool rootDone = false;
  for (;;) {
    p = SkipSpace(t, p, length);
    if (p >= length) {
      if (rootDone) gDirectBuilt.fetch_add(1, std::memory_order_relaxed);
      return rootDone;
    }
    if (t[p] != u'<' || p + 1 >= length) return false;
    const char16_t next = t[p + 1];
    if (next == u'!' && !rootDone && !directEntities_ && StartsWith(t, p, length, u"<!DOCTYPE")) {
      // The grammar builds the prolog up to the DOCTYPE's end (what was
      // built of it here goes); its entity references are taken as the
      // grammar takes them from then on.
      while (document->GetChildCount() > before) {
        KTChildIterator last;
        document->GetLastChild()->GetPositionInParent(last);
        document->RemoveChild(last, nullptr);
      }
      if (!BuildPrologByGrammar(p, length, document)) return false;
      directEntities_ = true;
      continue;
    }
    if (next == u'!' || next == u'?') {
      if (!BuildMarkupDirect(p, length, document, false)) return false;
      continue;
    }
    if (rootDone || !IsNameStart(next)) return false;
    if (!BuildContentDirect(p, length, document, true)) return false;
    rootDone = true;
  }
}

bool KTParserDriver::BuildPrologByGrammar(int& p, int end, KTXNode* document) {
  // doctypedecl ::= '<!DOCTYPE' S+ Name (S+ ExternalID)? S? ('[' intSubset
  // ']' S?)? '>': its end found past quoted literals and, in the internal
  // subset, comments and processing instructions (which may hold quotes).
  const char16_t* t = text_;
  int q = p + 9;
  for (;;) {
    if (q >= end || t[q] == u'<') return false;
    if (t[q] == u'"' || t[q] == u'\'') {
      if (!SkipQuoted(t, q, end)) return false;
      continue;
    }
    if (t[q] == u'>') break;
    if (t[q++] != u'[') continue;
    for (;;) {
      if (q >= end) return false;
      if (t[q] == u'"' || t[q] == u'\'') {
        if (!SkipQuoted(t, q, end)) return false;
      } else if (StartsWith(t, q, end, u"<!--")) {
        q += 4;
        if (!SkipPast(t, q, end, u"-->")) return false;
      } else if (StartsWith(t, q, end, u"<?")) {
        if (!SkipPast(t, q, end, u"?>")) return false;
      } else if (t[q] == u']') {
        q = SkipSpace(t, q + 1, end);
        if (q >= end || t[q] != u'>') return false;
        break;
      } else {
        ++q;
      }
    }
    break;
  }
  const int prologEnd = q + 1;
  // The prolog with an empty root element after it, parsed and built as
  // the grammar route builds a document; the root is then removed. Its
  // offsets tell that the grammar's prolog ended where the scan's did.
  std::u16string prolog(t, static_cast<size_t>(prologEnd));
  prolog += u"<x/>";
  // The grammar parses the prolog: loaded now if its load was put off.
  if (putOff_ && !Attach()) return false;
  bool ok = false;
  {
    // The build reads the copy, and hands back nothing of it; the driver
    // reads the text again after, also when memory runs out on the way.
    struct Restore {
      KTParserDriver& driver;
      const char16_t* text;
      KTSourceText* release;
      long made, tidied;
      ~Restore() {
        driver.text_ = text;
        driver.release_ = release;
        driver.elementsMade_ = made;
        driver.elementsTidied_ = tidied;
      }
    } restore{*this, t, release_, elementsMade_, elementsTidied_};
    release_ = nullptr;
    text_ = prolog.c_str();
    parser_->SetChildSink(nullptr, {});
    ok = parser_->Parse(prolog.c_str(), prolog.size(), nullptr);
    if (ok) {
      KTXNode* current = document;
      ok = BuildTree(nullptr, parser_->GetRoot(), current, document);
    }
    parser_->DropTree();
  }
  KTXNode* root = ok ? document->GetLastChild() : nullptr;
  if (!root || root->GetKind() != kElement || root->GetStartOffset() != prologEnd ||
      root->GetEndOffset() != prologEnd + 4 || root->HasChildren()) {
    return false;
  }
  KTChildIterator last;
  root->GetPositionInParent(last);
  document->RemoveChild(last, nullptr);
  p = prologEnd;
  return true;
}

bool KTParserDriver::BuildChunkDirect(int start, int end, KTXNode* holder) {
  directEntities_ = false;
  int p = start;
  if (!BuildContentDirect(p, end, holder, false) || p != end) return false;
  gDirectBuilt.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool KTParserDriver::BuildXmlDeclDirect(int& p, int end, KTXNode* document) {
  // XMLDecl ::= '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>' (XML 1.0
  // §2.8), each part with its leading white space in its node's range.
  const char16_t* t = text_;
  struct Part {
    const char16_t* name;
    int start, end, valueStart, valueLength;
  } parts[3];
  int count = 0;
  int q = p + 5;
  static constexpr const char16_t* kNames[3] = {u"version", u"encoding", u"standalone"};
  for (int which = 0; which < 3; ++which) {
    const int partStart = q;
    int r = SkipSpace(t, q, end);
    const std::u16string_view keyword(kNames[which]);
    if (r == q || !StartsWith(t, r, end, keyword)) {
      if (which == 0) return false;
      continue;
    }
    r = SkipSpace(t, r + static_cast<int>(keyword.size()), end);
    if (r >= end || t[r] != u'=') return false;
    r = SkipSpace(t, r + 1, end);
    if (r >= end || (t[r] != u'"' && t[r] != u'\'')) return false;
    const char16_t quote = t[r++];
    const int valueStart = r;
    if (which == 0) {
      // VersionNum ::= '1.' [0-9]+
      if (!StartsWith(t, r, end, u"1.")) return false;
      r += 2;
      const int digits = r;
      while (r < end && t[r] >= u'0' && t[r] <= u'9') ++r;
      if (r == digits) return false;
    } else if (which == 1) {
      // EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*
      auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
      if (r >= end || !letter(t[r])) return false;
      ++r;
      while (r < end && (letter(t[r]) || (t[r] >= u'0' && t[r] <= u'9') || t[r] == u'.' || t[r] == u'_' ||
                         t[r] == u'-')) {
        ++r;
      }
    } else {
      if (StartsWith(t, r, end, u"yes")) r += 3;
      else if (StartsWith(t, r, end, u"no")) r += 2;
      else return false;
    }
    if (r >= end || t[r] != quote) return false;
    parts[count++] = Part{kNames[which], partStart, r + 1, valueStart, r - valueStart};
    q = r + 1;
  }
  q = SkipSpace(t, q, end);
  if (!StartsWith(t, q, end, u"?>")) return false;
  q += 2;
  KTXNode* decl = AppendDirect(kXmlTag, document, p, q);
  if (!decl) return false;
  for (int i = 0; i < count; ++i) {
    KTXNode* attribute = AppendDirect(kAttribute, decl, parts[i].start, parts[i].end);
    if (!attribute) return false;
    attribute->SetName(parts[i].name);
    attribute->SetValue(t + parts[i].valueStart, parts[i].valueLength);
  }
  p = q;
  return true;
}

bool KTParserDriver::BuildMarkupDirect(int& p, int end, KTXNode* parent, bool inContent) {
  const char16_t* t = text_;
  if (t[p + 1] == u'?') {
    // pi ::= '<?' PITarget (S+ PIData?)? '?>'; a target of 'xml' in any
    // case is left to the grammar (XML 1.0 §2.6).
    int q = p + 2;
    const int targetStart = q;
    if (!SkipName(t, q, end)) return false;
    const int targetLength = q - targetStart;
    if (targetLength == 3 && (t[targetStart] | 0x20) == u'x' && (t[targetStart + 1] | 0x20) == u'm' &&
        (t[targetStart + 2] | 0x20) == u'l') {
      return false;
    }
    int dataStart = -1, dataEnd = -1;
    if (q < end && Is(t[q], kSpace)) {
      q = SkipSpace(t, q, end);
      dataStart = q;
      for (;;) {
        while (q < end && !Is(t[q], kStopPi)) ++q;
        if (q >= end || t[q] != u'?') return false;
        if (q + 1 < end && t[q + 1] == u'>') break;
        ++q;
      }
      dataEnd = q;
    }
    if (!StartsWith(t, q, end, u"?>")) return false;
    q += 2;
    KTXNode* pi = AppendDirect(kProcessingInstruction, parent, p, q);
    if (!pi) return false;
    pi->SetName(t + targetStart, targetLength);
    if (dataEnd > dataStart) pi->SetValue(t + dataStart, dataEnd - dataStart);
    p = q;
    return true;
  }
  if (StartsWith(t, p, end, u"<!--")) {
    // comment ::= '<!--' ((Char - '-') | ('-' (Char - '-')))* '-->'
    int q = p + 4;
    const int textStart = q;
    for (;;) {
      while (q < end && !Is(t[q], kStopComment)) ++q;
      if (q >= end || t[q] != u'-') return false;
      if (q + 1 < end && t[q + 1] == u'-') break;
      ++q;
    }
    const int textEnd = q;
    if (!StartsWith(t, q, end, u"-->")) return false;
    q += 3;
    KTXNode* comment = AppendDirect(kComment, parent, p, q);
    if (!comment) return false;
    comment->SetValue(t + textStart, textEnd - textStart);
    p = q;
    return true;
  }
  if (inContent && StartsWith(t, p, end, u"<![CDATA[")) {
    int q = p + 9;
    const int textStart = q;
    for (;;) {
      while (q < end && !Is(t[q], kStopCData)) ++q;
      if (q >= end || t[q] != u']') return false;
      if (StartsWith(t, q, end, u"]]>")) break;
      ++q;
    }
    const int textEnd = q;
    q += 3;
    KTXNode* section = AppendDirect(kCData, parent, p, q);
    if (!section) return false;
    if (textEnd > textStart) section->SetValue(t + textStart, textEnd - textStart);
    p = q;
    return true;
  }
  return false;
}

KTXNode* KTParserDriver::BuildStartTagDirect(int& p, int end, KTXNode* parent, bool& empty) {
  const char16_t* t = text_;
  const int start = p;
  int q = p + 1;
  const int nameStart = q;
  if (!SkipName(t, q, end)) return nullptr;
  const int nameLength = q - nameStart;
  // (S+ Attribute)* S? ('>' | '/>'); Attribute ::= Name Eq AttValue.
  directAttributes_.clear();
  for (;;) {
    const int spaced = SkipSpace(t, q, end);
    if (spaced >= end) return nullptr;
    if (t[spaced] == u'>') {
      empty = false;
      q = spaced + 1;
      break;
    }
    if (t[spaced] == u'/') {
      if (spaced + 1 >= end || t[spaced + 1] != u'>') return nullptr;
      empty = true;
      q = spaced + 2;
      break;
    }
    if (spaced == q) return nullptr;
    DirectAttribute a;
    a.start = a.nameStart = q = spaced;
    if (!SkipName(t, q, end)) return nullptr;
    a.nameLength = q - a.nameStart;
    q = SkipSpace(t, q, end);
    if (q >= end || t[q] != u'=') return nullptr;
    q = SkipSpace(t, q + 1, end);
    if (q >= end || (t[q] != u'"' && t[q] != u'\'')) return nullptr;
    const char16_t quote = t[q++];
    const uint16_t stop = quote == u'"' ? kStopQuote : kStopApostrophe;
    a.valueStart = q;
    for (;;) {
      while (q < end && !Is(t[q], stop)) ++q;
      if (q >= end) return nullptr;
      if (t[q] == quote) break;
      if (t[q] != u'&' || !SkipReference(t, q, end, directEntities_)) return nullptr;
    }
    a.valueLength = q - a.valueStart;
    a.end = ++q;
    directAttributes_.push_back(a);
  }
  if (release_) release_->ReleaseBefore(std::min(start, releaseLimit_));
  // As BuildPlainElement and BuildTree make it: the element, its name, then
  // each attribute pending with its name and value.
  KTXNode* element = AppendDirect(kElement, parent, start, empty ? q : -1);
  if (!element) return nullptr;
  ++elementsMade_;
  element->SetName(t + nameStart, nameLength);
  const int count = static_cast<int>(directAttributes_.size());
  auto* owner = static_cast<KTXContainerNode*>(element);
  for (const DirectAttribute& a : directAttributes_) {
    pendingAttribute_ = owner->AddPendingAttribute(a.start, a.end, count);
    if (!pendingAttribute_) return nullptr;
    pendingOwner_ = element;
    pendingAttribute_->name.Assign(t + a.nameStart, a.nameLength);
    NotePendingName();
    if (a.valueLength > 0) StoreText(pendingAttribute_->value, t + a.valueStart, a.valueLength);
  }
  pendingAttribute_ = nullptr;
  pendingOwner_ = nullptr;
  p = q;
  return element;
}

bool KTParserDriver::BuildContentDirect(int& p, int end, KTXNode* top, bool document) {
  const char16_t* t = text_;
  std::vector<DirectLevel>& levels = directLevels_;
  levels.clear();
  // Of the innermost content (the open element's, else top's): its text
  // not built yet (one TextData of the grammar, -1: none), and whether it
  // held markup before; an element whose content is that one text takes it
  // as its value, as BuildPlainElement folds it.
  KTXNode* current = top;
  int textStart = -1;
  int textEnd = 0;
  bool hadChild = false;
  auto buildText = [&]() -> bool {
    KTXNode* node = AppendDirect(kText, current, textStart, textEnd);
    if (!node) return false;
    SetText(node, t + textStart, textEnd - textStart);
    textStart = -1;
    return true;
  };
  for (;;) {
    if (p >= end) {
      if (document || !levels.empty()) return false;
      return textStart < 0 || buildText();
    }
    if (t[p] != u'<') {
      // TextData ::= (CharRun | Reference)+, CharRun stopping before ']]>'.
      if (document && levels.empty()) return false;
      if (textStart < 0) textStart = p;
      for (;;) {
        while (p < end && !Is(t[p], kStopText)) ++p;
        if (p >= end || t[p] == u'<') break;
        if (t[p] == u'&') {
          if (!SkipReference(t, p, end, directEntities_)) return false;
        } else if (t[p] == u']') {
          if (StartsWith(t, p, end, u"]]>")) return false;
          ++p;
        } else {
          return false;
        }
      }
      textEnd = p;
      continue;
    }
    if (p + 1 >= end) return false;
    const char16_t next = t[p + 1];
    if (next == u'/') {
      // ETag ::= '</' Name S? '>', its name the start tag's.
      if (levels.empty()) return false;
      const DirectLevel& open = levels.back();
      KTXNode* element = open.element;
      int q = p + 2;
      if (end - q <= open.nameLength || !std::equal(open.name, open.name + open.nameLength, t + q) ||
          IsNameChar(t[q + open.nameLength])) {
        return false;
      }
      q = SkipSpace(t, q + open.nameLength, end);
      if (q >= end || t[q] != u'>') return false;
      p = q + 1;
      element->SetOffsets(levels.back().start, p);
      bool folded = false;
      if (textStart >= 0) {
        auto* container = static_cast<KTXContainerNode*>(element);
        if (!hadChild && tidyElements_ && container->KTXContainerNode::GetChildCount() == 0 &&
            container->GetValueLength() == 0) {
          SetText(element, t + textStart, textEnd - textStart);
          textStart = -1;
          folded = true;
        } else if (!buildText()) {
          return false;
        }
      }
      if (tidyElements_) {
        if (!folded) element->NormalizeText(nullptr, nullptr);
        ++elementsTidied_;
      }
      levels.pop_back();
      current = levels.empty() ? top : levels.back().element;
      hadChild = true;
      if (document && levels.empty()) return true;
      continue;
    }
    if (textStart >= 0 && !buildText()) return false;
    hadChild = true;
    if (IsNameStart(next)) {
      if (static_cast<int>(levels.size()) >= kDirectDepthLimit) return false;
      const int start = p;
      bool empty = false;
      KTXNode* element = BuildStartTagDirect(p, end, current, empty);
      if (!element) return false;
      if (empty) {
        if (tidyElements_) {
          element->NormalizeText(nullptr, nullptr);
          ++elementsTidied_;
        }
        if (document && levels.empty()) return true;
        continue;
      }
      const KTString& name = static_cast<const KTXNamedNode*>(element)->NameString();
      levels.push_back(DirectLevel{element, name.c_str(), name.GetLength(), start});
      current = element;
      hadChild = false;
      continue;
    }
    if ((next != u'!' && next != u'?') || (document && levels.empty())) return false;
    if (!BuildMarkupDirect(p, end, current, true)) return false;
  }
}
