#include "platform/system_log.h"

#include <unistd.h>

#include <string>

namespace tarn::mac {

void systemLog(std::string_view line) {
    std::string text(line);
    text += '\n';
    // One write, so lines of concurrent callers never interleave.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace tarn::mac
