// renameatx_np with RENAME_SWAP: exchanging two directory entries in one atomic step.
#pragma once

namespace tarn::platform {

inline constexpr unsigned RENAME_SWAP = 0x00000002;

// Stand-in for macOS renameatx_np: RENAME_SWAP maps to Linux renameat2 with RENAME_EXCHANGE.
// Other flags (RENAME_EXCL, RENAME_NOFOLLOW_ANY, ...) are left out and fail with EINVAL.
// Returns 0, or -1 with errno set. The harness may pause the process right after a swap
// ("renameatx_np" in TARN_TOOL_PAUSE, see harness_pause.h).
int renameatx_np(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags);

}  // namespace tarn::platform
