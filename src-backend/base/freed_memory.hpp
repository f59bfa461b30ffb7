#pragma once

// Giving the allocator's freed memory back to the system at once.

#include <cstdint>

namespace velmora {

// Returns every page the allocator holds free: the backend's allocator
// (jemalloc) purges all its arenas; under another (glibc's, in the tests)
// its heaps are trimmed.
void give_back_freed_memory();

// True when the running allocator is jemalloc.
bool allocator_is_jemalloc();

// Starts counting the calling thread's peak of bytes allocated and not yet
// freed (jemalloc's own count; nothing under another allocator).
void reset_thread_peak();
// That peak since reset_thread_peak on this thread, which it ends; 0 when
// none was started here, or the allocator does not count.
std::uint64_t take_thread_peak();

}  // namespace velmora
