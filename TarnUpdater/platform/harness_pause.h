// The harness's pause hook, shared by the stand-in tools and the stand-in Darwin calls: a test
// widens a race window by stopping a step right after it, where the real system gives no handle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// True when TARN_TOOL_PAUSE (a comma-separated list of names) names name and TARN_TOOL_PAUSE_DIR
// is set.
bool pauseRequested(std::string_view name);

// When pauseRequested(name): writes "<pid>.paused" (name, then words, one a line) into the folder
// named by TARN_TOOL_PAUSE_DIR and waits at most 30 seconds for "<pid>.go" there; then it removes
// both, so that a later pause of the same process is announced afresh. Otherwise nothing happens.
void pauseWhenRequested(std::string_view name, const std::vector<std::string>& words);

}  // namespace tarn::platform
