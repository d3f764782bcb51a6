// The helper check: the engine has no helper mode, so no process is ever handled here.

#include "ffi/counted_string.h"
#include "ffi/export_frame.h"
#include "norrow_sandbox.h"

using namespace norrow;
using namespace norrow::ffi;

extern "C" {

bool norrow_sandbox_helper_run_default(bool* out_handled) noexcept {
    return run_export([&]() -> Status {
        if (out_handled == nullptr) return fail(null_argument("out_handled"));
        *out_handled = false;
        return {};
    });
}

bool norrow_sandbox_helper_run_with_args(const CountedString* args, uint64_t args_len,
                                         bool* out_handled) noexcept {
    return run_export([&]() -> Status {
        if (out_handled == nullptr) return fail(null_argument("out_handled"));
        *out_handled = false;
        auto texts = ffi_string_slice(args, args_len);
        if (!texts) return fail(std::move(texts.error()));
        return {};
    });
}

}  // extern "C"
