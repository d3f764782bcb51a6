#include "src/image/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/retry_after_signal.h"

namespace tarn::updater {
namespace {

bool ownedByRootOrUs(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// A lock file nobody else can swap or write: one link, owned by root or us, no group/other write.
bool isSafeLockFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && ownedByRootOrUs(st) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int flockRetryingInterrupts(int fd, int operation) {
    return base::retry_after_signal(::flock, fd, operation);
}

}  // namespace

ImageDestinationLock::ImageDestinationLock(base::UniqueFd root, base::UniqueFd lock)
    : root_(std::move(root)), lock_(std::move(lock)) {}

ImageDestinationLock::~ImageDestinationLock() { release(); }

void ImageDestinationLock::release() noexcept {
    if (lock_) {
        ::flock(lock_.get(), LOCK_UN);
    }
    lock_.reset();
    root_.reset();
}

// As root, made under the install script's umask, the lock would shut every later update run with
// the user's own rights out: it is made readable, on the checked descriptor, never by its name.
// Only an empty file, as every lock this updater makes is: a file with content renamed onto the
// lock's name keeps its mode. The lock works whatever its mode, so a failure changes nothing.
void ImageDestinationLock::leaveReadableForEveryone() const noexcept {
    struct stat st {};
    if (::geteuid() == 0 && ::fstat(lock_.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0) {
        (void)::fchmod(lock_.get(), 0644);
    }
}

Result<ImageDestinationLock> ImageDestinationLock::acquire(
    const std::filesystem::path& applicationsRoot) {
    base::UniqueFd root(
        ::open(applicationsRoot.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        return posixFailure(errno);
    }
    struct stat rootStat {};
    if (::fstat(root.get(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode) ||
        !ownedByRootOrUs(rootStat)) {
        return updateFailure("Unsafe applications directory");
    }

    const std::string lockName(updateLockFileName);
    // O_NONBLOCK: a FIFO in the lock's place opens at once and is refused below, instead of waiting
    // for a writer forever. flock is not affected by it.
    base::UniqueFd lock(::openat(root.get(), lockName.c_str(),
                                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!lock) {
        return posixFailure(errno);
    }
    struct stat lockStat {};
    if (::fstat(lock.get(), &lockStat) != 0 || !isSafeLockFile(lockStat)) {
        return updateFailure("Unsafe update lock");
    }

    if (flockRetryingInterrupts(lock.get(), LOCK_EX) != 0) {
        return posixFailure(errno);
    }
    // From here the destructor unlocks before closing.
    ImageDestinationLock held(std::move(root), std::move(lock));

    // The file may have been replaced or linked while we waited: check the name again.
    struct stat named {};
    if (::fstatat(held.root_.get(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != lockStat.st_dev || named.st_ino != lockStat.st_ino || named.st_nlink != 1) {
        return updateFailure("Unsafe update lock");
    }
    held.leaveReadableForEveryone();
    return held;
}

}  // namespace tarn::updater
