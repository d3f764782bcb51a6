/*
 * Drives the updater's own functions and the system's signing, package and shell tools against
 * fixtures in a temporary root. One test runs the generated install script and expects it to get
 * as far as a refused destination; the other runs a fixed chain of checks from image exchange to
 * installer teams. Steps hand back a Result, and TARN_TRY returns the first error, so a success
 * line is printed only when the steps before it held. The chain shares state: the swap check
 * creates the two images and the lock-file check creates the folder that the contention check
 * locks, so their order matters.
 */
#include "src/self_tests/self_tests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "platform/apple_script.h"
#include "platform/dispatch.h"
#include "platform/extended_acl.h"
#include "platform/main_bundle.h"
#include "platform/property_list.h"
#include "platform/task.h"
#include "platform/user_environment.h"
#include "src/core/commands.h"
#include "src/core/quoting.h"
#include "src/core/result_file.h"
#include "src/identity/identity.h"
#include "src/identity/versions.h"
#include "src/image/image_files.h"
#include "src/image/image_lock.h"
#include "src/image/image_update.h"
#include "src/scripts/image_install_script.h"
#include "src/scripts/install_script.h"
#include "src/self_tests/self_test_fixtures.h"
#include "src/window/updater_app.h"

// Ends the enclosing self-test with the error of a step that had to succeed.
#define TARN_TRY(expression)                                    \
    do {                                                        \
        if (auto&& tarnStep = (expression); !tarnStep) {        \
            return tl::unexpected(std::move(tarnStep.error())); \
        }                                                       \
    } while (false)

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view installScriptSuccessLine =
    "Install transaction reached the cdhash-pinned helper with the copied image";
constexpr std::string_view imageUpdateSuccessLine =
    "Updater image exchange, rollback, destination locking, relaunch resolution, failure "
    "preservation, path rejection, version, safe fallback marker, permissions, unsigned PKG "
    "rejection, team pinning, shell and AppleScript checks passed";

// A check whose expected value did not come.
Result<> expect(bool holds, std::string_view what) {
    if (holds) {
        return {};
    }
    return updateFailure("Image self-test check failed: " + std::string(what));
}

// A call that must fail with exactly expectedMessage; success fails with acceptedText.
template <typename T>
Result<> expectRefusal(const Result<T>& outcome, std::string_view expectedMessage,
                       std::string_view acceptedText, std::string_view what) {
    if (outcome) {
        return updateFailure(std::string(acceptedText));
    }
    // A refusal with another message fails as well; otherwise an unrelated error could pass for
    // the rule under test.
    return expect(isImageUpdateError(outcome.error(), expectedMessage), what);
}

// A tool run that must fail; success fails with acceptedText.
Result<> expectToolRefusal(const Result<>& outcome, std::string_view acceptedText) {
    // Unlike expectRefusal, this does not compare the error, so the wording of the system tool
    // does not matter.
    if (outcome) {
        return updateFailure(std::string(acceptedText));
    }
    return {};
}

// Pass the system call directly as the argument: errno is read here and must still belong to that
// call.
Result<> posixStep(int rc) {
    if (rc != 0) {
        return posixFailure(errno);
    }
    return {};
}

// The running program serves as a real executable that codesign can sign, so no separate binary is
// needed.
Result<> copyRunningExecutable(const fs::path& to) {
    std::error_code error;
    fs::copy_file(mac::executablePath(), to, fs::copy_options::overwrite_existing, error);
    if (error) {
        return filesystemFailure(error);
    }
    return {};
}

Result<> signAdHoc(const fs::path& code) {
    // The identity "-" asks for an ad-hoc signature, which needs no certificate. --force replaces
    // a signature that the copied executable may already carry.
    return runCommand("/usr/bin/codesign", {"--force", "--sign", "-", code.native()});
}

