/*
 * Builds the package installation in two layers: a shell script that checks and installs, and an
 * AppleScript command that runs it with administrator rights. Values are quoted for the shell
 * first, then the finished script is quoted as an AppleScript string.
 */
#include "src/scripts/install_script.h"

#include "platform/main_bundle.h"
#include "src/core/quoting.h"
#include "src/scripts/script_lines.h"

namespace tarn::updater {
namespace {

constexpr std::string_view permissionPromptKey = "desktop.macUpdater.permission";

}  // namespace

std::string packageInstallShellScript(std::string_view package, std::string_view sha256,
                                      std::string_view team) {
    // The package is copied first, so the checks and the installer all read the same update.pkg.
    // From shasum's "ab12  /x/update.pkg", the expansion %% * keeps "ab12". The signature report
    // goes to a file rather than a pipe, so that a failing pkgutil stops the script under set -e.
    return joinedLines({
        "set -eu",
        "export LC_ALL=C LANG=C",
        "work=$(/usr/bin/mktemp -d /private/tmp/local.tarn.update.XXXXXXXX)",
        "trap '/bin/rm -rf \"$work\"' EXIT",
        "/bin/chmod -N \"$work\"",
        "/bin/chmod 700 \"$work\"",
        "test -z \"$(/bin/ls -A \"$work\")\" || exit 65",
        "/bin/cp " + shellQuote(package) + " \"$work/update.pkg\"",
        "actual=$(/usr/bin/shasum -a 256 \"$work/update.pkg\")",
        "test \"${actual%% *}\" = " + shellQuote(sha256) + " || exit 65",
        "/usr/sbin/pkgutil --check-signature \"$work/update.pkg\" > \"$work/signature.txt\"",
        "/usr/bin/awk -v team=" + shellQuote(team) + " " + shellQuote(installerTeamCheck) +
            " \"$work/signature.txt\"",
        "/usr/sbin/spctl --assess --type install \"$work/update.pkg\"",
        "/usr/sbin/installer -pkg \"$work/update.pkg\" -target /",
    });
}

std::string administratorAppleScript(std::string_view shellScript) {
    return "do shell script " + appleScriptQuote(shellScript) +
           " with administrator privileges with prompt " +
           appleScriptQuote(mac::localizedString(permissionPromptKey));
}

std::string installScript(std::string_view package, std::string_view sha256,
                          std::string_view team) {
    return administratorAppleScript(packageInstallShellScript(package, sha256, team));
}

}  // namespace tarn::updater
