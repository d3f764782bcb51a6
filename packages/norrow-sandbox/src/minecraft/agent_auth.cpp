/*
 * Ties the life of shared agent settings to the registry and to a counting wake-up signal. The
 * spawn hook marks the registry entry as started, both hooks drop their share when run, and
 * whichever owner drops the last one runs the destructor, which removes the entries, lowers the
 * live count and notifies. The registry lock and the notifier's lock are not held together.
 */
#include "minecraft/agent_auth.h"

#include <utility>

namespace norrow {

void AgentNotifier::notify() {
    {
        std::lock_guard guard(lock_);
        ++wakeups_;
    }
    signal_.notify_one();
}

uint64_t AgentNotifier::wakeups() {
    std::lock_guard guard(lock_);
    return wakeups_;
}

// The count closes the gap between looking and waiting: a caller that read 3 and then missed a
// notify finds 4 here and returns at once.
void AgentNotifier::wait_past(uint64_t seen) {
    std::unique_lock guard(lock_);
    signal_.wait(guard, [&] { return wakeups_ > seen; });
}

SandboxAgentAuth::~SandboxAgentAuth() {
    if (registry) {
        // Entries are moved out so that what they hold is released after the lock is dropped.
        std::optional<AgentRegistry::SecretEntry> secret_entry;
        std::shared_ptr<void> label_entry;
        {
            std::lock_guard guard(registry->lock);
            if (secret) {
                auto it = registry->by_secret.find(*secret);
                if (it != registry->by_secret.end()) {
                    secret_entry = std::move(it->second);
                    registry->by_secret.erase(it);
                }
            }
            if (label) {
                auto it = registry->by_label.find(*label);
                if (it != registry->by_label.end()) {
                    label_entry = std::move(it->second);
                    registry->by_label.erase(it);
                }
            }
        }
    }
    // Lowered before the notify, so a woken waiter already sees the new count.
    if (live_count) live_count->fetch_sub(1);
    if (notifier) notifier->notify();
}

SpawnHook register_child_policy(std::shared_ptr<SandboxAgentAuth> auth) {
    return [auth = std::move(auth)](const SandboxChild& child) mutable {
        if (!auth) return;  // one-shot: a second call finds its share already given up
        std::optional<ChildPathPolicy> policy = child.path_policy;
        std::optional<ChildPathPolicy> replaced;
        bool found = false;
        if (auth->registry && auth->secret) {
            std::lock_guard guard(auth->registry->lock);
            auto it = auth->registry->by_secret.find(*auth->secret);
            if (it != auth->registry->by_secret.end()) {
                found = true;
                it->second.started = true;
                replaced = std::exchange(it->second.path_policy, std::move(policy));
            }
        }
        if (!found) policy.reset();
        replaced.reset();
        // This may be the last share, and the destructor takes the registry lock, so it must come
        // after the guard's scope or the thread would deadlock.
        auth.reset();
    };
}

ExitHook release_agent_settings(std::shared_ptr<SandboxAgentAuth> auth) {
    return [auth = std::move(auth)]() mutable { auth.reset(); };
}

}  // namespace norrow
