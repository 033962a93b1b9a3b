// KTModulesAreSmall: a stylesheet with its modules, followed through their
// includes and imports, is measured by reading each file once, whatever
// spellings and links name it; anything the scan cannot measure (a URL, a
// missing module, a pipe, markup that may name other files) is not small.
#include "app/ktmodulesize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The body goes before the one root template, so include, import and variable elements sit at the
// stylesheet's top level.
std::string Sheet(const std::string& body) {
  return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + body +
         "<xsl:template match='/'/></xsl:stylesheet>\n";
}

// Each test gets its own temporary folder containing an empty sub folder; TearDown deletes the
// whole tree.
class ModuleSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in the array, so pattern then holds the path of the
    // folder it made.
    char pattern[] = "/tmp/ktmodulesize-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // sub lets hrefs pass through sub/.. and serves as the folder case in
    // WhatCannotBeMeasuredIsNotSmall.
    ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  // Write replaces any earlier file of that name and returns its full path. Names under sub need
  // that folder to exist already.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    return folder_ + "/" + name;
  }

  std::string folder_;
};

TEST_F(ModuleSizeTest, EachFileIsReadOnceWhateverNamesIt) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // the first is the stylesheet
    // filesRead is the number of files the scan reports reading through its third argument.
    size_t filesRead;
  };
  // In the mutual-import case, b.xsl sits in the top folder, so both of its hrefs resolve to the
  // same sub/a.xsl that m.xsl reached. That makes three files: m, sub/a and b.
  const Case cases[] = {
      {"no module", {{"m.xsl", Sheet("")}}, 1},
      {"a module that includes itself as ./",
       {{"m.xsl", Sheet("<xsl:include href='s.xsl'/>")}, {"s.xsl", Sheet("<xsl:include href='./s.xsl'/>")}}, 2},
      {"a module that includes itself through sub/..",
       {{"m.xsl", Sheet("<xsl:include href='s.xsl'/>")},
        {"s.xsl", Sheet("<xsl:include href='sub/../s.xsl'/><xsl:include href='./s.xsl'/>")}},
       2},
      {"two modules that import each other",
       {{"m.xsl", Sheet("<xsl:import href='sub/a.xsl'/>")},
        {"sub/a.xsl", Sheet("<xsl:import href='../b.xsl'/>")},
        {"b.xsl", Sheet("<xsl:import href='sub/a.xsl'/><xsl:import href='./sub/../sub/a.xsl'/>")}},
       3},
      {"one module by three spellings",
       {{"m.xsl", Sheet("<xsl:import href='c.xsl'/><xsl:import href='./c.xsl'/><xsl:import href='sub/../c.xsl'/>")},
        {"c.xsl", Sheet("")}},
       2},
  };
  // Files left by earlier cases stay in the folder, but the scan reaches only what this case's
  // stylesheet names.
  for (const Case& c : cases) {
    std::string stylesheet;
    for (const auto& [name, text] : c.files) {
      const std::string path = Write(name, text);
      // The first file written is the one whose path is passed to the scan.
      if (stylesheet.empty()) stylesheet = path;
    }
    size_t read = 0;
    // The 512 KiB limit is far above these files, so the result is true and only the read count is
    // being tested.
    EXPECT_TRUE(KTModulesAreSmall(stylesheet, 512 * 1024, &read)) << c.label;
    EXPECT_EQ(read, c.filesRead) << c.label;
  }
  // A symbolic link and a hard link to a module are that module.
  Write("t.xsl", Sheet("<xsl:include href='soft.xsl'/><xsl:include href='hard.xsl'/>"));
  // The link holds the relative name t.xsl, which is read from the link's own folder, so it leads
  // to t.xsl. The same file includes itself through both links.
  ASSERT_EQ(symlink("t.xsl", (folder_ + "/soft.xsl").c_str()), 0);
  ASSERT_EQ(link((folder_ + "/t.xsl").c_str(), (folder_ + "/hard.xsl").c_str()), 0);
  size_t read = 0;
  EXPECT_TRUE(KTModulesAreSmall(Write("m.xsl", Sheet("<xsl:include href='t.xsl'/>")), 512 * 1024, &read));
  EXPECT_EQ(read, 2u);
}

