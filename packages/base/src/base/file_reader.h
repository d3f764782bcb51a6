#pragma once
// Reading whole files, plainly or in the guarded form for places that others may write to: the
// final link refused, an open that never blocks (a FIFO or a device in the file's place opens at
// once and is refused), only a regular file read, and never past a size limit.

#include <cstddef>
#include <limits>
#include <string>
#include <tl/expected.hpp>

#include "base/unique_fd.h"

namespace tarn::base {

// The failure of a read: the errno of the step that failed, or kNotRegularFile.
using FileError = int;

// An entry that is neither a regular file nor a folder (a folder gives EISDIR) where only a regular
// file may be read. Linux has no errno for it (macOS says EFTYPE); no errno is negative.
inline constexpr FileError kNotRegularFile = -1;

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

enum class FinalLink { Follow, Refuse };

struct FileReadOptions {
    // Refuse: a symbolic link in the file's place fails with ELOOP.
    FinalLink final_link = FinalLink::Follow;
    // Opens without blocking and reads only a regular file (see open_regular_file).
    bool regular_file_only = false;
    // A file longer than this fails with EFBIG.
    std::size_t limit = kNoSizeLimit;
};

// Opens `path` relative to `folder` (AT_FDCWD: the current folder) for reading, close-on-exec and
// without blocking. A folder fails with EISDIR, any other entry that is no regular file with
// kNotRegularFile.
tl::expected<UniqueFd, FileError> open_regular_file(int folder, const std::string& path,
                                                    FinalLink final_link);

// The rest of an open file, at most `limit` bytes (EFBIG past them).
tl::expected<std::string, FileError> read_to_end(int fd, std::size_t limit = kNoSizeLimit);

// The whole content of the file at `path` relative to `folder` (AT_FDCWD: the current folder).
tl::expected<std::string, FileError> read_file(int folder, const std::string& path,
                                               const FileReadOptions& options = {});

}  // namespace tarn::base
