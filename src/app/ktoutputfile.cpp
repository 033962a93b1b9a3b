// KTOutputFile: the new file beside the target, its removal on failure or on
// a signal that ends the run, and its rename over the target.
#include "app/ktoutputfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/ktutf8.h"
#include "xml/ktloaderror.h"
#include "xml/ktloadstatus.h"

namespace {

// The new file's name while it exists, and the target's when Open made it
// (a link to no file yet), for the signal handler below. A signal handler
// may only use what is safe there: fixed buffers and flags.
char pendingName[PATH_MAX];
volatile sig_atomic_t pendingSet = 0;
char madeTargetName[PATH_MAX];
volatile sig_atomic_t madeTargetSet = 0;

void RemovePendingFile(int signal) {
  if (pendingSet) ::unlink(pendingName);
  if (madeTargetSet) ::unlink(madeTargetName);
  // The handler was reset to the default on entry (SA_RESETHAND): the signal,
  // blocked until the handler returns, then ends the process as it would have.
  ::raise(signal);
}

// The signals whose default action ends the process (signal(7)), but
// SIGKILL and SIGSTOP, which no handler sees, and SIGXFSZ, which main
// ignores; the real-time signals are added where they are installed.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
};

void RemoveOnSignal(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
      current.sa_handler != SIG_DFL)
    return;
  struct sigaction action {};
  action.sa_handler = RemovePendingFile;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Any signal that ends the run (Ctrl-C, kill, a closed terminal or pipe, a
// fault) removes the new file before the process ends. Signals the caller
// chose to ignore or handle stay as they are.
void RemoveOnSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kEndingSignals) RemoveOnSignal(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) RemoveOnSignal(signal);
}

// Gives a new file the name `pattern` with its "XXXXXX" end replaced, as
// mkostemp does: `make` makes the file under a name and returns its
// descriptor (or 0 when there is none to return), or -1 with errno. The
// name reaches the signal handler before the file has it: a signal handled
// on another thread (the loading threads) right after the file is named
// still removes it. The descriptor, or -1 with errno.
template <class Make>
int UnderFreeName(std::string& pattern, Make make) {
  RemoveOnSignals();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  const size_t start = pattern.size() - 6;
  // Names are tried until one is free, as mkostemp tries them.
  for (int tries = 0; tries < 1000; ++tries) {
    for (size_t i = start; i < pattern.size(); ++i) pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
    if (pattern.size() < sizeof pendingName) {
      pendingSet = 0;
      std::memcpy(pendingName, pattern.c_str(), pattern.size() + 1);
      pendingSet = 1;
    }
    const int fd = make(pattern.c_str());
    if (fd >= 0) return fd;
    const int error = errno;
    pendingSet = 0;
    errno = error;
    if (error != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Makes a new named file; see UnderFreeName.
int MakeNewFile(std::string& pattern) {
  return UnderFreeName(pattern, [](const char* name) {
    return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  });
}

// Cleared only by tests, to take the named way where unnamed files work.
bool unnamedAllowed = true;

// Makes a file with no name in `folder` (O_TMPFILE): no name leads to it
// until Commit links it in, so a process killed by SIGKILL, or a machine
// that loses power, leaves nothing behind. The file is written and later
// linked through /proc/self/fd, which must lead to it. -1 where the kernel
// or the file system makes no such file (EOPNOTSUPP, EISDIR, EINVAL), or
// refuses it for any other reason: the named way then gives the reason.
int MakeUnnamedFile(const std::string& folder, std::string& procPath) {
  if (!unnamedAllowed) return -1;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  procPath = "/proc/self/fd/" + std::to_string(fd);
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::stat(procPath.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    ::close(fd);
    procPath.clear();
    return -1;
  }
  return fd;
}

void SetError(KTLoadStatus& status, int error) { KTSetLoadSystemError(status, error ? error : EIO); }

}  // namespace

KTOutputFile::KTOutputFile(const KTString& target) : target_(target), writePath_(target) {}

KTOutputFile::~KTOutputFile() { Discard(); }

void KTOutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempName_.empty()) ::unlink(tempName_.c_str());
  tempName_.clear();
  pendingSet = 0;
  // The target made by Open goes too, while it is still the file made.
  struct stat info;
  if (!madeTarget_.empty() && ::lstat(madeTarget_.c_str(), &info) == 0 && info.st_dev == madeDevice_ &&
      info.st_ino == madeInode_)
    ::unlink(madeTarget_.c_str());
  madeTarget_.clear();
  madeTargetSet = 0;
}

