#pragma once
// The frame every fallible exported function runs in: the last error is cleared first, a failure
// stores its text and returns false.

#include <string>
#include <string_view>

#include "ffi/process_last_error.h"
#include "util/error.h"

namespace norrow::ffi {

template <class Body>
bool run_export(Body&& body) {
    clear_process_last_error();
    Status result = body();
    if (result) return true;
    store_process_last_error(result.error());
    return false;
}

// "`<name>` must not be null".
inline Error null_argument(std::string_view name) {
    return Error::msg("`" + std::string(name) + "` must not be null");
}

// The text for the out parameter of the preparation, creation, spawn and take functions.
inline Error null_out_parameter() { return Error::msg("out parameter value must not be null"); }

}  // namespace norrow::ffi
