// How many cores the process may keep busy at once, for the code that
// decides how many threads to start. Platform layer: no includes from above.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The cores the calling thread may keep busy: the machine's count, less
// those its affinity leaves out (`taskset`, a container's cpuset), and 1
// where its processor quota (`docker --cpus`, a cgroup's cpu.max or CFS
// quota) allows one core or less. A larger quota bounds nothing: it is an
// average over each period (100 ms by default), and a load's short burst
// of threads on more cores than that stays within it (a 4 MB load on
// eight threads under a quota of two cores took 137 ms, on two 150 ms),
// while under a quota of one core the same burst is stopped for the rest
// of the period (225 ms, serially 157 ms). At least 1. The quota is read
// once a process; the affinity at every call, since a thread may change
// it.
int KTUsableCores();
// The rule of KTUsableCores over its three counts: the machine's cores, the
// cores the affinity allows (0 when unknown), and the quota's cores (no
// value for no quota).
int KTCoresWithin(int machine, int allowed, std::optional<int> quotaCores);

// The tightest quota, in cores, of the cgroups a /proc/self/cgroup table
// names and of every cgroup above them up to the root the process sees
// (cgroup v2's "0::/path" and v1's line of the cpu controller, mounted
// under /sys/fs/cgroup); no value for none. `readFile` gives a file's text,
// empty for a file that cannot be read.
std::optional<int> KTQuotaCoresOf(std::string_view cgroupTable,
                                  const std::function<std::string(const std::string& path)>& readFile);
// The cores a quota of `quota` microseconds in each `period` keeps busy,
// rounded up; no value for no limit ("max", or a quota that is not
// positive). The text is a cgroup v2 cpu.max line ("150000 100000").
std::optional<int> KTCoresOfCpuMax(std::string_view cpuMax);
// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts
// ("-1" for no limit).
std::optional<int> KTCoresOfCfsQuota(std::string_view quota, std::string_view period);
