// Error-logger checks: each failed check logs through LogError, then raises a
// KTComError carrying the code and the message.
#include "core/kterrorlogger.h"

#include <cstdio>
#include <string_view>

#include "platform/ktutf8.h"

namespace {

constexpr const char16_t* kLoggerFile = u"core/kterrorlogger";

KTLogSink logSink = nullptr;

// Prints the code's bits as eight upper-case hex digits, so the int32 value -2147418113 becomes
// "0x8000FFFF".
std::string Hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string Utf8(const char16_t* text) { return text ? KTUtf16ToUtf8(std::u16string_view(text)) : std::string(); }

// Logs before throwing, so the line reaches the log even when a caller catches the error. The
// place is this file and the line of the check that failed, not the caller's.
[[noreturn]] void Fail(int32_t code, const char16_t* message, int line) {
  LogError(code, message, kLoggerFile, line, 0);
  KTErrorPlace place;
  place.document = kLoggerFile;
  place.line = line;
  throw KTComError(code, message, std::move(place));
}

}  // namespace

namespace {

std::u16string CallErrorText(int32_t code, const char16_t* message) {
  std::string text = Utf8(message);
  // An empty or null message gives "error code 0x8000FFFF"; otherwise the result reads like
  // "Method Call Failed (code 0x8000FFFF)".
  text = text.empty() ? "error code " + Hex(code) : text + " (code " + Hex(code) + ")";
  return KTUtf8ToUtf16(text);
}

}  // namespace

KTComError::KTComError(int32_t code, const char16_t* message, KTErrorPlace place)
    : KTError(KTErrorCategory::kCall, code, CallErrorText(code, message), std::move(place)) {}

void SetLogSink(KTLogSink sink) { logSink = sink; }

namespace {
// Where a thread that loads ahead of the run notes that it had a line to
// log, instead of writing it (null: write it).
thread_local bool* tHeldLines = nullptr;
}  // namespace

void HoldLogOnThisThread(bool* logged) { tHeldLines = logged; }

void LogError(int32_t code, const char16_t* message, const char16_t* file, int line, int) {
  // Code 0 is a notice: it is never written or noted, even on a held thread.
  if (code == 0) return;
  if (tHeldLines) {
    *tHeldLines = true;
    return;
  }
  std::string text = "error " + Hex(code) + ": ";
  text += Utf8(message);
  // The "(file:line)" suffix appears only for a non-empty file name.
  if (file && *file) text += " (" + Utf8(file) + ":" + std::to_string(line) + ")";
  text += '\n';
  if (logSink) {
    logSink(text);
  } else {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void LogNotice(const char16_t* message) {
  // Code 0 makes LogError return at once, so a notice reaches no output.
  LogError(0, message, kLoggerFile, __LINE__, 0);
}

void CheckInstance(const void* instance, const char16_t* message) {
  if (!instance)
    Fail(kKTErrorUnexpected, message, __LINE__);
}

void CheckInstanceNote(const void* instance, const char16_t* message) {
  if (!instance)
    Fail(kKTErrorUnexpected, message, __LINE__);
}

void CheckCall(int32_t code, const char16_t* message) {
  if (code != 0)
    Fail(code, message, __LINE__);
}

void CheckReadLine(int32_t code, const char16_t* message) {
  if (code != 0)
    Fail(code, message, __LINE__);
}
