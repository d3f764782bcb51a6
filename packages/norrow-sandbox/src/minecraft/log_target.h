#pragma once

#include <string_view>

namespace norrow {

// The log target of the Minecraft launch policy, its path policy and the agent archive cache.
inline constexpr std::string_view kMinecraftLogTarget = "norrow_sandbox::minecraft";

}  // namespace norrow
