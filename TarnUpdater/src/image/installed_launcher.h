// The installed launcher, held by descriptor under the update lock from its checks to the
// exchange: others may rename entries of /Applications, so its checks go through the descriptor
// and the exchange is confirmed to have taken this very folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "src/core/image_update_error.h"

namespace tarn::updater {

class InstalledLauncher {
  public:
    // Opens the folder name of the open applications folder once, without following a link;
    // fails with the POSIX error of the open.
    static Result<InstalledLauncher> hold(int applicationsFolder, const std::string& name);

    int descriptor() const { return fd_.get(); }

    // True when the entry name of the open folder is this very launcher.
    bool isNamedIn(int folder, const std::string& name) const;

  private:
    InstalledLauncher(base::UniqueFd fd, dev_t device, ino_t inode)
        : fd_(std::move(fd)), device_(device), inode_(inode) {}

    base::UniqueFd fd_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace tarn::updater
