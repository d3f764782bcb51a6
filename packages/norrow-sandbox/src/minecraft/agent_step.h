#pragma once
// The sandbox agent's part of a launch: its cached archive and its Java arguments.

#include <optional>
#include <string>
#include <vector>

#include "minecraft/agent_auth.h"
#include "util/error.h"
#include "util/runtime.h"

namespace norrow {

// The vendor's services that the agent leaves in place.
inline constexpr std::string_view kVendorProfilesService = "https://api.mojang.com";
inline constexpr std::string_view kVendorAccountService = "https://api.mojang.com";
inline constexpr std::string_view kVendorAuthService = "https://authserver.mojang.com";

// The twelve Java arguments that point the game's account services at the local service.
std::vector<std::string> agent_arguments(const SandboxAgentAuth& auth);

// Caches the archive on the runtime's blocking pool and returns its path.
Result<std::string> cache_agent_archive(const std::optional<std::string>& launcher_files_dir,
                                        Runtime& runtime);

}  // namespace norrow
