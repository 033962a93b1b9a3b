// KTHtmlVocabulary: the lists, sorted upper-case text, are merged when the
// program is built into one hash table of elements and one of attributes,
// each searched with the name folded to upper case.
#include "xslt/output/kthtmlvocabulary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace {

using std::u16string_view;

// Longer than any name of the lists; a longer name is in none of them.
constexpr std::size_t kMaxListedName = 12;

constexpr u16string_view kEmptyElements[] = {
    u"AREA", u"BASE", u"BASEFONT", u"BR", u"COL", u"FRAME", u"HR",
    u"IMG", u"INPUT", u"ISINDEX", u"LINK", u"META", u"PARAM",
};

// The attributes of HTML 4.01's %URI type, each a URI only on the elements
// that give it that type (kUriPairs); archive on object, a space-separated
// list of URIs, is escaped as one too, since escaping leaves the spaces
// between the URIs as they are.
constexpr u16string_view kUriAttributes[] = {
    u"ACTION", u"ARCHIVE", u"BACKGROUND", u"CITE", u"CLASSID", u"CODEBASE", u"DATA",
    u"FOR",    u"HREF",    u"LONGDESC",   u"PROFILE", u"SRC",  u"USEMAP",
};

// The attribute and element of each %URI attribute of the HTML 4.01 DTDs
// (strict, loose and frameset), as "ATTRIBUTE ELEMENT", sorted.
constexpr u16string_view kUriPairs[] = {
    u"ACTION FORM",   u"ARCHIVE OBJECT", u"BACKGROUND BODY", u"CITE BLOCKQUOTE", u"CITE DEL",
    u"CITE INS",      u"CITE Q",         u"CLASSID OBJECT",  u"CODEBASE APPLET",  u"CODEBASE OBJECT",
    u"DATA OBJECT",   u"FOR SCRIPT",     u"HREF A",          u"HREF AREA",        u"HREF BASE",
    u"HREF LINK",     u"LONGDESC FRAME", u"LONGDESC IFRAME", u"LONGDESC IMG",     u"PROFILE HEAD",
    u"SRC FRAME",     u"SRC IFRAME",     u"SRC IMG",         u"SRC INPUT",        u"SRC SCRIPT",
    u"USEMAP IMG",    u"USEMAP INPUT",   u"USEMAP OBJECT",
};
// Longer than any pair of kUriPairs.
constexpr std::size_t kMaxUriPair = 20;

constexpr u16string_view kBooleanAttributes[] = {
    u"CHECKED", u"COMPACT", u"DECLARE", u"DEFER", u"DISABLED", u"ISMAP", u"MULTIPLE",
    u"NOHREF", u"NORESIZE", u"NOSHADE", u"NOWRAP", u"READONLY", u"SELECTED",
};

// The elements of HTML that are not inline: the ones around which xsltproc
// starts new lines, so that an indented result compares equal to its.
constexpr u16string_view kBlockElements[] = {
    u"ADDRESS", u"AREA", u"BASE", u"BLOCKQUOTE", u"BODY", u"CAPTION", u"CENTER", u"COL",
    u"COLGROUP", u"DD", u"DIR", u"DIV", u"DL", u"DT", u"FIELDSET", u"FORM",
    u"FRAME", u"FRAMESET", u"H1", u"H2", u"H3", u"H4", u"H5", u"H6",
    u"HEAD", u"HR", u"HTML", u"ISINDEX", u"LEGEND", u"LI", u"LINK", u"MENU",
    u"META", u"NOFRAMES", u"NOSCRIPT", u"OL", u"OPTGROUP", u"OPTION", u"P", u"PARAM",
    u"PRE", u"STYLE", u"TABLE", u"TBODY", u"TD", u"TFOOT", u"TH", u"THEAD",
    u"TITLE", u"TR", u"UL",
};

template <std::size_t N>
constexpr bool Sorted(const u16string_view (&list)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(list[i - 1] < list[i])) return false;
  }
  return true;
}
static_assert(Sorted(kEmptyElements) && Sorted(kUriAttributes) && Sorted(kUriPairs) &&
                  Sorted(kBooleanAttributes) && Sorted(kBlockElements),
              "the lists are kept sorted; kUriPairs is searched by binary search");