bool entryExists(const fs::path& path) {
    // lstat looks at the link itself, so a dangling symbolic link counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void writePrintedLine(std::string_view text) {
    std::string line = std::string(text) + "\n";
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

// ---- testImageInstallScript fixtures ----

Result<fs::path> buildInstallScriptImage(const FixtureRoot& root) {
    // The blank and the parentheses in the name are special to the shell, so the script works only
    // if it quotes the path.
    const fs::path image = root / "Tarn (Gannet).app";
    const fs::path legal = image / "Contents/runtime/Contents/Home/legal";
    TARN_TRY(makeDirectories(image / "Contents/MacOS"));
    TARN_TRY(makeDirectories(legal / "java.base"));
    TARN_TRY(makeDirectories(legal / "java.se"));
    const fs::path start = image / "Contents/MacOS/Tarn (Gannet)";
    TARN_TRY(writeTextFile(start, "#!/bin/sh\n"));
    // writeTextFile creates files without execute permission, so the start file gets it here.
    TARN_TRY(posixStep(::chmod(start.c_str(), 0755)));
    TARN_TRY(writeTextFile(legal / "java.base/LICENSE", "license"));
    // The link target is relative to java.se, so it leads to the LICENSE in the neighbouring
    // java.base and stays inside the image.
    TARN_TRY(posixStep(::symlink("../java.base/LICENSE", (legal / "java.se/LICENSE").c_str())));
    return image;
}

Result<fs::path> buildInstallScriptHelper(const FixtureRoot& root) {
    const fs::path helper = root / "Tarn Updater.app";
    TARN_TRY(makeDirectories(helper / "Contents/MacOS"));
    // The helper's executable is a copy of this program, so the script that starts the helper runs
    // the updater's own code.
    TARN_TRY(copyRunningExecutable(helper / "Contents/MacOS/TarnUpdater"));
    TARN_TRY(writeTextFile(helper / "Contents/Info.plist",
                           mac::xmlPropertyList({
                               {"CFBundleIdentifier", "local.tarn.launcher.updater.selfcheck"},
                               {"CFBundleExecutable", "TarnUpdater"},
                               {"CFBundlePackageType", "APPL"},
                               {"CFBundleShortVersionString", "1.0.0"},
                           })));
    // Signing comes last because the signature covers the executable and Info.plist; changing
    // either afterwards would break it.
    TARN_TRY(signAdHoc(helper));
    return helper;
}

// ---- testImageUpdate checks ----

Result<> codeHashPinningCheck(const FixtureRoot& root) {
    const fs::path probe = root / "signed probe";
    TARN_TRY(copyRunningExecutable(probe));
    TARN_TRY(signAdHoc(probe));
    auto hash = codeHash(probe);
    TARN_TRY(hash);
    const std::string requirement = codeHashRequirement(*hash);
    TARN_TRY(runCommand("/usr/bin/codesign",
                        {"--verify", "--test-requirement", requirement, probe.native()}));
    // The same requirement is verified again through a shell. This passes only if shellQuote keeps
    // the requirement and the path, which contains a blank, as one word each.
    TARN_TRY(runCommand("/bin/sh",
                        {"-c", "/usr/bin/codesign --verify --test-requirement " +
                                   shellQuote(requirement) + " " + shellQuote(probe.native())}));
    // The two runs above would also pass if the requirement were ignored, so a requirement naming
    // another hash has to fail.
    auto foreign = runCommand("/usr/bin/codesign",
                              {"--verify", "--test-requirement",
                               codeHashRequirement(std::string(40, '0')), probe.native()});
    return expect(!foreign, "a requirement of 40 zero digits verified the probe");
}

// Leaves both image folders in place with their first payloads, because later checks use the same
// paths. The missing path must not exist.
Result<> imageSwapCheck(const fs::path& oldImage, const fs::path& newImage,
                        const fs::path& missing) {
    TARN_TRY(posixStep(::mkdir(oldImage.c_str(), 0755)));
    TARN_TRY(posixStep(::mkdir(newImage.c_str(), 0755)));
    TARN_TRY(writeTextFile(oldImage / "payload", "old"));
    TARN_TRY(writeTextFile(newImage / "payload", "new"));

    // After one exchange the old path holds "new" and the new path holds "old"; the second
    // exchange restores the start, which is how a rollback works.
    TARN_TRY(exchangeImages(newImage, oldImage));
    TARN_TRY(expect(
        readTextFile(oldImage / "payload") == "new" && readTextFile(newImage / "payload") == "old",
        "the first exchange did not swap the payloads"));
    TARN_TRY(exchangeImages(newImage, oldImage));
    TARN_TRY(expect(readTextFile(oldImage / "payload") == "old",
                    "the second exchange did not swap the payloads back"));

    // A failed exchange must report a system error and leave the destination as it was, so the
    // payload is read once more at the end.
    auto missingSwap = exchangeImages(missing, oldImage);
    if (missingSwap) {
        return updateFailure("Missing stage accepted");
    }
    TARN_TRY(expect(isPosixError(missingSwap.error()),
                    "a missing stage failed with an error outside the POSIX domain"));
    return expect(readTextFile(oldImage / "payload") == "old",
                  "a refused exchange changed the old image");
}

Result<> unsafeDestinationCheck(const fs::path& newImage, const fs::path& oldImage) {
    // Both images lie in the temporary root, and such a destination must be refused before
    // anything is replaced.
    return expectRefusal(replaceVerifiedImage(newImage, oldImage, "0.2.0.394"),
                         "Invalid destination", "Unsafe fixture destination accepted",
                         "a fixture destination was refused with another error");
}

Result<> versionsCheck() {
    TARN_TRY(expect(packagedVersion("0.2.0.394") == "1.2.394" &&
                        packagedVersion("1.2.394") == "1.2.394" && !packagedVersion("0.2..394") &&
                        !packagedVersion("0.2.0.394;touch bad"),
                    "packaged versions"));
    // Equal versions are not newer: 1.2.393 against itself is false.
    TARN_TRY(expect(isNewerVersion("1.2.394", "1.2.393") && !isNewerVersion("1.2.393", "1.2.393") &&
                        !isNewerVersion("1.2.392", "1.2.393"),
                    "version order"));
    auto newer = imageReplacementNeedsExchange("1.2.394", "1.2.393", false);
    // There are two layers: the Result tells whether the question could be answered, and the bool
    // inside is the answer. TARN_TRY must come first, before the value is read.
    TARN_TRY(newer);
    TARN_TRY(expect(*newer, "a newer image was not to be exchanged"));
    // An older image is an error and not a plain false, so a caller cannot take it for "no
    // exchange needed".
    return expectRefusal(imageReplacementNeedsExchange("1.2.394", "1.2.395", false),
                         "Update version does not advance installed version",
                         "Older image accepted after newer install",
                         "an older image was refused with another error");
}

Result<> emptyLockBody() { return {}; }

Result<> unsafeLockFilesCheck(const fs::path& lockRoot) {
    const fs::path lock = lockRoot / std::string(updateLockFileName);
    const fs::path hardLink = lockRoot / "lock-hardlink";
    TARN_TRY(posixStep(::mkdir(lockRoot.c_str(), 0755)));
    TARN_TRY(writeTextFile(lock, "bad"));
    // The mode is set by chmod because the umask could remove the group and other write bits when
    // the file is created.
    TARN_TRY(posixStep(::chmod(lock.c_str(), 0622)));
    TARN_TRY(expectRefusal(withImageDestinationLock(lockRoot, emptyLockBody), "Unsafe update lock",
                           "Writable update lock accepted",
                           "a writable lock was refused with another error"));
    // The writable file is removed first. The next one is created without those write bits, so its
    // refusal comes from the second hard link and not from the mode.
    TARN_TRY(posixStep(::unlink(lock.c_str())));
    TARN_TRY(writeTextFile(lock, "linked"));
    TARN_TRY(posixStep(::link(lock.c_str(), hardLink.c_str())));
    TARN_TRY(expectRefusal(withImageDestinationLock(lockRoot, emptyLockBody), "Unsafe update lock",
                           "Linked update lock accepted",
                           "a linked lock was refused with another error"));
    // Both names are removed, which leaves the folder without a lock file for the contention check
    // that follows.
    TARN_TRY(posixStep(::unlink(lock.c_str())));
    return posixStep(::unlink(hardLink.c_str()));
}

bool waitForFile(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!entryExists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    // This last look catches a file that appeared during the final sleep, when the deadline has
    // already passed.
    return entryExists(path);
}

// What the contending block saw; shared with it so an early end of the check cannot leave it
// writing into freed memory.
struct Contender {
    // Starts at 0 and is released once, after outcome is written. A successful acquire therefore
    // makes outcome complete and readable from the waiting thread.
    std::binary_semaphore done{0};
    Result<> outcome;
};

// A second process, this same program in its lock-holding mode, takes the lock and creates the
// ready file. A contender here then has to wait until the release file lets the holder go.
Result<> lockContentionCheck(const FixtureRoot& root, const fs::path& lockRoot) {
    const fs::path ready = root / "lock-ready";
    const fs::path release = root / "lock-release";
    mac::Task holder(mac::executablePath().native(),
                     {"--hold-image-lock", lockRoot.native(), ready.native(), release.native()});
    TARN_TRY(holder.launch());
    // The contender may start only after this point. Without the ready file it could reach the
    // lock first, and the check would prove nothing.
    TARN_TRY(expect(waitForFile(ready, 5s), "the lock holder did not get ready"));

    auto contender = std::make_shared<Contender>();
    // The block holds its own copies of the shared pointer and the path, so it does not depend on
    // this function's locals.
    mac::dispatchGlobalAsync([contender, lockRoot] {
        contender->outcome = withImageDestinationLock(lockRoot, emptyLockBody);
        contender->done.release();
    });
    // True means that the contender finished within 100 milliseconds, although the holder still
    // had the lock.
    bool tookHeldLock = contender->done.try_acquire_for(100ms);
    // The holder is released and waited for before any verdict, so a failed expectation below does
    // not leave it running.
    TARN_TRY(writeTextFile(release, "release"));
    holder.waitUntilExit();
    TARN_TRY(expect(!tookHeldLock, "the lock was taken while another process held it"));
    TARN_TRY(expect(holder.terminationStatus() == 0, "the lock holder did not end with status 0"));
    // The semaphore is released a single time. Had the first wait consumed that release, the check
    // above would already have returned.
    TARN_TRY(expect(contender->done.try_acquire_for(5s),
                    "the lock was not taken within 5 seconds of its release"));
    TARN_TRY(contender->outcome);
    // The lock file is meant to stay after use; only the lock on it is given up.
    return expect(entryExists(lockRoot / std::string(updateLockFileName)),
                  "the lock file is gone after use");
}

Result<> launcherSearchCheck(const FixtureRoot& root) {
    const fs::path applications = root / "Applications";
    const std::string& identifier = tarnInstallBundleIdentifier();
    TARN_TRY(posixStep(::mkdir(applications.c_str(), 0755)));
    auto canonical = writeBundle(applications, "Tarn (Gannet).app", identifier, "1.2.393");
    TARN_TRY(canonical);
    auto plain = writeBundle(applications, "Tarn.app", identifier, "1.2.394");
    TARN_TRY(plain);
    // A bundle without Info.plist must be passed over and not end the search with an error.
    TARN_TRY(makeDirectories(applications / "Malformed.app/Contents"));

    // The verify function stands in for the real check of a candidate, since these bundles are
    // unsigned. Each search reads the folder as it is at that moment.
    auto search = [&](CandidateCheck verify) {
        return trustedInstalledBundle("0.2.0.394", applications, *canonical, verify);
    };
    auto acceptAll = [](const fs::path&) -> Result<bool> { return true; };
    auto acceptNone = [](const fs::path&) -> Result<bool> { return false; };

    auto onlyPlain = search([](const fs::path& candidate) -> Result<bool> {
        return candidate.filename() == "Tarn.app";
    });
    TARN_TRY(onlyPlain);
    TARN_TRY(expect(*onlyPlain == *plain, "the search did not find \"Tarn.app\""));

    // Now "Tarn.app" and "Tarn Copy.app" both carry 1.2.394 and both are accepted. The canonical
    // launcher still has 1.2.393 and cannot settle the choice, so the search must refuse to pick
    // one.
    TARN_TRY(writeBundle(applications, "Tarn Copy.app", identifier, "1.2.394"));
    TARN_TRY(expectRefusal(search(acceptAll), "Ambiguous installed launcher",
                           "Ambiguous relaunch target accepted",
                           "two candidates were refused with another error"));

    std::error_code error;
    fs::remove_all(applications / "Tarn Copy.app", error);
    if (error) {
        return filesystemFailure(error);
    }
    // Finding nothing is a successful but empty answer, so the Result is checked first and the
    // optional inside it second.
    auto none = search(acceptNone);
    TARN_TRY(none);
    TARN_TRY(expect(!none->has_value(), "the search found a launcher no check accepted"));

    fs::remove_all(*canonical, error);
    if (error) {
        return filesystemFailure(error);
    }
    // The canonical launcher comes back at the same path with 1.2.394. Two bundles match again,
    // but this time the canonical one decides and the result is not ambiguous.
    TARN_TRY(writeBundle(applications, "Tarn (Gannet).app", identifier, "1.2.394"));
    auto preferred = search(acceptAll);
    TARN_TRY(preferred);
    TARN_TRY(expect(*preferred == *canonical, "the search did not prefer the canonical launcher"));

    auto original = relaunchTarget(plain->native(), false, std::nullopt);
    TARN_TRY(original);
    TARN_TRY(expect(*original == *plain, "the relaunch target without an install moved"));
    // The function passed last replaces the real search and finds nothing. After an install (true)
    // that has to be an error; falling back to the original path would start a launcher that was
    // not confirmed.
    auto nothingInstalled = relaunchTarget(
        plain->native(), true, std::string("0.2.0.394"),
        [](const std::string&) -> Result<std::optional<fs::path>> { return std::nullopt; });
    return expectRefusal(nothingInstalled, "Installed launcher not found",
                         "Image self-test check failed: a relaunch without installed launcher",
                         "a missing installed launcher was refused with another error");
}

// The image paths and the helper's name contain single quotes, and the old image's name also holds
// a command substitution, so each layer of quoting is put to the test.
Result<> scriptQuotingCheck(const FixtureRoot& root, const fs::path& newImage,
                            const fs::path& oldImage) {
    const std::string script = imageInstallCommand(newImage.native(), oldImage.native(),
                                                   "0.2.0.394", (root / "helper's.app").native(),
                                                   std::string(40, 'a'), mac::currentUserName());
    const fs::path scriptFile = root / "transaction.sh";
    TARN_TRY(writeTextFile(scriptFile, script));
    // With -n the shell reads and parses the script but runs none of its commands.
    TARN_TRY(runCommand("/bin/sh", {"-n", scriptFile.native()}));
    // The script is quoted once more as an AppleScript string. It is compiled and not run, so no
    // administrator prompt appears.
    auto compiled = mac::AppleScript::compile("do shell script " + appleScriptQuote(script) +
                                              " with administrator privileges");
    if (!compiled) {
        return updateFailure(
            "Image self-test check failed: the image AppleScript did not compile: " +
            mac::describe(compiled.error()));
    }
    return expect(!entryExists(root / "SHOULD_NOT_EXIST"), "a command substitution ran");
}

bool hasExtendedAcl(const fs::path& path) {
    // The list is read from the path itself and not through a symbolic link. A missing list and a
    // list without a first entry both count as no access control entries.
    acl_t acl = platform::acl_get_link_np(path.c_str(), platform::ACL_TYPE_EXTENDED);
    if (acl == nullptr) {
        return false;
    }
    acl_entry_t entry;
    bool readable = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry) == 1;
    ::acl_free(acl);
    return readable;
}

