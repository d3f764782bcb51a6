/*
 * Opens a file relative to a folder descriptor and collects its bytes in a string. read_file picks
 * the plain or the guarded open, then hands the descriptor to read_to_end, which applies the size
 * limit; the first failing step's error goes back to the caller.
 */
#include "base/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/retry_after_signal.h"

namespace tarn::base {
namespace {

int link_flag(FinalLink final_link) { return final_link == FinalLink::Refuse ? O_NOFOLLOW : 0; }

tl::expected<UniqueFd, FileError> open_file(int folder, const std::string& path,
                                            FinalLink final_link) {
    UniqueFd fd(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | link_flag(final_link)));
    if (!fd) return tl::unexpected(errno);
    return fd;
}

}  // namespace

tl::expected<UniqueFd, FileError> open_regular_file(int folder, const std::string& path,
                                                    FinalLink final_link) {
    UniqueFd fd(
        ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | link_flag(final_link)));
    if (!fd) return tl::unexpected(errno);
    struct stat info {};
    // Asks the open descriptor, not the path, so the entry checked is the one later read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return tl::unexpected(errno);
    if (S_ISDIR(info.st_mode)) return tl::unexpected(EISDIR);
    if (!S_ISREG(info.st_mode)) return tl::unexpected(kNotRegularFile);
    return fd;
}

tl::expected<std::string, FileError> read_to_end(int fd, std::size_t limit) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = retry_after_signal(::read, fd, chunk, sizeof chunk);
        if (n < 0) return tl::unexpected(errno);
        if (n == 0) return bytes;
        // The held size never exceeds `limit`, so the subtraction cannot wrap, whereas adding n
        // could overflow near kNoSizeLimit. With limit 10 and 8 bytes held, 2 more fit and 3 give
        // EFBIG.
        if (static_cast<std::size_t>(n) > limit - bytes.size()) return tl::unexpected(EFBIG);
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

tl::expected<std::string, FileError> read_file(int folder, const std::string& path,
                                               const FileReadOptions& options) {
    auto fd = options.regular_file_only ? open_regular_file(folder, path, options.final_link)
                                        : open_file(folder, path, options.final_link);
    if (!fd) return tl::unexpected(fd.error());
    return read_to_end(fd->get(), options.limit);
}

}  // namespace tarn::base
