// Running the built program with its output captured through pipes.
#include "ktprogramrunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

const char* const kKTIdentityStylesheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/></xsl:copy>"
    "</xsl:template>\n</xsl:stylesheet>\n";

const char* const kKTStylesheetHead =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n";
const char* const kKTStylesheetTail = "</xsl:stylesheet>\n";

std::string KTStylesheet(const std::string& body) { return kKTStylesheetHead + body + kKTStylesheetTail; }

KTProgramResult KTRunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& folder) {
  KTProgramResult result;
  int out[2], err[2];
  // A failed pipe gives an empty result whose status stays -1; the first pipe's ends are closed
  // before returning.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  // execv does not search PATH, so `program` must be a path to the file; it also becomes the
  // child's argv[0].
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_t pid = fork();
  // In the child, exit 126 means chdir failed and 127 means execv failed, and the caller sees
  // either as the status.
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    // Standard input reads from /dev/null, so a program that reads input gets end of file at once.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // O_CLOEXEC closes the original pipe descriptors at exec; the dup2 copies on 1 and 2 stay
    // open.
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  // The parent must close its write ends, or read would never return 0 and the loop would not end.
  close(out[1]);
  close(err[1]);
  // Both pipes are read as they fill, so neither side blocks the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    // A timeout of -1 waits with no limit; a poll error stops reading with whatever was gathered.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe's fd is set to -1, which poll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, n);
      } else {
        // A read of 0 (end of file) or -1 closes that pipe.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  // A failed fork (pid -1) skips the wait, so the status stays -1.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

KTScratchFolder::KTScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "oste2e-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty and the destructor
  // removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

KTScratchFolder::~KTScratchFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void KTScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  // Missing parent folders are made first, so `name` may be a path such as "sub/a.xml".
  std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
  std::ofstream f(File(name), std::ios::binary);
  f << bytes;
}

std::string KTScratchFolder::Read(const std::string& name, bool* exists) const {
  std::ifstream f(File(name), std::ios::binary);
  if (exists) *exists = static_cast<bool>(f);
  std::ostringstream s;
  // A file that could not be opened yields an empty string.
  s << f.rdbuf();
  return s.str();
}

bool KTScratchFolder::Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

std::string KTExplodingEntityPrologue(const std::string& root) {
  std::string text = "<!DOCTYPE " + root + " [\n<!ENTITY e0 \"lol\">\n";
  for (int level = 1; level <= 9; ++level) {
    text += "<!ENTITY e" + std::to_string(level) + " \"";
    // Each entity holds ten references to the one below, so e9 expands to 10^9 copies of "lol".
    for (int i = 0; i < 10; ++i) text += "&e" + std::to_string(level - 1) + ";";
    text += "\">\n";
  }
  return text + "]>\n";
}

std::string KTWithoutDeclaration(const std::string& text) {
  // rfind at position 0 tests only for a prefix; for "<?xml version='1.0'?>\n<r/>" the result is
  // "<r/>".
  if (text.rfind("<?xml", 0) != 0) return text;
  size_t end = text.find("?>");
  if (end == std::string::npos) return text;
  end += 2;
  if (end < text.size() && text[end] == '\n') ++end;
  return text.substr(end);
}
