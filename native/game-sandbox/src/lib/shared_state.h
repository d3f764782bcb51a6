#pragma once
// The library's two shared objects, each decided once per process by the first call that needs it:
// the runtime (one worker, "tarn-game-sandbox") and the sandbox environment. A failure is kept as
// its text and reported by every later call.

#include <memory>
#include <string>
#include <variant>

#include "model/sandbox_env.h"
#include "util/runtime.h"

namespace tarn {

using SharedRuntime = std::variant<std::shared_ptr<norrow::Runtime>, std::string>;
using SharedEnvironment = std::variant<norrow::SharedEnv, std::string>;

// The shared runtime, made on first use.
const SharedRuntime& shared_runtime();

// The shared environment, made on first use (after the runtime) with the launcher's helper
// provider.
const SharedEnvironment& shared_environment();

}  // namespace tarn