bool KTOutputFile::OpenAsTheKernelWould(const std::string& resolved, KTLoadStatus& status) {
  // The links were read above only to find the folder of the file replaced;
  // whether they may be followed is the kernel's to say. A link in a sticky
  // folder (/tmp) that another user owns is not followed where the system
  // protects such links (fs.protected_symlinks), as a write through the
  // name would not follow it either.
  const std::string target = KTUtf16ToUtf8(target_.View());
  int probe = ::open(target.c_str(), O_PATH | O_CLOEXEC);
  struct stat link;
  if (probe < 0 && errno == ENOENT && resolved.size() < sizeof madeTargetName &&
      ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A link to no file yet: the kernel makes that file, as a write would,
    // following the link under its rules; should the run fail, it is
    // removed again. Not blocking, should the name become a pipe. The
    // signal handler knows the name before the file exists: a signal
    // handled on another thread meanwhile must find it too. Where nothing
    // is at the name there is no link to follow: the target appears only
    // when Commit renames the whole result to it.
    RemoveOnSignals();
    madeTargetSet = 0;
    std::memcpy(madeTargetName, resolved.c_str(), resolved.size() + 1);
    madeTargetSet = 1;
    probe = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    const int opening = errno;
    struct stat info;
    if (probe >= 0 && ::fstat(probe, &info) == 0) {
      madeTarget_ = resolved;
      madeDevice_ = info.st_dev;
      madeInode_ = info.st_ino;
    } else {
      madeTargetSet = 0;
    }
    errno = opening;
  }
  if (probe < 0) {
    // No file yet, or a missing folder, which the new file's failure that
    // follows names.
    if (errno == ENOENT) return true;
    SetError(status, errno);
    return false;
  }
  struct stat opened, named;
  const bool same = ::fstat(probe, &opened) == 0 && ::stat(resolved.c_str(), &named) == 0 &&
                    opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  ::close(probe);
  if (!same) {
    KTSetLoadError(status, KTLoadStatus::kFile, EEXIST,
                   KTString(u"The output file was replaced by another while it was opened"));
    return false;
  }
  return true;
}

