// The two quoting rules every text passes through before it enters a shell script or an
// AppleScript.
#pragma once

#include <string>
#include <string_view>

namespace tarn::updater {

// A POSIX shell word that stands for exactly text: a'b gives 'a'\''b'.
std::string shellQuote(std::string_view text);

// An AppleScript string literal, with its double quotes, that stands for exactly text.
std::string appleScriptQuote(std::string_view text);

}  // namespace tarn::updater