mode_t permissionBits(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A failed lstat gives a value that no masked mode can equal, so a comparison with 0644 or
        // 0755 fails instead of passing by accident.
        return static_cast<mode_t>(-1);
    }
    // The mask keeps the set-user-id, set-group-id and sticky bits as well as the nine permission
    // bits.
    return st.st_mode & 07777;
}

Result<> permissionNormalisationCheck(const FixtureRoot& root) {
    const fs::path image = root / "permissions.app";
    const fs::path regular = image / "regular";
    const fs::path executable = image / "executable";
    TARN_TRY(posixStep(::mkdir(image.c_str(), 0755)));
    TARN_TRY(writeTextFile(regular, "fixture"));
    TARN_TRY(writeTextFile(executable, "fixture"));
    // The wide modes are set by chmod because the umask could narrow them at creation. Normalising
    // must then remove group and other write but keep execute: 0666 becomes 0644 and 0777 becomes
    // 0755.
    TARN_TRY(posixStep(::chmod(image.c_str(), 0777)));
    TARN_TRY(posixStep(::chmod(regular.c_str(), 0666)));
    TARN_TRY(posixStep(::chmod(executable.c_str(), 0777)));
    // This link is absolute, but its target lies inside the image, so normalising has to accept
    // it.
    TARN_TRY(posixStep(::symlink(regular.c_str(), (image / "internal").c_str())));
    // An access control entry can grant writing even when the mode bits forbid it, so its removal
    // is checked apart from the mode.
    TARN_TRY(runCommand("/bin/chmod", {"+a", "everyone allow write", regular.native()}));

    TARN_TRY(normalizeImagePermissions(image));
    TARN_TRY(expect(!hasExtendedAcl(regular), "\"regular\" kept its access control entry"));
    TARN_TRY(expect(permissionBits(regular) == 0644, "\"regular\" is not mode 0644"));
    TARN_TRY(expect(permissionBits(executable) == 0755, "\"executable\" is not mode 0755"));

    const fs::path escape = image / "escape";
    // The target is the fixture root, the folder that contains the image, so this link leads
    // outside and must be refused.
    TARN_TRY(posixStep(::symlink(root.path().c_str(), escape.c_str())));
    TARN_TRY(expectRefusal(normalizeImagePermissions(image), "Escaping image link",
                           "Escape accepted", "an escaping link was refused with another error"));
    // The link has to go first, or the next call could be refused for it and not for the
    // set-user-id bit.
    TARN_TRY(posixStep(::unlink(escape.c_str())));

    TARN_TRY(posixStep(::chmod(executable.c_str(), 04755)));
    return expectRefusal(normalizeImagePermissions(image), "Privileged image mode",
                         "Setuid accepted", "a set-user-id file was refused with another error");
}

