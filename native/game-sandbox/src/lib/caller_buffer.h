#pragma once
// How a text result reaches the launcher: copied into the caller's buffer, if any, as a
// zero-terminated prefix, while the full length is returned so a caller can ask for it first.

#include <cstddef>
#include <string_view>

namespace tarn {

// Copies min(n, length - 1) bytes of `text` and one zero byte when `buffer` is not NULL and
// `length` is greater than 0; writes nothing otherwise. Returns n, the text's length in bytes, in
// every case.
size_t write_caller_buffer(std::string_view text, char* buffer, size_t length);

}  // namespace tarn
