// The vocabulary of module references and the word search behind
// KTStylesheetTextNamesNoOtherFile, which reads the same names.
#include "xslt/ktselfcontained.h"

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

bool KTStylesheetTextNamesNoOtherFile(std::string_view bytes) {
  // The names by which KTXSLTModuleReferences() finds other files, as ASCII
  // bytes (the function without its parenthesis), and the keyword of a
  // document type declaration.
  static const std::vector<std::string> kNamingWords = [] {
    const KTModuleReferenceRule& rule = KTXSLTModuleReferences();
    std::u16string_view call = rule.documentCall;
    call.remove_suffix(1);
    std::vector<std::string> words;
    for (std::u16string_view name : {rule.importName, rule.includeName, call}) words.emplace_back(name.begin(), name.end());
    words.emplace_back("DOCTYPE");
    return words;
  }();
  if (bytes.find('\0') != std::string_view::npos) return false;
  for (const std::string& word : kNamingWords) {
    if (bytes.find(word) != std::string_view::npos) return false;
  }
  return true;
}
