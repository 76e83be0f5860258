#include "app/allocator.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>  // on glibc also what defines __GLIBC__
#endif

namespace Allocator {

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
    // glibc raises its mapping threshold to the size of each mapped block freed, so after the first
    // unplug the plot's 2 MB images (made again whenever the window's layout changes) come from the
    // heap, whose top is handed back only when nothing lives above it: the resident size then
    // jumps between two and three levels 2 to 4 MB apart from one reconnection to the next. A fixed
    // threshold turns the raising off; the few images made per reconnection cost a mapping each.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace Allocator
