// The size of a stylesheet with its modules, by a scan of their files'
// top-level markup.
#include "app/ktmodulesize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "xslt/ktselfcontained.h"

namespace {

// A buffer that grows without clearing what it gives: the read fills it.
class ReadBuffer {
 public:
  char* Reserve(size_t size) {
    if (size > capacity_) {
      bytes_ = std::make_unique_for_overwrite<char[]>(size);
      capacity_ = size;
    }
    size_ = size;
    return bytes_.get();
  }
  std::string_view View() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The bytes of a regular file of at most `mostBytes`, and the file's
// identity; false for anything else, for a file that cannot be opened and
// for a read that falls short.
bool ReadSmallRegularFile(const std::string& path, off_t mostBytes, ReadBuffer& bytes, struct stat& info) {
  // Only a regular file is opened: opening a named pipe would release a
  // writer waiting on it, which the close that follows would then break.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > mostBytes) return false;
  // Not blocking, should the name have become a pipe since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= mostBytes;
  if (read) {
    const size_t size = static_cast<size_t>(info.st_size);
    char* const data = bytes.Reserve(size);
    size_t have = 0;
    while (have < size) {
      const ssize_t n = ::read(fd, data + have, size - have);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    read = have == size;
  }
  ::close(fd);
  return read;
}

// A module's href as a file name beside the file that names it: a relative
// or absolute path without a scheme, query, fragment, escapes or
// references; false for anything else (a URL the loader reads otherwise).
bool ModulePath(const std::string& namingFile, const std::string& href, std::string& path) {
  if (href.empty() || href.find_first_of(":?#%&\\") != std::string::npos) return false;
  if (href.front() == '/') {
    path = href;
  } else {
    const size_t slash = namingFile.rfind('/');
    path = (slash == std::string::npos ? std::string() : namingFile.substr(0, slash + 1)) + href;
  }
  return true;
}

}  // namespace

namespace {

// A file as a module: its identity, and that of the folder its spelling
// names, against which its hrefs resolve. "./a.xsl", "sub/../a.xsl" and a
// link to it beside it are one module, read once; a link to it in another
// folder names the modules of that folder and is a module of its own.
struct ModuleIdentity {
  dev_t fileDevice;
  ino_t file;
  dev_t folderDevice;
  ino_t folder;
  auto operator<=>(const ModuleIdentity&) const = default;
};

bool FolderOf(const std::string& path, struct stat& folder) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::stat(name.c_str(), &folder) == 0;
}

}  // namespace

bool KTModulesAreSmall(const std::string& stylesheetPath, off_t limit, size_t* filesRead) {
  std::vector<std::string> pending{stylesheetPath};
  std::set<ModuleIdentity> seen;
  off_t total = 0;
  ReadBuffer text;
  std::vector<std::string> hrefs;
  while (!pending.empty()) {
    const std::string file = std::move(pending.back());
    pending.pop_back();
    struct stat info, folder;
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !FolderOf(file, folder)) return false;
    if (seen.count({info.st_dev, info.st_ino, folder.st_dev, folder.st_ino}) != 0) continue;
    if (!ReadSmallRegularFile(file, limit - total - 1, text, info)) return false;
    // The identity of the file read (the name may have changed since).
    if (!seen.insert({info.st_dev, info.st_ino, folder.st_dev, folder.st_ino}).second) continue;
    if (filesRead) ++*filesRead;
    total += static_cast<off_t>(text.View().size());
    if (!KTStylesheetTextModules(text.View(), hrefs)) return false;
    for (const std::string& href : hrefs) {
      std::string path;
      if (!ModulePath(file, href, path)) return false;
      pending.push_back(std::move(path));
    }
  }
  return true;
}
