/*
 * Builds the command that starts the elevated helper and turns what comes back into a text and a
 * result code. A spawn sets the elevation flag and may create a result file, whose path sits in
 * the shared state; the command builder passes that path on, and after the launch it is taken out
 * once, read and deleted. The text found there is added to the failure message, and the error
 * decides the code. Mutexes guard the two stored paths, while the flags and the counter are
 * atomic.
 */
#include "lib/helper_contract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "base/file_reader.h"
#include "base/unique_fd.h"
#include "platform/confstr.h"
#include "tarn_game_sandbox.h"
#include "util/utf8.h"

namespace tarn {
namespace {

constexpr std::string_view kHelperSwitch = "--norrow-sandbox-helper";
constexpr std::string_view kResultArgument = "--tarn-helper-result=";
constexpr std::string_view kHelperTextPrefix = "running sandbox helper: ";
constexpr size_t kHelperTextMaxChars = 1000;

// The file is made in a folder other users may share ("/tmp"): never follow a planted link, and
// never block on a planted FIFO.
constexpr int kResultFileFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
// Read back the same way, and only while it is a regular file.
constexpr base::FileReadOptions kResultFileRead{.final_link = base::FinalLink::Refuse,
                                                .regular_file_only = true};

// Lists the Unicode White_Space characters by value, so the result does not depend on the locale.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The text has been repaired by utf8_lossy, so both walk it as valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t next = begin;
        if (!is_white_space(norrow::next_utf8_scalar(s, next))) break;
        begin = next;
    }
    // end moves only past characters that are not white space, so inner blanks stay and trailing
    // ones fall away: for "a b  " it stops at 3.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        if (!is_white_space(norrow::next_utf8_scalar(s, i))) end = i;
    }
    return s.substr(begin, end - begin);
}

// Counts decoded characters, not bytes, so the cut never splits a multi-byte character.
std::string_view first_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < s.size(); ++n) norrow::next_utf8_scalar(s, i);
    return s.substr(0, i);
}

std::string join_path(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

}  // namespace

bool HelperState::store_helper_path(std::string path) {
    std::lock_guard guard(helper_path_lock_);
    if (helper_path_) return false;
    helper_path_ = std::move(path);
    return true;
}

// Returns a copy made under the lock, so the caller holds no reference into the guarded state.
std::string HelperState::helper_path() const {
    std::lock_guard guard(helper_path_lock_);
    return helper_path_.value_or(std::string());
}

void HelperState::set_result_path(std::optional<std::string> path) {
    std::lock_guard guard(result_path_lock_);
    result_path_ = std::move(path);
}

// Reading and emptying happen under one lock, so two callers can never both receive the same path.
std::optional<std::string> HelperState::take_result_path() {
    std::lock_guard guard(result_path_lock_);
    return std::exchange(result_path_, std::nullopt);
}

std::optional<std::string> HelperState::result_path() const {
    std::lock_guard guard(result_path_lock_);
    return result_path_;
}

HelperState& helper_state() {
    static HelperState* state = new HelperState;  // never destroyed: spawns may run during exit
    return *state;
}

// Swaps the last name for the marker: "/opt/app/helper" gives the marker in "/opt/app/", and a
// bare "helper" gives the marker alone.
std::string elevation_marker_path(std::string_view helper_path) {
    std::string remainder(helper_path);
    const size_t slash = remainder.rfind('/');
    const std::string_view last = slash == std::string::npos
                                      ? std::string_view(remainder)
                                      : std::string_view(remainder).substr(slash + 1);
    // An empty last part, "." or ".." names a folder, so it is kept and the marker goes inside it.
    if (!last.empty() && last != "." && last != "..") {
        remainder.erase(slash == std::string::npos ? 0 : slash + 1);
    }
    if (!remainder.empty() && remainder.back() != '/') remainder += '/';
    return remainder + std::string(kElevationNotAllowedMarker);
}

