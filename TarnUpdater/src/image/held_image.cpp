/*
 * Pins a folder by opening it once and recording its device and inode, so a later lookup by name
 * can be compared with what was opened.
 */
#include "src/image/held_image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tarn::updater {

Result<HeldImage> HeldImage::hold(int folder, const std::string& name) {
    base::UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        return posixFailure(errno);
    }
    return HeldImage(std::move(fd), opened.st_dev, opened.st_ino);
}

bool HeldImage::isNamedIn(int folder, const std::string& name) const {
    struct stat named {};
    // A link to the image counts as a mismatch here.
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(named.st_mode) && named.st_dev == device_ && named.st_ino == inode_;
}

}  // namespace tarn::updater
