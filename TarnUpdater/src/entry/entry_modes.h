// The updater's command-line modes: the first argument selects one, "--test-quoting" anywhere
// selects the quoting self-test, and anything else leaves the process to window mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarn::updater {

// Exit statuses of the updater and of the scripts it writes.
inline constexpr int exitSuccess = 0;
inline constexpr int exitCheckFailed = 1;
inline constexpr int exitWrongArgumentCount = 64;
inline constexpr int exitReplacementFailed = 65;
inline constexpr int exitInterrupted = 75;

// Runs the mode that arguments (argv, program path first) select and gives its exit status;
// none when no command-line mode applies and window mode should run.
std::optional<int> runCommandLineMode(const std::vector<std::string>& arguments);

}  // namespace tarn::updater
