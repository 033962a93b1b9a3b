// KTXPathRunCount: a tally, per thread, of the runs of the parts of an
// expression that a predicate may repeat for each of its candidates:
// function calls, variable reads and relative location paths walked; and
// of the node-sets sorted into document order because they were out of it.
// Tests
// read it around one evaluation to learn whether a part ran once or once per
// candidate, which counted runs tell on a busy machine as well as on an idle
// one.
#pragma once

#include <cstdint>

class KTXPathRunCount {
 public:
  static void AddCall() noexcept { ++calls_; }
  static void AddVariableRead() noexcept { ++variableReads_; }
  static void AddPath() noexcept { ++paths_; }
  static void AddSort() noexcept { ++sorts_; }

  // The runs counted on this thread so far.
  static uint64_t Calls() noexcept { return calls_; }
  static uint64_t VariableReads() noexcept { return variableReads_; }
  static uint64_t Paths() noexcept { return paths_; }
  static uint64_t Sorts() noexcept { return sorts_; }

 private:
  static inline thread_local uint64_t calls_ = 0;
  static inline thread_local uint64_t variableReads_ = 0;
  static inline thread_local uint64_t paths_ = 0;
  static inline thread_local uint64_t sorts_ = 0;
};
