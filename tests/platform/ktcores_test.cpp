// The cores a process may keep busy: its processor quota's texts, and the
// affinity of the calling thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>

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
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  int pinned = 0;
  {
    // The thread's cores are given back however the check ends.
    struct Restore {
      const cpu_set_t& cores;
      ~Restore() { sched_setaffinity(0, sizeof cores, &cores); }
    } restore{allowed};
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned = KTUsableCores();
  }
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(KTUsableCores(), before);
}

}  // namespace