norrow::ProcessCommand helper_command(HelperState& state) {
    norrow::ProcessCommand command;
    command.program = state.helper_path();
    if (!state.allow_elevation.load()) {
        // The flag records that elevation was really needed; failed_launch_code takes it as an
        // argument. It is only set here, not cleared.
        state.elevation_refused.store(true);
        command.program = elevation_marker_path(command.program);
    }
    command.args.emplace_back(kHelperSwitch);
    // The path is copied and left in the slot, because take_helper_text needs it after the launch.
    if (auto result_path = state.result_path()) {
        command.args.push_back(std::string(kResultArgument) + *result_path);
    }
    return command;
}

norrow::ProcessCommand launcher_helper_command() { return helper_command(helper_state()); }

std::string user_temp_dir() {
    // A TMPDIR that is set but empty is returned as it is; join_path then yields a bare file name,
    // relative to the working folder.
    if (const char* tmpdir = std::getenv("TMPDIR")) return tmpdir;
    if (auto per_user = norrow::darwin_user_dir(norrow::platform::kCsDarwinUserTempDir)) {
        return *per_user;
    }
    return "/tmp";
}

std::string helper_result_file_name(pid_t pid, uint64_t n) {
    return "tarn-sandbox-helper-" + std::to_string(pid) + "-" + std::to_string(n) + ".txt";
}

void create_helper_result_file(HelperState& state) {
    // fetch_add gives each call its own number, so spawns of one process running at once do not
    // share a file name.
    const uint64_t n = state.result_file_counter.fetch_add(1);
    const std::string path = join_path(user_temp_dir(), helper_result_file_name(::getpid(), n));
    // The descriptor closes when this function returns; only the empty file and its path remain
    // for the helper.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kResultFileFlags, 0666));
    state.set_result_path(fd.valid() ? std::optional<std::string>(path) : std::nullopt);
}

std::optional<std::string> take_helper_text(HelperState& state) {
    // Taking the path first means a second call finds nothing and cannot read or delete the file
    // again.
    const auto path = state.take_result_path();
    if (!path) return std::nullopt;
    // The outcome is checked only after the file is deleted, so an unreadable file is removed as
    // well.
    const auto bytes = base::read_file(AT_FDCWD, *path, kResultFileRead);
    ::unlink(path->c_str());
    if (!bytes) return std::nullopt;
    return helper_text_from_bytes(*bytes);
}

std::optional<std::string> helper_text_from_bytes(std::string_view bytes) {
    const std::string repaired = norrow::utf8_lossy(bytes);
    // Trimming comes before the prefix test, so leading blank lines cannot hide the prefix. The
    // length limit comes last, so the removed prefix uses up none of the 1000 characters.
    std::string_view text = trim_white_space(repaired);
    if (text.starts_with(kHelperTextPrefix)) {
        text.remove_prefix(kHelperTextPrefix.size());
    }
    if (text.empty()) return std::nullopt;
    return std::string(first_chars(text, kHelperTextMaxChars));
}

std::string with_helper_text(std::string message, const std::optional<std::string>& helper_text) {
    // Other failures keep their message even when a helper text exists.
    if (helper_text && message.find("elevated helper failed with") != std::string::npos) {
        message += " (helper: " + *helper_text + ")";
    }
    return message;
}

bool elevation_canceled(const norrow::Error& error) {
    // Only the root cause of a chain can carry an OS error number.
    return error.os_errno() == kElevationCanceledOsError;
}

// Checks in order of certainty: the refusal flag wins over everything, then the OS error number,
// then the wording of the message.
int32_t failed_launch_code(bool elevation_refused, const norrow::Error& error,
                           std::string_view message) {
    if (elevation_refused) return TARN_SANDBOX_ELEVATION_REFUSED;
    if (elevation_canceled(error)) return TARN_SANDBOX_ELEVATION_CANCELLED;
    const bool cancel_text = message.find("canceled by the user") != std::string_view::npos ||
                             message.find("0x800704C7") != std::string_view::npos;
    // Words of cancellation alone are not enough; the message must also say that the elevated
    // helper was being started.
    if (message.find("spawning elevated helper") != std::string_view::npos && cancel_text)
        return TARN_SANDBOX_ELEVATION_CANCELLED;
    return TARN_SANDBOX_LAUNCH_FAILED;
}

}  // namespace tarn
