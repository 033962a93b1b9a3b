// The URL request's object, options and preparation, and the fetch: HTTP and
// HTTPS through the HTTP exchange, FTP through the FTP download, everything
// else through the internet session's URL open.
#include "net/kturlrequest.h"

#include "net/ktchunklist.h"
#include "net/ktcredentialcache.h"
#include "platform/inet/ktinternetsession.h"
#include "platform/ktutf8.h"

// Both constructors start from Reset's defaults. The second one also marks its user and password
// as given, so PrepareRequest uses them and skips the credential cache.
KTUrlRequest::KTUrlRequest() { Reset(); }

KTUrlRequest::KTUrlRequest(const char16_t* user, const char16_t* password) {
  Reset();
  SetCredentials(user, password);
}

KTUrlRequest::~KTUrlRequest() = default;

// Reset restores the flags and drops the response and its length. It leaves the user, password,
// header lines and last message as they are.
void KTUrlRequest::Reset() {
  useCache_ = true;
  interactive_ = true;
  askCredentials_ = true;
  userGiven_ = false;
  passwordGiven_ = false;
  response_.reset();
  responseLength_ = 0;
}

void KTUrlRequest::SetCredentials(const char16_t* user, const char16_t* password) {
  user_ = user;
  password_ = password;
  userGiven_ = true;
  passwordGiven_ = true;
}

void KTUrlRequest::SetHeaders(const std::vector<KTString>& lines) {
  // Handing the request its own header vector would assign a vector to itself, so that case is
  // skipped.
  if (&lines != &headers_) headers_ = lines;
}

// Detaching leaves response_ null, so a later call returns null. GetResponseSize still gives the
// old length until the next transfer sets it.
unsigned char* KTUrlRequest::TakeResponse(bool detach) {
  return detach ? response_.release() : response_.get();
}

void KTUrlRequest::ShowMessage(const char16_t* text, unsigned type, unsigned helpId) {
  // A null text prints an empty line. Nothing is written when the request is not interactive,
  // though Report still records the message.
  if (interactive_) KTWriteConsole(stderr, std::u16string(text ? text : u"") + u"\n");
}

void KTUrlRequest::OnProgress(uint64_t* totalLength, uint64_t* doneLength,
                              uint32_t progressContext) {}

// The text is taken by value, so ": reason" is appended to a copy. The id and text are recorded
// even when ShowMessage writes nothing.
void KTUrlRequest::ReportWithReason(unsigned id, KTString text, const KTString& reason) {
  if (!reason.IsEmpty()) {
    text += u": ";
    text += reason;
  }
  lastMessageId_ = id;
  lastMessage_ = text;
  ShowMessage(lastMessage_);
}

bool KTUrlRequest::PrepareRequest(const char16_t* url, KTString& proxyUser,
                                  KTString& proxyPassword, uint32_t& openFlags) {
  // Only credentials marked as given overwrite the effective ones. Otherwise the effective pair
  // left by an earlier transfer on this request stays, and the cache is asked only when both parts
  // are empty.
  if (userGiven_) effectiveUser_ = user_;
  if (passwordGiven_) effectivePassword_ = password_;
  try {
    // The flags are set before the URL is parsed, so the caller's openFlags holds them even when
    // splitting fails.
    openFlags = useCache_ ? kOpenFlags : kOpenFlagsNoCache;
    std::u16string server, object;
    uint16_t port = 0;
    uint32_t service = kInetServiceUnknown;
    bool split = ParseURL(url, service, server, object, port);
    // service_ is stored even when the split fails, so GetService reflects this URL and not an
    // earlier one.
    service_ = service;
    if (!split) {
      Report(kMsgUrlCannotSplit, KTUrlForMessage(url ? url : u""));
      return false;
    }
    server_ = KTString(std::u16string_view(server));
    object_ = KTString(std::u16string_view(object));
    port_ = port;
    // The cache is keyed by service, server and port. The proxy credentials are filled only from a
    // cache hit and stay as the caller passed them otherwise.
    if (effectiveUser_.IsEmpty() && effectivePassword_.IsEmpty()) {
      if (const KTCredentialEntry* entry =
              KTCredentialCache::Global().Find({service_, server_, port_})) {
        effectiveUser_ = entry->user;
        effectivePassword_ = entry->password;
        proxyUser = entry->proxyUser;
        proxyPassword = entry->proxyPassword;
      }
    }
    return true;
  } catch (const KTPlatformException& e) {
    KTString text(std::u16string_view(e.GetErrorText()));
    if (text.IsEmpty()) Report(kMsgUrlOpenFailed, KTUrlForMessage(url));
    else Report(kMsgUrlOpenFailedText, KTUrlForMessage(url), text);
    return false;
  }
}

