// Stand-in for NSRegularExpression and String's Unicode views, over ICU: regular-expression
// replacement, white-space splitting, grapheme clusters and numeric characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::mac {

// Every match of pattern (ICU syntax) in text replaced by the literal replacement.
std::string replaceMatches(std::string_view text, std::string_view pattern,
                           std::string_view replacement);

// True when pattern (ICU syntax) finds a match anywhere in text.
bool containsMatch(std::string_view text, std::string_view pattern);

// The pieces of text between runs of blanks, tabs and line ends (LF, VT, FF, CR, NEL, U+2028,
// U+2029), empty pieces dropped.
std::vector<std::string> splitAtBlanksAndLineEnds(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters) of text.
std::size_t characterCount(std::string_view text);

// The last count user-perceived characters of text (all of it when shorter).
std::string lastCharacters(std::string_view text, std::size_t count);

// The first count user-perceived characters of text (all of it when shorter).
std::string firstCharacters(std::string_view text, std::size_t count);

// True when every code point of text has a Unicode numeric value (text non-empty).
bool allNumericCharacters(std::string_view text);

// text decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

}  // namespace tarn::mac
