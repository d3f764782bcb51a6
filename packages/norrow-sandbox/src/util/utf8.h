#pragma once
// UTF-8 checks with the decoder's own error texts, and lossy repair.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace norrow {

struct Utf8Fault {
    // Bytes before the fault are valid UTF-8.
    size_t valid_up_to;
    // Length of the invalid sequence; none when the input ends mid-sequence.
    std::optional<size_t> error_len;
};

// The first fault in the bytes, or nothing when they are valid UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I", or
// "incomplete utf-8 byte sequence from index I".
std::string utf8_fault_text(const Utf8Fault& fault);

// Succeeds when the bytes are valid UTF-8; otherwise the decoder's error as the root of the chain.
Status check_utf8(std::string_view bytes);

// Replaces every invalid sequence (and an incomplete one at the end) by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the scalar value that starts at byte `i` of text known to be valid UTF-8 and moves `i`
// past it.
inline char32_t next_utf8_scalar(std::string_view valid_utf8, size_t& i) {
    const auto lead = static_cast<unsigned char>(valid_utf8[i]);
    const size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = width == 1 ? lead : lead & (0x7F >> width);
    for (size_t k = 1; k < width; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(valid_utf8[i + k]) & 0x3F);
    }
    i += width;
    return c;
}

}  // namespace norrow
