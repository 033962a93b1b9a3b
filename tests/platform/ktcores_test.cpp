// The cores a process may keep busy: its processor quota's texts, and the
// affinity of the calling thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ktonecore.h"
#include "platform/ktcores.h"

namespace {

TEST(KTCores, QuotaTextsGiveTheCoresTheyKeepBusy) {
  const struct {
    const char* cpuMax;
    std::optional<int> cores;
  } kCpuMax[] = {
      {"max 100000\n", std::nullopt}, {"150000 100000\n", 2},   {"100000 100000", 1},
      {"50000 100000\n", 1},          {"400000 100000\n", 4},   {"", std::nullopt},
      {"max", std::nullopt},          {"0 100000", std::nullopt}, {"100000 0", std::nullopt},
      {"-5 100000", std::nullopt},    {"1x 100000", std::nullopt},
  };
  for (const auto& c : kCpuMax) EXPECT_EQ(KTCoresOfCpuMax(c.cpuMax), c.cores) << c.cpuMax;
  const struct {
    const char* quota;
    const char* period;
    std::optional<int> cores;
  } kCfs[] = {
      {"-1\n", "100000\n", std::nullopt}, {"250000\n", "100000\n", 3}, {"100000", "100000", 1},
      {"", "100000", std::nullopt},       {"50000", "", std::nullopt},
  };
  for (const auto& c : kCfs) EXPECT_EQ(KTCoresOfCfsQuota(c.quota, c.period), c.cores) << c.quota << " " << c.period;
}

// The tightest quota of the cgroups the table names, walked up to the root
// the process sees, read from a made-up tree of cgroup files; nothing is
// read outside /sys/fs/cgroup.
TEST(KTCores, TheTightestQuotaFromTheCgroupUpToTheRootHolds) {
  using Files = std::map<std::string, std::string>;
  const struct {
    const char* table;
    Files files;
    std::optional<int> cores;
  } kCases[] = {
      // cgroup v2: the limit of a cgroup above, of the root (a container that
      // shows its own cgroup as the root), the tightest of several, none.
      {"0::/a/b\n", {{"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}}, 1},
      {"0::/x\n", {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
      {"0::/a/b/\n",
       {{"/sys/fs/cgroup/a/b/cpu.max", "300000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "100000 100000\n"}},
       1},
      {"0::/a/b\n", {{"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}}, std::nullopt},
      {"0::/../../q\n", {{"/sys/fs/cgroup/cpu.max", "150000 100000"}}, 2},
      // cgroup v1: the cpu controller mounted with cpuacct, or alone; a
      // controller that only starts with "cpu" and a named hierarchy are
      // not it; no quota (-1).
      {"4:cpu,cpuacct:/x/y\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       1},
      {"3:cpuacct,cpu:/q\n",
       {{"/sys/fs/cgroup/cpu/q/cpu.cfs_quota_us", "400000\n"}, {"/sys/fs/cgroup/cpu/q/cpu.cfs_period_us", "100000\n"}},
       4},
      {"1:name=systemd:/\n2:cpuacct:/z\n3:cpuset:/z",
       {{"/sys/fs/cgroup/cpuacct/z/cpu.cfs_quota_us", "50000"}, {"/sys/fs/cgroup/cpuacct/z/cpu.cfs_period_us", "100000"}},
       std::nullopt},
      // Both at once (a hybrid system): each counts.
      {"1:cpu:/s\n0::/\n",
       {{"/sys/fs/cgroup/cpu/s/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/s/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       1},
      {"", {}, std::nullopt},
      {"garbage\n", {}, std::nullopt},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> read;
    auto readFile = [&](const std::string& path) {
      read.push_back(path);
      const auto found = c.files.find(path);
      return found == c.files.end() ? std::string() : found->second;
    };
    EXPECT_EQ(KTQuotaCoresOf(c.table, readFile), c.cores) << c.table;
    for (const std::string& path : read) EXPECT_EQ(path.rfind("/sys/fs/cgroup/", 0), 0u) << c.table << " " << path;
  }
}

// The affinity bounds the machine's count; a quota bounds it only where it
// allows one core or less (a larger one is an average a short burst of
// threads stays within).
TEST(KTCores, AffinityBoundsTheCountAndAQuotaOfOneCoreMakesItOne) {
  const struct {
    int machine;
    int allowed;
    std::optional<int> quota;
    int cores;
  } kCases[] = {
      {8, 8, std::nullopt, 8}, {8, 2, std::nullopt, 2}, {8, 0, std::nullopt, 8}, {8, 8, 1, 1},
      {8, 8, 2, 8},            {8, 3, 4, 3},            {0, 0, std::nullopt, 1}, {2, 6, std::nullopt, 2},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(KTCoresWithin(c.machine, c.allowed, c.quota), c.cores)
        << c.machine << " " << c.allowed << " " << (c.quota ? *c.quota : -1);
}

// The calling thread's affinity bounds the count, at every call.
TEST(KTCores, AThreadPinnedToOneCoreHasOne) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int before = KTUsableCores();
  EXPECT_GE(before, 1);
  EXPECT_LE(before, CPU_COUNT(&allowed));
  int pinned = 0;
  {
    const KTOneCore one;
    ASSERT_TRUE(one.Pinned());
    pinned = KTUsableCores();
  }
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(KTUsableCores(), before);
}

}  // namespace
