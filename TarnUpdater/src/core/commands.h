// Running the system's tools with a time limit, and privileged AppleScripts on the main thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/image_update_error.h"

namespace tarn::updater {

inline constexpr std::chrono::seconds defaultCommandTimeout{120};

// Runs path with arguments; standard output to the null device, the tail of standard error kept
// for the failure message. Fails with "Update command <name> timed out" or
// "Update command <name> failed (exit <status>)[: <reduced error output>]", or the launch error.
// The tool leads a process group of its own; at the time limit the whole group gets SIGTERM (so a
// script's traps run), SIGKILL 5 seconds later, and nothing of it outlives the call.
Result<> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                    std::chrono::duration<double> timeout = defaultCommandTimeout);

// The same with the tool started in the open folder, so its relative paths name entries there
// whatever the folder's name has become.
Result<> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                    std::chrono::duration<double> timeout, int currentFolder);

// For a process that is itself a tool of another's runCommand (the helper copy): a terminate,
// interrupt or hang-up signal first kills the process groups of the tools it runs (SIGKILL), then
// ends the process as it would have without a handler.
void passTerminationToTools();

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
