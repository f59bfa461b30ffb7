#include "base/freed_memory.hpp"

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <utility>

// jemalloc's control entry, present only when the program links it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace velmora {

bool allocator_is_jemalloc() { return mallctl != nullptr; }

namespace {

// Whether reset_thread_peak started a count on this thread.
thread_local bool peak_counted = false;

}  // namespace

void reset_thread_peak() {
  if (mallctl == nullptr) return;
  peak_counted = mallctl("thread.peak.reset", nullptr, nullptr, nullptr, 0) == 0;
}

std::uint64_t take_thread_peak() {
  if (mallctl == nullptr || !std::exchange(peak_counted, false)) return 0;
  std::uint64_t peak = 0;
  std::size_t size = sizeof peak;
  return mallctl("thread.peak.read", &peak, &size, nullptr, 0) == 0 ? peak : 0;
}

void give_back_freed_memory() {
  if (mallctl != nullptr) {
    // 4096 is MALLCTL_ARENAS_ALL: every arena at once.
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

}  // namespace velmora
