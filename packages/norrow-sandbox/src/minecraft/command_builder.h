#pragma once
// Turns one game launch into the sandbox command that starts it.

#include <string>
#include <vector>

#include "minecraft/minecraft_launch.h"
#include "model/sandbox_command.h"
#include "util/error.h"
#include "util/runtime.h"

namespace norrow {

inline constexpr std::string_view kAppContainerName = "NorrowMinecraftSandbox";
inline constexpr std::string_view kAppContainerDescription =
    "Sandbox for Minecraft instances created by `norrow-sandbox`";
inline constexpr std::string_view kSignalRgbRegistryKey =
    "Software\\WhirlwindFX\\SignalRgb\\effects\\selected";

// Consumes the launch; only the agent archive work leaves the calling thread (on the blocking
// pool).
Result<SandboxCommand> minecraft_command_builder(MinecraftLaunch launch, Runtime& runtime);

// The Java options before "-cp", without the natives and agent options.
std::vector<std::string> leading_jvm_options(const std::vector<std::string>& args);

}  // namespace norrow
