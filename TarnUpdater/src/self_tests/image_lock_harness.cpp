/*
 * Holds the image lock until a release file appears or about five seconds pass, reporting through
 * a ready file that the lock is taken. Both files are handled inside the locked callback, so the
 * ready file is written only while the lock is held. Neither file is removed here, so a release
 * file left from an earlier run ends the wait at once.
 */
#include "src/self_tests/image_lock_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "src/image/image_lock.h"

namespace tarn::updater {
namespace {

constexpr std::chrono::seconds releaseWait{5};
constexpr std::chrono::milliseconds releasePoll{50};

Result<> writeReadyFile(const std::filesystem::path& readyFile) {
    constexpr std::string_view ready = "ready";
    // Never through a link: a link planted in its place must not have its target truncated.
    // O_NONBLOCK: a FIFO there fails or opens at once and is refused, instead of holding the lock
    // while it waits for a reader.
    base::UniqueFd file(::open(readyFile.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                               0644));
    if (!file) {
        return posixFailure(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return posixFailure(errno);
    }
    // The type is read from the open descriptor, so it is that of the file about to be written.
    if (!S_ISREG(status.st_mode)) {
        return tl::unexpected(UpdateError(mac::inappropriateFileTypeError()));
    }
    ssize_t written = ::write(file.get(), ready.data(), ready.size());
    if (written < 0) {
        return posixFailure(errno);
    }
    // A short write sets no errno, so EIO stands in for it.
    if (static_cast<size_t>(written) != ready.size()) {
        return posixFailure(EIO);
    }
    return {};
}

bool fileExists(const std::filesystem::path& path) {
    struct stat st {};
    // Any stat failure counts as absence, including a dangling link.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<> holdImageLock(const std::filesystem::path& applicationsRoot,
                       const std::filesystem::path& readyFile,
                       const std::filesystem::path& releaseFile) {
    return withImageDestinationLock(applicationsRoot, [&]() -> Result<> {
        if (auto written = writeReadyFile(readyFile); !written) {
            return written;
        }
        // A steady clock keeps the wait the same length when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + releaseWait;
        while (!fileExists(releaseFile)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(releasePoll);
        }
        // Looks once more, because the loop ends in both cases and the file may have appeared just
        // after the last poll.
        if (fileExists(releaseFile)) {
            return {};
        }
        return updateFailure("Timed out waiting to release update lock");
    });
}

}  // namespace tarn::updater
