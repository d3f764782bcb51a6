#pragma once
// The eight-byte exit record of the exported wait functions.

#include <cstddef>
#include <optional>

#include "norrow_sandbox.h"

namespace norrow::ffi {

static_assert(sizeof(ChildExitStatus) == 8 && alignof(ChildExitStatus) == 4);
static_assert(offsetof(ChildExitStatus, exited) == 0);
static_assert(offsetof(ChildExitStatus, success) == 1);
static_assert(offsetof(ChildExitStatus, has_code) == 2);
static_assert(offsetof(ChildExitStatus, code) == 4);

// All zero while running (no status); from a raw waitpid status word otherwise.
ChildExitStatus encode_exit_status(std::optional<int> wait_status);

}  // namespace norrow::ffi
