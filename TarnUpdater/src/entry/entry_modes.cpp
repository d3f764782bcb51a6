#include "src/entry/entry_modes.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string_view>

#include "src/core/commands.h"
#include "src/identity/identity.h"
#include "src/image/image_update.h"
#include "src/scripts/image_install_script.h"
#include "src/self_tests/image_lock_harness.h"
#include "src/self_tests/quoting_self_test.h"
#include "src/self_tests/self_tests.h"

namespace tarn::updater {
namespace {

using Arguments = std::vector<std::string>;

// One write, so the line cannot interleave with another process's output.
void writeFailureLine(std::string_view prefix, const UpdateError& error) {
    std::string line = std::string(prefix) + describe(error) + "\n";
    // The write's result is dropped on purpose: the exit status reports the failure even when
    // standard error is closed.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void writeOutputLine(std::string_view text) {
    std::string line = std::string(text) + "\n";
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
}

// The status is a parameter so that a failed replacement (65) can be told from a failed check (1).
int runCheck(const Result<>& outcome, std::string_view failurePrefix, int failureStatus) {
    if (outcome) {
        return exitSuccess;
    }
    writeFailureLine(failurePrefix, outcome.error());
    return failureStatus;
}

struct Mode {
    std::string_view firstArgument;
    std::vector<size_t> furtherArguments;  // the counts allowed, or none when they are ignored
    std::function<int(const Arguments& further)> run;
};

int testImageInstallScriptMode(const Arguments&) {
    return runCheck(testImageInstallScript(),
                    "Updater install transaction check failed: ", exitCheckFailed);
}

int holdImageLockMode(const Arguments& further) {
    return runCheck(holdImageLock(further[0], further[1], further[2]),
                    "Tarn image lock selfcheck failed: ", exitCheckFailed);
}

int replaceImageMode(const Arguments& further) {
    // Started by the install script, whose time limit ends its whole process group: the tools
    // this copy runs lead groups of their own and must end with it.
    passTerminationToTools();
    // The fourth, from the install script, names the user who started the update.
    const std::string invokingUser = further.size() > 3 ? further[3] : std::string();
    return runCheck(replaceVerifiedImage(further[0], further[1], further[2], invokingUser),
                    "Tarn image replacement failed: ", exitReplacementFailed);
}

int printOwnershipCommandMode(const Arguments& further) {
    writeOutputLine(consoleUserOwnershipCommand(further[0], further[1]));
    return exitSuccess;
}

// Success here is the refusal: a build without a Developer ID identity must not get one.
int testRejectUnsignedMode(const Arguments&) {
    // Any error counts as the expected refusal; its message is not examined.
    if (runningUpdaterIdentity()) {
        return exitCheckFailed;
    }
    writeOutputLine("Unsigned/ad-hoc updater rejected");
    return exitSuccess;
}

int testImageUpdateMode(const Arguments&) {
    return runCheck(testImageUpdate(), "Updater image selfcheck failed: ", exitCheckFailed);
}

const std::vector<Mode>& modes() {
    static const std::vector<Mode> table = {
        {"--test-image-install-script", {}, testImageInstallScriptMode},
        {"--hold-image-lock", {3}, holdImageLockMode},
        {"--replace-image", {3, 4}, replaceImageMode},
        {"--print-ownership-command", {2}, printOwnershipCommandMode},
        {"--test-reject-unsigned", {}, testRejectUnsignedMode},
        {"--test-image-update", {}, testImageUpdateMode},
    };
    return table;
}

}  // namespace

std::optional<int> runCommandLineMode(const Arguments& arguments) {
    if (arguments.size() >= 2) {
        for (const Mode& mode : modes()) {
            if (arguments[1] != mode.firstArgument) {
                continue;
            }
            Arguments further(arguments.begin() + 2, arguments.end());
            const std::vector<size_t>& allowed = mode.furtherArguments;
            if (!allowed.empty() &&
                std::find(allowed.begin(), allowed.end(), further.size()) == allowed.end()) {
                return exitWrongArgumentCount;
            }
            return mode.run(further);
        }
    }
    if (std::find(arguments.begin(), arguments.end(), "--test-quoting") != arguments.end()) {
        return runQuotingSelfTest();
    }
    return std::nullopt;
}

}  // namespace tarn::updater