bool KTOutputFile::Open(KTLoadStatus& status) {
  std::string name = KTUtf16ToUtf8(target_.View());
  // A symbolic link stays as it is: the result replaces the file it leads
  // to, or makes it when the link leads to no file yet, as writing through
  // the link would. Links are followed as the system follows them, at most
  // 40 in a row.
  for (int links = 0;; ++links) {
    struct stat link;
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (links == 40) {
      SetError(status, ELOOP);
      return false;
    }
    std::string to(static_cast<size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = ::readlink(name.c_str(), to.data(), to.size());
    if (length < 0 || static_cast<size_t>(length) >= to.size()) {
      SetError(status, length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    to.resize(static_cast<size_t>(length));
    // A relative link is read from the link's own folder.
    const size_t slash = name.rfind('/');
    name = to[0] == '/' || slash == std::string::npos ? to : name.substr(0, slash + 1) + to;
  }
  if (!OpenAsTheKernelWould(name, status)) return false;
  struct stat info;
  if (::stat(name.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      SetError(status, EISDIR);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe is opened as it is and written in place.
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) {
        SetError(status, errno);
        return false;
      }
      return true;
    }
    // A file its owner made read-only stays as it is, as it would if it were
    // written in place, though the rename could replace it.
    if (::access(name.c_str(), W_OK) != 0) {
      SetError(status, errno);
      return false;
    }
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    replacing_ = true;
  } else {
    // The permission bits a file made by open(..., 0666) would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
  finalName_ = name;
  // In the target's folder, so that the rename stays within one file system.
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  std::string procPath;
  fd_ = MakeUnnamedFile(folder, procPath);
  if (fd_ >= 0) {
    // Written through /proc/self/fd, which leads to the file while it is
    // open; Commit names it.
    unnamed_ = true;
    writePath_ = KTString(std::u16string_view(KTUtf8ToUtf16(procPath)));
    return true;
  }
  tempName_ = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".ostxslt-XXXXXX";
  fd_ = MakeNewFile(tempName_);
  if (fd_ < 0) {
    // The folder is named: the target itself may well be writable (a
    // read-only folder, a full one).
    SetError(status, errno);
    status.SetMessage(KTString(std::u16string_view(u"No new file can be made in the folder " + KTUtf8ToUtf16(folder) +
                                                   u": " + std::u16string(status.GetMessage().View()))));
    tempName_.clear();
    return false;
  }
  writePath_ = KTString(std::u16string_view(KTUtf8ToUtf16(tempName_)));
  return true;
}

void KTOutputFile::AllowUnnamedFiles(bool allowed) { unnamedAllowed = allowed; }

bool KTOutputFile::Commit(KTLoadStatus& status) {
  if (tempName_.empty() && !unnamed_) {
    // Written in place.
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
      SetError(status, errno);
      return false;
    }
    return true;
  }
  // The result was written through the name; it must still lead to the file
  // made for it. A file without a name was written through its descriptor.
  struct stat opened, named;
  const bool known = ::fstat(fd_, &opened) == 0;
  if (!known || (!unnamed_ && (::lstat(tempName_.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
                               opened.st_ino != named.st_ino))) {
    Discard();
    KTSetLoadError(status, KTLoadStatus::kFile, EEXIST,
                   KTString(u"The new output file was replaced by another while it was written"));
    return false;
  }
  // The replaced file's owner and group stay (root replacing a user's file,
  // a file shared through its group). Whoever may not give the file away
  // keeps at least the group when a member of it, and otherwise owns the
  // new file, as it would own any file it makes.
  if (replacing_ && ::fchown(fd_, owner_, group_) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), group_);
  // A file system without permission bits (FAT) may refuse them; the file
  // is then as good as that file system makes it. After the change of
  // owner, which clears the set-user-ID and set-group-ID bits.
  (void)::fchmod(fd_, mode_);
  // Flushed to the disk before the rename, so that after a crash the target
  // holds either the old result or the whole new one, and so that a write
  // that fails only when the data reaches the device (a failing or
  // overcommitted disk, a network file system) fails the run instead of
  // replacing the target. File systems that cannot flush (EINVAL) hold
  // nothing to flush.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    const int error = errno;
    Discard();
    SetError(status, error);
    return false;
  }
  if (unnamed_) {
    // The whole result gets a hidden name beside the target only now, and
    // the rename below moves it over the target at once; a signal until
    // then removes that name. Through /proc/self/fd, which links the open
    // file as any user may (AT_EMPTY_PATH asks for a privilege).
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    const size_t slash = finalName_.rfind('/');
    std::string name =
        (slash == std::string::npos ? std::string() : finalName_.substr(0, slash + 1)) + ".ostxslt-XXXXXX";
    if (UnderFreeName(name, [&](const char* free) {
          return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, free, AT_SYMLINK_FOLLOW) == 0 ? 0 : -1;
        }) < 0) {
      const int error = errno;
      Discard();
      SetError(status, error);
      return false;
    }
    // Swapped, not copied: a copy may allocate, and a throw here would leave
    // the linked name unrecorded and never removed.
    tempName_.swap(name);
    // The name is renamed below: it must lead to the file linked, as the
    // named file's name must above. A name that leads elsewhere is not
    // this run's to remove.
    if (::lstat(tempName_.c_str(), &named) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      tempName_.clear();
      pendingSet = 0;
      Discard();
      KTSetLoadError(status, KTLoadStatus::kFile, EEXIST,
                     KTString(u"The new output file was replaced by another while it was written"));
      return false;
    }
  }
  const int fd = fd_;
  fd_ = -1;
  // From the rename on, the target is the result: a signal no longer
  // removes it.
  madeTargetSet = 0;
  if (::close(fd) != 0 || ::rename(tempName_.c_str(), finalName_.c_str()) != 0) {
    const int error = errno;
    Discard();
    SetError(status, error);
    return false;
  }
  tempName_.clear();
  pendingSet = 0;
  madeTarget_.clear();
  return true;
}
