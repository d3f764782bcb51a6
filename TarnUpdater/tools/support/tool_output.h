// Messages of the stand-in macOS tools, in the form "<tool>: <text>" on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::tools {

// Writes "<tool>: <message>\n" to standard error and gives status, for `return fail(...)`.
int fail(std::string_view tool, std::string_view message, int status = 1);

// Writes text to standard output.
void print(std::string_view text);

// Appends "<program> <arguments...>" as one line to the file named by TARN_TOOL_LOG, when set, so
// tests can see which tools a script reached and in which order.
void recordInvocation(int argc, char** argv);

// Test hook of the harness: when TARN_TOOL_PAUSE (a comma-separated list of tool names) names this
// tool, it stops on its way out, after its work, until the harness lets it go: it writes
// "<pid>.paused" (the tool's name, then its arguments, one a line) into the folder named by
// TARN_TOOL_PAUSE_DIR and waits at most 30 seconds for "<pid>.go" there. With
// TARN_TOOL_PAUSE_IGNORES_TERMINATION=1 it ignores SIGTERM, SIGINT and SIGHUP from before the
// announcement on, as a tool that will not stop when asked. Unset, nothing happens.
void pauseAtExitWhenAsked(int argc, char** argv);

// The program's arguments after the program name.
std::vector<std::string> argumentsOf(int argc, char** argv);

}  // namespace tarn::tools
