/*
 * Reads dotted version text as numbers and decides from them whether an update may go ahead.
 * Mapping a launcher version to its bundle version is strict: one bad piece refuses the whole
 * text. Comparing two versions drops pieces that do not read, but needs exactly three numbers left
 * on both sides. The exchange rule tries equal text first and then falls back on that comparison.
 * No state is kept between calls.
 */
#include "src/identity/versions.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/unicode_text.h"

namespace tarn::updater {
namespace {

constexpr std::string_view versionNotAdvancing =
    "Update version does not advance installed version";

// The pieces are views into text, which must outlive them. With keepEmpty, "1..2" gives "1", ""
// and "2", and empty text gives one empty piece; without it, those empty pieces vanish.
std::vector<std::string_view> pieces(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (keepEmpty || !piece.empty()) out.push_back(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// A plain decimal number (digits 0-9 only) within the 64-bit range.
std::optional<std::uint64_t> plainDecimal(std::string_view piece) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" is caught only by the end
    // check.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// A decimal integer with an optional leading "+" or "-".
std::optional<std::int64_t> signedDecimal(std::string_view piece) {
    // from_chars takes a minus but no plus, so the plus is removed here; "+-5" is refused, as it
    // would otherwise read as -5.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') return std::nullopt;
    }
    if (piece.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> packagedVersion(std::string_view launcherVersion) {
    std::vector<std::string_view> parts = pieces(launcherVersion, true);
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    for (std::string_view part : parts) {
        if (!mac::allNumericCharacters(part)) return std::nullopt;
    }
    auto first = plainDecimal(parts.front());
    auto second = plainDecimal(parts[1]);
    auto last = plainDecimal(parts.back());
    // The unused third piece of a four-piece version must read as a number too, so that no
    // piece with a non-ASCII digit is ever accepted.
    bool thirdReads = parts.size() == 3 || plainDecimal(parts[2]).has_value();
    if (!first || !second || !last || !thirdReads) return std::nullopt;
    // A leading 0 becomes 1, and printing the numbers again drops leading zeros: "0.02.7" gives
    // "1.2.7".
    return std::to_string(std::max<std::uint64_t>(*first, 1)) + "." + std::to_string(*second) +
           "." + std::to_string(*last);
}

bool isNewerVersion(std::string_view a, std::string_view than) {
    auto numbers = [](std::string_view text) {
        std::vector<std::int64_t> out;
        for (std::string_view piece : pieces(text, false)) {
            if (auto value = signedDecimal(piece)) out.push_back(*value);
        }
        return out;
    };
    std::vector<std::int64_t> left = numbers(a);
    std::vector<std::int64_t> right = numbers(than);
    if (left.size() != 3 || right.size() != 3) return false;
    // Vectors compare from the first number on, so 1.10.0 beats 1.9.9 because 10 is more than 9.
    return left > right;
}

Result<bool> imageReplacementNeedsExchange(std::string_view actual, std::string_view previous,
                                           bool sameCodeHash) {
    if (actual == previous) {
        // The same version text with different code is refused, not swapped in.
        if (sameCodeHash) return false;
        return updateFailure(std::string(versionNotAdvancing));
    }
    if (isNewerVersion(actual, previous)) return true;
    return updateFailure(std::string(versionNotAdvancing));
}

}  // namespace tarn::updater
