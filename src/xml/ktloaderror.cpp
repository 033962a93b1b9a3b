// Writing load failures with their messages.
#include "xml/ktloaderror.h"

#include <cstring>

#include "platform/ktutf8.h"

namespace {

// The longest system error text kept in a status.
constexpr size_t kSystemTextLimit = 256;

}  // namespace

// File and encoding errors go through Set, which writes detail 0 with the rest; parse and loader
// errors use SetError and SetMessage, so their detail keeps whatever value it held.
void KTSetLoadError(KTLoadStatus& status, int category, uint32_t code, const KTString& message) {
  if (category == KTLoadStatus::kFile || category == KTLoadStatus::kEncoding) {
    status.Set(category, code, 0, message);
    return;
  }
  status.SetError(category, code);
  status.SetMessage(message);
}

void KTSetLoadError(KTLoadStatus& status, int category, uint32_t code, const KTString& message,
                    const KTErrorPlace& place) {
  // The place is written last and whole: the call above leaves it untouched, and SetPlace replaces
  // line, column and document together.
  KTSetLoadError(status, category, code, message);
  status.SetPlace(place);
}

void KTSetLoadSystemError(KTLoadStatus& status, int error) {
  std::u16string text = KTUtf8ToUtf16(std::strerror(error));
  // The limit counts UTF-16 code units, so a 300-unit text keeps its first 256.
  if (text.size() > kSystemTextLimit)
    text.resize(kSystemTextLimit);
  KTString message{std::u16string_view(text)};
  // Detail 1 marks the code as an errno value, which IsNoMemory checks against ENOMEM.
  status.Set(KTLoadStatus::kFile, static_cast<uint32_t>(error), 1, message);
}
