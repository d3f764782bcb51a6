#pragma once
// Where a program name without a "/" is looked up when there is no PATH: the C library's default.

#include <paths.h>

namespace norrow {

inline constexpr const char* kDefaultSearchPath = _PATH_DEFPATH;

}  // namespace norrow
