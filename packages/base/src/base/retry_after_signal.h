#pragma once
// The one way to retry a system call that a signal interrupted.

#include <cerrno>

namespace tarn::base {

// Calls `call(args...)` again for as long as it fails with EINTR, for calls that report failure as
// -1 with errno; yields the last result, with errno as that call left it. Inline and free of
// allocation, so a forked child of a threaded process may use it before exec.
template <class Call, class... Args>
inline auto retry_after_signal(Call&& call, Args... args) -> decltype(call(args...)) {
    decltype(call(args...)) result;
    do {
        result = call(args...);
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace tarn::base
