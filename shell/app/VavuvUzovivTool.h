#pragma once
// Whether the built-in players and the photo viewer can show a file, judged by its name's extension.
#include <string>

class VavuvUzovivTool {
public:
    static bool isSupportMusicType(const std::string& name);
    static bool isSupportMovieType(const std::string& name);
    static bool isSupportPhotoType(const std::string& name);
};
