#pragma once
// UTF-8 checks with the decoder's own error texts, and lossy repair.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace norrow {

struct Utf8Fault {
    size_t valid_up_to;              // bytes before the fault are valid UTF-8
    std::optional<size_t> error_len; // length of the invalid sequence; none when the input ends mid-sequence
};

// The first fault in the bytes, or nothing when they are valid UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string utf8_fault_text(const Utf8Fault& fault);

// Succeeds when the bytes are valid UTF-8; otherwise the decoder's error as the root of the chain.
Status check_utf8(std::string_view bytes);

// Replaces every invalid sequence (and an incomplete one at the end) by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace norrow
