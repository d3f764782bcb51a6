#pragma once
// A child that waitpid no longer knows (ECHILD): the system reaped it itself, as it does for a host
// that ignores SIGCHLD, or some other waiter in the host did. Its exit status is lost and its pid
// may already be another program's, so from then on the child is gone: never waited for or
// signalled again, every later check or wait reports this same error, and a kill has nothing left
// to do.

#include <cerrno>

#include "util/error.h"

namespace norrow {

inline bool reports_child_gone(const Error& error) { return error.os_errno() == ECHILD; }

// What a check or wait of a gone child reports: "No child processes (os error 10)".
inline Error child_gone_error() { return Error::os(ECHILD); }

}  // namespace norrow
