// The C library's handling of large blocks: an image freed and made again at the same size still
// gets a mapping of its own, so freeing it hands the memory back instead of leaving the heap grown.
#include "app/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
std::size_t mappedBytes() { return mallinfo2().hblkhd; }

// Through a volatile pointer, so the compiler cannot drop an allocation nobody reads.
void* volatile held = nullptr;
#endif

TEST(Allocator, LargeBlocksStayMappedAfterOneIsFreed) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only glibc's own allocator maps large blocks this way";
#else
    Allocator::keepLargeBlocksMapped();
    // The size of the plot's images in a full window; glibc's own default would have raised its
    // threshold past it after the first free.
    constexpr std::size_t image = 2 * 1024 * 1024;
    const std::size_t before = mappedBytes();
    for (int round = 0; round < 3; ++round) {
        held = std::malloc(image);
        ASSERT_NE(held, nullptr);
        EXPECT_GE(mappedBytes(), before + image) << "round " << round;
        std::free(held);
        held = nullptr;
        EXPECT_EQ(mappedBytes(), before) << "round " << round;
    }
#endif
}

}  // namespace
