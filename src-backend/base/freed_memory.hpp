#pragma once

// Giving the allocator's freed memory back to the system at once.

namespace velmora {

// Returns every page the allocator holds free: the backend's allocator
// (jemalloc) purges all its arenas; under another (glibc's, in the tests)
// its heaps are trimmed.
void give_back_freed_memory();

// True when the running allocator is jemalloc.
bool allocator_is_jemalloc();

}  // namespace velmora
