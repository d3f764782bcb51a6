// The image install script: copies the new image and the updater into a private work folder in
// /Applications, pins the copy to the running updater's code hash and starts it with
// --replace-image, passing the owner on for the hand-over.
#pragma once

#include <string>
#include <string_view>

namespace tarn::updater {

// The script text, ending with consoleUserOwnershipCommand(destination, owner).
std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash, std::string_view owner);
std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash);

// The shell's part of handing app to invokingUser: none now, since the replacing copy does it
// through the descriptor of the tree it installed. Kept for "--print-ownership-command".
std::string consoleUserOwnershipCommand(std::string_view app, std::string_view invokingUser);

}  // namespace tarn::updater
