/*
 * Builds errors as a list of texts with the root cause last, and renders them outermost first.
 */
#include "util/error.h"

#include <cerrno>
#include <cstring>

namespace norrow {

Error::Error(std::string root, std::optional<int> os_errno)
    : chain_{std::move(root)}, os_errno_(os_errno) {}

Error Error::msg(std::string text) { return Error(std::move(text), std::nullopt); }

Error Error::os(int errno_value) { return Error(os_error_text(errno_value), errno_value); }

// Call this straight after the failing call, since any library call in between may overwrite
// errno.
Error Error::last_os() { return os(errno); }

Error Error::context(std::string text) && {
    // Inserting at the front keeps the root last: "open" around "denied" renders as "open:
    // denied".
    chain_.insert(chain_.begin(), std::move(text));
    return std::move(*this);
}

Error Error::context(std::string text) const& {
    // Wrapping a copy leaves the caller's error unchanged.
    Error copy = *this;
    return std::move(copy).context(std::move(text));
}

std::string Error::text() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i > 0) out += ": ";
        out += chain_[i];
    }
    return out;
}

std::string os_error_text(int errno_value) {
    char buf[256];
    // GNU strerror_r returns the message pointer (possibly a static string, not buf).
    const char* text = strerror_r(errno_value, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace norrow
