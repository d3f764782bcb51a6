// Application-image replacement: installing a verified new launcher image over the installed one.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "src/core/image_update_error.h"
#include "src/image/image_files.h"

namespace tarn::updater {

// Installs the new image at source over destination by running the image install script: with the
// user's own rights where the lock file and the folders allow it, else through the administrator
// prompt, just before which beforePrompt runs. A dismissed prompt fails with "cancelled".
Result<> applyAppImage(const std::string& source, const std::filesystem::path& destination,
                       const std::string& targetVersion,
                       const std::function<void()>& beforePrompt = {});

// The "--replace-image" work of the helper copy: re-checks where it runs and what it installs,
// normalises and verifies the new image, then swaps it in under the update lock. Run as root, it
// then hands the installed image to invokingUser when that user is on the console (hand_over.h).
Result<> replaceVerifiedImage(const std::filesystem::path& source,
                              const std::filesystem::path& destination,
                              const std::string& targetVersion,
                              const std::string& invokingUser = {});

}  // namespace tarn::updater
