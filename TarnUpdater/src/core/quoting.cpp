/*
 * Builds both quoting rules on a single left-to-right replacement that does not search the text it
 * has just inserted.
 */
#include "src/core/quoting.h"

namespace tarn::updater {
namespace {

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos;
         start = found + from.size()) {
        out.append(text.substr(start, found - start));
        out.append(to);
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

std::string shellQuote(std::string_view text) {
    return "'" + replacedAll(text, "'", "'\\''") + "'";
}

std::string appleScriptQuote(std::string_view text) {
    // Backslashes must be doubled first; in the other order, the backslash added before each quote
    // would itself be doubled.
    std::string escaped = replacedAll(text, "\\", "\\\\");
    return "\"" + replacedAll(escaped, "\"", "\\\"") + "\"";
}

}  // namespace tarn::updater
