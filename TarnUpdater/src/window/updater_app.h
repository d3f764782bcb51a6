// Window mode of the updater: the application delegate, its window and the relaunch target.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// Finds the installed launcher of a target version: a location, none, or an error.
using InstalledLauncherLookup =
    std::function<Result<std::optional<std::filesystem::path>>(const std::string& version)>;

// The installed launcher of the version in "/Applications" (trustedInstalledBundle with the
// canonical location and the signature check).
Result<std::optional<std::filesystem::path>> resolveInstalledLauncher(const std::string& version);

// The application to relaunch: original when nothing was installed, else the installed launcher
// of targetVersion; fails with "Missing relaunch version" or "Installed launcher not found", or
// with the lookup's own error.
Result<std::filesystem::path> relaunchTarget(
    const std::string& original, bool didInstall, const std::optional<std::string>& targetVersion,
    const InstalledLauncherLookup& resolveInstalled = resolveInstalledLauncher);

// The main bundle's text for "desktop.macUpdater." + key (the full key when it has none).
std::string text(std::string_view key);

}  // namespace tarn::updater

// Runs the updater's window mode (the package, image and preview forms) until the application
// terminates, and gives the process exit status. argv[0] is the program path.
int runUpdaterApplication(int argc, char** argv);
