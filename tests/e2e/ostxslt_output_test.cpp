// The output file through the program: an existing file is replaced whole or
// left as it was (a write that fails, a run that stops), -out may name the
// source, and the replaced file keeps its permission bits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ktprogramrunner.h"
#include "ktxsltproc_util.h"

#ifndef OSTXSLT_PROGRAM
#error "OSTXSLT_PROGRAM must name the built program"
#endif

namespace {

// A text result of about 24 KB: 600 lines of 40 characters, well past the
// 1 KB file size limit below and past one 4 KB write.
const char* const kLongResult =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"text\"/>\n"
    "<xsl:template match=\"/\"><xsl:call-template name=\"line\"><xsl:with-param name=\"n\" select=\"600\"/>"
    "</xsl:call-template></xsl:template>\n"
    "<xsl:template name=\"line\"><xsl:param name=\"n\"/><xsl:if test=\"$n &gt; 0\">"
    "<xsl:value-of select=\"concat(/doc, ' ', $n)\"/><xsl:text>&#10;</xsl:text>"
    "<xsl:call-template name=\"line\"><xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template>"
    "</xsl:if></xsl:template>\n"
    "</xsl:stylesheet>\n";

const char* const kSource = "<doc>0123456789012345678901234567890</doc>\n";
const char* const kOldOutput = "the previous result\n";

class OutputFileTest : public ::testing::Test {
 protected:
  KTProgramResult Run(const std::vector<std::string>& arguments) {
    return KTRunProgram(OSTXSLT_PROGRAM, arguments, folder_.Path());
  }
  // The program run by bash after the given shell commands (a file size
  // limit, a signal ignored), which it inherits.
  KTProgramResult RunAfter(const std::string& commands, const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {"-c", commands + "; exec \"$0\" \"$@\"", OSTXSLT_PROGRAM};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return KTRunProgram("/bin/bash", line, folder_.Path());
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }
  mode_t Mode(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(::stat(folder_.File(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }
  // xsltproc's result of the same files, computed now.
  std::string XsltprocResult(const std::string& xsl, const std::string& xml) {
    KTProgramResult peer = KTRunProgram(kKTXsltproc, {"-o", "peer.out", xsl, xml}, folder_.Path());
    EXPECT_EQ(peer.status, 0) << peer.err;
    std::string result = folder_.Read("peer.out");
    std::filesystem::remove(folder_.File("peer.out"));
    return result;
  }

  // Starts the program in the folder, its output to /dev/null, no core file.
  pid_t Start(const std::vector<std::string>& arguments) {
    const pid_t child = ::fork();
    if (child == 0) {
      // No core file (SIGQUIT) in the folder, and no output on the console.
      struct rlimit none {};
      ::setrlimit(RLIMIT_CORE, &none);
      if (::chdir(folder_.Path().c_str()) != 0) ::_exit(127);
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      std::vector<char*> line = {const_cast<char*>(OSTXSLT_PROGRAM)};
      for (const std::string& argument : arguments) line.push_back(const_cast<char*>(argument.c_str()));
      line.push_back(nullptr);
      ::execv(OSTXSLT_PROGRAM, line.data());
      ::_exit(127);
    }
    return child;
  }
  // Waits until the running program holds its new file open: a file in the
  // folder other than the files named in `known`, with at least `bytes` of
  // the result written. The bound only keeps a broken program from hanging
  // the test.
  bool WaitForTheNewFile(pid_t child, const std::set<std::string>& known, off_t bytes) {
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    for (int waits = 0; waits < 60000; ++waits) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        char to[PATH_MAX];
        const ssize_t length = ::readlink(entry.path().c_str(), to, sizeof to - 1);
        if (length <= 0) continue;
        const std::string file(to, static_cast<size_t>(length));
        if (file.rfind(folder_.Path() + "/", 0) != 0) continue;
        // An open file with no name shows as "#inode (deleted)".
        const std::string name = file.substr(folder_.Path().size() + 1);
        struct stat info {};
        if (!known.count(name) && ::stat(entry.path().c_str(), &info) == 0 && info.st_size >= bytes) return true;
      }
      if (error) return false;  // the program has ended
      ::usleep(1000);
    }
    return false;
  }

  KTScratchFolder folder_;
};

// With a file size limit smaller than the result, writing fails part way;
// whether the process ignores SIGXFSZ or not, the program reports it and the
// file it was to replace keeps every byte.
TEST_F(OutputFileTest, AWriteThatFailsLeavesTheExistingFileAsItWas) {
  folder_.Write("d.xml", kSource);
  folder_.Write("s.xsl", kLongResult);
  const std::string expected = XsltprocResult("s.xsl", "d.xml");
  ASSERT_GT(expected.size(), 20000u);
  for (const char* commands : {"ulimit -f 1", "trap '' XFSZ; ulimit -f 1"}) {
    SCOPED_TRACE(commands);
    folder_.Write("r.txt", kOldOutput);
    const std::set<std::string> before = Files();
    KTProgramResult result = RunAfter(commands, {"-xml", "d.xml", "-xsl", "s.xsl", "-out", "r.txt"});
    EXPECT_EQ(result.status, 1);
    const std::string head = "Error writing to file r.txt\n";
    ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    EXPECT_GT(result.err.size(), head.size() + 1);  // the reason
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(folder_.Read("r.txt"), kOldOutput);
    EXPECT_EQ(Files(), before);  // nothing left behind
  }
  // Without the limit the same run replaces the file.
  KTProgramResult result = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "r.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(folder_.Read("r.txt"), expected);
}

// A run that stops after the result has begun writes nothing: the old file
// stays, and no other file is made.
TEST_F(OutputFileTest, ARunThatStopsPartWayLeavesTheExistingFileAsItWas) {
  folder_.Write("d.xml", kSource);
  const std::string open =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
      "<xsl:template match=\"/\"><out><xsl:copy-of select=\"doc\"/>";
  const std::string close = "</out></xsl:template>\n";
  const struct {
    const char* name;
    std::string stylesheet;
  } cases[] = {
      {"terminating message", open + "<xsl:message terminate=\"yes\">stop</xsl:message>" + close},
      {"error while running", open + "<xsl:value-of select=\"$undeclared\"/>" + close},
      {"template stack overflow", open + "<xsl:call-template name=\"again\"/>" + close +
                                      "<xsl:template name=\"again\"><x><xsl:call-template name=\"again\"/></x>"
                                      "</xsl:template>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stylesheet = c.stylesheet + "</xsl:stylesheet>\n";
    folder_.Write("s.xsl", stylesheet);
    folder_.Write("r.xml", kOldOutput);
    const std::set<std::string> before = Files();
    KTProgramResult result = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "r.xml"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(folder_.Read("r.xml"), kOldOutput);
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(OutputFileTest, TheOutputMayReplaceTheSource) {
  folder_.Write("d.xml", kSource);
  folder_.Write("s.xsl", kLongResult);
  const std::string expected = XsltprocResult("s.xsl", "d.xml");
  KTProgramResult result = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "d.xml"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "\nd.xml\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(folder_.Read("d.xml"), expected);
  EXPECT_EQ(Files(), (std::set<std::string>{"d.xml", "s.xsl"}));
}

// The replaced file keeps its permission bits; a new one gets those of any
// file the user makes (0666 less the umask); a symbolic link stays a link to
// the file that gets the result.
TEST_F(OutputFileTest, TheReplacedFileKeepsItsModeAndLinksStayLinks) {
  folder_.Write("d.xml", kSource);
  folder_.Write("s.xsl", kLongResult);
  const std::string expected = XsltprocResult("s.xsl", "d.xml");

  folder_.Write("kept.txt", kOldOutput);
  ASSERT_EQ(::chmod(folder_.File("kept.txt").c_str(), 0604), 0);
  KTProgramResult kept = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "kept.txt"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(folder_.Read("kept.txt"), expected);
  EXPECT_EQ(Mode("kept.txt"), 0604u);

  // A file its owner cannot write is not replaced (root writes any file).
  if (::geteuid() != 0) {
    folder_.Write("readonly.txt", kOldOutput);
    ASSERT_EQ(::chmod(folder_.File("readonly.txt").c_str(), 0444), 0);
    KTProgramResult refused = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "readonly.txt"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("Error writing to file readonly.txt\n", 0), 0u) << refused.err;
    EXPECT_EQ(folder_.Read("readonly.txt"), kOldOutput);
  }

  const mode_t mask = ::umask(0);
  ::umask(mask);
  KTProgramResult made = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "new.txt"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(Mode("new.txt"), 0666u & ~mask);

  folder_.Write("target/linked.txt", kOldOutput);
  std::filesystem::create_symlink("target/linked.txt", folder_.File("link.txt"));
  KTProgramResult linked = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "link.txt"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.File("link.txt")));
  EXPECT_EQ(folder_.Read("target/linked.txt"), expected);
  EXPECT_EQ(std::filesystem::directory_iterator(folder_.File("target"))->path().filename(), "linked.txt");

  // A device is written in place, never replaced.
  KTProgramResult device = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "/dev/null"});
  EXPECT_EQ(device.status, 0) << device.err;
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Every signal that ends the process by default, sent while the result is
// being written, ends it with the new file removed and the file it was to
// replace as it was. The signal is sent as soon as the new file is open,
// while a result of 64 MB is still to be written.
TEST_F(OutputFileTest, ASignalDuringTheWriteLeavesNoPartialFile) {
  {
    std::ofstream source(folder_.File("big.xml"));
    source << "<r><t>" << std::string(1 << 20, 'x') << "</t>";
    for (int i = 0; i < 64; ++i) source << "<i/>";
    source << "</r>";
  }
  folder_.Write("copies.xsl",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:template match='/'><out><xsl:for-each select='r/i'><p><xsl:for-each select='/r/t'>"
                "<xsl:value-of select='.'/></xsl:for-each></p></xsl:for-each></out></xsl:template>"
                "</xsl:stylesheet>");
  const std::set<std::string> files = {"big.xml", "copies.xsl", "out.xml"};
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGPROF, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(signal));
    folder_.Write("out.xml", kOldOutput);
    const pid_t child = Start({"-xsl", "copies.xsl", "-xml", "big.xml", "-out", "out.xml"});
    ASSERT_GE(child, 0);
    const bool seen = WaitForTheNewFile(child, files, 0);
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(folder_.Read("out.xml"), kOldOutput);
  }
}

