#pragma once

#include <optional>
#include <string>

namespace norrow {

// The user's home folder: "HOME" when set and not empty, else the current user's database entry.
std::optional<std::string> home_folder();

}  // namespace norrow
