#include "platform/rename_swap.h"

#include <cerrno>
#include <cstdio>

#include "platform/harness_pause.h"

namespace tarn::platform {

int renameatx_np(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) {
    if (flags != RENAME_SWAP) {
        errno = EINVAL;
        return -1;
    }
    int swapped = ::renameat2(fromDirFd, from, toDirFd, to, RENAME_EXCHANGE);
    if (swapped == 0) {
        pauseWhenRequested("renameatx_np", {from, to});
    }
    return swapped;
}

}  // namespace tarn::platform
