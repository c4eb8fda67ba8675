#include "ResidentPages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

void ResidentPages::release (const void* data, size_t size)
{
#ifdef MADV_PAGEOUT
    if (data == nullptr || size == 0)
        return;

    const auto page = (uintptr_t)sysconf (_SC_PAGESIZE);
    if (page == 0 || (uintptr_t)data > UINTPTR_MAX - size)
        return;

    const auto start = ((uintptr_t)data + page - 1) / page * page;
    const auto end = ((uintptr_t)data + size) / page * page;

    // Page-out, not discard: the pages are written back or re-read as needed, so this is safe for
    // any memory, and unlike a discard it never changes what the bytes read.
    if (end > start)
        madvise ((void*)start, end - start, MADV_PAGEOUT);
#else
    (void)data;
    (void)size;
#endif
}
