// KTError: the one error of every layer, thrown by value or held in a load
// status. It carries a code (a category and a number within it), the message
// written where it was raised, and its place: the document (or source file),
// line and column, and an opaque node that the raising layer turns into a
// line later (the XSLT layer through its line maps).
#pragma once

#include <string>

// Who raised the error; the numbers of the load categories are those a load
// status has always reported.
enum class KTErrorCategory : int {
  kNone = 0,
  kFile = 1,        // a file or transfer (numbers: operating-system error numbers or transfer codes)
  kEncoding = 2,    // decoding or encoding a text
  kParse = 3,       // the parser driver: a text that is not well-formed
  kLoader = 4,      // the document loader
  kStylesheet = 5,  // compiling or running a stylesheet (raised as KTXSLTError)
  kCore = 6,        // a string block of the core library (kKTNoMemory, kKTIndexTooLarge)
  kCall = 7,        // a failed step of the class registry or a stream: a 32-bit result code
  kTree = 8,        // a node where the XPath view's placement rules forbid it
  kOutput = 9,      // a character the result serialiser cannot write (numbers: the message's resource)
  kXPath = 10,      // an XPath function that failed (numbers: the XPath error kinds)
};

// Numbers of the core category.
inline constexpr long kKTNoMemory = -1001;       // no memory for a string block
inline constexpr long kKTIndexTooLarge = -1010;  // an index beyond a string's capacity

// Where an error was raised. Every part may be unknown: an empty document, a
// line or column of 0, a null node.
struct KTErrorPlace {
  std::u16string document = {};
  long line = 0;
  long column = 0;
  // A node of the raising layer, kept only to find the line later; never
  // read here.
  const void* node = nullptr;
};

class KTError {
 public:
  KTError() = default;
  KTError(KTErrorCategory category, long code, std::u16string message, KTErrorPlace place = {});
  KTError(const KTError&) = default;
  KTError& operator=(const KTError&) = default;
  virtual ~KTError() = default;

  KTErrorCategory GetCategory() const { return category_; }
  long GetCode() const { return code_; }
  // True for an error of the given category and number.
  bool Is(KTErrorCategory category, long code) const { return category_ == category && code_ == code; }
  const std::u16string& GetText() const { return message_; }
  const KTErrorPlace& GetPlace() const { return place_; }

  void SetCategory(KTErrorCategory category) { category_ = category; }
  void SetCode(long code) { code_ = code; }
  void SetText(std::u16string message) { message_ = std::move(message); }
  void SetPlace(KTErrorPlace place) { place_ = std::move(place); }
  KTErrorPlace& Place() { return place_; }

  // The error of a core-library step that failed at `line` of the source file
  // `path`: its message names the line and the last part of the path.
  static KTError AtSource(long code, long line, const char16_t* path);

 private:
  KTErrorCategory category_ = KTErrorCategory::kNone;
  long code_ = 0;
  std::u16string message_;
  KTErrorPlace place_;
};

// Throws the core-library error `code` with the current source line and file.
#define KT_THROW_CORE_ERROR(code) throw KTError::AtSource((code), __LINE__, u"" __FILE__)
