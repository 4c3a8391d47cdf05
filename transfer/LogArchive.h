#pragma once
// The feedback's log archives, written with minizip.
#include <string>
#include <string_view>
#include <vector>

namespace zm::transfer {

// The text with every secret blanked: values of token-like members, query items and header lines, and each
// of the given secret values wherever it appears.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// Zips the regular files below `folder` (named by their path inside it; links are not followed) into a new
// archive at `archive`, each line masked with maskSecrets. A file that cannot be read is left out. False when
// the archive cannot be written.
bool zipFolderContents(const std::string& folder, const std::string& archive, const std::vector<std::string>& secrets,
                       int level = 1);
// Zips the files, stored as they are under their own names, into a new archive at `archive`. False when the
// archive or one of the files cannot be written or read.
bool zipFiles(const std::vector<std::string>& files, const std::string& archive);

}  // namespace zm::transfer
