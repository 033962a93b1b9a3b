// The output file is replaced only by Commit: a writer that is abandoned on
// the way (an error, an exception) leaves the target and its folder as they
// were.
#include "app/ktoutputfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/ktresultwriter.h"
#include "core/ktencodingtable.h"
#include "platform/ktutf8.h"
#include "xml/ktloadstatus.h"

namespace {

class KTOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ktoutputfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& path, const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
  std::string Read(const std::string& path) const {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }
  static KTString Name(const std::string& path) { return KTString(std::u16string_view(KTUtf8ToUtf16(path))); }

  std::string folder_;
};

TEST_F(KTOutputFileTest, OnlyCommitReplacesTheTarget) {
  const std::string target = Path("r.txt");
  Write(target, "old");
  // Abandoned after writing, by an exception.
  try {
    KTOutputFile file(Name(target));
    KTLoadStatus status;
    ASSERT_TRUE(file.Open(status));
    const std::string written = KTUtf16ToUtf8(file.WritePath().View());
    EXPECT_NE(written, target);
    // On the target's file system, so that the rename stays within it.
    struct stat made {}, folder {};
    ASSERT_EQ(::stat(written.c_str(), &made), 0);
    ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
    EXPECT_EQ(made.st_dev, folder.st_dev);
    Write(written, "new");
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Files(), std::set<std::string>{"r.txt"});

  KTOutputFile file(Name(target));
  KTLoadStatus status;
  ASSERT_TRUE(file.Open(status));
  Write(KTUtf16ToUtf8(file.WritePath().View()), "new");
  ASSERT_TRUE(file.Commit(status));
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Files(), std::set<std::string>{"r.txt"});
}

TEST_F(KTOutputFileTest, TargetsThatCannotBeReplacedAreRefused) {
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink("loop.txt", Path("loop.txt"));
  const struct {
    std::string target;
    std::string message;  // how the reason starts
  } cases[] = {
      {Path("folder"), "Is a directory"},
      {Path("loop.txt"), "Too many levels of symbolic links"},
      // The folder is named, not the file, which need not exist.
      {Path("missing/r.txt"), "No new file can be made in the folder " + Path("missing") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    KTOutputFile file(Name(c.target));
    KTLoadStatus status;
    EXPECT_FALSE(file.Open(status));
    EXPECT_TRUE(status.HasError());
    EXPECT_EQ(KTUtf16ToUtf8(status.GetMessage().View()).rfind(c.message, 0), 0u)
        << KTUtf16ToUtf8(status.GetMessage().View());
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"folder", "loop.txt"}));
}

// A folder that lets no file be made refuses the new file though the target
// itself is writable; the reason names the folder (root may write anywhere).
TEST_F(KTOutputFileTest, AReadOnlyFolderIsNamedInTheReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  std::filesystem::create_directory(Path("ro"));
  Write(Path("ro/r.txt"), "old");
  std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  KTOutputFile file(Name(Path("ro/r.txt")));
  KTLoadStatus status;
  EXPECT_FALSE(file.Open(status));
  std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
  EXPECT_EQ(KTUtf16ToUtf8(status.GetMessage().View()),
            "No new file can be made in the folder " + Path("ro") + ": Permission denied");
  EXPECT_EQ(Read(Path("ro/r.txt")), "old");
}