// The payload bundle itself is not created; its path only tells the marker code which folder to
// use. The marker belongs beside the bundle, and only when "mac-app-image.json" is there too.
Result<> fallbackMarkerCheck(const FixtureRoot& root) {
    const fs::path delta = root / "mac-delta-fixture";
    const fs::path payload = delta / "Tarn.app";
    const fs::path marker = delta / std::string(fallbackMarkerName);
    const fs::path protectedFile = root / "protected";
    TARN_TRY(posixStep(::mkdir(delta.c_str(), 0755)));
    TARN_TRY(expect(!markImageUpdateFailed(payload.native()) && !entryExists(marker),
                    "a marker was written without \"mac-app-image.json\""));

    TARN_TRY(writeTextFile(delta / "mac-app-image.json", "{}"));
    TARN_TRY(expect(markImageUpdateFailed(payload.native()), "the marker was not written"));
    TARN_TRY(expect(readTextFile(marker) == "native-apply-failed\n", "the marker's content"));
    // Marking the same failure twice must succeed, so a repeated attempt is not reported as an
    // error.
    TARN_TRY(expect(markImageUpdateFailed(payload.native()), "a second marker was refused"));

    TARN_TRY(posixStep(::unlink(marker.c_str())));
    TARN_TRY(writeTextFile(protectedFile, "unchanged"));
    // The marker is now a symbolic link to another file. The call must refuse it, and the text
    // read back below shows that nothing was written through the link.
    TARN_TRY(posixStep(::symlink(protectedFile.c_str(), marker.c_str())));
    TARN_TRY(expect(!markImageUpdateFailed(payload.native()), "a linked marker was accepted"));
    return expect(readTextFile(protectedFile) == "unchanged",
                  "the file behind a linked marker changed");
}

