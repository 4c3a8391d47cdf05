// The bookmark store and the file managers' bookmarks file. The first byte picks the reader: bookmark data
// directly, a stored bookmark found for a missing path, or the bookmarks file.
#include "FuzzSupport.h"
#include "core/ZMFunctionTools.h"
#include "core/ZMSDKTools.h"
#include "platform/Bookmark.h"
#include "platform/Xdg.h"

#include <filesystem>

// Feeds the bytes after the first to one of three readers and, where access is granted, releases
// it again so that none is carried over to the next input. The static path comes first because
// building it calls home(), which points HOME and the XDG folders at the temporary directory
// before any folder below is asked for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const std::string missing = zm::fuzz::home() + "/gone/item";
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 3;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode == 0) {
        std::string error;
        if (auto item = zm::platform::resolveBookmarkData(input, &error)) {
            if (zm::platform::startAccessingSecurityScopedResource(*item, &error))
                zm::platform::stopAccessingSecurityScopedResource(item->path);
        }
    } else if (mode == 1) {
        // Dividing by 3 picks the store without disturbing the mode: bytes 1 and 4 both give mode
        // 1, but 1 / 3 = 0 gives false and 4 / 3 = 1 gives true.
        const bool forAll = (data[0] / 3) % 2;
        std::string store = ZMFunctionTools::bookMarkStorePath(forAll);
        std::filesystem::create_directories(store);
        std::string file = store + "/" + ZMSDKTools::md5ForString(missing);
        zm::fuzz::writeInput(file, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        if (ZMFunctionTools::accessFileWithFilePaths({missing}, forAll))
            ZMFunctionTools::stopFileAccessWithFilePaths({missing}, forAll);
    } else {
        std::string file = zm::platform::configHome() + "/gtk-3.0/bookmarks";
        std::filesystem::create_directories(zm::platform::configHome() + "/gtk-3.0");
        zm::fuzz::writeInput(file, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        for (auto& p : ZMFunctionTools::finderFavoritePaths()) (void)p;
        ZMFunctionTools::deleteFolderFromFinderFavorite(missing);
    }
    return 0;
}
