// Handing the installed application to the user on the console who started the update, when
// the update runs as root: the tree that was checked and installed, held by descriptor, never
// whatever bears the application's name by then.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// Whom app goes to: only when this process runs as root, the owner of /dev/console (none, root,
// loginwindow and _mbsetupuser do not count) is invokingUser and exists, and app lies directly in
// /Applications with a name ending in ".app". None otherwise.
std::optional<std::string> handOverUser(const std::filesystem::path& app,
                                        std::string_view invokingUser);

// The location rule alone: directly in /Applications, with a name ending in ".app".
bool handedOverLocation(const std::filesystem::path& app);

// Gives the open folder tree and everything in it to user and the group "admin" (links
// themselves, not their targets) and adds u+rwX,go+rX to every folder and file. The walk goes by
// descriptors, never follows a link and never leaves the tree; a file with a second link is left
// as it is, since its other name may lie outside. Fails with the first POSIX error, or an
// ImageUpdateError for a user or group that does not exist.
Result<> handOverTree(int tree, const std::string& user);

// Both, for the installed application held by tree: a failure only prints
// "Tarn: could not hand the app to <user>" on standard error.
void handOverInstalledApplication(int tree, const std::filesystem::path& app,
                                  std::string_view invokingUser);

}  // namespace tarn::updater
