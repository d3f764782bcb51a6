// The reduction every diagnostic text goes through before it reaches a message, a log line or the
// result file: paths hidden, white space folded, only the tail kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::updater {

inline constexpr std::size_t defaultDiagnosticLimit = 240;

// Every "/[^\s:'\"]+" replaced by "<path>", pieces between blanks and line ends joined by single
// blanks, and only the last limit user-perceived characters kept.
std::string diagnosticDetail(std::string_view text, std::size_t limit = defaultDiagnosticLimit);

}  // namespace tarn::updater
