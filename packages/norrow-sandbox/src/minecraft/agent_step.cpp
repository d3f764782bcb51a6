/*
 * Prepares the sandbox agent's part of a launch: the jar path comes from a task on the blocking
 * pool, and the Java options carry the secret, the port and the service locations to the agent.
 */
#include "minecraft/agent_step.h"

#include "minecraft/agent_jar_cache.h"

namespace norrow {
namespace {

// The path must bring its own leading slash, since nothing is put between port and path.
std::string local_service(uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace

std::vector<std::string> agent_arguments(const SandboxAgentAuth& auth) {
    // A missing secret becomes an empty value, so the list keeps its twelve entries.
    const std::string secret = auth.secret ? *auth.secret : std::string();
    return {
        "-Dnorrow.sandboxagent.secret=" + secret,
        "-Dnorrow.sandboxagent.port=" + std::to_string(auth.port),
        "-Dnorrow.sandboxagent.transform.auth=true",
        "-Dnorrow.sandboxagent.transform.openuri=true",
        "-Drealms.environment=local",
        "-Dminecraft.api.env=sandboxauth",
        "-Dminecraft.api.discovery.host=" + local_service(auth.port, "/sandboxauth/discovery"),
        "-Dminecraft.api.session.host=" + local_service(auth.port, "/sandboxauth/session"),
        "-Dminecraft.api.services.host=" + local_service(auth.port, "/sandboxauth/services"),
        "-Dminecraft.api.profiles.host=" + std::string(kVendorProfilesService),
        "-Dminecraft.api.account.host=" + std::string(kVendorAccountService),
        "-Dminecraft.api.auth.host=" + std::string(kVendorAuthService),
    };
}

Result<std::string> cache_agent_archive(const std::optional<std::string>& launcher_files_dir,
                                        Runtime& runtime) {
    if (!launcher_files_dir) return fail("launcher_files_dir must be set to use the sandbox API");
    // The lambda holds its own copy of the folder name and does not depend on the caller's string.
    auto task =
        runtime.spawn_blocking([dir = *launcher_files_dir] { return agent_jar_cache(dir); });
    return join_blocking(task);
}

}  // namespace norrow
