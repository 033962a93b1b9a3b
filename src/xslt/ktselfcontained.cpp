// The vocabulary of module references and the scan of a stylesheet's
// top-level markup behind KTStylesheetTextModules, which reads the same
// names.
#include "xslt/ktselfcontained.h"

#include <cstring>
#include <string>
#include <vector>

#include "xslt/ktxsltkeywords.h"

const KTModuleReferenceRule& KTXSLTModuleReferences() {
  static constexpr KTModuleReferenceRule kRule{
      .xsltNamespace = kXSLTNamespaceUri,
      .rootNames = {u"stylesheet", u"transform"},
      .includeName = u"include",
      .importName = u"import",
      .hrefName = u"href",
      .bindingNames = {u"param", u"variable"},
      .selectName = u"select",
      .documentCall = u"document(",
  };
  return kRule;
}

namespace {

std::string Ascii(std::u16string_view name) { return std::string(name.begin(), name.end()); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The local part of a tag's name: what follows its prefix's colon.
std::string_view LocalPart(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The markup of a stylesheet file, read far enough to see its top-level
// elements: comments, processing instructions and CDATA sections are
// passed over, tags are counted in and out, and quoted attribute values are
// read whole (they may hold '>').
class TopLevelScan {
 public:
  explicit TopLevelScan(std::string_view bytes) : bytes_(bytes) {}

  // False at anything that could name a file other than by a top-level
  // include or import, or that the scan cannot follow; the hrefs of those
  // go to `hrefs`.
  bool ReadModules(std::vector<std::string>& hrefs) {
    const KTModuleReferenceRule& rule = KTXSLTModuleReferences();
    const std::string include = Ascii(rule.includeName), import = Ascii(rule.importName);
    const std::string bindings[2] = {Ascii(rule.bindingNames[0]), Ascii(rule.bindingNames[1])};
    const std::string call = Ascii(rule.documentCall), hrefName = Ascii(rule.hrefName);
    int depth = 0;
    size_t at = 0;
    while ((at = bytes_.find('<', at)) != std::string_view::npos) {
      // End tags and start tags, nearly all of the markup, are told apart
      // by the byte after '<'.
      const char next = at + 1 < bytes_.size() ? bytes_[at + 1] : '\0';
      if (next == '!' || next == '?') {
        const std::string_view rest = bytes_.substr(at);
        if (rest.starts_with("<!--")) {
          if (!SkipPast(at, 4, "-->")) return false;
        } else if (rest.starts_with("<?")) {
          if (!SkipPast(at, 2, "?>")) return false;
        } else if (rest.starts_with("<![CDATA[")) {
          if (!SkipPast(at, 9, "]]>")) return false;
        } else {
          // A document type declaration, whose external subset and
          // entities are files of their own.
          return false;
        }
      } else if (next == '/') {
        const void* close = std::memchr(bytes_.data() + at + 2, '>', bytes_.size() - at - 2);
        if (--depth < 0 || !close) return false;
        at = static_cast<size_t>(static_cast<const char*>(close) + 1 - bytes_.data());
      } else if (depth > 1) {
        // Below the top level only the tag's end counts.
        bool empty = false;
        if (!SkipStartTag(at, empty)) return false;
        if (!empty) ++depth;
      } else {
        Tag tag;
        if (!ReadStartTag(at, call, hrefName, tag)) return false;
        if (depth == 1) {
          const std::string_view local = LocalPart(tag.name);
          if (local == include || local == import) {
            if (!tag.hasHref) return false;
            hrefs.emplace_back(tag.href);
          }
          if ((local == bindings[0] || local == bindings[1]) && tag.readsDocument) return false;
        }
        if (!tag.empty) ++depth;
      }
    }
    return true;
  }

 private:
  // Past the first `end` after the `opening` bytes that start at `at`.
  bool SkipPast(size_t& at, size_t opening, std::string_view end) {
    const size_t found = bytes_.find(end, at + opening);
    if (found == std::string_view::npos) return false;
    at = found + end.size();
    return true;
  }

  // Past a start tag from its '<', its attributes not read: only its end,
  // outside the quoted values (which may hold '>'), and whether it ends in
  // "/>". Most of a stylesheet's tags are below the top level, and most of
  // their bytes are in values, which memchr passes over.
  bool SkipStartTag(size_t& at, bool& empty) {
    const char* const begin = bytes_.data();
    const char* const end = begin + bytes_.size();
    for (const char* p = begin + at + 1; p < end; ++p) {
      const char c = *p;
      if (c == '>') {
        empty = p[-1] == '/';
        at = static_cast<size_t>(p + 1 - begin);
        return true;
      }
      if (c == '"' || c == '\'') {
        const void* close = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
        if (!close) return false;
        p = static_cast<const char*>(close);
      }
    }
    return false;
  }

  struct Tag {
    std::string_view name;
    bool empty = false;          // it ends in "/>"
    bool readsDocument = false;  // a value of it holds the document call
    bool hasHref = false;
    std::string_view href;  // the value of its href attribute, as written
  };

  // A start tag from its '<', read into `tag`; `call` is the document call
  // and `hrefName` the name of the attribute that names a module.
  bool ReadStartTag(size_t& at, std::string_view call, std::string_view hrefName, Tag& tag) {
    size_t i = at + 1;
    const size_t nameStart = i;
    while (i < bytes_.size() && !IsSpace(bytes_[i]) && bytes_[i] != '/' && bytes_[i] != '>') ++i;
    tag.name = bytes_.substr(nameStart, i - nameStart);
    if (tag.name.empty()) return false;
    for (;;) {
      while (i < bytes_.size() && IsSpace(bytes_[i])) ++i;
      if (i >= bytes_.size()) return false;
      if (bytes_[i] == '>') {
        at = i + 1;
        return true;
      }
      if (bytes_[i] == '/') {
        if (i + 1 >= bytes_.size() || bytes_[i + 1] != '>') return false;
        tag.empty = true;
        at = i + 2;
        return true;
      }
      // An attribute: its name, '=', and its quoted value.
      const size_t attributeStart = i;
      while (i < bytes_.size() && bytes_[i] != '=' && bytes_[i] != '>' && bytes_[i] != '<') ++i;
      if (i >= bytes_.size() || bytes_[i] != '=') return false;
      size_t attributeEnd = i;
      while (attributeEnd > attributeStart && IsSpace(bytes_[attributeEnd - 1])) --attributeEnd;
      const std::string_view attribute = bytes_.substr(attributeStart, attributeEnd - attributeStart);
      ++i;
      while (i < bytes_.size() && IsSpace(bytes_[i])) ++i;
      if (i >= bytes_.size() || (bytes_[i] != '"' && bytes_[i] != '\'')) return false;
      const size_t close = bytes_.find(bytes_[i], i + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view value = bytes_.substr(i + 1, close - i - 1);
      if (value.find(call) != std::string_view::npos) tag.readsDocument = true;
      if (attribute == hrefName) {
        tag.hasHref = true;
        tag.href = value;
      }
      i = close + 1;
    }
  }

  std::string_view bytes_;
};

}  // namespace

bool KTStylesheetTextModules(std::string_view bytes, std::vector<std::string>& hrefs) {
  hrefs.clear();
  // In UTF-16 or UTF-32 the markup is not seen byte by byte.
  if (bytes.find('\0') != std::string_view::npos) return false;
  return TopLevelScan(bytes).ReadModules(hrefs);
}

