// The values xsltproc gives for XPath expressions over a source file, for
// tests that compare the engine's answers with it at test time.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ktloadtest_util.h"
#include "ktxsltproc_util.h"
#include "platform/ktutf8.h"
#include "xml/ktdocloader.h"
#include "xml/ktxpathnode.h"
#include "xml/ktxpathtreecontext.h"

// A folder of its own under the temporary folder for the sources a test
// writes, removed with the object, also when the test skips or fails.
class KTTempFolder {
 public:
  explicit KTTempFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~KTTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  KTTempFolder(const KTTempFolder&) = delete;
  KTTempFolder& operator=(const KTTempFolder&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// xsltproc's value-of of each expression over the file, one line each;
// empty when xsltproc is missing or fails. The namespace declarations
// (" xmlns:p='...'") go on the stylesheet element. With lineEndsAsTilde a
// line end inside a value is written '~', so that it cannot split the lines.
inline std::vector<std::string> XsltprocValues(const std::vector<std::string>& expressions, const std::string& source,
                                               const std::string& namespaces = "", bool lineEndsAsTilde = false) {
  if (!HaveXsltproc())
    return {};
  static std::atomic<int> made{0};
  const std::filesystem::path style = std::filesystem::temp_directory_path() /
                                      ("ktxsltprocvalues_" + std::to_string(getpid()) + "_" +
                                       std::to_string(made++) + ".xsl");
  {
    std::ofstream xsl(style);
    xsl << "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'" << namespaces << ">"
           "<xsl:output method='text' encoding='UTF-8'/><xsl:template match='/'>";
    for (const std::string& e : expressions) {
      std::string escaped;
      for (char ch : e)
        escaped += ch == '"' ? "&quot;" : ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : std::string(1, ch);
      if (lineEndsAsTilde)
        escaped = "translate(" + escaped + ", '&#10;', '~')";
      xsl << "<xsl:value-of select=\"" << escaped << "\"/><xsl:text>&#10;</xsl:text>";
    }
    xsl << "</xsl:template></xsl:stylesheet>";
  }
  std::vector<std::string> lines;
  std::string all;
  if (KTXsltprocOutput(style.string(), source, all)) {
    size_t start = 0;
    for (size_t at; (at = all.find('\n', start)) != std::string::npos; start = at + 1)
      lines.push_back(all.substr(start, at - start));
  }
  std::filesystem::remove(style);
  if (lines.size() != expressions.size())
    lines.clear();
  return lines;
}

// A source file loaded with the standard grammars and wrapped as the tree the
// XPath engine reads, for evaluating the expressions xsltproc was given.
// `document` is null, with `error` set, when the file does not load.
struct KTWrappedSource {
  explicit KTWrappedSource(const std::string& source) {
    KTDocumentLoader loader(&StandardGrammars(), nullptr, nullptr);
    KTLoadStatus status;
    const std::u16string path = KTUtf8ToUtf16(source);
    document.reset(loader.LoadFromUrl(path.c_str(), status));
    if (!document) {
      error = StatusMessage(status);
      return;
    }
    view = context.WrapTree(document.get(), nullptr, false, path.c_str());
  }
  std::unique_ptr<KTXNode> document;
  KTXPathTreeContext context;
  std::unique_ptr<KTXPathNode> view;
  std::string error;
};

// A source wrapped once for a test program, with the prefixes its
// expressions use bound to their namespace URIs.
class KTSourceFixture {
 public:
  KTSourceFixture(const std::string& source, const std::vector<std::pair<std::u16string, std::u16string>>& prefixes)
      : source_(source) {
    for (const auto& [prefix, uri] : prefixes)
      namespaces_[KTString(prefix.c_str())] = source_.context.InternUri(uri.c_str());
  }
  KTXPathNode* Root() const { return source_.view.get(); }
  KTXPathTreeContext& Context() { return source_.context; }
  const KTPrefixMap& Namespaces() const { return namespaces_; }

 private:
  KTWrappedSource source_;
  KTPrefixMap namespaces_;
};

// Whether our answer is xsltproc's: the same text, or two numbers that
// differ only in the last digits (the two systems write non-integers with
// different digit counts); NaN matches only NaN.
inline bool KTSameXsltprocAnswer(const std::string& ours, const std::string& reference) {
  if (ours == reference)
    return true;
  char* end = nullptr;
  const double a = std::strtod(ours.c_str(), &end);
  if (ours.empty() || *end)
    return false;
  const double b = std::strtod(reference.c_str(), &end);
  if (reference.empty() || *end)
    return false;
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b);
  return a == b || std::fabs(a - b) <= 1e-14 * std::fabs(b);
}
