/*
 * Joins script lines; the newline precedes each line once text exists, so leading empty strings
 * add nothing.
 */
#include "src/scripts/script_lines.h"

namespace tarn::updater {

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace tarn::updater