// A result written while the run makes it (thousands of elements are past
// the first writes): a run that fails after that leaves no file, neither a
// new one nor a change to the old one; a character the output cannot hold,
// met while the run goes on, is reported as at the end of a short run, and
// a stylesheet error after it still comes first.
TEST_F(OutputFileTest, ARunThatFailsAfterItsResultBeganLeavesNoFile) {
  auto stylesheet = [](const std::string& before, int elements, const std::string& after) {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
           "<xsl:output encoding=\"US-ASCII\"/>\n"
           "<xsl:template match=\"/\"><out>" + before + "<xsl:call-template name=\"e\"><xsl:with-param name=\"n\" select=\"" +
           std::to_string(elements) + "\"/></xsl:call-template>" + after +
           "<last/></out></xsl:template>\n"
           // n elements by halves, so that the calls nest only log n deep.
           "<xsl:template name=\"e\"><xsl:param name=\"n\"/><xsl:choose>"
           "<xsl:when test=\"$n = 1\"><e/></xsl:when><xsl:when test=\"$n &gt; 1\">"
           "<xsl:call-template name=\"e\"><xsl:with-param name=\"n\" select=\"floor($n div 2)\"/></xsl:call-template>"
           "<xsl:call-template name=\"e\"><xsl:with-param name=\"n\" select=\"$n - floor($n div 2)\"/>"
           "</xsl:call-template></xsl:when></xsl:choose></xsl:template>\n</xsl:stylesheet>\n";
  };
  const std::string unwritable = "<xsl:comment>\xC3\xA9</xsl:comment>";
  folder_.Write("d.xml", kSource);
  // The short run's report, written once the run has ended.
  folder_.Write("s.xsl", stylesheet(unwritable, 3, ""));
  const KTProgramResult shortRun = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "r.xml"});
  EXPECT_EQ(shortRun.status, 1);
  ASSERT_EQ(shortRun.err.rfind("Error writing to file r.xml\n", 0), 0u) << shortRun.err;
  // The character stands before the elements: it is met while they are
  // made.
  const struct {
    const char* name;
    std::string before;
    std::string after;
    bool outputError;
  } cases[] = {
      {"terminating message", "", "<xsl:message terminate=\"yes\">stop</xsl:message>", false},
      {"error while running", "", "<xsl:value-of select=\"$undeclared\"/>", false},
      {"unwritable character", unwritable, "", true},
      {"unwritable character, then an error", unwritable, "<xsl:value-of select=\"$undeclared\"/>", false},
  };
  for (const auto& c : cases) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", replacing a file" : ", a new file"));
      folder_.Write("s.xsl", stylesheet(c.before, 20000, c.after));
      std::filesystem::remove(folder_.File("r.xml"));
      if (existing) folder_.Write("r.xml", kOldOutput);
      const std::set<std::string> before = Files();
      KTProgramResult result = Run({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "r.xml"});
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(Files(), before);
      if (existing) EXPECT_EQ(folder_.Read("r.xml"), kOldOutput);
      if (c.outputError) {
        EXPECT_EQ(result.err, shortRun.err);
      } else {
        EXPECT_EQ(result.err.find("Error writing"), std::string::npos) << result.err;
      }
    }
  }
}

