// KTOutputFile: the output file, replaced whole or not at all. The result is
// written to a new file in the target's folder, which gets a name and is
// renamed over the target only once every byte is written, flushed and
// closed.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/ktstring.h"

class KTLoadStatus;

class KTOutputFile {
 public:
  explicit KTOutputFile(const KTString& target);
  // Removes the new file unless Commit renamed it: a run that fails at any
  // point, by an error or an exception, leaves the target as it was.
  ~KTOutputFile();
  KTOutputFile(const KTOutputFile&) = delete;
  KTOutputFile& operator=(const KTOutputFile&) = delete;

  // Makes the new file in the target's folder; false with the reason in
  // `status`. A target that is a device or a pipe (/dev/null, a FIFO) is
  // written in place: there is no file to replace.
  bool Open(KTLoadStatus& status);
  // Where the result is to be written: the new file (a /proc/self/fd path
  // for a file with no name yet), or the target itself when it is written
  // in place.
  const KTString& WritePath() const { return writePath_; }
  // The open file the result is written to, from Open to Commit.
  int Descriptor() const { return fd_; }
  // Flushes the written file to disk, gives it the target's owner, group and
  // permission bits (a new target gets 0666 less the umask) and renames it
  // over the target.
  bool Commit(KTLoadStatus& status);

  // Where the system allows it, the new file has no name until Commit
  // (O_TMPFILE), so that nothing is left behind by a process killed on the
  // way; otherwise it is a hidden file beside the target, removed on
  // failure and by the signals that end the run. Tests clear this to take
  // the named way.
  static void AllowUnnamedFiles(bool allowed);

 private:
  void Discard();
  // Opens the target by its name as the kernel resolves it (its rules for
  // links apply), making it when there is no file yet; false with the
  // reason when the kernel refuses or finds another file than `resolved`.
  bool OpenAsTheKernelWould(const std::string& resolved, KTLoadStatus& status);

  KTString target_;
  KTString writePath_;
  // The new file: its name, kept open from its making to the rename, so the
  // file renamed is known to be the one made.
  std::string tempName_;
  // The new file has no name yet (made with O_TMPFILE); Commit links it in.
  bool unnamed_ = false;
  std::string finalName_;
  int fd_ = -1;
  mode_t mode_ = 0;
  // The owner and group of the file replaced, when there is one.
  bool replacing_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  // The target Open made (no file was there), removed unless Commit
  // replaces it, and which file it is.
  std::string madeTarget_;
  dev_t madeDevice_ = 0;
  ino_t madeInode_ = 0;
};
