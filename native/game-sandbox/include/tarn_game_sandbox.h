/* libtarn_game_sandbox: starts the game's Java runtime inside the sandbox from one JSON request,
 * and lets the launcher read, poll, kill and free the started game.
 *
 * Failures return a result code (or false, or -1) and leave a text in the calling thread's
 * last-error slot, read with tarn_sandbox_last_error. Text readers copy into the caller's buffer:
 * at most buffer_len - 1 bytes and a terminating zero, and always return the full length, so a
 * caller can ask for the length first with a NULL buffer. */
#ifndef TARN_GAME_SANDBOX_H
#define TARN_GAME_SANDBOX_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TARN_SANDBOX_EXPORT __attribute__((visibility("default")))
#else
#define TARN_SANDBOX_EXPORT
#endif

/* No exception ever leaves these functions. */
#ifdef __cplusplus
#define TARN_SANDBOX_NOEXCEPT noexcept
#else
#define TARN_SANDBOX_NOEXCEPT
#endif

/* The launcher's handle of one started game; owned by the library until tarn_sandbox_child_free. */
typedef struct GameChild GameChild;

/* Result codes of tarn_sandbox_init and tarn_sandbox_spawn. */
#define TARN_SANDBOX_OK 0                  /* ready, or the game was started */
#define TARN_SANDBOX_ENV_UNAVAILABLE 1     /* the shared environment or runtime is unavailable */
#define TARN_SANDBOX_ELEVATION_REFUSED 2   /* needed elevation the request did not allow */
#define TARN_SANDBOX_ELEVATION_CANCELLED 3 /* the user cancelled the elevation prompt */
#define TARN_SANDBOX_LAUNCH_FAILED 4       /* any other failure of the launch */
#define TARN_SANDBOX_BAD_ARGUMENT 5        /* a missing or non-UTF-8 argument, or a bad request */

/* Stream numbers of tarn_sandbox_child_read. */
#define TARN_SANDBOX_STREAM_STDOUT 1
#define TARN_SANDBOX_STREAM_STDERR 2

/* Interface version: 6. */
TARN_SANDBOX_EXPORT int32_t tarn_sandbox_abi_version(void) TARN_SANDBOX_NOEXCEPT;

/* The backend name, "seatbelt"; a static text the caller never frees. */
TARN_SANDBOX_EXPORT const char* tarn_sandbox_backend(void) TARN_SANDBOX_NOEXCEPT;

/* JSON build information {"abi":6,"crateRev":...,"patchHash":...,"version":"0.1.0"} (160 bytes). */
TARN_SANDBOX_EXPORT size_t tarn_sandbox_build_info(char* buffer,
                                                   size_t buffer_len) TARN_SANDBOX_NOEXCEPT;

/* Stores the helper path (the first call wins), installs the log collector and makes the shared
 * runtime and environment: TARN_SANDBOX_OK, TARN_SANDBOX_ENV_UNAVAILABLE, or
 * TARN_SANDBOX_BAD_ARGUMENT for a NULL or non-UTF-8 helper_path. */
TARN_SANDBOX_EXPORT int32_t tarn_sandbox_init(const char* helper_path) TARN_SANDBOX_NOEXCEPT;

/* Starts the game from a JSON spawn request: TARN_SANDBOX_OK (*out_child set) or one of the other
 * result codes above. */
TARN_SANDBOX_EXPORT int32_t tarn_sandbox_spawn(const char* request_json,
                                               GameChild** out_child) TARN_SANDBOX_NOEXCEPT;

/* The calling thread's last error. */
TARN_SANDBOX_EXPORT size_t tarn_sandbox_last_error(char* buffer,
                                                   size_t buffer_len) TARN_SANDBOX_NOEXCEPT;

/* The calling thread's last spawn statistics:
 * {"prepareMs":..,"spawnMs":..,"elevatedMs":..,"errorCode":..}. */
TARN_SANDBOX_EXPORT size_t tarn_sandbox_last_spawn_stats(char* buffer,
                                                         size_t buffer_len) TARN_SANDBOX_NOEXCEPT;

/* The collected WARN and ERROR log lines, joined by line feeds; cleared when copied into a
 * buffer. */
TARN_SANDBOX_EXPORT size_t tarn_sandbox_take_log(char* buffer,
                                                 size_t buffer_len) TARN_SANDBOX_NOEXCEPT;

/* The game's process id; 0 for a NULL child. */
TARN_SANDBOX_EXPORT int32_t tarn_sandbox_child_pid(const GameChild* child) TARN_SANDBOX_NOEXCEPT;

/* Reads the game's standard output (TARN_SANDBOX_STREAM_STDOUT) or standard error
 * (TARN_SANDBOX_STREAM_STDERR), blocking until data arrives. Bytes read, 0 at the end of the
 * stream, -1 on failure. */
TARN_SANDBOX_EXPORT intptr_t tarn_sandbox_child_read(GameChild* child, int32_t stream,
                                                     uint8_t* buffer,
                                                     size_t buffer_len) TARN_SANDBOX_NOEXCEPT;

/* 0 running, 1 exited (*exit_code: the exit status, or -1 after a signal), -1 failure.
 * A host that ignores SIGCHLD gets no exit codes: the system then reaps the game itself, and once
 * it has ended every call fails with "No child processes (os error 10)". */
TARN_SANDBOX_EXPORT int32_t tarn_sandbox_child_try_wait(GameChild* child,
                                                        int32_t* exit_code) TARN_SANDBOX_NOEXCEPT;

/* Kills the game with SIGKILL, sent from the calling thread; true on success. A game already seen
 * to have ended, or to be gone as above, is not signalled again, and the call succeeds. */
TARN_SANDBOX_EXPORT bool tarn_sandbox_child_kill(GameChild* child) TARN_SANDBOX_NOEXCEPT;

/* Releases the handle: closes its pipes; neither kills nor waits for the process. NULL is
 * ignored. */
TARN_SANDBOX_EXPORT void tarn_sandbox_child_free(GameChild* child) TARN_SANDBOX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
