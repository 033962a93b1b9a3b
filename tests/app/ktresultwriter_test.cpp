// The result writer saves the result's characters as they are, line ends
// included, in the encoding it is given.
#include "app/ktresultwriter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ktfrontend.h"
#include "core/ktencodingtable.h"
#include "ktallocationcount.h"
#include "platform/ktutf8.h"
#include "xml/ktloadstatus.h"

namespace {

std::string SaveAndRead(const char16_t* text, int encodingId) {
  char name[] = "/tmp/ktresultwriter-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "<no temporary file>";
  close(fd);
  KTResultWriter writer;
  KTLoadStatus status;
  std::u16string path(name, name + sizeof name - 1);  // ASCII
  EXPECT_TRUE(writer.SaveTextToFile(path.c_str(), text, status, encodingId, 0));
  EXPECT_FALSE(status.HasError());
  std::ifstream f(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << f.rdbuf();
  std::remove(name);
  return bytes.str();
}

TEST(KTResultWriterTest, LineEndsAreWrittenAsTheyAre) {
  EXPECT_EQ(SaveAndRead(u"a\nb\r\nc\rd\n", kEncodingUtf8), "a\nb\r\nc\rd\n");
  EXPECT_EQ(SaveAndRead(u"a\rb", EncodingIdFromName(u"ISO-8859-1")), "a\rb");
}

TEST(KTResultWriterTest, TheTextIsWrittenInTheGivenEncoding) {
  EXPECT_EQ(SaveAndRead(u"\u00e9", EncodingIdFromName(u"ISO-8859-1")), "\xE9");
  EXPECT_EQ(SaveAndRead(u"\u00e9", kEncodingUtf8), "\xC3\xA9");
}

TEST(KTResultWriterTest, AnEmptyResultMakesAnEmptyFile) { EXPECT_EQ(SaveAndRead(u"", kEncodingUtf8), ""); }

// The memory the output takes while it is written does not grow with the
// result: the serialised text goes to the file as it is made. A result of
// `copies` elements, each holding the same 16,000-character text, is
// written by the front end; the most memory held at once while writing is
// compared for a result of 2 MB and one of 16 MB.
class KTResultMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ktresultmemory-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ + "/s.xsl") << "<xsl:stylesheet version='1.0' "
                                         "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                         "<xsl:template match='/'><out><xsl:for-each select='r/i'>"
                                         "<p><xsl:for-each select='/r/t'><xsl:value-of select='.'/></xsl:for-each></p>"
                                         "</xsl:for-each></out></xsl:template></xsl:stylesheet>";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The most bytes held at once while the output file was written.
  size_t PeakWhileWriting(int copies, uintmax_t& fileSize) {
    const std::string source = folder_ + "/a.xml";
    {
      std::ofstream out(source);
      out << "<r><t>" << std::string(16000, 'x') << "</t>";
      for (int i = 0; i < copies; ++i) out << "<i/>";
      out << "</r>";
    }
    const std::string output = folder_ + "/out.xml";
    KTFrontEnd frontEnd;
    const std::vector<std::u16string> arguments = {u"ostxslt", u"-xsl", KTUtf8ToUtf16(folder_ + "/s.xsl"), u"-xml",
                                                   KTUtf8ToUtf16(source), u"-out", KTUtf8ToUtf16(output)};
    frontEnd.CreateGlobalObjects();
    EXPECT_TRUE(frontEnd.ParseCommandLine(arguments));
    EXPECT_TRUE(frontEnd.LoadInputDocuments());
    EXPECT_TRUE(frontEnd.RunTransformation());
    size_t peak = 0;
    {
      KTAllocationCounter counter;
      EXPECT_TRUE(frontEnd.WriteOutputFile());
      peak = counter.PeakBytes();
    }
    fileSize = std::filesystem::file_size(output);
    return peak;
  }

  std::string folder_;
};

TEST_F(KTResultMemoryTest, WritingHoldsNoMoreForALargerResult) {
  uintmax_t smallSize = 0;
  uintmax_t largeSize = 0;
  const size_t small = PeakWhileWriting(128, smallSize);
  const size_t large = PeakWhileWriting(1024, largeSize);
  ASSERT_GT(largeSize, 16000u * 1024u);
  ASSERT_GT(largeSize, 7 * smallSize);
  // Eight times the result: the same buffers, give or take a little.
  EXPECT_LE(large, small + 256 * 1024) << "small " << small << ", large " << large;
  EXPECT_LT(large, largeSize / 8) << "large " << large;
}

}  // namespace
