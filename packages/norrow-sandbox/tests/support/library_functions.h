#pragma once
// The exported functions of libtarn_game_sandbox for the programs that load it with dlopen (the
// boundary tests, their library host, the exported functions' tests and the spawn benchmark): each
// function listed once, typed from its public header, and looked up by its name.

#include <dlfcn.h>

#include <cstddef>
#include <optional>
#include <string>

#include "norrow_sandbox.h"
#include "tarn_game_sandbox.h"

// The functions of tarn_game_sandbox.h and of norrow_sandbox.h, each by its name after the prefix.
// clang-format off
#define TARN_SANDBOX_FUNCTIONS(X)  \
    X(abi_version)                 \
    X(backend)                     \
    X(build_info)                  \
    X(init)                        \
    X(spawn)                       \
    X(last_error)                  \
    X(last_spawn_stats)            \
    X(take_log)                    \
    X(child_pid)                   \
    X(child_read)                  \
    X(child_try_wait)              \
    X(child_kill)                  \
    X(child_free)

#define NORROW_SANDBOX_FUNCTIONS(X)  \
    X(get_last_error)                \
    X(prepare_command)               \
    X(command_free)                  \
    X(create_env)                    \
    X(create_noop_env)               \
    X(env_free)                      \
    X(spawn)                         \
    X(child_id)                      \
    X(child_try_wait)                \
    X(child_wait)                    \
    X(child_kill)                    \
    X(child_take_stdin)              \
    X(child_take_stdout)             \
    X(child_take_stderr)             \
    X(child_free)                    \
    X(helper_run_default)            \
    X(helper_run_with_args)          \
    X(pipe_reader_read)              \
    X(pipe_writer_write)             \
    X(pipe_writer_flush)             \
    X(pipe_reader_free)              \
    X(pipe_writer_free)
// clang-format on

namespace norrow::testing {

// One pointer per tarn_sandbox_ function, named without the prefix.
struct GameSandboxFunctions {
#define TARN_SANDBOX_FUNCTION_POINTER(name) decltype(&::tarn_sandbox_##name) name = nullptr;
    TARN_SANDBOX_FUNCTIONS(TARN_SANDBOX_FUNCTION_POINTER)
#undef TARN_SANDBOX_FUNCTION_POINTER
};

// One pointer per norrow_sandbox_ function, named without the prefix.
struct EngineFunctions {
#define NORROW_SANDBOX_FUNCTION_POINTER(name) decltype(&::norrow_sandbox_##name) name = nullptr;
    NORROW_SANDBOX_FUNCTIONS(NORROW_SANDBOX_FUNCTION_POINTER)
#undef NORROW_SANDBOX_FUNCTION_POINTER
};

template <class F>
bool bind_function(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

// Fills the table from a loaded library; the full name of the first function it lacks, if any.
inline std::optional<std::string> bind_functions(void* library, GameSandboxFunctions& table) {
#define TARN_SANDBOX_BIND(name) \
    if (!bind_function(library, "tarn_sandbox_" #name, table.name)) return "tarn_sandbox_" #name;
    TARN_SANDBOX_FUNCTIONS(TARN_SANDBOX_BIND)
#undef TARN_SANDBOX_BIND
    return std::nullopt;
}

inline std::optional<std::string> bind_functions(void* library, EngineFunctions& table) {
#define NORROW_SANDBOX_BIND(name)                                     \
    if (!bind_function(library, "norrow_sandbox_" #name, table.name)) \
        return "norrow_sandbox_" #name;
    NORROW_SANDBOX_FUNCTIONS(NORROW_SANDBOX_BIND)
#undef NORROW_SANDBOX_BIND
    return std::nullopt;
}

// A caller-buffer text read in full: its length first, then the text.
inline std::string caller_buffer_text(size_t (*reader)(char*, size_t)) {
    std::string text(reader(nullptr, 0), '\0');
    reader(text.data(), text.size() + 1);
    return text;
}

}  // namespace norrow::testing
