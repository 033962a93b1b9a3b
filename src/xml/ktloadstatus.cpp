// KTLoadStatus: clearing and writing the error record of a load or save.
#include "xml/ktloadstatus.h"

#include <cerrno>

void KTLoadStatus::Clear() {
  // A default error has code 0, so HasError turns false.
  error_ = KTError();
  noMemory_ = false;
}

// Dropping the mark keeps an earlier failure's SetNoMemory from carrying over to this one.
void KTLoadStatus::SetError(int category, uint32_t code) {
  error_.SetCategory(static_cast<KTErrorCategory>(category));
  error_.SetCode(code);
  noMemory_ = false;
}

void KTLoadStatus::Set(int category, uint32_t code, int detail, const KTString& message) {
  error_.SetCategory(static_cast<KTErrorCategory>(category));
  error_.SetCode(code);
  error_.SetText(std::u16string(message.View()));
  detail_ = detail;
  noMemory_ = false;
}

bool KTLoadStatus::IsNoMemory() const {
  // A file error with detail 1 and code ENOMEM counts without any SetNoMemory call.
  if (!HasError()) return false;
  return noMemory_ || (GetCategory() == kFile && detail_ == 1 && GetCode() == static_cast<uint32_t>(ENOMEM));
}
