#pragma once

#include <cstddef>
#include <vector>

namespace tarnwell {

// Blocks from this size up are backed by huge pages where the kernel offers them on request.
inline constexpr std::size_t hugePageWorthy = std::size_t{4} << 20;

// Asks the kernel to back the block with huge pages from its next touch on, when it is large enough to
// hold some. A long list of records written into fresh memory otherwise takes one page fault per 4 KiB, which
// on a virtual machine costs more than the writing. Only whole huge pages inside the block are advised, so
// nothing next to it changes. Does nothing where the kernel has no huge pages or does not take the advice.
void adviseHugePages(const void* data, std::size_t bytes);

// Reserves room for `count` elements and, for a block large enough, advises huge pages for it before
// anything is written there.
template <class T>
void reserveLarge(std::vector<T>& list, std::size_t count) {
    if (list.capacity() >= count) return;
    list.reserve(count);
    adviseHugePages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace tarnwell
