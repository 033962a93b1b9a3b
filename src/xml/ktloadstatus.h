// KTLoadStatus: the error record of a document load or save. The caller
// makes it, every step of the load (input buffers, decoder, parser driver,
// loader) writes its error (category, code, message and place) where it
// fails, and the caller asks HasError() and prints the message.
#pragma once

#include <cstdint>

#include "core/kterror.h"
#include "core/ktstring.h"

class KTLoadStatus {
 public:
  // Categories: those of KTErrorCategory, as the numbers callers compare.
  static constexpr int kNone = static_cast<int>(KTErrorCategory::kNone);
  static constexpr int kFile = static_cast<int>(KTErrorCategory::kFile);          // file or transfer
  static constexpr int kEncoding = static_cast<int>(KTErrorCategory::kEncoding);  // decoding or encoding
  static constexpr int kParse = static_cast<int>(KTErrorCategory::kParse);        // parser driver
  static constexpr int kLoader = static_cast<int>(KTErrorCategory::kLoader);      // document loader

  // Codes below 100 of the non-file categories (file codes with detail 1 are
  // operating-system error numbers).
  static constexpr uint32_t kUrlTransferFailed = 1;
  static constexpr uint32_t kNothingToWrite = 2;
  static constexpr uint32_t kDecodeFailed = 3;
  static constexpr uint32_t kEncodeFailed = 4;
  static constexpr uint32_t kParseFailed = 5;
  static constexpr uint32_t kBuildFailed = 6;
  static constexpr uint32_t kSourceRefused = 7;
  static constexpr uint32_t kNoGrammar = 8;
  static constexpr uint32_t kNoDocument = 9;
  static constexpr uint32_t kNoSource = 10;

  KTLoadStatus() = default;
  virtual ~KTLoadStatus() = default;

  // True exactly when the code is not 0; the category is not looked at.
  bool HasError() const { return error_.GetCode() != 0; }
  // Whether the error is memory that ran out: a file or transfer error
  // ENOMEM, or a failure its writer marked with SetNoMemory. A caller that
  // would otherwise pass a failed load off as a problem of the document (a
  // schema's imported document) ends the run with std::bad_alloc instead.
  bool IsNoMemory() const;
  // Marks the error just written as memory that ran out; the next Set,
  // SetError or Clear drops the mark.
  void SetNoMemory() { noMemory_ = true; }
  // Code, category, line and column to 0 and the message emptied (its block
  // freed); detail keeps its value.
  void Clear();

  // Category and code in one step. Detail is left as it is (the parse and
  // loader writers never touch it).
  void SetError(int category, uint32_t code);
  // Every field of an error at once (file errors carry detail 1 when the
  // code is an operating-system error number).
  void Set(int category, uint32_t code, int detail, const KTString& message);

  void SetDetail(int detail) { detail_ = detail; }
  void SetMessage(const KTString& message) { error_.SetText(std::u16string(message.View())); }
  // 1-based position of a parse failure in the text (0 when not known).
  void SetPosition(int line, int column) {
    error_.Place().line = line;
    error_.Place().column = column;
  }
  // The whole place: the document (when the writer knows it), line and column.
  void SetPlace(const KTErrorPlace& place) { error_.SetPlace(place); }
  // Names the document of the place, unless the writer of the error did:
  // for the caller that knows what was read when the step that failed did not.
  void NameDocument(std::u16string_view document) {
    if (error_.GetPlace().document.empty()) error_.Place().document = document;
  }

  uint32_t GetCode() const { return static_cast<uint32_t>(error_.GetCode()); }
  int GetDetail() const { return detail_; }
  int GetCategory() const { return static_cast<int>(error_.GetCategory()); }
  KTString GetMessage() const { return KTString(std::u16string_view(error_.GetText())); }
  int GetLine() const { return static_cast<int>(error_.GetPlace().line); }
  int GetColumn() const { return static_cast<int>(error_.GetPlace().column); }
  // The error itself, with its place.
  const KTError& GetError() const { return error_; }

 private:
  KTError error_;
  int detail_ = 0;  // 1 when the code is an operating-system error number
  bool noMemory_ = false;
};
