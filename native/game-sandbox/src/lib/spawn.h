#pragma once
// Starting the game: the body of tarn_sandbox_spawn and the spawn operation it drives.

#include <cstdint>
#include <string_view>

#include "lib/game_child.h"
#include "lib/spawn_request.h"
#include "model/sandbox_env.h"
#include "util/error.h"

namespace tarn {

// The whole of tarn_sandbox_spawn: checks, parses, starts the game under the spawn lock and records
// the calling thread's statistics and last error. Returns a TARN_SANDBOX_ result code.
int32_t spawn_request(const char* request_json, GameChild** out_child);

// Builds the command from the request and starts it through the environment; the two timings are
// written whether or not the launch succeeds.
norrow::Result<norrow::SandboxChild> spawn_future(SpawnRequest request, uint64_t& prepare_ms,
                                                  uint64_t& spawn_ms, norrow::SandboxEnv& env,
                                                  norrow::Runtime& runtime);

// The operating-system error number behind a failed launch, or 0.
int64_t os_error_code(const norrow::Error& error, std::string_view message);

}  // namespace tarn
