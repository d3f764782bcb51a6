#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::mac {
namespace {

PlatformResult<std::string> readPlainFile(int folder, const std::string& path) {
    base::UniqueFd fd(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return posixPlatformFailure(errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A failed read (a folder's EISDIR, say) ends the content, as it ends a stream's.
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

PlatformResult<base::UniqueFd> openRegularFile(int folder, const std::string& path,
                                               FinalLink link) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    base::UniqueFd fd(::openat(folder, path.c_str(), flags));
    if (!fd) return posixPlatformFailure(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return posixPlatformFailure(errno);
    if (S_ISDIR(status.st_mode)) return posixPlatformFailure(EISDIR);
    if (!S_ISREG(status.st_mode)) return tl::unexpected(inappropriateFileTypeError());
    return fd;
}

PlatformResult<std::string> readToEnd(int fd, std::size_t limit) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return posixPlatformFailure(errno);
        }
        if (got == 0) return bytes;
        if (static_cast<std::size_t>(got) > limit - bytes.size()) {
            return posixPlatformFailure(EFBIG);
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

PlatformResult<std::string> readWholeFile(int folder, const std::string& path,
                                          std::optional<BoundedRead> bounds) {
    if (!bounds) return readPlainFile(folder, path);
    auto fd = openRegularFile(folder, path, bounds->link);
    if (!fd) return tl::unexpected(fd.error());
    return readToEnd(fd->get(), bounds->limit);
}

}  // namespace tarn::mac
