/*
 * Compares the whole flags word, so RENAME_SWAP combined with another flag is refused before the
 * file system is touched.
 */
#include "platform/rename_swap.h"

#include <cerrno>
#include <cstdio>

namespace tarn::platform {

int renameatx_np(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) {
    if (flags != RENAME_SWAP) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromDirFd, from, toDirFd, to, RENAME_EXCHANGE);
}

}  // namespace tarn::platform
