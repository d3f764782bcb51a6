// Launcher versions, bundle versions, and the rule that decides whether a new image is swapped in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// The bundle version a launcher version must carry ("0.2.0.394" gives "1.2.394"), or none.
std::optional<std::string> packagedVersion(std::string_view launcherVersion);

// True when a is newer than b; both must read as exactly three numbers.
bool isNewerVersion(std::string_view a, std::string_view than);

// True when the new image must be swapped in, false when it is already installed; fails with
// "Update version does not advance installed version".
Result<bool> imageReplacementNeedsExchange(std::string_view actual, std::string_view previous,
                                           bool sameCodeHash);

}  // namespace tarn::updater
