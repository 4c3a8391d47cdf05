#include "platform/HeapLimits.h"

#include <malloc.h>

#include <mutex>

namespace zm::platform {

namespace {
constexpr int kHeaps = 8;
}  // namespace

void boundHeapRetention() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each media starts a new set of decoder threads, and each new thread may take a heap of its own (up to
        // eight per core), which keeps what it freed: every open of a movie window left megabytes behind, and
        // a walk through photos, decoded on the pool's threads, kept tens of megabytes after the viewer closed.
        // A few heaps shared by all threads keep that bounded; the decoders allocate per frame, not per pixel.
        // (A fixed threshold for mapping large buffers on their own would give back a little more after the
        // photos, but costs the movie window a mapping and its page faults for every frame.)
        mallopt(M_ARENA_MAX, kHeaps);
    });
}

}  // namespace zm::platform
