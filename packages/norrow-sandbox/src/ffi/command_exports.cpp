// Command preparation, its release and the last error.

#include "ffi/command_description.h"
#include "ffi/export_frame.h"
#include "ffi/handles.h"
#include "ffi/process_last_error.h"
#include "norrow_sandbox.h"

using namespace norrow;
using namespace norrow::ffi;

extern "C" {

// Does not use run_export, which would clear the very text being asked for.
void norrow_sandbox_get_last_error(const uint8_t** out_ptr, size_t* out_len) noexcept {
    lend_process_last_error(out_ptr, out_len);
}

// On success the caller owns the handle and releases it with norrow_sandbox_command_free.
bool norrow_sandbox_prepare_command(SandboxCommandHandle** out_command,
                                    CommandDescription description) noexcept {
    return run_export([&]() -> Status {
        // The slot can be set to null only after this check; a later failure then leaves the
        // caller with null rather than a stale handle.
        if (out_command == nullptr) return fail(null_out_parameter());
        *out_command = nullptr;
        auto command = command_from_description(description);
        if (!command) return fail(std::move(command.error()));
        *out_command = new SandboxCommandHandle{std::move(*command)};
        return {};
    });
}

void norrow_sandbox_command_free(SandboxCommandHandle* command) noexcept { delete command; }

}  // extern "C"
