// The two self-tests that check the image update machinery on the machine it runs on.
#pragma once

#include "src/core/image_update_error.h"

namespace tarn::updater {

// Runs the real image install script, unprivileged, against a non-canonical destination and
// proves that it reaches the helper copy pinned by its code hash and leaves nothing behind.
Result<> testImageInstallScript();

// Checks code-hash pinning, the image swap, unsafe destinations, versions, the update lock and
// its contention between two processes, the launcher search, script quoting, permission
// normalisation, the fallback marker, unsigned packages and the installer-team check.
Result<> testImageUpdate();

}  // namespace tarn::updater
