#pragma once
// Fills a format text whose placeholders are "%@" (texts) with the given arguments in order; "%%" is one "%".
// Placeholders without an argument become "".
#include <initializer_list>
#include <string>
#include <string_view>

namespace zm {

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace zm
