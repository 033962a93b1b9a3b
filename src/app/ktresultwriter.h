// KTResultWriter: the document loader that saves the serialised result to
// the output file. It differs from the loader in saving the result's line
// ends as they are, and in taking the result from the serialiser in pieces:
// each piece is encoded and written to the open output file as it comes, so
// the result is never held whole, neither as UTF-16 nor as bytes, and has no
// size limit but the file system's. The bytes are those the loader saves for
// the whole text in the same encoding.
#pragma once

#include <cstddef>
#include <memory>

#include "core/ktstring.h"
#include "xml/ktdecodedtext.h"
#include "xml/ktdocloader.h"
#include "xslt/output/ktresultserializer.h"

class KTResultWriter : public KTDocumentLoader, public KTOutputSink {
 public:
  KTResultWriter() = default;
  ~KTResultWriter() override = default;

  // None: the result's characters reach the file as they are, so a CR the
  // result holds on purpose stays a CR and an LF stays an LF.
  const char16_t* LineEndForSave(KTDocumentSource* source, KTDocumentRecord* record) override;

  // The open file the serialiser's output is written to; the caller keeps
  // it open until FinishOutput and closes it.
  void WriteTo(int fd) { fd_ = fd; }

  // ---- The serialiser's sink ----
  void BeginOutput(int encodingId, int byteOrder) override;
  void WriteOutput(const char16_t* text, size_t length) override;
  // Whether the serialiser began an output since the writer was made.
  bool HasOutput() const { return begun_; }
  // Writes what still waits. False with the reason in `status` when a write
  // failed or the encoding has no converter; characters the encoding lacks,
  // replaced, are reported in `status` as an error too.
  bool FinishOutput(KTLoadStatus& status);

 private:
  bool Put(const char* bytes, size_t size);

  int fd_ = -1;
  bool begun_ = false;
  // The first write error (errno), kept for FinishOutput.
  int writeError_ = 0;
  std::unique_ptr<KTPiecewiseEncoder> encoder_;
};
