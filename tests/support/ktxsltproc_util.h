// xsltproc and xmllint beside the tests that compare this program's answers
// with theirs at test time: where the tests find them, whether they are
// installed, and xsltproc's output for a stylesheet and a source.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

inline constexpr const char* kKTXsltproc = "/usr/bin/xsltproc";
inline constexpr const char* kKTXmllint = "/usr/bin/xmllint";

// A test that compares with xsltproc skips when this is false.
inline bool HaveXsltproc() { return access(kKTXsltproc, X_OK) == 0; }
inline bool HaveXmllint() { return access(kKTXmllint, X_OK) == 0; }

// xsltproc's standard output for the stylesheet file on the source file
// (its messages are dropped); false when it cannot run or fails.
inline bool KTXsltprocOutput(const std::string& stylesheet, const std::string& source, std::string& output) {
  output.clear();
  const std::string command =
      std::string(kKTXsltproc) + " '" + stylesheet + "' '" + source + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  return pclose(pipe) == 0;
}
