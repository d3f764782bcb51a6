#pragma once
// The launcher side of the sandbox helper's contract: the process-wide helper state, the command
// that would start the helper, the helper result file of a spawn that allows elevation, and how the
// elevation outcomes of a failed launch choose its result code.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/helper_provider.h"
#include "util/error.h"

namespace tarn {

// "tarn-sandbox-elevation-not-allowed": the program named in place of the helper when the spawn in
// progress does not allow elevation. Nothing is ever created under that name.
inline constexpr std::string_view kElevationNotAllowedMarker = "tarn-sandbox-elevation-not-allowed";

// Raw OS error number of an elevation prompt the user dismissed.
inline constexpr int kElevationCanceledOsError = 1223;

class HelperState {
  public:
    // Keeps the first path given; later ones are dropped. True when this call set it.
    bool store_helper_path(std::string path);
    // The stored helper path; empty when none was stored.
    std::string helper_path() const;

    void set_result_path(std::optional<std::string> path);
    // Empties the slot and yields what it held.
    std::optional<std::string> take_result_path();
    std::optional<std::string> result_path() const;

    // The allow-elevation flag of the spawn in progress.
    std::atomic<bool> allow_elevation{false};
    // Set when the helper was asked for while elevation was not allowed.
    std::atomic<bool> elevation_refused{false};
    // Numbers the result files of this process: 0, 1, 2, ...
    std::atomic<uint64_t> result_file_counter{0};

  private:
    mutable std::mutex helper_path_lock_;
    std::optional<std::string> helper_path_;
    mutable std::mutex result_path_lock_;
    std::optional<std::string> result_path_;
};

// The one helper state of the process.
HelperState& helper_state();

// The helper command for the given state (see launcher_helper_command).
norrow::ProcessCommand helper_command(HelperState& state);

// The HelperProvider of the shared environment: the stored helper path, or the marker path beside
// it when elevation is not allowed (which also sets the elevation-refused flag), with the argument
// "--norrow-sandbox-helper" and, while a result file exists, "--tarn-helper-result=<path>".
norrow::ProcessCommand launcher_helper_command();

// The helper path with its final name replaced by the marker; a path ending in "/", "." or "..",
// and the empty path, keep all of it.
std::string elevation_marker_path(std::string_view helper_path);

// The user's temporary folder: TMPDIR when set (even empty), else the system's per-user temporary
// folder, else "/tmp".
std::string user_temp_dir();

// "tarn-sandbox-helper-<pid>-<n>.txt".
std::string helper_result_file_name(pid_t pid, uint64_t n);

// Takes the next number from the counter, creates the empty result file in the user's temporary
// folder and puts its path into the slot. A failure leaves the slot empty and is not reported.
void create_helper_result_file(HelperState& state);

// Takes the path out of the slot; when there was one, reads the file, deletes it and yields its
// helper text. Read and delete failures are ignored.
std::optional<std::string> take_helper_text(HelperState& state);

// The helper text in a result file's bytes: repaired UTF-8, White_Space trimmed, the prefix
// "running sandbox helper: " removed once, at most 1000 characters; none when nothing is left.
std::optional<std::string> helper_text_from_bytes(std::string_view bytes);

// The message of a failed launch with the helper text appended as " (helper: <text>)" when the
// message says that the elevated helper failed; otherwise the message unchanged.
std::string with_helper_text(std::string message, const std::optional<std::string>& helper_text);

// True when an error of the chain is the OS error 1223.
bool elevation_canceled(const norrow::Error& error);

// The result code of a failed launch: TARN_SANDBOX_ELEVATION_REFUSED,
// TARN_SANDBOX_ELEVATION_CANCELLED or, for anything else, TARN_SANDBOX_LAUNCH_FAILED.
int32_t failed_launch_code(bool elevation_refused, const norrow::Error& error,
                           std::string_view message);

}  // namespace tarn
