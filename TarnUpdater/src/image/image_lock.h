// The update lock: an exclusive flock on "<applications root>/.tarn-update.lock" that serialises
// every image replacement on the machine, across processes and users.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "src/core/image_update_error.h"

namespace tarn::updater {

inline constexpr std::string_view updateLockFileName = ".tarn-update.lock";
inline const std::filesystem::path defaultApplicationsRoot = "/Applications";

// Holds the update lock of one applications root from acquire() until destruction, which
// unlocks, then closes the lock file, then the root folder.
class ImageDestinationLock {
  public:
    // Opens and checks the root and the lock file on descriptors, waits for the exclusive
    // lock, and re-checks by name that the locked file is still the one in the root. Run as root,
    // it then gives an empty lock file the mode 0644 through its descriptor.
    static Result<ImageDestinationLock> acquire(const std::filesystem::path& applicationsRoot);

    // The applications root, open and checked, for steps made relative to it under the lock.
    int rootFolder() const { return root_.get(); }

    ImageDestinationLock(ImageDestinationLock&&) noexcept = default;
    ImageDestinationLock& operator=(ImageDestinationLock&&) noexcept = default;
    ~ImageDestinationLock();

  private:
    ImageDestinationLock(base::UniqueFd root, base::UniqueFd lock);
    void release() noexcept;
    void leaveReadableForEveryone() const noexcept;

    // Declared root first so the lock descriptor is closed before the root descriptor.
    base::UniqueFd root_;
    base::UniqueFd lock_;
};

// Runs body while holding the update lock of applicationsRoot and gives body's result; body
// returns a Result<T>. Fails with the lock's errors without running body.
template <typename Body>
auto withImageDestinationLock(const std::filesystem::path& applicationsRoot, Body&& body)
    -> decltype(body()) {
    auto lock = ImageDestinationLock::acquire(applicationsRoot);
    if (!lock) {
        return tl::unexpected(std::move(lock.error()));
    }
    return std::forward<Body>(body)();
}

template <typename Body>
auto withImageDestinationLock(Body&& body) -> decltype(body()) {
    return withImageDestinationLock(defaultApplicationsRoot, std::forward<Body>(body));
}

}  // namespace tarn::updater
