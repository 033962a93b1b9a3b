// Pins the calling thread to the first of the cores it may run on while the
// object lives, and gives the thread all of them back when it goes, however
// the scope is left: for tests of what a run on one core does.
#pragma once

#include <sched.h>

class KTOneCore {
 public:
  KTOneCore() {
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~KTOneCore() {
    if (pinned_) sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  KTOneCore(const KTOneCore&) = delete;
  KTOneCore& operator=(const KTOneCore&) = delete;

  // Whether the thread runs on one core now.
  bool Pinned() const { return pinned_; }
  // The cores the thread may run on otherwise.
  const cpu_set_t& Allowed() const { return allowed_; }

 private:
  cpu_set_t allowed_;
  bool pinned_ = false;
};
