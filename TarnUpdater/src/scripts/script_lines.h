// Script text built line by line, as both install scripts are.
#pragma once

#include <string>
#include <vector>

namespace tarn::updater {

// The lines joined with "\n", with no newline after the last.
std::string joinedLines(const std::vector<std::string>& lines);

}  // namespace tarn::updater
