// Looking into a heap block right after it went back to the heap, to see
// whether a wipe reached it. Sound only while nothing has allocated since, so
// count at once, before any assertion (its message may allocate). The heap
// keeps its own links at the edges of a free block: look only between them
// (32 bytes in from each end of a block of a few hundred bytes, 8 of a small
// one).
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes in [from, to) of the freed block that are not zero.
inline size_t CountNonZeroInFreedBlock(const void* block, size_t from, size_t to)
{
    const volatile uint8_t* p = static_cast<const volatile uint8_t*>(block);
    size_t n = 0;
    for (size_t i = from; i < to; ++i)
        n += p[i] != 0;
    return n;
}
