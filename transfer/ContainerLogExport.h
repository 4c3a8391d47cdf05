#pragma once
// Container log exports still running (a record each, from the task's start to its end).
#include <cstddef>

namespace zm::transfer {
std::size_t runningContainerLogExports();
}  // namespace zm::transfer
