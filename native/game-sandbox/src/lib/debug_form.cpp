/*
 * Turns values into readable text for log lines and messages. Texts are repaired and then walked
 * one character at a time, floats are rebuilt from their shortest scientific digits, and integers
 * are produced from the last digit backwards. No state is kept between calls.
 */
#include "lib/debug_form.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/utf8.h"

namespace tarn {
namespace {

// Separators other than the blank, controls, format characters, surrogates, private use and
// unassigned code points are written escaped.
bool is_printable(char32_t c) {
    // The blank is itself a space separator, so it must be accepted before the switch refuses that
    // category.
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::string debug_text(std::string_view raw) {
    // Repairing first means the walk below meets only valid sequences, and each step moves i past
    // one whole character.
    const std::string text = norrow::utf8_lossy(raw);
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = norrow::next_utf8_scalar(text, i);
        switch (c) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_printable(c)) {
            // Copies the character's own bytes, from start up to where the decoder left i.
            out.append(text, start, i - start);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
            out += hex;
        }
    }
    out += '"';
    return out;
}

std::string debug_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // The shortest round-trip digits and their exponent, from the scientific form "d.ddde±XX".
    std::array<char, 64> buf{};
    // Without a precision, to_chars gives the fewest digits that read back exactly, such as
    // 1.5e-07.
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string_view sci(buf.data(), static_cast<size_t>(result.ptr - buf.data()));
    const size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char ch : mantissa) {
        if (ch != '.') digits += ch;
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over first.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    const double magnitude = std::fabs(value);
    // Zero is below 1e-4 too, but must take the plain route, where exponent 0 gives 0.0.
    if (magnitude != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        return out + "e" + std::to_string(exponent);
    }
    // For 0.00015 the digits are 15 and the exponent is -4, so three zeros go between the point
    // and the digits.
    if (exponent < 0) {
        return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    const size_t int_len = static_cast<size_t>(exponent) + 1;
    // For 1500 the digits are 15 and int_len is 4, so two zeros are added: 1500.0.
    if (digits.size() <= int_len)
        return out + digits + std::string(int_len - digits.size(), '0') + ".0";
    // For 1234.5 the digits are 12345 and int_len is 4, which puts the point before the 5.
    return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::string debug_integer(unsigned __int128 value) {
    std::string reversed;
    // The body runs once before the test, so zero gives "0" and not an empty text.
    do {
        reversed += static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string debug_integer(__int128 value) {
    if (value >= 0) return debug_integer(static_cast<unsigned __int128>(value));
    // Negating in the unsigned type keeps the most negative value representable.
    return "-" +
           debug_integer(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value));
}

std::string debug_bytes(const unsigned char* bytes, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) out += ' ';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out + "]";
}

}  // namespace tarn
