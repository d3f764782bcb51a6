// An application image held by descriptor: the installed launcher under the update lock from its
// checks to the exchange, and the checked new image from its checks to the hand-over. Others may
// rename entries of /Applications, so every later step goes through the descriptor, and where an
// image lies after an exchange is confirmed by device and inode.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "src/core/image_update_error.h"

namespace tarn::updater {

class HeldImage {
  public:
    // Opens the folder name of the open folder once, without following a link; fails with the
    // POSIX error of the open.
    static Result<HeldImage> hold(int folder, const std::string& name);

    int descriptor() const { return fd_.get(); }

    // True when the entry name of the open folder is this very image.
    bool isNamedIn(int folder, const std::string& name) const;

  private:
    HeldImage(base::UniqueFd fd, dev_t device, ino_t inode)
        : fd_(std::move(fd)), device_(device), inode_(inode) {}

    base::UniqueFd fd_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace tarn::updater
