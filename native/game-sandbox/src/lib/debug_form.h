#pragma once
// Debug forms of values: how the launcher layer writes a text, a number or a byte string into a log
// line or into the "invalid type" message of the request reader.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

// In double quotes; double quote, backslash, tab, carriage return, line feed and the zero character
// escaped by a backslash, other unprintable characters as \u{hex}. Invalid UTF-8 shows as U+FFFD.
std::string debug_text(std::string_view text);

// The shortest decimal that reads back as the same value; exponent form (1e16, 1.5e-7) at or above
// 1e16 and below 1e-4 (zero excepted), otherwise plain with at least one digit after the point.
// "NaN", "inf" and "-inf" for the values that are not finite.
std::string debug_float(double value);

// Decimal, "-" for negatives.
std::string debug_integer(__int128 value);
std::string debug_integer(unsigned __int128 value);

// "[", each byte as two lower-case hexadecimal digits with one blank between bytes, "]".
std::string debug_bytes(const unsigned char* bytes, size_t size);

}  // namespace tarn
