// The rule that keeps resources fetched from the network from reading local
// files through the references written in them.
#include "net/ktnetorigin.h"

#include "net/ktnetmessages.h"

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The scheme of a URL (RFC 3986 §3.1: a letter, then letters, digits, '+',
// '-' or '.', up to ':'); empty for a path. One letter before ':' is a drive
// letter, not a scheme.
std::u16string_view SchemeOf(std::u16string_view text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return {};
  for (size_t i = 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u':') return i >= 2 ? text.substr(0, i) : std::u16string_view();
    if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return {};
  }
  return {};
}

bool IsFileScheme(std::u16string_view scheme) {
  if (scheme.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if ((scheme[i] | 0x20) != u"file"[i]) return false;
  return true;
}

}  // namespace

bool KTNetworkReferenceToLocalFile(std::u16string_view referrer, std::u16string_view target) {
  const std::u16string_view referrerScheme = SchemeOf(referrer);
  if (referrerScheme.empty() || IsFileScheme(referrerScheme)) return false;
  const std::u16string_view targetScheme = SchemeOf(target);
  return targetScheme.empty() || IsFileScheme(targetScheme);
}

KTString KTNetworkReferenceRefusal(std::u16string_view referrer, std::u16string_view target) {
  KTString text(u"the local file ");
  text += KTUrlForMessage(target);
  text += u" may not be read by ";
  text += KTUrlForMessage(referrer);
  text += u", which came from the network";
  return text;
}
