// The front end's one report of every error: each kind of error reaches
// standard error in the form its kind is reported in.
#include "app/ktfrontend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/kterror.h"
#include "core/kterrorlogger.h"
#include "xml/ktxpathnode.h"
#include "xpath/ktxpathfunctionlibrary.h"
#include "xslt/ktxslterror.h"
#include "xslt/output/ktoutputerror.h"

namespace {

// Each case makes one report through ReportError and compares everything that report sends to
// standard error, final newline included, with the expected text. The case's name is printed only
// when the two differ.
TEST(FrontEndReport, EveryKindOfErrorIsReportedInItsForm) {
  struct Case {
    const char* name;
    // The lambda receives the front end, so a case can build its error first, even by throwing and
    // catching it, before it reports.
    std::function<void(KTFrontEnd&)> report;
    std::string expected;
  };
  const Case cases[] = {
      {"memory that ran out for a string block",
       [](KTFrontEnd& f) { f.ReportError(KTError::AtSource(kKTNoMemory, 12, u"src/core/ktstring.cpp")); },
       "Out of memory\n"},
      {"another core error",
       [](KTFrontEnd& f) { f.ReportError(KTError::AtSource(kKTIndexTooLarge, 3, u"src/core/ktstring.cpp")); },
       "Internal error: An error has occurred in line 3 of file \"ktstring.cpp\". (-1010)\n"},
      {"a failed call", [](KTFrontEnd& f) { f.ReportError(KTComError(13, u"Could not open")); },
       "Internal error: Could not open (code 0x0000000D)\n"},
      {"a node against the tree's rules",
       [](KTFrontEnd& f) {
         // A document root given an attribute child makes AppendChild throw a KTError, and the
         // case reports what it caught. If the call does not throw, nothing is written and the
         // case fails on empty output.
         auto root = std::make_unique<KTXPathNode>(nullptr, kXPathRoot);
         try {
           root->AppendChild(std::make_unique<KTXPathNode>(nullptr, kXPathAttribute));
         } catch (const KTError& caught) {
           f.ReportError(caught);
         }
       },
       "Internal error: an attribute node was added to a document node, which is not an element\n"},
      {"a character the output cannot write",
       [](KTFrontEnd& f) {
         // The expected message names the character as U+20AC, the comment site and the encoding
         // ISO-8859-1 given here.
         f.ReportError(KTOutputError(U'\u20ac', KTOutputError::kSiteComment, KTString(u"ISO-8859-1"), nullptr));
       },
       "The character U+20AC cannot be written in a comment in the output encoding ISO-8859-1\n"},
      {"a character XML does not allow",
       [](KTFrontEnd& f) { f.ReportError(KTOutputError(U'\x01', KTOutputError::kSiteTextOutput, nullptr)); },
       "The character U+0001 cannot be written: XML 1.0 does not allow it (in the output)\n"},
      {"an XPath function's failure outside an expression",
       [](KTFrontEnd& f) {
         // The third argument is an empty KTString, and the expected text names only the error and
         // the function.
         f.ReportError(KTXPathFunctionLibraryException(kXPathErrUnknownDecimalFormat, kFnFormatNumber, KTString()));
       },
       "Internal error: Unknown decimal format -> format-number\n"},
      {"a parse failure of a load",
       [](KTFrontEnd& f) {
         f.ReportError(
             KTError(KTErrorCategory::kParse, 5, u"line 2, column 7: text", KTErrorPlace{.line = 2, .column = 7}));
       },
       "line 2, column 7: text\n"},
      {"a file error", [](KTFrontEnd& f) { f.ReportError(KTError(KTErrorCategory::kFile, 2, u"No such file")); },
       "No such file\n"},
      {"a status code without a category",
       [](KTFrontEnd& f) { f.ReportError(KTError(KTErrorCategory::kNone, 3, u"what failed")); }, "what failed\n"},
      {"a stylesheet error without a place",
       [](KTFrontEnd& f) { f.ReportError(KTXSLTError(KTXSLTError::kUndefinedTemplate, nullptr)); },
       "Undefined template\n"},
      {"a stylesheet error caught as the base type",
       [](KTFrontEnd& f) {
         // The KTXSLTError is thrown by value and caught by reference to KTError. The report must
         // still take the stylesheet form that SetXPathError filled in, not the base type's.
         try {
           KTXSLTError error(KTXSLTError::kXPathError, nullptr);
           error.SetXPathError(9, -1);
           throw error;
         } catch (const KTError& caught) {
           f.ReportError(caught);
         }
       },
       "Error in XPath expression, Unknown XPath function\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a new front end, so nothing from an earlier report can appear in this one's
    // output.
    KTFrontEnd frontEnd;
    // Capture starts just before the report and ends at GetCapturedStderr, so only this case's
    // output is compared.
    testing::internal::CaptureStderr();
    c.report(frontEnd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.name;
  }
}

}  // namespace
