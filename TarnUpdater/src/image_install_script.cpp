/*
 * Builds the shell text that installs a new image in two stages: a work folder in /Applications
 * receives copies of the image and the updater, then the copied updater, once it matches a code
 * hash, does the replacement itself. The ownership fragment comes last and, because of set -eu, is
 * reached only when the helper has succeeded.
 */
#include "src/image_install_script.h"

#include "platform/user_environment.h"
#include "src/identity.h"
#include "src/quoting.h"
#include "src/script_lines.h"

namespace tarn::updater {

std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash, std::string_view owner) {
    // A failed test exits with 65 and a caught signal with 75; both pass through the EXIT trap.
    // The folder's ACL is removed besides setting mode 700, since an inherited entry could still
    // grant others access, and emptiness is tested only after both. The code hash is checked on
    // the copy in the work folder because that copy is what runs.
    std::string script = joinedLines({
        "set -eu",
        "umask 077",
        "test ! -L /Applications || exit 65",
        "test \"$(/usr/bin/stat -f %u /Applications)\" = 0 || exit 65",
        "work=$(/usr/bin/mktemp -d /Applications/.tarn-update.XXXXXXXX)",
        "trap '/bin/rm -rf \"$work\" || :' EXIT",
        "trap 'exit 75' HUP INT TERM",
        "/bin/chmod -N \"$work\"",
        "/bin/chmod 700 \"$work\"",
        "test -z \"$(/bin/ls -A \"$work\")\" || exit 65",
        "/usr/bin/ditto " + shellQuote(source) + " \"$work/new.app\"",
        "/usr/bin/ditto " + shellQuote(helper) + " \"$work/helper.app\"",
        "# macOS chmod refuses -h together with -R (\"may not be specified together\"), which "
        "failed every",
        "# differential update here; -P alone already keeps the recursive walk off symbolic links.",
        "/bin/chmod -R -P -N \"$work\"",
        "/usr/bin/codesign --verify --deep --strict --all-architectures --test-requirement " +
            shellQuote(codeHashRequirement(helperHash)) + " \"$work/helper.app\"",
        "test ! -L \"$work/helper.app/Contents\" && test ! -L \"$work/helper.app/Contents/MacOS\" "
        "&& "
        "test ! -L \"$work/helper.app/Contents/MacOS/TarnUpdater\" || exit 65",
        "/bin/chmod 755 \"$work/helper.app\" \"$work/helper.app/Contents\" "
        "\"$work/helper.app/Contents/MacOS\" \"$work/helper.app/Contents/MacOS/TarnUpdater\"",
        "\"$work/helper.app/Contents/MacOS/TarnUpdater\" --replace-image \"$work/new.app\" " +
            shellQuote(destination) + " " + shellQuote(version),
    });
    // joinedLines ends without a newline, so one is needed here to keep the fragment off the
    // helper's command line.
    return script + "\n" + consoleUserOwnershipCommand(destination, owner);
}

// Takes the user name while the text is built, since a script run through the administrator prompt
// would find the super-user instead.
std::string imageInstallCommand(std::string_view source, std::string_view destination,
                                std::string_view version, std::string_view helper,
                                std::string_view helperHash) {
    return imageInstallCommand(source, destination, version, helper, helperHash,
                               mac::currentUserName());
}

std::string consoleUserOwnershipCommand(std::string_view app, std::string_view invokingUser) {
    const std::string quotedApp = shellQuote(app);
    // Failures to change the lock's mode or the app's owner are caught, so they do not turn a
    // finished replacement into a failed script. Files created under the script's umask of 077
    // give others no rights, hence the 644 for the lock.
    return joinedLines({
        "if test \"$(/usr/bin/id -u)\" = 0; then",
        "  lock=/Applications/.tarn-update.lock",
        "  if test -f \"$lock\" && test ! -L \"$lock\"; then /bin/chmod -h 644 \"$lock\" || :; fi",
        "  owner=$(/usr/bin/stat -f%Su /dev/console 2>/dev/null || :)",
        "  case \"$owner\" in \"\"|root|loginwindow|_mbsetupuser) owner=\"\" ;; esac",
        "  test \"$owner\" = " + shellQuote(invokingUser) + " || owner=\"\"",
        "  case " + quotedApp +
            " in /Applications/*/*) owner=\"\" ;; /Applications/*.app) ;; *) owner=\"\" ;; esac",
        "  if test -n \"$owner\" && /usr/bin/id -u \"$owner\" >/dev/null 2>&1 && test -d " +
            quotedApp + " && test ! -L " + quotedApp + "; then",
        "    if /usr/sbin/chown -R -h \"$owner:admin\" " + quotedApp +
            " && /bin/chmod -R -P u+rwX,go+rX " + quotedApp + "; then :",
        "    else echo \"Tarn: could not hand the app to $owner\" >&2; fi",
        "  fi",
        "fi",
    });
}

}  // namespace tarn::updater
