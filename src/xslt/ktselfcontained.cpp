// The word search behind KTStylesheetTextNamesNoOtherFile.
#include "xslt/ktselfcontained.h"

bool KTStylesheetTextNamesNoOtherFile(std::string_view bytes) {
  constexpr std::string_view kNamingWords[] = {"import", "include", "document", "DOCTYPE"};
  if (bytes.find('\0') != std::string_view::npos) return false;
  for (std::string_view word : kNamingWords) {
    if (bytes.find(word) != std::string_view::npos) return false;
  }
  return true;
}