// A symbolic link stays a link: the file it leads to gets the result, and is
// made when the link leads to no file yet (relative links read from the
// link's folder, a chain of links, an absolute link).
TEST_F(KTOutputFileTest, ALinkToNoFileYetMakesThatFile) {
  std::filesystem::create_directory(Path("sub"));
  std::filesystem::create_directory(Path("to"));
  std::filesystem::create_symlink("../to/made.txt", Path("sub/relative.txt"));
  std::filesystem::create_symlink("sub/relative.txt", Path("chain.txt"));
  std::filesystem::create_symlink(Path("to/absolute.txt"), Path("absolute.txt"));
  const struct {
    std::string link;
    std::string file;
  } cases[] = {
      {Path("sub/relative.txt"), Path("to/made.txt")},
      {Path("absolute.txt"), Path("to/absolute.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    KTOutputFile file(Name(c.link));
    KTLoadStatus status;
    ASSERT_TRUE(file.Open(status)) << KTUtf16ToUtf8(status.GetMessage().View());
    Write(KTUtf16ToUtf8(file.WritePath().View()), c.file);
    ASSERT_TRUE(file.Commit(status));
    EXPECT_TRUE(std::filesystem::is_symlink(c.link));
    EXPECT_EQ(Read(c.file), c.file);
  }
  // Through two links in a row, to no file yet.
  std::filesystem::remove(Path("to/made.txt"));
  KTOutputFile file(Name(Path("chain.txt")));
  KTLoadStatus status;
  ASSERT_TRUE(file.Open(status)) << KTUtf16ToUtf8(status.GetMessage().View());
  Write(KTUtf16ToUtf8(file.WritePath().View()), "chained");
  ASSERT_TRUE(file.Commit(status));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("chain.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("sub/relative.txt")));
  EXPECT_EQ(Read(Path("to/made.txt")), "chained");
  EXPECT_EQ(Files(), (std::set<std::string>{"absolute.txt", "chain.txt", "sub", "to"}));
}

// The replaced file keeps its owner and group, as a file written in place
// would: root replacing another user's file gives it back to that user.
TEST_F(KTOutputFileTest, TheReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file another user owns";
  const std::string target = Path("r.txt");
  Write(target, "old");
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  KTOutputFile file(Name(target));
  KTLoadStatus status;
  ASSERT_TRUE(file.Open(status));
  Write(KTUtf16ToUtf8(file.WritePath().View()), "new");
  ASSERT_TRUE(file.Commit(status));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(Read(target), "new");
}

// Takes the named way (a hidden file beside the target) for its lifetime,
// as where the file system makes no file without a name.
class NamedNewFiles {
 public:
  NamedNewFiles() { KTOutputFile::AllowUnnamedFiles(false); }
  ~NamedNewFiles() { KTOutputFile::AllowUnnamedFiles(true); }
};

// Until Commit no name leads to the new file, and a target that was not
// there is not made: the folder is as it was. Commit gives the replaced
// file's permission bits, or 0666 less the umask to a new one. The named
// way, where files without a name cannot be made, keeps the same rules
// but shows its hidden file meanwhile.
TEST_F(KTOutputFileTest, TheFolderShowsOnlyTheWholeResult) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (bool named : {false, true}) {
    std::optional<NamedNewFiles> namedWay;
    if (named) namedWay.emplace();
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (existing ? ", replacing a file" : ", a new file"));
      const std::string target = Path("r.txt");
      std::filesystem::remove(target);
      if (existing) {
        Write(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
      }
      const std::set<std::string> before = Files();
      KTOutputFile file(Name(target));
      KTLoadStatus status;
      ASSERT_TRUE(file.Open(status)) << KTUtf16ToUtf8(status.GetMessage().View());
      const std::string written = KTUtf16ToUtf8(file.WritePath().View());
      Write(written, "new");
      std::set<std::string> added = Files();
      for (const std::string& name : before) added.erase(name);
      if (named) {
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added.begin()->rfind(".ostxslt-", 0), 0u) << *added.begin();
        EXPECT_EQ(written, Path(*added.begin()));
      } else {
        EXPECT_EQ(added, std::set<std::string>{});
      }
      EXPECT_EQ(Files().count("r.txt"), existing ? 1u : 0u);
      if (existing) {
        EXPECT_EQ(Read(target), "old");
      }
      ASSERT_TRUE(file.Commit(status)) << KTUtf16ToUtf8(status.GetMessage().View());
      EXPECT_EQ(Read(target), "new");
      EXPECT_EQ(Files(), std::set<std::string>{"r.txt"});
      struct stat info {};
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, existing ? 0604u : (0666u & ~mask));
    }
  }
}

