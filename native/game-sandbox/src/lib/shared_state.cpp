/*
 * Creates the runtime and the environment once per process and keeps either the object or its
 * failure text. Function-local statics make concurrent first callers wait for a single
 * initialization. The environment asks for the runtime first, so that order holds whichever
 * accessor is called first.
 */
#include "lib/shared_state.h"

#include <mutex>

#include "backend/macos/macos_env.h"
#include "lib/helper_contract.h"

namespace tarn {
namespace {

constexpr char kWorkerName[] = "tarn-game-sandbox";

SharedRuntime runtime_init() {
    auto runtime = norrow::Runtime::multi_thread(kWorkerName);
    if (!runtime) return runtime.error().text();
    return std::move(*runtime);
}

SharedEnvironment init_env() {
    const SharedRuntime& runtime = shared_runtime();
    // A failed runtime becomes the environment's failure too, and create_env is not tried.
    if (auto* failure = std::get_if<std::string>(&runtime)) {
        return "creating sandbox runtime: " + *failure;
    }
    auto env = norrow::create_env(launcher_helper_command);
    if (!env) return env.error().text();
    return std::move(*env);
}

}  // namespace

const SharedRuntime& shared_runtime() {
    // Never destroyed: children and spawns may still use it while the process exits.
    static const SharedRuntime* runtime = new SharedRuntime(runtime_init());
    return *runtime;
}

const SharedEnvironment& shared_environment() {
    static const SharedEnvironment* env = new SharedEnvironment(init_env());
    return *env;
}

}  // namespace tarn
