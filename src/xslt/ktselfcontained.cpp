// The word search behind KTStylesheetTextNamesNoOtherFile.
#include "xslt/ktselfcontained.h"

const KTModuleReferenceRule& KTXSLTModuleReferences() {
  static constexpr KTModuleReferenceRule kRule{
      .xsltNamespace = u"http://www.w3.org/1999/XSL/Transform",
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
  // The names of KTXSLTModuleReferences() as ASCII bytes, and the keyword of
  // a document type declaration.
  constexpr std::string_view kNamingWords[] = {"import", "include", "document", "DOCTYPE"};
  if (bytes.find('\0') != std::string_view::npos) return false;
  for (std::string_view word : kNamingWords) {
    if (bytes.find(word) != std::string_view::npos) return false;
  }
  return true;
}
