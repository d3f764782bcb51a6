// The package install script: every check of the downloaded package runs inside the privileged
// shell.
#pragma once

#include <string>
#include <string_view>

namespace tarn::updater {

// awk program over `pkgutil --check-signature` output: exit 0 when the first certificate is a
// Developer ID Installer certificate of the awk variable team.
inline constexpr std::string_view installerTeamCheck =
    "$0 ~ \"^[[:space:]]*1[.] Developer ID Installer: .* [(]\" team \"[)]$\" { found=1 } END { "
    "exit !found }";

// The fourteen-line shell script that copies, checks and installs the package.
std::string packageInstallShellScript(std::string_view package, std::string_view sha256,
                                      std::string_view team);

// "do shell script <script> with administrator privileges with prompt <permission text>".
std::string administratorAppleScript(std::string_view shellScript);

// The AppleScript source that installs the package with administrator rights.
std::string installScript(std::string_view package, std::string_view sha256, std::string_view team);

}  // namespace tarn::updater
