#pragma once
// XDG base folders, read from the environment at each call so that tests can redirect them.
#include <cstddef>
#include <string>
#include <vector>

namespace zm::platform {

std::string homeDir();
std::string configHome();   // $XDG_CONFIG_HOME or ~/.config
std::string dataHome();     // $XDG_DATA_HOME or ~/.local/share
std::string cacheHome();    // $XDG_CACHE_HOME or ~/.cache
std::string downloadDir();  // XDG download folder, else ~/Downloads
// $XDG_DATA_DIRS (its absolute entries), else /usr/local/share and /usr/share.
std::vector<std::string> dataDirs();
// Folder of the running executable (resources are installed beside it).
std::string executableDir();
// Path of the running executable.
std::string executablePath();
// A file or folder under the program's resources: the copy beside the running executable (an installed
// program, or one in the build folder) when there is one, else the one in the source tree.
std::string resourcePath(const std::string& relative);
// Creates the folder and its parents (mode 0700 for new ones); answers whether it exists afterwards.
bool makeDirs(const std::string& path);
// Writes the file through a temporary file and a rename, with the given mode. When `path` is a symbolic link
// the file it leads to is replaced and the link is kept.
bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0600);
bool readFile(const std::string& path, std::string& out);

enum class ReadStatus { Read, Missing, Unreadable };
// As readFile, and tells a file that is not there (Missing) from one that is there but cannot be read
// (permissions, an I/O error, a folder: Unreadable).
ReadStatus readFileStatus(const std::string& path, std::string& out);
// Moves a damaged file aside under a name no earlier copy holds ("<path>.corrupt", then "<path>.corrupt-1", …);
// answers the new name, or "" when it could not be moved.
std::string moveAside(const std::string& path, const std::string& suffix = ".corrupt");
// Writes all bytes to the descriptor, retrying after interruptions; answers whether all were written.
bool writeAll(int fd, const char* data, size_t size);

}  // namespace zm::platform
