#pragma once

namespace Allocator {

/// Keeps every block of 128 kB or more in a mapping of its own, returned to the system when freed,
/// for the rest of the run. Call once, first thing in main.
void keepLargeBlocksMapped();

}  // namespace Allocator
