#pragma once
// The calling thread's last error and the check of a zero-terminated text argument, shared by every
// tarn_sandbox_ function.

#include <string>
#include <string_view>

#include "util/error.h"

namespace tarn {

// Replaces the calling thread's last-error text. Successes never call it, so a text stays until the
// thread's next failure.
void set_last_error(std::string message);

// The calling thread's last-error text; empty on a thread that never failed.
const std::string& last_error();

// The text behind a zero-terminated argument: "`<name>` must not be null" for NULL, and the context
// "`<name>` is not UTF-8" over the decoder's text when the bytes are not UTF-8.
norrow::Result<std::string_view> c_str_arg(std::string_view name, const char* arg);

}  // namespace tarn
