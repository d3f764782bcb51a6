/*
 * Takes the installed launcher once by descriptor and records its device and inode, so that a
 * later look-up by name can be compared with the very folder that was opened.
 */
#include "src/image/installed_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tarn::updater {

Result<InstalledLauncher> InstalledLauncher::hold(int applicationsFolder, const std::string& name) {
    base::UniqueFd fd(::openat(applicationsFolder, name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        return posixFailure(errno);
    }
    return InstalledLauncher(std::move(fd), opened.st_dev, opened.st_ino);
}

bool InstalledLauncher::isNamedIn(int folder, const std::string& name) const {
    struct stat named {};
    // A link under this name is judged as a link and fails S_ISDIR, even when it leads to the held
    // folder.
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(named.st_mode) && named.st_dev == device_ && named.st_ino == inode_;
}

}  // namespace tarn::updater
