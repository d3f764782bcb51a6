/*
 * Copies as much of a text as fits; a result equal to or above the buffer length means it was cut.
 */
#include "lib/caller_buffer.h"

#include <algorithm>
#include <cstring>

namespace tarn {

size_t write_caller_buffer(std::string_view text, char* buffer, size_t length) {
    if (buffer != nullptr && length > 0) {
        const size_t copied = std::min(text.size(), length - 1);
        if (copied > 0) std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    return text.size();
}

}  // namespace tarn
