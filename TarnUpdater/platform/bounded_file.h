// Reading whole files from places others may write to: the open never blocks (a FIFO or a device
// in the file's place opens at once and is refused), only regular files are read, and never past a
// size limit.
#pragma once

#include <cstddef>
#include <string>

#include "base/unique_fd.h"
#include "platform/platform_error.h"

namespace tarn::mac {

// Enough for any bundle's property list or signature record.
inline constexpr std::size_t smallFileLimit = std::size_t{16} << 20;

enum class FinalLink { Follow, Refuse };

// Opens path relative to folder (AT_FDCWD: the current folder) for reading, without blocking,
// following a final link only with FinalLink::Follow (ELOOP otherwise). A folder fails with
// EISDIR, any other entry that is no regular file with EFTYPE.
PlatformResult<updater::UniqueFd> openRegularFile(int folder, const std::string& path,
                                                  FinalLink link);

// The whole content of such a file; one longer than limit fails with EFBIG.
PlatformResult<std::string> readRegularFile(int folder, const std::string& path, FinalLink link,
                                            std::size_t limit = smallFileLimit);

// The rest of an open file, at most limit bytes (EFBIG past them).
PlatformResult<std::string> readToEnd(int fd, std::size_t limit);

}  // namespace tarn::mac
