// The stack bounds of the calling thread, for the main thread from the
// stack size limit and the top of its stack, for other threads from their
// attributes; and the main thread's stack grown at once under a limit on
// the address space.
#include "platform/ktstackbounds.h"

#include <alloca.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

uintptr_t KTThreadStackLowFromAttributes() {
  uintptr_t low = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && address)
      low = reinterpret_cast<uintptr_t>(address);
    pthread_attr_destroy(&attr);
  }
  return low;
}

namespace {

// The low end of the main thread's stack: its top less the size limit in
// whole pages (the stack grows a page at a time and never past the limit).
// The kernel copies the program's file name last, ending one pointer below
// the top of the stack mapping, so the top is the page boundary after it.
// The shared mappings start at least the size limit below the stack (the
// kernel keeps that gap when it lays out the address space), so the limit
// is the whole bound, as the thread-attribute call finds it. The program
// image and its heap are placed without that gap, so a limit reaching below
// the program break is left to the thread-attribute call, which stops the
// bound at the mapping under the stack. 0 when any part is missing or does
// not fit the frame we run in.
uintptr_t MainStackLow() {
  const uintptr_t fileName = getauxval(AT_EXECFN);
  rlimit limit;
  if (!fileName || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 0;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0)
    return 0;
  const uintptr_t page = static_cast<uintptr_t>(pageSize);
  const uintptr_t end = fileName + std::strlen(reinterpret_cast<const char*>(fileName)) + 1 + sizeof(void*);
  const uintptr_t top = (end + page - 1) & ~(page - 1);
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t size = static_cast<uintptr_t>(limit.rlim_cur) & ~(page - 1);
  if (here >= top || size >= top || top - here >= size)
    return 0;
  const uintptr_t programBreak = reinterpret_cast<uintptr_t>(sbrk(0));
  if (programBreak == static_cast<uintptr_t>(-1) || top - size <= programBreak)
    return 0;
  return top - size;
}

// The pages of the address space the process has mapped (the size the
// kernel checks against RLIMIT_AS); 0 when it cannot be read.
size_t MappedBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) * static_cast<size_t>(pageSize) : 0;
}

// Writes one byte in every page of `bytes` below the caller's frame, from
// the top down, so that the stack mapping grows over them; returns the
// lowest address reached.
[[gnu::noinline]] uintptr_t GrowStack(size_t bytes, size_t page) {
  volatile char* block = static_cast<volatile char*>(alloca(bytes));
  for (size_t at = bytes; at >= page; at -= page) block[at - page] = 0;
  return reinterpret_cast<uintptr_t>(block);
}

}  // namespace

uintptr_t KTThreadStackLow() {
  if (getpid() == gettid()) {
    if (const uintptr_t low = MainStackLow())
      return low;
  }
  return KTThreadStackLowFromAttributes();
}

uintptr_t KTGrowStackWithinAddressLimit(uintptr_t low, size_t bytes, bool* cut) {
  if (cut) *cut = false;
  rlimit space;
  if (getpid() != gettid() || getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return low;
  const long pageSize = sysconf(_SC_PAGESIZE);
  const size_t mapped = MappedBytes();
  if (pageSize <= 0 || mapped == 0) return low;
  const size_t page = static_cast<size_t>(pageSize);
  const size_t room = space.rlim_cur > mapped ? static_cast<size_t>(space.rlim_cur) - mapped : 0;
  // Below this frame, a margin left for GrowStack's own frame.
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 4 * page;
  if (here <= low) return low;
  size_t grow = std::min<size_t>(here - low, bytes);
  if (room / 2 < grow) {
    grow = room / 2;
    if (cut) *cut = true;
  }
  grow &= ~(page - 1);
  if (grow < page) return here;
  return std::max(low, (GrowStack(grow, page) + page - 1) & ~(page - 1));
}
