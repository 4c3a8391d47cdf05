#pragma once
// Free space of the file system that holds a path, with an injection point for tests.
#include <cstdint>
#include <functional>
#include <string>

namespace zm::platform {

// Bytes available to unprivileged users on the file system of `path` (its nearest existing ancestor when it
// does not exist yet); 0 when the query fails.
std::int64_t freeSpaceInBytes(const std::string& path);

// Tests replace the answer of freeSpaceInBytes; an empty function restores the real query.
void setFreeSpaceOverride(std::function<std::int64_t(const std::string& path)> provider);

}  // namespace zm::platform
