// The "--test-quoting" self-test: quoting, AppleScript compilation, result-file, relaunch and
// launcher-wait checks, run in order, the first failure ending the run.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// Runs the checks; prints the success line and gives 0, or names the failed check on standard
// error and gives 1.
int runQuotingSelfTest();

// Starts "/bin/sleep seconds" in the background through /bin/sh and gives the sleeper's process
// id, read from what the shell printed; the sleeper outlives the shell.
Result<pid_t> detachedSleep(std::string_view seconds);

}  // namespace tarn::updater
