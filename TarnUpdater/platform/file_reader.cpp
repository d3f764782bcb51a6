/*
 * Reads files through base's reader and turns its errors into platform errors. Without bounds,
 * readWholeFile uses a simple read loop of its own; with bounds, it hands the link rule and size
 * limit to base.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_reader.h"
#include "base/retry_after_signal.h"

namespace tarn::mac {
namespace {

// Not being a regular file is base's own code and needs its own platform error; the other codes
// are passed on as errno values.
PlatformError platformFailureOf(base::FileError error) {
    if (error == base::kNotRegularFile) return inappropriateFileTypeError();
    return posixPlatformError(error);
}

// Only a failed open is reported as an error. The open may block, for instance on a FIFO without a
// writer.
PlatformResult<std::string> readPlainFile(int folder, const std::string& path) {
    base::UniqueFd fd(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return posixPlatformFailure(errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Repeats a read interrupted by a signal, which would otherwise look like the end of the
        // content.
        ssize_t got = base::retry_after_signal(::read, fd.get(), buffer, sizeof buffer);
        // A failed read (a folder's EISDIR, say) ends the content, as it ends a stream's.
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

PlatformResult<base::UniqueFd> openRegularFile(int folder, const std::string& path,
                                               FinalLink link) {
    auto fd = base::open_regular_file(folder, path, link);
    if (!fd) return tl::unexpected(platformFailureOf(fd.error()));
    return std::move(*fd);
}

PlatformResult<std::string> readToEnd(int fd, std::size_t limit) {
    auto bytes = base::read_to_end(fd, limit);
    if (!bytes) return tl::unexpected(platformFailureOf(bytes.error()));
    return std::move(*bytes);
}

PlatformResult<std::string> readWholeFile(int folder, const std::string& path,
                                          std::optional<BoundedRead> bounds) {
    if (!bounds) return readPlainFile(folder, path);
    auto bytes = base::read_file(
        folder, path,
        {.final_link = bounds->link, .regular_file_only = true, .limit = bounds->limit});
    if (!bytes) return tl::unexpected(platformFailureOf(bytes.error()));
    return std::move(*bytes);
}

}  // namespace tarn::mac
