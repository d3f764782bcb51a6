#pragma once
// Texts, lists of texts and pairs of lists as they cross the exported boundary.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/stdio_mode.h"
#include "norrow_sandbox.h"
#include "util/error.h"

namespace norrow::ffi {

// A required string: non-NULL pointer, UTF-8 bytes; copied.
Result<std::string> ffi_string(const uint8_t* ptr, uint64_t len);
// Absent when both pointer and length are 0; otherwise as ffi_string.
Result<std::optional<std::string>> optional_string(const uint8_t* ptr, uint64_t len);
// Elements converted in index order; the first bad one names its index.
Result<std::vector<std::string>> ffi_string_slice(const CountedString* ptr, uint64_t count);
Result<std::vector<std::pair<std::string, std::string>>> ffi_string_pairs(
    const CountedString* keys, uint64_t keys_count, const CountedString* values,
    uint64_t values_count);
Result<StdioMode> stdio_mode_from_c(uint32_t code);

}  // namespace norrow::ffi