void KTUrlRequest::RememberCredentials(const char16_t* proxyUser, const char16_t* proxyPassword) {
  // A pair missing its user or its password is never stored. After storing, GetUser and
  // GetPassword return the pair that worked.
  if (effectiveUser_.IsEmpty() || effectivePassword_.IsEmpty()) return;
  KTCredentialCache::Global().Store({service_, server_, port_},
                                    {effectiveUser_, effectivePassword_, KTString(proxyUser),
                                     KTString(proxyPassword)});
  user_ = effectiveUser_;
  password_ = effectivePassword_;
}

bool KTUrlRequest::Read(const char16_t* url) {
  KTString proxyUser, proxyPassword;
  uint32_t openFlags = 0;
  if (!PrepareRequest(url, proxyUser, proxyPassword, openFlags)) return false;
  bool result;
  // HTTP and HTTPS go through SendHttpRequest with a fixed Accept and User-Agent header. FTP is a
  // download (operation 0), and any other service goes to ReadGeneric.
  if (service_ == kInetServiceHttp || service_ == kInetServiceHttps) {
    KTString headers = u"Accept: */*\r\nUser-Agent: ";
    headers += KTInternetApplicationName();
    headers += u"\r\n";
    result = SendHttpRequest(u"GET", headers, openFlags, proxyUser, proxyPassword, 0, false,
                             nullptr, 0);
  } else if (service_ == kInetServiceFtp) {
    result = FtpRequest(0, nullptr, 0);
  } else {
    result = ReadGeneric(url, openFlags);
  }
  // Credentials are remembered only when the transfer succeeded and left a body.
  if (result && response_) RememberCredentials(proxyUser, proxyPassword);
  return result;
}

bool KTUrlRequest::ReadGeneric(const char16_t* url, uint32_t openFlags) {
  // Each generic read opens its own session, which goes out of scope when this method returns.
  KTInternetSession session(nullptr, 1, kInetOpenTypePreconfig, nullptr, nullptr, 0);
  bool result = false;
  try {
    std::unique_ptr<KTStdioFile> file = session.OpenURL(url, 1, openFlags, nullptr);
    if (!file) {
      Report(kMsgUrlCannotSplit, KTUrlForMessage(url));
      return false;
    }
    responseLength_ = 0;
    uint64_t total = file->GetLength();
    const uint64_t limit = KTGetInternetLimits().maxResponseBytes;
    KTChunkList chunks;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBodyBlockBytes]);
    // The loop ends when Read returns 0. Each block holds at most kBodyBlockBytes bytes.
    while (unsigned n = file->Read(buffer.get(), kBodyBlockBytes)) {
      // The limit is checked before a block is kept, so the stored length never exceeds it. With a
      // limit of 100 KiB, the second 64 KiB block gives 128 KiB > 100 KiB and throws, instead of
      // returning a cut-off body.
      if (responseLength_ + n > limit) throw KTResponseTooLargeException(1);
      chunks.Append(buffer.get(), n, true);
      responseLength_ += n;
      OnProgress(&total, &responseLength_, 0);
    }
    // The blocks are joined into one block, which response_ then owns.
    response_.reset(chunks.Flatten());
    result = true;
  } catch (const KTPlatformException& e) {
    KTString text(std::u16string_view(e.GetErrorText()));
    if (text.IsEmpty()) Report(kMsgUrlOpenFailed, KTUrlForMessage(url));
    else Report(kMsgUrlOpenFailedText, KTUrlForMessage(url), text);
    result = false;
  }
  return result;
}
