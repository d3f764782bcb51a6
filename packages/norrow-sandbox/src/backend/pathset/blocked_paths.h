#pragma once
// Paths that hold other programs' secrets, relative to the home folder and to its "Library" folder.

#include <array>
#include <string_view>

namespace norrow {

extern const std::array<std::string_view, 69> kHomeBlockedPaths;
extern const std::array<std::string_view, 31> kLibraryBlockedPaths;

}  // namespace norrow
