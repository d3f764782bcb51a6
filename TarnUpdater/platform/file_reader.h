// Reading whole files, in one of two forms, over base's file reader with the platform's errors.
// Plain, for the files that the program and its tools keep themselves: opened as named and read to
// the end, where a failed read ends the content as a stream's does. Bounded, for places others may
// write to: the open never blocks (a FIFO or a device in the file's place opens at once and is
// refused), only regular files are read, and never past a size limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/file_reader.h"
#include "base/unique_fd.h"
#include "platform/platform_error.h"

namespace tarn::mac {

// Enough for any bundle's property list or signature record.
inline constexpr std::size_t smallFileLimit = std::size_t{16} << 20;

using base::FinalLink;

// The bounded form: whether a final link is followed, and the most bytes read.
struct BoundedRead {
    FinalLink link = FinalLink::Follow;
    std::size_t limit = smallFileLimit;
};

// Opens path relative to folder (AT_FDCWD: the current folder) for reading, without blocking,
// following a final link only with FinalLink::Follow (ELOOP otherwise). A folder fails with
// EISDIR, any other entry that is no regular file with EFTYPE.
PlatformResult<base::UniqueFd> openRegularFile(int folder, const std::string& path, FinalLink link);

// The rest of an open file, at most limit bytes (EFBIG past them).
PlatformResult<std::string> readToEnd(int fd, std::size_t limit);

// The whole content of path relative to folder (AT_FDCWD: the current folder), plain or, given
// bounds, bounded: opened as openRegularFile opens it, and failing with EFBIG past the limit.
PlatformResult<std::string> readWholeFile(int folder, const std::string& path,
                                          std::optional<BoundedRead> bounds = std::nullopt);

}  // namespace tarn::mac
