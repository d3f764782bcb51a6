#include "src/scripts/image_install_script.h"

#include "platform/user_environment.h"
#include "src/core/quoting.h"
#include "src/identity/identity.h"
#include "src/scripts/script_lines.h"

namespace tarn::updater {

std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash, std::string_view owner) {
    // From the cd on the script works inside the folder it made and checked, by relative names:
    // others may rename entries of /Applications, and the shell's current folder stays this one
    // whatever its name becomes. Its EXIT trap removes nothing by name but an empty folder. Another
    // folder may bear the name at the cd: nothing in it or of it changes before it is proven
    // empty, and it is proven so again once private. The replacing copy is told who started the
    // update, to hand the application to that user when run as root.
    std::string script = joinedLines({
        "set -eu",
        "umask 077",
        "test ! -L /Applications || exit 65",
        "test \"$(/usr/bin/stat -f %u /Applications)\" = 0 || exit 65",
        "work=$(/usr/bin/mktemp -d /Applications/.tarn-update.XXXXXXXX)",
        "trap '/bin/rmdir \"$work\" || :' EXIT",
        "trap 'exit 75' HUP INT TERM",
        "cd \"$work\"",
        "test \"$(pwd -P)\" = \"$work\" || exit 65",
        "test \"$(/usr/bin/stat -f %u .)\" = \"$(/usr/bin/id -u)\" || exit 65",
        "test -z \"$(/bin/ls -A .)\" || exit 65",
        "trap '/bin/rm -rf new.app helper.app || :; /bin/rmdir \"$work\" || :' EXIT",
        "/bin/chmod -N .",
        "/bin/chmod 700 .",
        "test -z \"$(/bin/ls -A .)\" || exit 65",
        "/usr/bin/ditto " + shellQuote(source) + " new.app",
        "/usr/bin/ditto " + shellQuote(helper) + " helper.app",
        "# macOS chmod refuses -h together with -R (\"may not be specified together\"), which "
        "failed every",
        "# differential update here; -P alone already keeps the recursive walk off symbolic links.",
        "/bin/chmod -R -P -N .",
        "/usr/bin/codesign --verify --deep --strict --all-architectures --test-requirement " +
            shellQuote(codeHashRequirement(helperHash)) + " helper.app",
        "test ! -L helper.app/Contents && test ! -L helper.app/Contents/MacOS && "
        "test ! -L helper.app/Contents/MacOS/TarnUpdater || exit 65",
        "/bin/chmod 755 helper.app helper.app/Contents helper.app/Contents/MacOS "
        "helper.app/Contents/MacOS/TarnUpdater",
        "helper.app/Contents/MacOS/TarnUpdater --replace-image \"$work/new.app\" " +
            shellQuote(destination) + " " + shellQuote(version) + " " + shellQuote(owner),
    });
    return script + consoleUserOwnershipCommand(destination, owner);
}

std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash) {
    return imageInstallCommand(source, destination, version, helper, helperHash,
                               mac::currentUserName());
}

// The replacing copy hands the application over itself, on the tree it checked and installed and
// holds: a shell would have to find it again by its name, which others may rename. Nothing of the
// hand-over is left to the script.
std::string consoleUserOwnershipCommand(std::string_view, std::string_view) { return {}; }

}  // namespace tarn::updater