// A file linked into another folder names the modules beside that link:
// both are measured, and what only the second leads to counts.
TEST_F(ModuleSizeTest, ALinkInAnotherFolderIsAModuleOfItsOwn) {
  // The two folders each have their own local.xsl: an empty one in d1 and one of more than 40 KiB
  // in d2.
  ASSERT_EQ(mkdir((folder_ + "/d1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder_ + "/d2").c_str(), 0700), 0);
  Write("d1/common.xsl", Sheet("<xsl:include href='local.xsl'/>"));
  Write("d1/local.xsl", Sheet(""));
  Write("d2/local.xsl", Sheet(std::string(40 * 1024, ' ')));
  // Each pass deletes the previous pass's d2/common.xsl before making a hard link or a symbolic
  // link there.
  for (const char* kind : {"hard", "soft"}) {
    std::remove((folder_ + "/d2/common.xsl").c_str());
    if (std::string(kind) == "hard") {
      ASSERT_EQ(link((folder_ + "/d1/common.xsl").c_str(), (folder_ + "/d2/common.xsl").c_str()), 0);
    } else {
      // The link's target is relative to d2, so it leads to d1/common.xsl.
      ASSERT_EQ(symlink("../d1/common.xsl", (folder_ + "/d2/common.xsl").c_str()), 0);
    }
    // Either folder's spelling read first.
    for (const char* order : {"<xsl:include href='d2/common.xsl'/><xsl:include href='d1/common.xsl'/>",
                              "<xsl:include href='d1/common.xsl'/><xsl:include href='d2/common.xsl'/>"}) {
      // Under a 32 KiB limit the result is false in both orders. That shows d2/local.xsl, reached
      // only through the d2 name, was measured even when the d1 name came first.
      EXPECT_FALSE(KTModulesAreSmall(Write("m.xsl", Sheet(order)), 32 * 1024)) << kind << " " << order;
      size_t read = 0;
      EXPECT_TRUE(KTModulesAreSmall(Write("m.xsl", Sheet(order)), 512 * 1024, &read)) << kind << " " << order;
      // The five reads are m.xsl, the shared common.xsl once for each folder that names it, and
      // the two local.xsl files.
      EXPECT_EQ(read, 5u) << kind << " " << order;
    }
  }
}

TEST_F(ModuleSizeTest, WhatCannotBeMeasuredIsNotSmall) {
  Write("small.xsl", Sheet(""));
  Write("big.xsl", Sheet(std::string(40 * 1024, ' ')));
  // The named pipe has no fixed size to measure.
  ASSERT_EQ(mkfifo((folder_ + "/pipe.xsl").c_str(), 0600), 0);
  struct Case {
    const char* label;
    std::string body;
    bool small;
  };
  // The 32 KiB limit is smaller than big.xsl on its own. The escape and reference cases would name
  // small.xsl once unescaped, but still count as not small.
  const Case cases[] = {
      {"a small module", "<xsl:include href='small.xsl'/>", true},
      {"by an absolute path", "<xsl:include href='" + folder_ + "/small.xsl'/>", true},
      {"past the limit in all", "<xsl:include href='small.xsl'/><xsl:include href='big.xsl'/>", false},
      {"a missing module", "<xsl:include href='missing.xsl'/>", false},
      {"a pipe", "<xsl:include href='pipe.xsl'/>", false},
      {"a folder", "<xsl:include href='sub'/>", false},
      {"a URL", "<xsl:include href='file://" + folder_ + "/small.xsl'/>", false},
      {"an escape", "<xsl:include href='sm%61ll.xsl'/>", false},
      {"a reference", "<xsl:include href='&#115;mall.xsl'/>", false},
      {"document() at the top", "<xsl:variable name='d' select=\"document('small.xsl')\"/>", false},
  };
  for (const Case& c : cases) {
    // Each case writes over m.xsl, so a case only shows the includes in its own body.
    EXPECT_EQ(KTModulesAreSmall(Write("m.xsl", Sheet(c.body)), 32 * 1024), c.small) << c.label;
  }
  // A stylesheet that does not exist is not small either.
  EXPECT_FALSE(KTModulesAreSmall(folder_ + "/missing.xsl", 32 * 1024));
}

}  // namespace