constexpr char16_t FoldToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Where the search for a name of the lists starts: its length and its first,
// second and last letters, folded, mixed. Names that share a start are
// placed one after the other.
constexpr std::size_t StartOf(std::size_t length, char16_t first, char16_t second, char16_t last) {
  return length * 37u + first * 11u + second * 5u + last * 3u;
}

// One name of the lists with all that is known of it.
struct Entry {
  u16string_view name;
  unsigned flags;
};

// The rows of the lists merged into one open-addressed table (a name found
// in several lists has its flags joined), built when the program is: the
// html method asks for the flags of every element and attribute it writes,
// and a search costs one mix of a few letters and, nearly always, one
// comparison of the name. kSize is a power of two at least twice the
// number of names, so a run of taken places ends soon.
template <std::size_t kSize>
struct Table {
  static_assert((kSize & (kSize - 1)) == 0, "the start is masked");
  std::array<Entry, kSize> entries{};
  std::size_t count = 0;

  template <std::size_t M>
  constexpr void Add(const u16string_view (&list)[M], unsigned flags) {
    for (const u16string_view name : list) {
      std::size_t at = StartOf(name.size(), name[0], name.size() > 1 ? name[1] : 0, name.back()) & (kSize - 1);
      while (!entries[at].name.empty() && entries[at].name != name) at = (at + 1) & (kSize - 1);
      if (entries[at].name.empty()) {
        entries[at] = Entry{name, 0};
        ++count;
      }
      entries[at].flags |= flags;
    }
  }
};

constexpr u16string_view kRawTextElements[] = {u"SCRIPT", u"STYLE"};
constexpr u16string_view kVerbatimElements[] = {u"PRE", u"SCRIPT", u"STYLE", u"TEXTAREA"};
constexpr u16string_view kNameAttributes[] = {u"NAME"};

constexpr auto kElements = [] {
  Table<128> table;
  table.Add(kEmptyElements, KTHtmlVocabulary::kEmptyElement);
  table.Add(kBlockElements, KTHtmlVocabulary::kBlockElement);
  table.Add(kRawTextElements, KTHtmlVocabulary::kRawTextElement);
  table.Add(kVerbatimElements, KTHtmlVocabulary::kVerbatimElement);
  return table;
}();

constexpr auto kAttributes = [] {
  Table<64> table;
  table.Add(kUriAttributes, KTHtmlVocabulary::kUriAttribute);
  table.Add(kBooleanAttributes, KTHtmlVocabulary::kBooleanAttribute);
  table.Add(kNameAttributes, KTHtmlVocabulary::kNameAttribute);
  return table;
}();

static_assert(kElements.count * 2 <= std::size(kElements.entries) &&
                  kAttributes.count * 2 <= std::size(kAttributes.entries),
              "each table is at most half full");

template <std::size_t kSize>
unsigned Lookup(const Table<kSize>& table, u16string_view name) {
  const std::size_t length = name.size();
  if (length == 0 || length > kMaxListedName) return 0;
  std::size_t at = StartOf(length, FoldToUpper(name[0]), length > 1 ? FoldToUpper(name[1]) : 0,
                           FoldToUpper(name[length - 1])) &
                   (kSize - 1);
  for (;; at = (at + 1) & (kSize - 1)) {
    const Entry& entry = table.entries[at];
    if (entry.name.empty()) return 0;
    if (entry.name.size() != length) continue;
    std::size_t i = 0;
    while (i < length && FoldToUpper(name[i]) == entry.name[i]) ++i;
    if (i == length) return entry.flags;
  }
}


}  // namespace

bool KTHtmlVocabulary::IsUriAttributeOf(u16string_view element, u16string_view attribute) {
  if (element.empty() || attribute.empty() || element.size() + attribute.size() + 1 > kMaxUriPair) return false;
  char16_t folded[kMaxUriPair];
  std::size_t length = 0;
  for (const char16_t c : attribute) folded[length++] = FoldToUpper(c);
  folded[length++] = u' ';
  for (const char16_t c : element) folded[length++] = FoldToUpper(c);
  return std::binary_search(std::begin(kUriPairs), std::end(kUriPairs), u16string_view(folded, length));
}

unsigned KTHtmlVocabulary::ElementFlags(u16string_view name) { return Lookup(kElements, name); }

unsigned KTHtmlVocabulary::AttributeFlags(u16string_view name) { return Lookup(kAttributes, name); }