Result<> unsignedPackageCheck(const FixtureRoot& root) {
    const fs::path packageRoot = root / "package-root";
    const fs::path package = root / "unsigned.pkg";
    TARN_TRY(posixStep(::mkdir(packageRoot.c_str(), 0755)));
    // No signing identity is given, so pkgbuild produces an unsigned package. It has no files to
    // install, as its root folder is empty.
    TARN_TRY(runCommand("/usr/bin/pkgbuild",
                        {"--root", packageRoot.native(), "--identifier",
                         "local.tarn.updater.fixture", "--version", "1", package.native()}));
    // Two separate tools must turn the package down: pkgutil looks for a signature, and spctl asks
    // the system's policy whether it may be installed.
    TARN_TRY(
        expectToolRefusal(runCommand("/usr/sbin/pkgutil", {"--check-signature", package.native()}),
                          "Unsigned package accepted"));
    return expectToolRefusal(
        runCommand("/usr/sbin/spctl", {"--assess", "--type", "install", package.native()}),
        "Unsigned package accepted");
}

Result<> installerTeamCheckCheck(const FixtureRoot& root) {
    const fs::path signature = root / "signature.txt";
    // The line imitates a certificate entry in a signature listing, with the team in parentheses.
    // Both awk runs read this same file, so only the team variable can change the result:
    // ABCDE12345 must end with status 0 and OTHER12345 must not.
    TARN_TRY(writeTextFile(signature, "    1. Developer ID Installer: Tarn Test (ABCDE12345)\n"));
    TARN_TRY(runCommand("/usr/bin/awk", {"-v", "team=ABCDE12345", std::string(installerTeamCheck),
                                         signature.native()}));
    return expectToolRefusal(
        runCommand("/usr/bin/awk",
                   {"-v", "team=OTHER12345", std::string(installerTeamCheck), signature.native()}),
        "Foreign installer team accepted");
}

}  // namespace

