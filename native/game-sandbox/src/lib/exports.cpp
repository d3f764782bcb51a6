// The thirteen functions the launcher calls. Every body is noexcept: an exception (only exhausted
// memory can raise one) ends the process instead of crossing into the caller.

#include <cerrno>
#include <climits>
#include <variant>

#include "base/child_wait.h"
#include "base/retry_after_signal.h"
#include "lib/build_info.h"
#include "lib/caller_buffer.h"
#include "lib/game_child.h"
#include "lib/helper_contract.h"
#include "lib/last_error.h"
#include "lib/log_collector.h"
#include "lib/shared_state.h"
#include "lib/spawn.h"
#include "lib/spawn_stats.h"
#include "tarn_game_sandbox.h"
#include "util/log.h"

namespace {

constexpr char kBackendName[] = "seatbelt";
constexpr char kNullChild[] = "`child` must not be null";

// Exit code of a wait status: the exit status when the process exited, -1 after a signal.
int32_t exit_code_of(int status) { return tarn::base::exit_status_of(status).value_or(-1); }

// Reads once from one pipe, with that pipe's lock held for the whole call, even while it blocks. A
// second reader of the same stream therefore waits, and the two never share out one chunk between
// them. A short read is passed on as it is.
intptr_t read_pipe(std::mutex& lock, const tarn::base::UniqueFd& fd, uint8_t* buffer, size_t len) {
    std::lock_guard guard(lock);
    // A child without this pipe looks like a stream that has already ended.
    if (!fd) return 0;
    // Limits one read to INT_MAX bytes; a caller with a larger buffer gets the rest by calling
    // again.
    const size_t want = len < size_t{INT_MAX} ? len : size_t{INT_MAX};
    const ssize_t n = tarn::base::retry_after_signal(::read, fd.get(), buffer, want);
    if (n >= 0) return n;
    // A broken pipe counts as the end of the stream, not as a failure, and leaves the last error
    // untouched.
    if (errno == EPIPE) return 0;
    tarn::set_last_error(norrow::os_error_text(errno));
    return -1;
}

}  // namespace

extern "C" {

int32_t tarn_sandbox_abi_version(void) noexcept { return tarn::kAbiVersion; }

const char* tarn_sandbox_backend(void) noexcept { return kBackendName; }

size_t tarn_sandbox_build_info(char* buffer, size_t buffer_len) noexcept {
    return tarn::write_caller_buffer(tarn::build_info_json(), buffer, buffer_len);
}

int32_t tarn_sandbox_init(const char* helper_path) noexcept {
    auto path = tarn::c_str_arg("helper_path", helper_path);
    if (!path) {
        tarn::set_last_error(path.error().text());
        return TARN_SANDBOX_BAD_ARGUMENT;
    }
    // The result is ignored on purpose of the first-call-wins rule: a later call with another path
    // still succeeds, but the earlier path stays in use.
    tarn::helper_state().store_helper_path(std::string(*path));
    norrow::log::set_global_default(std::make_shared<tarn::LogCollector>());
    const tarn::SharedEnvironment& env = tarn::shared_environment();
    // The shared environment holds either a usable value or the text of its failure, so finding a
    // string here means it could not be made.
    if (auto* failure = std::get_if<std::string>(&env)) {
        tarn::set_last_error(*failure);
        return TARN_SANDBOX_ENV_UNAVAILABLE;
    }
    return TARN_SANDBOX_OK;
}

int32_t tarn_sandbox_spawn(const char* request_json, GameChild** out_child) noexcept {
    return tarn::spawn_request(request_json, out_child);
}

// Reading does not clear the slot, so asking for the length and then for the text gives the same
// message, provided both calls come from the thread that failed.
size_t tarn_sandbox_last_error(char* buffer, size_t buffer_len) noexcept {
    return tarn::write_caller_buffer(tarn::last_error(), buffer, buffer_len);
}

size_t tarn_sandbox_last_spawn_stats(char* buffer, size_t buffer_len) noexcept {
    return tarn::write_caller_buffer(tarn::spawn_stats_json(tarn::thread_spawn_stats()), buffer,
                                     buffer_len);
}

size_t tarn_sandbox_take_log(char* buffer, size_t buffer_len) noexcept {
    return tarn::take_log(buffer, buffer_len);
}

// pid is const and set at construction, so it is read without a lock.
int32_t tarn_sandbox_child_pid(const GameChild* child) noexcept { return child ? child->pid : 0; }

intptr_t tarn_sandbox_child_read(GameChild* child, int32_t stream, uint8_t* buffer,
                                 size_t buffer_len) noexcept {
    if (!child) {
        tarn::set_last_error(kNullChild);
        return -1;
    }
    // Returns the same 0 as the end of a stream and sets no error. This comes before the stream
    // number is checked, so a bad number goes unreported when there is no room to read into.
    if (!buffer || buffer_len == 0) return 0;
    switch (stream) {
        case TARN_SANDBOX_STREAM_STDOUT:
            return read_pipe(child->stdout_lock, child->stdout_fd, buffer, buffer_len);
        case TARN_SANDBOX_STREAM_STDERR:
            return read_pipe(child->stderr_lock, child->stderr_fd, buffer, buffer_len);
        default:
            tarn::set_last_error("unknown stream " + std::to_string(stream));
            return -1;
    }
}

int32_t tarn_sandbox_child_try_wait(GameChild* child, int32_t* exit_code) noexcept {
    if (!child) {
        tarn::set_last_error(kNullChild);
        return -1;
    }
    // Shares child_lock with the kill function, so a status check and a kill of the same child
    // cannot overlap.
    std::lock_guard guard(child->child_lock);
    auto status = norrow::try_wait_child(child->child);
    if (!status) {
        tarn::set_last_error(status.error().text());
        return -1;
    }
    // Two layers are unwrapped here: the outer result tells whether the check worked, the inner
    // value is empty while the game still runs.
    if (!*status) return 0;
    if (exit_code) *exit_code = exit_code_of(**status);
    return 1;
}

bool tarn_sandbox_child_kill(GameChild* child) noexcept {
    if (!child) {
        tarn::set_last_error(kNullChild);
        return false;
    }
    // The kill itself needs no thread, but a shared runtime that could not be made is still this
    // call's failure.
    const tarn::SharedRuntime& runtime = tarn::shared_runtime();
    if (auto* failure = std::get_if<std::string>(&runtime)) {
        tarn::set_last_error("creating sandbox runtime: " + *failure);
        return false;
    }
    std::lock_guard guard(child->child_lock);
    auto killed = norrow::kill_child(child->child);
    if (!killed) {
        tarn::set_last_error(killed.error().text());
        return false;
    }
    return true;
}

// No lock is taken: the caller must make sure that no read, wait or kill on this child is still in
// progress, because the locks are destroyed with it.
void tarn_sandbox_child_free(GameChild* child) noexcept { delete child; }

}  // extern "C"
