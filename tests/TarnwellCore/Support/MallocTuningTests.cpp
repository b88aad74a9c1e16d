#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "TarnwellCore/Support/MallocTuning.h"

namespace tarnwell {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerMalloc = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizerMalloc = true;
#else
constexpr bool sanitizerMalloc = false;
#endif
#else
constexpr bool sanitizerMalloc = false;
#endif

// Where the blocks go, so that the compiler cannot pair each malloc with its free and drop both.
void* volatile escaped = nullptr;

// What the child found, as its exit status.
enum Finding { fine = 0, remappedBlockCameFromHeap = 1, topKeptAfterFree = 2 };

// In a child of its own, so that the tuning stays out of the other tests' process.
int inChild(int (*check)()) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(check());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A refresh frees the list it replaces, a block of a few hundred KiB, and then makes one of the same size.
int replaceALargeList() {
    tuneMalloc();
    constexpr std::size_t listBytes = 256 * 1024;
    void* old = std::malloc(listBytes);
    escaped = old;
    const std::size_t mapped = ::mallinfo2().hblks;
    std::free(old);
    void* replacement = std::malloc(listBytes);
    escaped = replacement;
    // Untuned, freeing the first block raised the threshold, and the second one came from the heap.
    const bool stillMapped = ::mallinfo2().hblks == mapped;
    std::free(replacement);
    if (!stillMapped) return remappedBlockCameFromHeap;

    // Untuned, the raised threshold also let the heap keep twice the block's size of unused top.
    std::vector<void*> small;
    for (int i = 0; i < 120; ++i) {
        small.push_back(std::malloc(4000));
        escaped = small.back();
    }
    for (auto it = small.rbegin(); it != small.rend(); ++it) std::free(*it);
    // Tuned, the top is cut back to malloc's 128 KiB of padding.
    return ::mallinfo2().keepcost < 192 * 1024 ? fine : topKeptAfterFree;
}

TEST(MallocTuningTests, ALargeBlockFreedLeavesNeitherThresholdRaised) {
    if (sanitizerMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces malloc";
    EXPECT_EQ(inChild(replaceALargeList), fine);
}

}  // namespace
}  // namespace tarnwell
