/*
 * Classifies a file name by looking up its lower-cased extension in one of three fixed lists; the
 * file itself is not opened. No extension stands in two lists, so a name passes at most one of the
 * public checks.
 */
#include "shell/app/VavuvUzovivTool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {
// Entries must be lower-case and without the dot, since they are compared whole with what
// lowerExtension returns.
constexpr std::array<std::string_view, 15> kMusic = {"aac", "m4a", "ac3", "ape", "flac", "m4r", "mp3", "ogg",
                                                     "wav", "wma", "dts", "ra",  "mid", "m3u", "ram"};
constexpr std::array<std::string_view, 16> kMovie = {"3gp", "avi", "flv", "mkv", "mov", "mp4", "mpg", "rm",
                                                     "rmvb", "wmv", "m2ts", "ts", "tp", "swf", "asf", "vob"};
constexpr std::array<std::string_view, 10> kPhoto = {"bmp", "gif", "jpg", "jpeg", "png", "ico", "tif", "heic", "svg", "tga"};

// The part after the last "." of the last path component, lower-cased; "" without one.
std::string lowerExtension(const std::string& name) {
    auto slash = name.find_last_of('/');
    std::string_view last = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    auto dot = last.find_last_of('.');
    // A leading dot does not start an extension: "/a.b/.mp3" and "/a.b/song" both give "", while
    // "x.tar.MP4" goes on to give "mp4".
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(last.substr(dot + 1));
    // tolower is undefined for negative values, so each byte goes in as unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& name) {
    std::string ext = lowerExtension(name);
    return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}
}  // namespace

bool VavuvUzovivTool::isSupportMusicType(const std::string& name) { return listed(kMusic, name); }
bool VavuvUzovivTool::isSupportMovieType(const std::string& name) { return listed(kMovie, name); }
bool VavuvUzovivTool::isSupportPhotoType(const std::string& name) { return listed(kPhoto, name); }
