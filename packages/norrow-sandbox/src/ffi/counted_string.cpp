/*
 * Copies texts and lists that arrive as pointer and length into owned C++ values, failing with a
 * message when the input is malformed. Lists and optional texts are built on ffi_string, so the
 * null and UTF-8 checks for a text sit in one place, and pairs are built on two list conversions.
 * That a non-null pointer really covers its stated length is the caller's duty.
 */
#include "ffi/counted_string.h"

#include <string_view>

#include "util/utf8.h"

namespace norrow::ffi {

Result<std::string> ffi_string(const uint8_t* ptr, uint64_t len) {
    if (ptr == nullptr) return fail("expected a non-null string");
    // A view over the host's bytes, so that validation comes before the copy is made.
    std::string_view bytes(reinterpret_cast<const char*>(ptr), len);
    if (Status valid = check_utf8(bytes); !valid) {
        return fail(std::move(valid.error()).context("string is not UTF-8"));
    }
    return std::string(bytes);
}

Result<std::optional<std::string>> optional_string(const uint8_t* ptr, uint64_t len) {
    // Pointer and length decide together: null with 0 is absent, non-null with 0 is a present
    // empty string, and null with 5 is an error.
    if (ptr == nullptr && len == 0) return std::optional<std::string>();
    if (ptr == nullptr) return fail("optional string has a null pointer with a nonzero length");
    return ffi_string(ptr, len).map([](std::string s) { return std::optional<std::string>(s); });
}

Result<std::vector<std::string>> ffi_string_slice(const CountedString* ptr, uint64_t count) {
    std::vector<std::string> texts;
    // Tested before the pointer, so an empty list may come with null.
    if (count == 0) return texts;
    if (ptr == nullptr) return fail("expected a non-null string slice");
    for (uint64_t i = 0; i < count; ++i) {
        auto text = ffi_string(ptr[i].ptr, ptr[i].len);
        if (!text) {
            return fail(
                std::move(text.error()).context("reading string at index " + std::to_string(i)));
        }
        texts.push_back(std::move(*text));
    }
    return texts;
}

Result<std::vector<std::pair<std::string, std::string>>> ffi_string_pairs(
    const CountedString* keys, uint64_t keys_count, const CountedString* values,
    uint64_t values_count) {
    // Pairs are matched by index, so unequal counts are refused before any text is read.
    if (keys_count != values_count) {
        return fail("string pair slices have different lengths: " + std::to_string(keys_count) +
                    " keys and " + std::to_string(values_count) + " values");
    }
    auto key_texts = with_context(ffi_string_slice(keys, keys_count), "reading string pair keys");
    if (!key_texts) return fail(std::move(key_texts.error()));
    auto value_texts =
        with_context(ffi_string_slice(values, values_count), "reading string pair values");
    if (!value_texts) return fail(std::move(value_texts.error()));

    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(key_texts->size());
    for (size_t i = 0; i < key_texts->size(); ++i) {
        pairs.emplace_back(std::move((*key_texts)[i]), std::move((*value_texts)[i]));
    }
    return pairs;
}

Result<StdioMode> stdio_mode_from_c(uint32_t code) {
    // The code is a plain integer from the host and may hold any value; unlisted ones fail with
    // their number.
    switch (code) {
        case NORROW_SANDBOX_STDIO_NULL:
            return StdioMode::Null;
        case NORROW_SANDBOX_STDIO_INHERIT:
            return StdioMode::Inherit;
        case NORROW_SANDBOX_STDIO_PIPED:
            return StdioMode::Piped;
        default:
            return fail("unknown sandbox stdio value " + std::to_string(code));
    }
}

}  // namespace norrow::ffi
