#pragma once

#include <cstddef>

/** Lets the system take back the memory pages of data the process has finished reading, such as
    a picture's compressed bytes embedded in the executable once the picture is decoded: those
    pages otherwise stay counted in the process's memory beside the decoded copy. The data stays
    readable; a later read brings the pages back. Any thread.
*/
namespace ResidentPages
{
    /** Hands back the whole pages that lie inside `size` bytes at `data` (a partial page at
        either end is kept, as its other part may be in use). Only a hint: nothing is lost, and
        nothing happens where the system cannot do it. */
    void release (const void* data, size_t size);
} // namespace ResidentPages
