// KTUsableCores: the machine's cores, the thread's affinity and the
// process's processor quota from its cgroup.
#include "platform/ktcores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A whole non-negative number and nothing else but white space around it.
std::optional<long long> ReadCount(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> CoresOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long cores = (quota + period - 1) / period;
  return static_cast<int>(std::min<long long>(cores, 1 << 20));
}

// A small file's text (the first 4 KiB: cgroup files are a line or a few);
// empty when it cannot be read. Plain calls: the C++ streams would cost a
// locale's set-up on the runs that read it.
std::string FileText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buffer[4096];
  size_t have = 0;
  while (have < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  return std::string(buffer, have);
}

// The lines of a text.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The smaller of two limits, either possibly absent.
std::optional<int> Tighter(std::optional<int> a, std::optional<int> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<int> KTQuotaCoresOf(std::string_view cgroupTable,
                                  const std::function<std::string(const std::string& path)>& readFile) {
  std::optional<int> cores;
  for (const std::string_view line : Lines(cgroupTable)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    // A cgroup outside what the process sees (a namespace's "/../x") is
    // read from the root the process sees, never from beside it.
    if (path.empty() || path.front() != '/' || path.find("/..") != std::string::npos) path = "/";
    const bool v2 = controllers.empty();
    std::string v1Folder;
    if (!v2) {
      bool cpu = false;
      for (std::string_view names = controllers; !cpu && !names.empty();) {
        const size_t comma = names.find(',');
        cpu = names.substr(0, comma) == "cpu";
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
      }
      if (!cpu) continue;
      // Mounted under the controllers' joined names, or under "cpu" alone.
      v1Folder = "/sys/fs/cgroup/" + std::string(controllers);
      if (readFile(v1Folder + "/cpu.cfs_period_us").empty()) v1Folder = "/sys/fs/cgroup/cpu";
    }
    // From the cgroup up to the root of what the process sees.
    for (;;) {
      const std::string folder = (v2 ? std::string("/sys/fs/cgroup") : v1Folder) + (path == "/" ? "" : path);
      if (v2) {
        cores = Tighter(cores, KTCoresOfCpuMax(readFile(folder + "/cpu.max")));
      } else {
        cores = Tighter(cores, KTCoresOfCfsQuota(readFile(folder + "/cpu.cfs_quota_us"),
                                                 readFile(folder + "/cpu.cfs_period_us")));
      }
      if (path == "/") break;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      const size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
  }
  return cores;
}

std::optional<int> KTCoresOfCpuMax(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
  const size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<long long> quota = ReadCount(cpuMax.substr(0, space));
  const std::optional<long long> period = ReadCount(cpuMax.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  return CoresOf(*quota, *period);
}

std::optional<int> KTCoresOfCfsQuota(std::string_view quota, std::string_view period) {
  const std::optional<long long> q = ReadCount(quota);
  const std::optional<long long> p = ReadCount(period);
  if (!q || !p) return std::nullopt;
  return CoresOf(*q, *p);
}

int KTCoresWithin(int machine, int allowed, std::optional<int> quotaCores) {
  int cores = machine;
  if (allowed > 0) cores = std::min(cores, allowed);
  if (quotaCores && *quotaCores <= 1) cores = 1;
  return std::max(cores, 1);
}

int KTUsableCores() {
  static const std::optional<int> quota = KTQuotaCoresOf(FileText("/proc/self/cgroup"), FileText);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int allowedCount = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  return KTCoresWithin(static_cast<int>(std::thread::hardware_concurrency()), allowedCount, quota);
}
