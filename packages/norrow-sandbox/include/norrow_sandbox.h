/* The sandbox engine's own interface: prepare a command, spawn it in an environment (with the
 * platform sandbox or without any), then wait for, poll, kill the child and use its pipes.
 *
 * Every function that returns bool first clears the one process-wide last error, returns true on
 * success and false on failure, with the failure's text stored as the last error; read it with
 * norrow_sandbox_get_last_error. The free functions and norrow_sandbox_get_last_error never touch
 * it.
 *
 * Texts cross this interface as counted strings: a pointer and a byte length, no terminating zero,
 * UTF-8. Handles carry no lock: calls on one handle must not overlap. */
#ifndef NORROW_SANDBOX_H
#define NORROW_SANDBOX_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NORROW_SANDBOX_EXPORT __attribute__((visibility("default")))
#else
#define NORROW_SANDBOX_EXPORT
#endif

/* No exception ever leaves these functions. */
#ifdef __cplusplus
#define NORROW_SANDBOX_NOEXCEPT noexcept
#else
#define NORROW_SANDBOX_NOEXCEPT
#endif

/* Bytes and their number. A required string needs a non-NULL ptr even when len is 0; an optional
 * one is absent when both are 0. */
typedef struct CountedString {
    const uint8_t* ptr;
    uint64_t len;
} CountedString;

/* An array of counted strings; with len 0 the pointer is not read. */
typedef struct CountedStringList {
    const CountedString* ptr;
    uint64_t len;
} CountedStringList;

/* Two lists of equal length: element i of each forms one pair. */
typedef struct CountedStringPairs {
    const CountedString* keys;
    uint64_t keys_len;
    const CountedString* values;
    uint64_t values_len;
} CountedStringPairs;

/* Standard stream codes. */
#define NORROW_SANDBOX_STDIO_NULL 0u
#define NORROW_SANDBOX_STDIO_INHERIT 1u
#define NORROW_SANDBOX_STDIO_PIPED 2u

/* A command passed by value to norrow_sandbox_prepare_command: 192 bytes. */
typedef struct CommandDescription {
    CountedString executable;            /* required */
    CountedStringList args;              /* after the program name */
    CountedStringList ensure_dirs_exist; /* created with their parents before the start */
    CountedStringList read_only_paths;
    CountedStringList read_write_paths;
    CountedString working_directory; /* optional */
    CountedStringList passthrough_environment;
    CountedStringPairs extra_environment; /* the last pair of a repeated name wins */
    uint8_t allow_network;                /* switches: 0 off, anything else on */
    uint8_t jvm_temp_dir;
    uint8_t reserved_switch;
    uint8_t padding;      /* not read */
    uint32_t child_stdin; /* NORROW_SANDBOX_STDIO_* */
    uint32_t child_stdout;
    uint32_t child_stderr;
    CountedString app_container_name;        /* required */
    CountedString app_container_description; /* required */
} CommandDescription;

/* Written by the try-wait and wait functions; all eight bytes 0 while the child runs. */
typedef struct ChildExitStatus {
    uint8_t exited;   /* the child has ended */
    uint8_t success;  /* it ended through exit with code 0 */
    uint8_t has_code; /* it ended through exit; code is valid */
    uint8_t zero;     /* always 0 */
    int32_t code;     /* exit code 0 to 255, else 0 */
} ChildExitStatus;

typedef struct SandboxCommandHandle SandboxCommandHandle;
typedef struct EnvHandle EnvHandle;
typedef struct ChildHandle ChildHandle;
/* Both pipe handles are one record, the parent's end of one pipe, freed by one routine. */
typedef struct PipeHandle PipeReader;
typedef struct PipeHandle PipeWriter;

/* ---- Last error and commands ---- */

/* Lends the last error's bytes (no terminating zero) until the next bool-returning call on any
 * thread; NULL and 0 when there is none. Both pointers must be valid. */
NORROW_SANDBOX_EXPORT void norrow_sandbox_get_last_error(const uint8_t** out_ptr,
                                                         size_t* out_len) NORROW_SANDBOX_NOEXCEPT;

/* Converts the description into a command handle owned by the caller; *out_command is NULL after a
 * failure. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_prepare_command(
    SandboxCommandHandle** out_command, CommandDescription description) NORROW_SANDBOX_NOEXCEPT;

/* Releases a command that was not spawned; NULL is ignored. */
NORROW_SANDBOX_EXPORT void norrow_sandbox_command_free(SandboxCommandHandle* command)
    NORROW_SANDBOX_NOEXCEPT;

/* ---- Environments ---- */

