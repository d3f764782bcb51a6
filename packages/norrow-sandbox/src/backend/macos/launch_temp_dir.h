#pragma once
// The per-launch temporary folder: "norrow-sandbox-" and six random letters or digits, made with
// mkdir inside the canonical per-user temporary folder and removed with everything in it by its
// owner.

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/temp_dir.h"

namespace norrow {

inline constexpr std::string_view kLaunchTempDirPrefix = "norrow-sandbox-";
inline constexpr size_t kLaunchTempDirAttempts = 65536;

// Six characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_launch_suffix();

// Tries new names while one already exists, up to 65536 attempts; errors name the path concerned.
Result<TempDir> make_launch_temp_dir(
    std::string_view parent, const std::function<std::string()>& suffix = random_launch_suffix);

}  // namespace norrow
