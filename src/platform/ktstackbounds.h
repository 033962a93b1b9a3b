// The lowest address the calling thread's stack may grow down to, for the
// limits that stop deep recursion before the stack runs out. Platform layer:
// no includes from above.
#pragma once

#include <cstddef>
#include <cstdint>

// The low end of the calling thread's stack; 0 when it cannot be found.
// For the main thread it is worked out from the top of the stack (found
// from where the kernel put the program's file name) and the stack size
// limit, without reading the process's memory map as the thread-attribute
// call does: that read is a few tens of microseconds of every run.
uintptr_t KTThreadStackLow();

// Under a limit on the address space (RLIMIT_AS, as `ulimit -v` sets it)
// the main thread's stack grows only while the limit leaves room for its
// next page: once the heap has taken the room, the next page faults and
// ends the process before any bound a recursion checks. Under such a limit
// this grows the main thread's stack at once through `bytes` below the
// caller (not below `low`, its low end), or through half the room the
// limit leaves when that is less (`*cut` then set), and returns the lowest
// address grown to; the pages count against the limit from then on.
// Without a limit, or on another thread (whose stack is mapped whole),
// returns `low`.
uintptr_t KTGrowStackWithinAddressLimit(uintptr_t low, size_t bytes, bool* cut);

// The same bound as the thread-attribute call gives it (it reads the memory
// map for the main thread); 0 when it cannot be found. Kept to compare with.
uintptr_t KTThreadStackLowFromAttributes();
