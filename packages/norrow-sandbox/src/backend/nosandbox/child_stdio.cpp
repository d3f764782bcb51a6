/*
 * Turns three stream modes into posix_spawn file actions and holds the pipes behind them. prepare
 * comes first, then the caller spawns with the actions, calls close_program_ends and takes the
 * parent's ends. The program's ends must stay open until the spawn, because the actions name them
 * by number.
 */
#include "backend/nosandbox/child_stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "model/standard_slots.h"

namespace norrow {

using tarn::base::UniqueFd;

namespace {

constexpr int kInput = 0;

// Both ends close-on-exec, blocking and clear of the standard slots, so that redirecting one slot
// can never replace the end meant for another: [read end, write end].
Result<std::array<UniqueFd, 2>> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::last_os());
    // Owned before the read end is moved, so a failure there closes both.
    UniqueFd write_end(ends[1]);
    auto read_end = above_standard_slots(UniqueFd(ends[0]));
    if (!read_end) return fail(std::move(read_end.error()));
    auto moved_write_end = above_standard_slots(std::move(write_end));
    if (!moved_write_end) return fail(std::move(moved_write_end.error()));
    return std::array<UniqueFd, 2>{std::move(*read_end), std::move(*moved_write_end)};
}

}  // namespace

ChildStdio::ChildStdio() { posix_spawn_file_actions_init(&actions_); }

ChildStdio::~ChildStdio() { posix_spawn_file_actions_destroy(&actions_); }

Status ChildStdio::prepare(const std::array<StdioMode, 3>& modes) {
    for (int slot = 0; slot < 3; ++slot) {
        int error = 0;
        switch (modes[slot]) {
            case StdioMode::Inherit:
                break;
            case StdioMode::Null:
                // The open happens in the child, so the parent holds no descriptor for it.
                error = posix_spawn_file_actions_addopen(&actions_, slot, "/dev/null",
                                                         slot == kInput ? O_RDONLY : O_WRONLY, 0);
                break;
            case StdioMode::Piped: {
                auto ends = make_pipe();
                if (!ends) {
                    return fail(std::move(ends.error())
                                    .context(slot == kInput ? "creating unsandboxed stdin pipe"
                                                            : "creating unsandboxed output pipe"));
                }
                // Index into [read end, write end]: for slot 0 the program takes 0 and the parent
                // 1, for slots 1 and 2 the reverse.
                int program_side = slot == kInput ? 0 : 1;
                program_ends_[slot] = std::move((*ends)[program_side]);
                parent_ends_[slot] = std::move((*ends)[1 - program_side]);
                // The duplicate on the slot loses close-on-exec and survives, while the original
                // end closes at the exec.
                error =
                    posix_spawn_file_actions_adddup2(&actions_, program_ends_[slot].get(), slot);
                break;
            }
        }
        if (error != 0) return fail(Error::os(error).context("spawning unsandboxed process"));
    }
    return {};
}

// An output pipe reaches end of file only when no write end is left open, the parent's copy
// included.
void ChildStdio::close_program_ends() {
    for (UniqueFd& end : program_ends_) end.reset();
}

// Ownership passes to the caller; an end that is not taken closes with this object.
UniqueFd ChildStdio::take_parent_end(int slot) { return std::move(parent_ends_[slot]); }

}  // namespace norrow
