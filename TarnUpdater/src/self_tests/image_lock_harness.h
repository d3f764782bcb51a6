// The lock-holding harness ("--hold-image-lock"): holds the update lock from a second process so
// the self-tests can prove that a contender waits for it.
#pragma once

#include <filesystem>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// Under the update lock of applicationsRoot: writes "ready" to readyFile, then waits (at most
// 5 seconds, looking every 0.05 seconds) for releaseFile to exist; fails with "Timed out waiting
// to release update lock" when it does not come.
Result<> holdImageLock(const std::filesystem::path& applicationsRoot,
                       const std::filesystem::path& readyFile,
                       const std::filesystem::path& releaseFile);

}  // namespace tarn::updater
