#pragma once
// How much freed memory the allocator may keep from the system.

namespace zm::platform {

// Once per process, best before any thread starts (the program does it at entry; the players do it too, in
// case it was not): a few heaps shared by all threads, so that what threads free does not stay resident in
// heaps of their own.
void boundHeapRetention();

}  // namespace zm::platform
