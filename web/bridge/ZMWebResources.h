#pragma once
#include <string>

// A file of the resources folder: beside the executable when installed there, else in the source tree.
std::string zmWebResourcePath(const std::string& relative);
