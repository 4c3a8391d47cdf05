#pragma once
// Path texts as the task records read them.
#include <string>

namespace zm::transfer {

// The last component of a path ("/a/b/" gives "b", "/" gives "/", "" gives "").
inline std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

}  // namespace zm::transfer
