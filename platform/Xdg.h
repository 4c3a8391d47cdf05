#pragma once
// XDG base folders, read from the environment at each call so that tests can redirect them.
#include <cstddef>
#include <string>

namespace zm::platform {

std::string homeDir();
std::string configHome();   // $XDG_CONFIG_HOME or ~/.config
std::string dataHome();     // $XDG_DATA_HOME or ~/.local/share
std::string cacheHome();    // $XDG_CACHE_HOME or ~/.cache
std::string downloadDir();  // XDG download folder, else ~/Downloads
// Folder of the running executable (resources are installed beside it).
std::string executableDir();
// Path of the running executable.
std::string executablePath();
// Creates the folder and its parents (mode 0700 for new ones); answers whether it exists afterwards.
bool makeDirs(const std::string& path);
// Writes the file through a temporary file and a rename, with the given mode.
bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0600);
bool readFile(const std::string& path, std::string& out);
// Writes all bytes to the descriptor, retrying after interruptions; answers whether all were written.
bool writeAll(int fd, const char* data, size_t size);

}  // namespace zm::platform