/* The platform environment (the macOS sandbox). */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_create_env(EnvHandle** out_env) NORROW_SANDBOX_NOEXCEPT;

/* The environment without any sandbox: commands run as ordinary children. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_create_noop_env(EnvHandle** out_env)
    NORROW_SANDBOX_NOEXCEPT;

/* May be called before the children spawned from it are freed; NULL is ignored. */
NORROW_SANDBOX_EXPORT void norrow_sandbox_env_free(EnvHandle* env) NORROW_SANDBOX_NOEXCEPT;

/* ---- Spawn and children ----
 *
 * A host that ignores SIGCHLD gets no exit codes: the system then reaps the children itself. Once a
 * check or wait has found a child gone ("No child processes (os error 10)"), every later check and
 * wait fails with that same text, the id reads 0, and a kill succeeds without signalling the pid,
 * which may already be another program's. */

/* Takes the command out of *command (leaving NULL there) and starts it; the command belongs to the
 * library from then on, whatever the outcome. Blocks until the child exists or the start failed. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_spawn(EnvHandle* env, SandboxCommandHandle** command,
                                                ChildHandle** out_child) NORROW_SANDBOX_NOEXCEPT;

/* The process id, or 0 once the child's exit has been seen. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_id(ChildHandle* child,
                                                   uint32_t* out_id) NORROW_SANDBOX_NOEXCEPT;

/* Never blocks. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_try_wait(
    ChildHandle* child, ChildExitStatus* out_status) NORROW_SANDBOX_NOEXCEPT;

/* Blocks until the child has ended. The wait runs on a thread of the library's; when none can be
 * started it fails at once with "background task failed". */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_wait(
    ChildHandle* child, ChildExitStatus* out_status) NORROW_SANDBOX_NOEXCEPT;

/* Sends SIGKILL, on the calling thread, unless the child is known to have ended or to be gone. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_kill(ChildHandle* child) NORROW_SANDBOX_NOEXCEPT;

/* Hand the parent's end of a piped stream to the caller; NULL when the stream was not piped or was
 * taken before. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_take_stdin(
    ChildHandle* child, PipeWriter** out_writer) NORROW_SANDBOX_NOEXCEPT;
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_take_stdout(
    ChildHandle* child, PipeReader** out_reader) NORROW_SANDBOX_NOEXCEPT;
NORROW_SANDBOX_EXPORT bool norrow_sandbox_child_take_stderr(
    ChildHandle* child, PipeReader** out_reader) NORROW_SANDBOX_NOEXCEPT;

/* Closes the pipe ends not taken; neither kills nor waits for the process. NULL is ignored.
 * A child of the platform environment freed before a wait or poll has seen its exit is never
 * reaped by the library: once it ends it stays a zombie until this process reaps it (waitpid).
 * A child of the environment without sandbox is reaped in the background. */
NORROW_SANDBOX_EXPORT void norrow_sandbox_child_free(ChildHandle* child) NORROW_SANDBOX_NOEXCEPT;

/* The engine has no helper mode: both succeed with *out_handled false. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_helper_run_default(bool* out_handled)
    NORROW_SANDBOX_NOEXCEPT;
NORROW_SANDBOX_EXPORT bool norrow_sandbox_helper_run_with_args(
    const CountedString* args, uint64_t args_len, bool* out_handled) NORROW_SANDBOX_NOEXCEPT;

/* ---- Pipes ---- */

/* One read of at most 2147483647 bytes; 0 bytes for a nonzero buffer_len means end of file. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_pipe_reader_read(PipeReader* reader, uint8_t* buffer,
                                                           uint64_t buffer_len, uint64_t* out_read)
    NORROW_SANDBOX_NOEXCEPT;

/* One write of at most 2147483647 bytes; it may write fewer than asked. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_pipe_writer_write(
    PipeWriter* writer, const uint8_t* buffer, uint64_t buffer_len,
    uint64_t* out_written) NORROW_SANDBOX_NOEXCEPT;

/* Nothing is buffered: succeeds for any writer. */
NORROW_SANDBOX_EXPORT bool norrow_sandbox_pipe_writer_flush(PipeWriter* writer)
    NORROW_SANDBOX_NOEXCEPT;

/* Close the descriptor; freeing the writer gives the child end of file. NULL is ignored. */
NORROW_SANDBOX_EXPORT void norrow_sandbox_pipe_reader_free(PipeReader* reader)
    NORROW_SANDBOX_NOEXCEPT;
NORROW_SANDBOX_EXPORT void norrow_sandbox_pipe_writer_free(PipeWriter* writer)
    NORROW_SANDBOX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* NORROW_SANDBOX_H */
