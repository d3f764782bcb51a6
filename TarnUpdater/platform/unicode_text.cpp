/*
 * Converts between UTF-8 strings and ICU's UTF-16 strings, so that regular expressions, splitting
 * and character counting work on Unicode text rather than bytes. The public functions decode with
 * unicode(), work on the ICU string and, where they return text, encode with utf8(). The counting
 * and cutting functions share characterBoundaries(), whose offsets are UTF-16 units and so index
 * the decoded string, not the UTF-8 input. ICU failures are not reported: a bad pattern leaves the
 * text unchanged or counts as no match. There is no shared state.
 */
#include "platform/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarn::mac {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isBlankOrLineEnd(UChar32 c) {
    // U+00A0 (no-break space) and the wider Unicode spaces are not in this set, so they stay
    // inside a piece when text is split.
    switch (c) {
        case 0x20:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// Offsets (in UTF-16 units) of every grapheme-cluster boundary of text, first and last included.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<int32_t> boundaries;
    if (U_FAILURE(status) || !iterator) {
        // Without a break iterator, boundaries fall between code points instead: a letter followed
        // by a combining accent then counts as two characters.
        for (int32_t i = 0; i <= text.length(); i = text.moveIndex32(i, 1)) {
            boundaries.push_back(i);
            // moveIndex32 stops at the end of the text, so without this exit the loop would push
            // the last offset forever.
            if (i == text.length()) break;
        }
        return boundaries;
    }
    iterator->setText(text);
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        boundaries.push_back(at);
    }
    return boundaries;
}

}  // namespace

std::string replaceMatches(std::string_view text, std::string_view pattern,
                           std::string_view replacement) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(unicode(pattern), 0, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    icu::UnicodeString input = unicode(text);
    // The matcher refers to input instead of copying it, so input must stay alive and unchanged
    // until replaceAll has run.
    matcher.reset(input);
    // Quote the replacement so "$" and "\" in it stay literal.
    icu::UnicodeString literal;
    for (char c : replacement) {
        // In an ICU replacement "$1" would insert a capture group; here it becomes "\$1" and comes
        // out as the two characters "$1".
        if (c == '$' || c == '\\') literal += u'\\';
        literal += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    icu::UnicodeString result = matcher.replaceAll(literal, status);
    return U_FAILURE(status) ? std::string(text) : utf8(result);
}

bool containsMatch(std::string_view text, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(unicode(pattern), 0, status);
    if (U_FAILURE(status)) {
        return false;
    }
    icu::UnicodeString input = unicode(text);
    matcher.reset(input);
    bool found = matcher.find(0, status);
    // An error during the search, such as ICU running into a matching limit, also gives false.
    return U_SUCCESS(status) && found;
}

std::vector<std::string> splitAtBlanksAndLineEnds(std::string_view text) {
    icu::UnicodeString input = unicode(text);
    std::vector<std::string> pieces;
    icu::UnicodeString piece;
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        UChar32 c = input.char32At(i);
        // A separator closes the current piece, if there is one. "a \tb" gives "a" at the blank,
        // nothing at the tab, and "b" after the loop.
        if (isBlankOrLineEnd(c)) {
            if (!piece.isEmpty()) pieces.push_back(utf8(piece));
            piece.remove();
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty()) pieces.push_back(utf8(piece));
    return pieces;
}

std::size_t characterCount(std::string_view text) {
    // Empty text has the single boundary 0 or none at all; returning here keeps the subtraction
    // below from wrapping around.
    if (text.empty()) return 0;
    return characterBoundaries(unicode(text)).size() - 1;
}

std::string lastCharacters(std::string_view text, std::size_t count) {
    icu::UnicodeString input = unicode(text);
    std::vector<int32_t> boundaries = characterBoundaries(input);
    std::size_t characters = boundaries.empty() ? 0 : boundaries.size() - 1;
    // Short text is encoded again rather than returned as given, so ill-formed bytes come back as
    // U+FFFD here too.
    if (characters <= count) return utf8(input);
    // For "abc" and count 2 the boundaries are 0, 1, 2, 3, so characters is 3 and the cut starts
    // at boundaries[1], giving "bc".
    int32_t start = boundaries[characters - count];
    return utf8(icu::UnicodeString(input, start));
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    icu::UnicodeString input = unicode(text);
    std::vector<int32_t> boundaries = characterBoundaries(input);
    std::size_t characters = boundaries.empty() ? 0 : boundaries.size() - 1;
    if (characters <= count) return utf8(input);
    // boundaries[count] is the end of the wanted part: "e", U+0301, "x" has boundaries 0, 2, 3, so
    // count 1 keeps the letter with its accent.
    return utf8(icu::UnicodeString(input, 0, boundaries[count]));
}

bool allNumericCharacters(std::string_view text) {
    if (text.empty()) return false;
    icu::UnicodeString input = unicode(text);
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        // This is wider than the digits 0 to 9: a fraction such as U+00BD passes, while a minus
        // sign or a decimal point does not.
        if (u_getNumericValue(input.char32At(i)) == U_NO_NUMERIC_VALUE) return false;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    // fromUTF8 replaces each ill-formed sequence by U+FFFD.
    return utf8(unicode(text));
}

}  // namespace tarn::mac
