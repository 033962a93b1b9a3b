// The vocabulary of module references and the scan of a stylesheet's
// top-level markup behind KTStylesheetTextNamesNoOtherFile, which reads the
// same names.
#include "xslt/ktselfcontained.h"

#include <string>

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

  // False at anything that could name a file or that the scan cannot follow.
  bool NamesNoOtherFile() {
    const KTModuleReferenceRule& rule = KTXSLTModuleReferences();
    const std::string include = Ascii(rule.includeName), import = Ascii(rule.importName);
    const std::string bindings[2] = {Ascii(rule.bindingNames[0]), Ascii(rule.bindingNames[1])};
    const std::string call = Ascii(rule.documentCall);
    int depth = 0;
    size_t at = 0;
    while ((at = bytes_.find('<', at)) != std::string_view::npos) {
      const std::string_view rest = bytes_.substr(at);
      if (rest.starts_with("<!--")) {
        if (!SkipPast(at, 4, "-->")) return false;
      } else if (rest.starts_with("<?")) {
        if (!SkipPast(at, 2, "?>")) return false;
      } else if (rest.starts_with("<![CDATA[")) {
        if (!SkipPast(at, 9, "]]>")) return false;
      } else if (rest.starts_with("<!")) {
        // A document type declaration, whose external subset and entities
        // are files of their own.
        return false;
      } else if (rest.starts_with("</")) {
        if (--depth < 0 || !SkipPast(at, 2, ">")) return false;
      } else {
        std::string_view name;
        bool empty = false, readsDocument = false;
        if (!ReadStartTag(at, call, name, empty, readsDocument)) return false;
        if (depth == 1) {
          const std::string_view local = LocalPart(name);
          if (local == include || local == import) return false;
          if ((local == bindings[0] || local == bindings[1]) && readsDocument) return false;
        }
        if (!empty) ++depth;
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

  // A start tag from its '<': its name, whether it ends in "/>" and whether
  // a value of it holds the call `call`.
  bool ReadStartTag(size_t& at, std::string_view call, std::string_view& name, bool& empty, bool& readsDocument) {
    size_t i = at + 1;
    const size_t nameStart = i;
    while (i < bytes_.size() && !IsSpace(bytes_[i]) && bytes_[i] != '/' && bytes_[i] != '>') ++i;
    name = bytes_.substr(nameStart, i - nameStart);
    if (name.empty()) return false;
    for (;;) {
      while (i < bytes_.size() && IsSpace(bytes_[i])) ++i;
      if (i >= bytes_.size()) return false;
      if (bytes_[i] == '>') {
        at = i + 1;
        return true;
      }
      if (bytes_[i] == '/') {
        if (i + 1 >= bytes_.size() || bytes_[i + 1] != '>') return false;
        empty = true;
        at = i + 2;
        return true;
      }
      // An attribute: its name, '=', and its quoted value.
      while (i < bytes_.size() && bytes_[i] != '=' && bytes_[i] != '>' && bytes_[i] != '<') ++i;
      if (i >= bytes_.size() || bytes_[i] != '=') return false;
      ++i;
      while (i < bytes_.size() && IsSpace(bytes_[i])) ++i;
      if (i >= bytes_.size() || (bytes_[i] != '"' && bytes_[i] != '\'')) return false;
      const size_t close = bytes_.find(bytes_[i], i + 1);
      if (close == std::string_view::npos) return false;
      if (bytes_.substr(i + 1, close - i - 1).find(call) != std::string_view::npos) readsDocument = true;
      i = close + 1;
    }
  }

  std::string_view bytes_;
};

}  // namespace

bool KTStylesheetTextNamesNoOtherFile(std::string_view bytes) {
  // In UTF-16 or UTF-32 the markup is not seen byte by byte.
  if (bytes.find('\0') != std::string_view::npos) return false;
  return TopLevelScan(bytes).NamesNoOtherFile();
}
