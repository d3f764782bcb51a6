#include "src/core/image_update_error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/unicode_text.h"

namespace tarn::updater {
namespace {

// The code point that starts at text[at] in valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - at);
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return {value, length};
}

// Characters that move a terminal's cursor or state, or break a log line: C0 and C1 controls,
// DEL, and the Unicode line and paragraph separators.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::string unicodeEscape(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(c));
    return text;
}

// Keeps a printed message on one line, its closing quote unambiguous and its text inert: every
// control character is escaped (invalid UTF-8 is repaired first, as a platform string would be).
std::string quoted(std::string_view message) {
    const std::string text = mac::repairUtf8(message);
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        auto [c, length] = codePointAt(text, at);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (isControl(c)) {
                    out += unicodeEscape(c);
                } else {
                    out.append(text, at, length);
                }
        }
        at += length;
    }
    out += '"';
    return out;
}

}  // namespace

tl::unexpected<UpdateError> updateFailure(std::string message) {
    return tl::unexpected<UpdateError>(ImageUpdateError{std::move(message)});
}

SystemError posixError(int errnum) {
    return SystemError{std::string(posixErrorDomain), errnum, std::strerror(errnum)};
}

tl::unexpected<UpdateError> posixFailure(int errnum) {
    return tl::unexpected<UpdateError>(posixError(errnum));
}

const ImageUpdateError* asImageUpdateError(const UpdateError& error) {
    return std::get_if<ImageUpdateError>(&error);
}

bool isImageUpdateError(const UpdateError& error, std::string_view message) {
    const ImageUpdateError* own = asImageUpdateError(error);
    return own != nullptr && own->message == message;
}

bool isPosixError(const UpdateError& error) {
    const SystemError* system = std::get_if<SystemError>(&error);
    return system != nullptr && system->domain == posixErrorDomain;
}

std::string describe(const UpdateError& error) {
    if (const ImageUpdateError* own = asImageUpdateError(error)) {
        return "ImageUpdateError(message: " + quoted(own->message) + ")";
    }
    const SystemError& system = std::get<SystemError>(error);
    return "Error Domain=" + system.domain + " Code=" + std::to_string(system.code) + " " +
           quoted(system.text);
}

}  // namespace tarn::updater
