// The helper copy's work folder in /Applications, held by descriptor from its checks on: others
// may rename entries there, so every later step goes through the descriptor, never the name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "src/core/image_paths.h"
#include "src/core/image_update_error.h"

namespace tarn::updater {

class WorkFolder {
  public:
    // Opens work once, without following a link, and checks on the descriptor that the effective
    // user owns it with mode 0700; then, by device and inode, that the name work, this process's
    // current folder and the folder of the running bundle (whose "helper.app" it must be) are all
    // that very folder. Any miss fails with "Unsafe updater staging directory".
    static Result<WorkFolder> hold(const std::filesystem::path& work,
                                   const std::filesystem::path& runningBundle);

    int descriptor() const { return fd_.get(); }
    HeldFolder held() const { return HeldFolder{path_, fd_.get()}; }

    // True while the folder's name, looked up in the open applications folder, still leads to this
    // very folder.
    bool stillNamedIn(int applicationsFolder) const;

  private:
    WorkFolder(base::UniqueFd fd, std::filesystem::path path, dev_t device, ino_t inode)
        : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}

    bool isThisFolder(const struct stat& status) const;

    base::UniqueFd fd_;
    std::filesystem::path path_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace tarn::updater
