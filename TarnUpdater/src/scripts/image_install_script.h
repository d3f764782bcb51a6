// The image install script: copies the new image and the updater into a private work folder in
// /Applications, pins the copy to the running updater's code hash and starts it with
// --replace-image.
#pragma once

#include <string>
#include <string_view>

namespace tarn::updater {

// The script text, ending with the lines of consoleUserOwnershipCommand(destination, owner).
std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash, std::string_view owner);
std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash);

// The twelve-line fragment that, run as the super-user, hands app to invokingUser.
std::string consoleUserOwnershipCommand(std::string_view app, std::string_view invokingUser);

}  // namespace tarn::updater
