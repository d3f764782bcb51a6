/*
 * Reduces diagnostic text to a short line, replacing paths before the cut, which could otherwise
 * strip a path's leading slash and leave the rest unmatched.
 */
#include "src/core/diagnostic.h"

#include "platform/unicode_text.h"

namespace tarn::updater {

std::string diagnosticDetail(std::string_view text, std::size_t limit) {
    std::string withoutPaths = mac::replaceMatches(text, "/[^\\s:'\"]+", "<path>");
    std::string folded;
    for (const std::string& piece : mac::splitAtBlanksAndLineEnds(withoutPaths)) {
        if (!folded.empty()) folded += ' ';
        folded += piece;
    }
    return mac::lastCharacters(folded, limit);
}

}  // namespace tarn::updater
