#pragma once
// Writing a whole buffer to a descriptor, for output that has no one to report a failure to.

#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "base/retry_after_signal.h"

namespace tarn::base {

// Writes bytes to fd until all are written, calling write again after a short write or EINTR. The
// first failure or a write of nothing ends it; yields whether every byte went out.
inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = retry_after_signal(::write, fd, bytes.data(), bytes.size());
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace tarn::base
