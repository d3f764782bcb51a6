#include "src/image/image_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/apple_script.h"
#include "platform/main_bundle.h"
#include "platform/user_environment.h"
#include "src/core/commands.h"
#include "src/core/diagnostic.h"
#include "src/core/image_paths.h"
#include "src/core/quoting.h"
#include "src/identity/identity.h"
#include "src/identity/versions.h"
#include "src/image/hand_over.h"
#include "src/image/held_image.h"
#include "src/image/image_lock.h"
#include "src/image/work_folder.h"
#include "src/scripts/image_install_script.h"

namespace tarn::updater {
namespace {

constexpr std::chrono::seconds unprivilegedInstallTimeout{900};
constexpr std::string_view workFolderPrefix = ".tarn-update.";
constexpr std::string_view stagedImageName = "new.app";
// The script's clean-up removes "new.app" and "helper.app" from the work folder and nothing else.
// The exchange goes through this name instead, so that what the swap brings in is removed only
// once it is proven to be the held launcher (or, after an undo, the checked image).
constexpr std::string_view unconfirmedImageName = "unconfirmed.app";
constexpr std::string_view permissionPromptKey = "desktop.macUpdater.permission";

// The running updater's bundle; like NSBundle, the executable's folder when it is not in one.
std::filesystem::path runningBundlePath() {
    if (auto bundle = mac::mainBundlePath()) {
        return *bundle;
    }
    return mac::executablePath().parent_path();
}

bool fileExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool canAccess(const std::filesystem::path& path, int mode) {
    return ::access(path.c_str(), mode) == 0;
}

// Everything the script touches is open to the user: no prompt is needed.
bool userMayInstall(const std::filesystem::path& destination) {
    std::filesystem::path lock = destination.parent_path() / std::string(updateLockFileName);
    bool lockUsable = !fileExists(lock) || canAccess(lock, R_OK);
    return lockUsable && canAccess(destination.parent_path(), W_OK) && canAccess(destination, W_OK);
}

Result<> runImageScriptWithPrompt(const std::string& command,
                                  const std::function<void()>& beforePrompt) {
    std::string prompt = mac::localizedString(permissionPromptKey);
    std::string source = "do shell script " + appleScriptQuote(command) +
                         " with administrator privileges with prompt " + appleScriptQuote(prompt);
    if (beforePrompt) {
        beforePrompt();
    }
    PrivilegedScriptResult result = runPrivilegedAppleScript(source);
    if (result.succeeded) {
        return {};
    }
    if (result.errorNumber == mac::userCancelledErrorNumber) {
        return updateFailure("cancelled");
    }
    std::string message = "Privileged update failed (error " +
                          (result.errorNumber ? std::to_string(*result.errorNumber) : "none") + ")";
    if (result.errorMessage) {
        message += ": " + diagnosticDetail(*result.errorMessage);
    }
    return updateFailure(std::move(message));
}

Result<> verifyLauncherSignature(const std::filesystem::path& bundle,
                                 const std::string& requirement, int currentFolder = -1) {
    return runCommand("/usr/bin/codesign",
                      {"--verify", "--deep", "--strict", "--all-architectures",
                       "--test-requirement", codeRequirementArgument(requirement), bundle.native()},
                      defaultCommandTimeout, currentFolder);
}

tl::unexpected<UpdateError> unsafeStaging() {
    return updateFailure("Unsafe updater staging directory");
}

// Only a private ".tarn-update." folder directly in /Applications, holding this very process as
// its "helper.app", may hand an image to the replacement. From here on it is held by descriptor.
Result<WorkFolder> holdStagingDirectory(const std::filesystem::path& source) {
    const std::filesystem::path work = source.parent_path();
    if (work.parent_path() != "/Applications") {
        return unsafeStaging();
    }
    if (!work.filename().native().starts_with(workFolderPrefix)) {
        return unsafeStaging();
    }
    if (!resolvesToItself(work)) {
        return unsafeStaging();
    }
    const std::filesystem::path bundle = runningBundlePath();
    if (bundle != work / "helper.app") {
        return unsafeStaging();
    }
    auto held = WorkFolder::hold(work, bundle);
    if (!held) {
        return held;
    }
    const HeldFolder folder = held->held();
    if (resolvedImagePath(source, &folder) != source) {
        return unsafeStaging();
    }
    return held;
}

// True when the entry name of the work folder is the held launcher: the same device and inode,
// and the identifier and version that were checked.
bool holdsTheLauncher(const WorkFolder& work, const std::string& name, const HeldImage& launcher,
                      const BundleInfo& checked) {
    if (!launcher.isNamedIn(work.descriptor(), name)) {
        return false;
    }
    auto info = bundleInfo(work.descriptor(), name);
    return info && info->identifier == checked.identifier && info->version == checked.version;
}

// Gives the entry back to the script's clean-up, inside the folder nobody else can write.
Result<> releaseForRemoval(const WorkFolder& work) {
    const std::string from(unconfirmedImageName), to(stagedImageName);
    if (::renameat(work.descriptor(), from.c_str(), work.descriptor(), to.c_str()) != 0) {
        return posixFailure(errno);
    }
    return {};
}

// Swaps the checked image in for the held launcher. Had another entry been renamed onto the
// launcher's name since its checks, it would now lie in the work folder: the swap is undone, so
// that entry returns to its name and the checked image to the work folder. An undo that brings
// back anything but the checked image leaves it in the work folder, and the folder in place.
Result<> exchangeForHeldLauncher(const WorkFolder& work, const HeldImage& image,
                                 const HeldImage& launcher, const BundleInfo& installed,
                                 int applicationsFolder, const std::string& name) {
    const std::string staged(stagedImageName), unconfirmed(unconfirmedImageName);
    if (::renameat(work.descriptor(), staged.c_str(), work.descriptor(), unconfirmed.c_str()) !=
        0) {
        return posixFailure(errno);
    }
    if (auto exchanged = exchangeImages(work.descriptor(), unconfirmed, applicationsFolder, name);
        !exchanged) {
        (void)releaseForRemoval(work);  // nothing moved: it is still the checked image
        return exchanged;
    }
    if (holdsTheLauncher(work, unconfirmed, launcher, installed)) {
        // The launcher is installed whatever comes of this: a failed rename only leaves it behind.
        (void)releaseForRemoval(work);
        return {};
    }
    // The answer is the same whatever undoing gives: the launcher's name was not safe.
    (void)exchangeImages(work.descriptor(), unconfirmed, applicationsFolder, name);
    if (image.isNamedIn(work.descriptor(), unconfirmed)) {
        (void)releaseForRemoval(work);
    }
    return unsafeStaging();
}

// Runs under the update lock: the installed launcher must be genuine, and the new image must
// advance it (or be the very same code, which changes nothing). The new image is reached through
// the held work folder; the installed one is held from its first check on, relative to the locked
// applications folder.
Result<> replaceInstalledImage(const std::filesystem::path& destination,
                               const std::string& requirement, const std::string& newVersion,
                               const WorkFolder& work, const HeldImage& image,
                               const ImageDestinationLock& lock, const std::string& invokingUser) {
    if (!resolvesToItself(destination)) {
        return unsafeStaging();
    }
    const std::string name = destination.filename().native();
    auto launcher = HeldImage::hold(lock.rootFolder(), name);
    if (!launcher) {
        // No folder to hold (none there, a file, a link put there since): codesign says why.
        auto verified = verifyLauncherSignature(destination, requirement);
        return verified ? unsafeStaging() : verified;
    }
    // Every check sees the held launcher itself, whatever its name has become.
    const std::string itself = ".";
    if (auto verified = verifyLauncherSignature(itself, requirement, launcher->descriptor());
        !verified) {
        return verified;
    }
    auto installed = bundleInfo(launcher->descriptor(), itself);
    if (!installed) {
        return tl::unexpected(installed.error());
    }
    if (installed->identifier != tarnInstallBundleIdentifier()) {
        return unsafeStaging();
    }
    if (installed->version == newVersion) {
        auto newHash = codeHash(work.descriptor(), stagedImageName);
        if (!newHash) {
            return tl::unexpected(newHash.error());
        }
        auto installedHash = codeHash(launcher->descriptor(), itself);
        if (!installedHash) {
            return tl::unexpected(installedHash.error());
        }
        if (*newHash == *installedHash) {
            handOverInstalledApplication(launcher->descriptor(), destination, invokingUser);
            return {};
        }
        return updateFailure("Update version does not advance installed version");
    }
    if (isNewerVersion(newVersion, installed->version)) {
        // The last look by name: the work folder must still be the one that was checked.
        if (!work.stillNamedIn(lock.rootFolder())) {
            return unsafeStaging();
        }
        if (auto exchanged = exchangeForHeldLauncher(work, image, *launcher, *installed,
                                                     lock.rootFolder(), name);
            !exchanged) {
            return exchanged;
        }
        handOverInstalledApplication(image.descriptor(), destination, invokingUser);
        return {};
    }
    return updateFailure("Update version does not advance installed version");
}

}  // namespace

Result<> applyAppImage(const std::string& source, const std::filesystem::path& destination,
                       const std::string& targetVersion,
                       const std::function<void()>& beforePrompt) {
    if (!packagedVersion(targetVersion)) {
        return updateFailure("Invalid version");
    }
    auto identity = runningUpdaterIdentity();
    if (!identity) {
        return tl::unexpected(identity.error());
    }
    std::string command =
        imageInstallCommand(source, destination.native(), targetVersion,
                            runningBundlePath().native(), identity->hash, mac::currentUserName());
    if (userMayInstall(destination)) {
        return runCommand("/bin/sh", {"-c", command}, unprivilegedInstallTimeout);
    }
    return runImageScriptWithPrompt(command, beforePrompt);
}

Result<> replaceVerifiedImage(const std::filesystem::path& source,
                              const std::filesystem::path& destination,
                              const std::string& targetVersion, const std::string& invokingUser) {
    auto canonical = canonicalInstalledApp();
    if (!canonical || canonical->native() != destination.native()) {
        return updateFailure("Invalid destination");
    }
    auto expected = packagedVersion(targetVersion);
    if (!expected) {
        return updateFailure("Invalid destination");
    }
    if (source.filename() != stagedImageName) {
        return updateFailure("Invalid destination");
    }
    auto work = holdStagingDirectory(source);
    if (!work) {
        return tl::unexpected(work.error());
    }
    if (auto normalized = normalizeImagePermissions(work->held(), std::string(stagedImageName));
        !normalized) {
        return normalized;
    }
    auto identity = runningUpdaterIdentity();
    if (!identity) {
        return tl::unexpected(identity.error());
    }
    // The tools see the image by a relative name in the held folder, never through its path.
    const std::string image(stagedImageName);
    if (auto verified = verifyLauncherSignature(image, identity->requirement, work->descriptor());
        !verified) {
        return verified;
    }
    if (auto assessed = runCommand("/usr/sbin/spctl", {"--assess", "--type", "execute", image},
                                   defaultCommandTimeout, work->descriptor());
        !assessed) {
        return assessed;
    }
    auto info = bundleInfo(work->descriptor(), image);
    if (!info) {
        return tl::unexpected(info.error());
    }
    if (info->version != *expected) {
        return updateFailure("Unexpected update version");
    }
    // Nobody else can write the work folder: this is the image that was checked.
    auto held = HeldImage::hold(work->descriptor(), image);
    if (!held) {
        return tl::unexpected(held.error());
    }
    auto lock = ImageDestinationLock::acquire(defaultApplicationsRoot);
    if (!lock) {
        return tl::unexpected(std::move(lock.error()));
    }
    return replaceInstalledImage(destination, identity->requirement, info->version, *work, *held,
                                 *lock, invokingUser);
}

}  // namespace tarn::updater
