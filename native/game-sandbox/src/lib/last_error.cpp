/*
 * Keeps one error text per thread, so failures on different threads do not overwrite each other,
 * and checks C string arguments before use.
 */
#include "lib/last_error.h"

#include <cstring>

#include "util/utf8.h"

namespace tarn {
namespace {

std::string& last_error_slot() {
    thread_local std::string slot;
    return slot;
}

}  // namespace

void set_last_error(std::string message) { last_error_slot() = std::move(message); }

// The reference shows the live slot; this thread's next set_last_error changes it.
const std::string& last_error() { return last_error_slot(); }

norrow::Result<std::string_view> c_str_arg(std::string_view name, const char* arg) {
    const std::string quoted = "`" + std::string(name) + "`";
    if (arg == nullptr) return norrow::fail(quoted + " must not be null");
    const std::string_view text(arg, std::strlen(arg));
    if (auto checked = norrow::check_utf8(text); !checked) {
        return norrow::fail(std::move(checked.error()).context(quoted + " is not UTF-8"));
    }
    // The view points into the caller's memory and is valid only as long as that is.
    return text;
}

}  // namespace tarn
