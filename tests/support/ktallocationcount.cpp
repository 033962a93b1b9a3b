// The global allocation functions of a test program, replaced by ones that
// count while a KTAllocationCounter is alive on the thread; they take memory
// from malloc as the standard ones do.
#include "ktallocationcount.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local int tArmed = 0;
thread_local std::size_t tCount = 0;
thread_local std::size_t tBytes = 0;
// Bytes held by blocks taken less blocks freed while armed, and their most.
thread_local long long tHeld = 0;
thread_local long long tPeak = 0;
// Allocations left before the refused one; -1: none is refused.
thread_local long long tRefuseIn = -1;
thread_local bool tRefused = false;

void* Take(std::size_t size) {
  if (tArmed > 0) {
    ++tCount;
    tBytes += size;
  }
  if (tRefuseIn >= 0 && tRefuseIn-- == 0) {
    tRefused = true;
    throw std::bad_alloc();
  }
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  if (tArmed > 0) {
    tHeld += static_cast<long long>(malloc_usable_size(block));
    if (tHeld > tPeak) tPeak = tHeld;
  }
  return block;
}

void Give(void* block) {
  if (block && tArmed > 0) tHeld -= static_cast<long long>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

KTAllocationCounter::KTAllocationCounter() {
  ++tArmed;
  tCount = 0;
  tBytes = 0;
  tHeld = 0;
  tPeak = 0;
}

KTAllocationCounter::~KTAllocationCounter() { --tArmed; }

std::size_t KTAllocationCounter::Count() const { return tCount; }

std::size_t KTAllocationCounter::Bytes() const { return tBytes; }

std::size_t KTAllocationCounter::PeakBytes() const { return static_cast<std::size_t>(tPeak); }

KTAllocationRefusal::KTAllocationRefusal(std::size_t number) {
  tRefuseIn = static_cast<long long>(number);
  tRefused = false;
}

KTAllocationRefusal::~KTAllocationRefusal() { tRefuseIn = -1; }

bool KTAllocationRefusal::Refused() const { return tRefused; }

void* operator new(std::size_t size) { return Take(size); }
void* operator new[](std::size_t size) { return Take(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Take(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Take(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { Give(block); }
void operator delete[](void* block) noexcept { Give(block); }
void operator delete(void* block, std::size_t) noexcept { Give(block); }
void operator delete[](void* block, std::size_t) noexcept { Give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Give(block); }