// Runs the real script with a destination it has to refuse. The refusal text shows how far the
// script came, so the expected outcome is one particular failure; success and other failures both
// count as errors.
Result<> testImageInstallScript() {
    if (::access("/Applications", W_OK) != 0) {
        return updateFailure("The install transaction check needs a writable /Applications");
    }
    auto root = FixtureRoot::create("tarn-install-script-");
    TARN_TRY(root);
    auto image = buildInstallScriptImage(*root);
    TARN_TRY(image);
    auto helper = buildInstallScriptHelper(*root);
    TARN_TRY(helper);
    // The hash is taken after the helper has been signed, because signing determines it.
    auto helperHash = codeHash(*helper);
    TARN_TRY(helperHash);
    // This destination lies in the temporary root and not in /Applications, which is what the
    // refusal is about.
    const fs::path destination = *root / "Installed.app";
    const std::string script =
        imageInstallCommand(image->native(), destination.native(), "0.2.0.440", helper->native(),
                            *helperHash, mac::currentUserName());

    // Work folders of other runs may already be there, so the names are compared with this earlier
    // set and not with an empty one.
    const std::set<std::string> before = stagingDirectories();
    auto run = runCommand("/bin/sh", {"-c", script}, std::chrono::seconds(300));
    if (run) {
        return updateFailure("Non-canonical destination accepted");
    }
    const ImageUpdateError* failure = asImageUpdateError(run.error());
    // An error of another kind carries no command message to inspect, so it is passed on
    // unchanged.
    if (failure == nullptr) {
        return tl::unexpected(run.error());
    }
    // Both parts are needed: status 65 from the shell and the text "Invalid destination". Any
    // other failure means the script stopped somewhere else, and its message is reported below.
    if (failure->message.starts_with("Update command sh failed (exit 65)") &&
        failure->message.find("Invalid destination") != std::string::npos) {
        // A refused run must also clean up after itself: no new work folder in /Applications and
        // nothing at the destination.
        TARN_TRY(expect(stagingDirectories() == before, "a work folder was left in /Applications"));
        TARN_TRY(expect(!entryExists(destination), "something was created at the destination"));
        writePrintedLine(installScriptSuccessLine);
        return {};
    }
    return updateFailure("Install transaction stopped before the helper: " + failure->message);
}

