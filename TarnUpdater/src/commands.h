// Running the system's tools with a time limit, and privileged AppleScripts on the main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/image_update_error.h"

namespace tarn::updater {

inline constexpr std::chrono::seconds defaultCommandTimeout{120};

// Runs path with arguments; standard output to the null device, the tail of standard error kept
// for the failure message. Fails with "Update command <name> timed out" or
// "Update command <name> failed (exit <status>)[: <reduced error output>]", or the launch error.
Result<> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                    std::chrono::duration<double> timeout = defaultCommandTimeout);

struct PrivilegedScriptResult {
    bool succeeded = false;
    std::optional<int> errorNumber;
    std::optional<std::string> errorMessage;
};

// Compiles and runs the AppleScript source on the main thread (a synchronous hop when called
// elsewhere); a failure writes the system log line "Tarn privileged step failed: ...".
PrivilegedScriptResult runPrivilegedAppleScript(const std::string& source);

// Asks the system's Installer application to open the package; true when it took it.
bool openInAppleInstaller(const std::string& package);

}  // namespace tarn::updater
