// KTError: the core-library errors' message and place.
#include "core/kterror.h"

#include "platform/ktformat.h"

KTError::KTError(KTErrorCategory category, long code, std::u16string message, KTErrorPlace place)
    : category_(category), code_(code), message_(std::move(message)), place_(std::move(place)) {}

// The place keeps the part of the path behind its last separator. Source paths
// on this system use '/', but both '/' and '\' separate here.
KTError KTError::AtSource(long code, long line, const char16_t* path) {
  const char16_t* file = path ? path : u"";
  for (const char16_t* p = file; *p; ++p) {
    if (*p == u'\\' || *p == u'/') file = p + 1;
  }
  KTErrorPlace place;
  place.document = file;
  place.line = line;
  std::u16string text = KTFormat(u"An error has occurred in line %ld of file \"%s\". (%ld)", line, file, code);
  return KTError(KTErrorCategory::kCore, code, std::move(text), std::move(place));
}