// SIGKILL, which no handler sees (as the OOM killer or a power cut), during
// a run that has written part of its result leaves the folder as it was: no
// new file under any name, no empty target, an existing target unchanged.
TEST_F(OutputFileTest, AKilledRunLeavesTheFolderAsItWas) {
  {
    std::ofstream source(folder_.File("d.xml"));
    source << "<d>";
    for (int i = 0; i < 3000; ++i) source << "<e/>";
    source << "</d>";
  }
  // 3000 x 3000 x 3000 elements: the run is killed long before its end.
  folder_.Write("s.xsl",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:template match='/'><o><xsl:for-each select='//e'><xsl:for-each select='//e'>"
                "<xsl:for-each select='//e'><r/></xsl:for-each></xsl:for-each></xsl:for-each></o>"
                "</xsl:template></xsl:stylesheet>");
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    std::filesystem::remove(folder_.File("r.xml"));
    if (existing) folder_.Write("r.xml", kOldOutput);
    const std::set<std::string> before = Files();
    const pid_t child = Start({"-xml", "d.xml", "-xsl", "s.xsl", "-out", "r.xml"});
    ASSERT_GE(child, 0);
    const bool begun = WaitForTheNewFile(child, before, 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(begun);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Files(), before);
    if (existing) {
      EXPECT_EQ(folder_.Read("r.xml"), kOldOutput);
    }
  }
}

}  // namespace