Result<> testImageUpdate() {
    // The test comes before any fixture is made, so a run as root stops with nothing to remove.
    if (::geteuid() == 0) {
        return updateFailure("Fixture tests must not run as root");
    }
    auto root = FixtureRoot::create("tarn-image-test-");
    TARN_TRY(root);
    // The name holds a blank, a single quote and a command substitution. If it were pasted
    // unquoted into a shell command, the touch inside it could run.
    const fs::path oldImage = *root / "Tarn ' $(touch SHOULD_NOT_EXIST).app";
    const fs::path newImage = *root / "new.app";
    const fs::path lockRoot = *root / "lock-root";

    TARN_TRY(codeHashPinningCheck(*root));
    // This must come before the two checks that take newImage and oldImage, because it creates
    // those folders.
    TARN_TRY(imageSwapCheck(oldImage, newImage, *root / "missing.app"));
    TARN_TRY(unsafeDestinationCheck(newImage, oldImage));
    TARN_TRY(versionsCheck());
    // This creates lockRoot and removes its unsafe lock files; the contention check after it needs
    // the folder and a fresh start.
    TARN_TRY(unsafeLockFilesCheck(lockRoot));
    TARN_TRY(lockContentionCheck(*root, lockRoot));
    TARN_TRY(launcherSearchCheck(*root));
    TARN_TRY(scriptQuotingCheck(*root, newImage, oldImage));
    TARN_TRY(permissionNormalisationCheck(*root));
    TARN_TRY(fallbackMarkerCheck(*root));
    TARN_TRY(unsignedPackageCheck(*root));
    TARN_TRY(installerTeamCheckCheck(*root));
    writePrintedLine(imageUpdateSuccessLine);
    return {};
}

}  // namespace tarn::updater
