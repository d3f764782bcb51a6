// Environments: the platform one and the one without sandbox, each with its own runtime.

#include <memory>

#include "backend/macos/macos_env.h"
#include "backend/nosandbox/no_sandbox_env.h"
#include "ffi/export_frame.h"
#include "ffi/handles.h"
#include "norrow_sandbox.h"

using namespace norrow;
using namespace norrow::ffi;

extern "C" {

bool norrow_sandbox_create_env(EnvHandle** out_env) noexcept {
    return run_export([&]() -> Status {
        if (out_env == nullptr) return fail(null_out_parameter());
        *out_env = nullptr;
        std::shared_ptr<Runtime> runtime = Runtime::current_thread();
        auto env = create_default_env();
        if (!env) return fail(std::move(env.error()));
        *out_env = new EnvHandle{std::move(runtime), std::move(*env)};
        return {};
    });
}

bool norrow_sandbox_create_noop_env(EnvHandle** out_env) noexcept {
    return run_export([&]() -> Status {
        if (out_env == nullptr) return fail(null_out_parameter());
        *out_env = nullptr;
        *out_env = new EnvHandle{Runtime::current_thread(), std::make_shared<NoSandbox>()};
        return {};
    });
}

// The environment's share goes first, then the runtime's; the last share of a MacosEnv closes its
// null device.
void norrow_sandbox_env_free(EnvHandle* env) noexcept { delete env; }

}  // extern "C"
