#include "platform/memory.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvel::platform {

void bound_heap() {
#if defined(__GLIBC__)
    // The variables are read by glibc itself; a setting made here would override them.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kHeapArenas);
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr)
        mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
#endif
}

}  // namespace korvel::platform
