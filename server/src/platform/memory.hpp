#pragma once
// How the process's heap gives memory back to the operating system.
//
// glibc gives every thread that allocates under contention an arena of its own (up to 8 per
// core) and keeps what is freed in it; with some fifty threads (HTTP workers, cloud pools,
// readers) freed answer buffers and report rows would stay resident for good. Its default also
// raises the mmap threshold after the first large free, so later multi-megabyte buffers come
// from those arenas instead of being mapped and unmapped whole.

namespace korvel::platform {

// The arenas at most the heap uses, unless MALLOC_ARENA_MAX chooses otherwise.
inline constexpr int kHeapArenas = 2;
// Blocks of this size and above are mapped on their own and returned when freed, unless
// MALLOC_MMAP_THRESHOLD_ chooses otherwise.
inline constexpr int kHeapMmapThreshold = 1024 * 1024;

// Applies the two bounds above. Call it first thing in main, before any thread starts.
void bound_heap();

// Hands the heap's free pages back to the operating system (glibc keeps them otherwise, inside
// its arenas, after a burst of connections has come and gone). Takes a few milliseconds on a
// large heap; safe from any thread.
void return_free_memory();

}  // namespace korvel::platform
