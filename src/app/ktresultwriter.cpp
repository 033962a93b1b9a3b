// KTResultWriter: the output file, saved with its line ends as they are, and
// the serialiser's sink that encodes and writes the result as it comes.
#include "app/ktresultwriter.h"

#include <unistd.h>

#include <cerrno>

#include "core/ktencoding.h"
#include "xml/ktloaderror.h"
#include "xml/ktloadstatus.h"

const char16_t* KTResultWriter::LineEndForSave(KTDocumentSource*, KTDocumentRecord*) { return nullptr; }

void KTResultWriter::BeginOutput(int encodingId, int byteOrder) {
  begun_ = true;
  writeError_ = 0;
  // An output with no encoding named is written as UTF-8, as the loader
  // writes a text without an encoding declaration (XML 1.0 §4.3.3).
  encoder_ = std::make_unique<KTPiecewiseEncoder>(encodingId == 0 ? kEncodingUtf8 : encodingId, byteOrder,
                                                  LineEndForSave(nullptr, nullptr),
                                                  [this](const char* bytes, size_t size) { return Put(bytes, size); });
}

void KTResultWriter::WriteOutput(const char16_t* text, size_t length) {
  if (encoder_) encoder_->Append(text, length);
}

bool KTResultWriter::Put(const char* bytes, size_t size) {
  if (fd_ < 0) {
    writeError_ = EBADF;
    return false;
  }
  while (size > 0) {
    const ssize_t put = ::write(fd_, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      writeError_ = errno;
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool KTResultWriter::FinishOutput(KTLoadStatus& status) {
  if (!encoder_) return true;
  const bool finished = encoder_->FinishToSink(status);
  const bool sinkFailed = encoder_->SinkFailed();
  encoder_.reset();
  if (sinkFailed) KTSetLoadSystemError(status, writeError_ ? writeError_ : EIO);
  return finished;
}
