#include "base/freed_memory.hpp"

#include <malloc.h>

#include <cstddef>

// jemalloc's control entry, present only when the program links it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace velmora {

bool allocator_is_jemalloc() { return mallctl != nullptr; }

void give_back_freed_memory() {
  if (mallctl != nullptr) {
    // 4096 is MALLCTL_ARENAS_ALL: every arena at once.
    (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

}  // namespace velmora
