#pragma once
// Settings of the sandbox agent shared with the launcher's local account service, and the two hooks
// that tie a sandboxed child to the service's registry.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/sandbox_child.h"
#include "model/sandbox_command.h"

namespace norrow {

// The service's registry of agent settings; touched only under `lock`.
struct AgentRegistry {
    struct SecretEntry {
        bool started = false;
        std::optional<ChildPathPolicy> path_policy;  // set once a sandboxed child registers
        std::shared_ptr<void> service_handle;        // the service's own
    };
    std::mutex lock;
    std::map<std::string, SecretEntry> by_secret;
    std::map<std::string, std::shared_ptr<void>> by_label;
};

// The service's wake-up signal: each notify() counts one wake-up and wakes a waiter.
class AgentNotifier {
  public:
    void notify();
    // The number of wake-ups so far.
    uint64_t wakeups();
    // Blocks until more than `seen` wake-ups happened.
    void wait_past(uint64_t seen);

  private:
    std::mutex lock_;
    std::condition_variable signal_;
    uint64_t wakeups_ = 0;
};

// Shared by the launch, the builder and the command's hooks; the destructor (last share) releases
// the settings from the registry and tells the service.
struct SandboxAgentAuth {
    std::shared_ptr<const std::string> label;
    std::shared_ptr<const std::string> secret;
    std::shared_ptr<AgentRegistry> registry;
    std::shared_ptr<AgentNotifier> notifier;
    std::shared_ptr<std::atomic<uint32_t>> live_count;
    uint16_t port = 0;

    SandboxAgentAuth() = default;
    SandboxAgentAuth(const SandboxAgentAuth&) = delete;
    SandboxAgentAuth& operator=(const SandboxAgentAuth&) = delete;
    ~SandboxAgentAuth();
};

// Spawn hook: records the child's path policy under the settings' secret and marks it started.
SpawnHook register_child_policy(std::shared_ptr<SandboxAgentAuth> auth);

// Exit hook: only gives up its share of the settings.
ExitHook release_agent_settings(std::shared_ptr<SandboxAgentAuth> auth);

}  // namespace norrow