// A result given whole (no result tree began an output) is saved by the
// writer through WritePath, which leads to the new file either way.
TEST_F(KTOutputFileTest, TextSavedThroughTheWritePathReachesTheTarget) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    std::optional<NamedNewFiles> namedWay;
    if (named) namedWay.emplace();
    Write(Path("r.txt"), "old");
    KTOutputFile file(Name(Path("r.txt")));
    KTLoadStatus status;
    ASSERT_TRUE(file.Open(status));
    KTResultWriter writer;
    ASSERT_TRUE(writer.SaveTextToFile(file.WritePath().c_str(), u"<a>caf\u00E9</a>", status, kEncodingUtf8, 0))
        << KTUtf16ToUtf8(status.GetMessage().View());
    ASSERT_TRUE(file.Commit(status)) << KTUtf16ToUtf8(status.GetMessage().View());
    EXPECT_EQ(Read(Path("r.txt")), "<a>caf\xC3\xA9</a>");
    EXPECT_EQ(Files(), std::set<std::string>{"r.txt"});
  }
}

// The named way's hidden file is removed by a signal that ends the process
// while the result is written (a child process takes the signal).
TEST_F(KTOutputFileTest, TheNamedWayIsRemovedByASignal) {
  Write(Path("r.txt"), "old");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      NamedNewFiles namedWay;
      KTOutputFile file(Name(Path("r.txt")));
      KTLoadStatus status;
      if (!file.Open(status)) ::_exit(3);
      const std::string written = KTUtf16ToUtf8(file.WritePath().View());
      if (std::filesystem::path(written).filename().string().rfind(".ostxslt-", 0) != 0) ::_exit(4);
      Write(written, "partial");
      ::raise(signal);
      ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Files(), std::set<std::string>{"r.txt"});
    EXPECT_EQ(Read(Path("r.txt")), "old");
  }
}

// A target behind a link to no file yet is made by Open (the kernel follows
// the link as a write would) and removed again when the write is abandoned;
// a target named directly is not made before Commit.
TEST_F(KTOutputFileTest, AnAbandonedNewTargetLeavesNoFile) {
  std::filesystem::create_symlink("made.txt", Path("link.txt"));
  for (const std::string name : {"new.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    {
      KTOutputFile file(Name(Path(name)));
      KTLoadStatus status;
      ASSERT_TRUE(file.Open(status)) << KTUtf16ToUtf8(status.GetMessage().View());
      Write(KTUtf16ToUtf8(file.WritePath().View()), "abandoned");
    }
    EXPECT_EQ(Files(), std::set<std::string>{"link.txt"});
  }
}

// Where the system protects links in sticky folders (fs.protected_symlinks),
// a link another user planted in a sticky folder that is not theirs is not
// followed: the write is refused and the file the link leads to is left as
// it was, though this user could write it.
TEST_F(KTOutputFileTest, ALinkPlantedInAStickyFolderIsNotFollowed) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protect = 0;
  if (!(setting >> protect) || protect != 1) GTEST_SKIP() << "the system does not protect links in sticky folders";
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link another user owns";
  std::filesystem::create_directory(Path("shared"));
  ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  Write(Path("victim.txt"), "victim");
  std::filesystem::create_symlink(Path("victim.txt"), Path("shared/out.txt"));
  ASSERT_EQ(::lchown(Path("shared/out.txt").c_str(), 65534, 65534), 0);
  KTOutputFile file(Name(Path("shared/out.txt")));
  KTLoadStatus status;
  EXPECT_FALSE(file.Open(status));
  EXPECT_EQ(KTUtf16ToUtf8(status.GetMessage().View()), "Permission denied");
  EXPECT_EQ(Read(Path("victim.txt")), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("shared/out.txt")));
}

}  // namespace
