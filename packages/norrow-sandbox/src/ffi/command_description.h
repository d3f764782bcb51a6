#pragma once
// The record a host describes a command with, and its conversion into a SandboxCommand.

#include <cstddef>

#include "model/sandbox_command.h"
#include "norrow_sandbox.h"
#include "util/error.h"

namespace norrow::ffi {

// The record is read by offset from other languages, so its layout is part of the interface.
static_assert(sizeof(CountedString) == 16 && alignof(CountedString) == 8);
static_assert(sizeof(CommandDescription) == 192 && alignof(CommandDescription) == 8);
static_assert(offsetof(CommandDescription, executable) == 0);
static_assert(offsetof(CommandDescription, args) == 16);
static_assert(offsetof(CommandDescription, ensure_dirs_exist) == 32);
static_assert(offsetof(CommandDescription, read_only_paths) == 48);
static_assert(offsetof(CommandDescription, read_write_paths) == 64);
static_assert(offsetof(CommandDescription, working_directory) == 80);
static_assert(offsetof(CommandDescription, passthrough_environment) == 96);
static_assert(offsetof(CommandDescription, extra_environment) == 112);
static_assert(offsetof(CommandDescription, allow_network) == 144);
static_assert(offsetof(CommandDescription, jvm_temp_dir) == 145);
static_assert(offsetof(CommandDescription, reserved_switch) == 146);
static_assert(offsetof(CommandDescription, child_stdin) == 148);
static_assert(offsetof(CommandDescription, child_stdout) == 152);
static_assert(offsetof(CommandDescription, child_stderr) == 156);
static_assert(offsetof(CommandDescription, app_container_name) == 160);
static_assert(offsetof(CommandDescription, app_container_description) == 176);

// Fields converted in record order; the first failure names its field ("converting `args`").
Result<SandboxCommand> command_from_description(const CommandDescription& description);

}  // namespace norrow::ffi
