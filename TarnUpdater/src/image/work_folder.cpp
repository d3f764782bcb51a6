/*
 * Ties several ways of reaching the helper's work folder to one device and inode pair read from an
 * open descriptor. The object is built right after the owner and mode checks, so that one
 * comparison, isThisFolder, serves the rest of hold and the later stillNamedIn.
 */
#include "src/image/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::updater {
namespace {

tl::unexpected<UpdateError> unsafe() { return updateFailure("Unsafe updater staging directory"); }

}  // namespace

Result<WorkFolder> WorkFolder::hold(const std::filesystem::path& work,
                                    const std::filesystem::path& runningBundle) {
    base::UniqueFd fd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        return unsafe();
    }
    // The mask 07777 takes in the set-id and sticky bits, so 01700 is refused just as 0755 is.
    if (opened.st_uid != ::geteuid() || (opened.st_mode & 07777) != 0700) {
        return unsafe();
    }
    WorkFolder folder(std::move(fd), work, opened.st_dev, opened.st_ino);

    struct stat named {
    }, current{}, bundleFolder{}, bundle{}, helper{};
    // lstat, so a link put under the name since the open fails S_ISDIR; the stat calls below may
    // follow links, as only the folder they reach matters.
    if (::lstat(work.c_str(), &named) != 0 || !folder.isThisFolder(named)) {
        return unsafe();
    }
    if (::stat(".", &current) != 0 || !folder.isThisFolder(current)) {
        return unsafe();
    }
    if (::stat(runningBundle.parent_path().c_str(), &bundleFolder) != 0 ||
        !folder.isThisFolder(bundleFolder)) {
        return unsafe();
    }
    if (::stat(runningBundle.c_str(), &bundle) != 0 ||
        ::fstatat(folder.descriptor(), "helper.app", &helper, AT_SYMLINK_NOFOLLOW) != 0 ||
        bundle.st_dev != helper.st_dev || bundle.st_ino != helper.st_ino) {
        return unsafe();
    }
    return folder;
}

bool WorkFolder::stillNamedIn(int applicationsFolder) const {
    struct stat named {};
    // Only the last component of path_ is looked up; the given folder stands for its parent.
    return ::fstatat(applicationsFolder, path_.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           isThisFolder(named);
}

bool WorkFolder::isThisFolder(const struct stat& status) const {
    return S_ISDIR(status.st_mode) && status.st_dev == device_ && status.st_ino == inode_;
}

}  // namespace tarn::updater
