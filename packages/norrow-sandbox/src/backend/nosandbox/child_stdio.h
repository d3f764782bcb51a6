#pragma once
// The three standard streams of a child started without sandbox, as spawn file actions.

#include <spawn.h>

#include <array>

#include "base/unique_fd.h"
#include "model/stdio_mode.h"
#include "util/error.h"

namespace norrow {

// The pipes of one start: the program's ends go into the file actions, the parent keeps the others.
class ChildStdio {
  public:
    ChildStdio();
    ~ChildStdio();
    ChildStdio(const ChildStdio&) = delete;
    ChildStdio& operator=(const ChildStdio&) = delete;

    // Makes the pipes of the Piped streams (input, output, error in that order) and the file
    // actions of all three.
    Status prepare(const std::array<StdioMode, 3>& modes);

    posix_spawn_file_actions_t* file_actions() { return &actions_; }
    // Once the program has started, its pipe ends are closed here.
    void close_program_ends();
    // The parent's end of slot 0, 1 or 2 (invalid unless Piped).
    tarn::base::UniqueFd take_parent_end(int slot);

  private:
    posix_spawn_file_actions_t actions_;
    std::array<tarn::base::UniqueFd, 3> parent_ends_;
    std::array<tarn::base::UniqueFd, 3> program_ends_;
};

}  // namespace norrow
