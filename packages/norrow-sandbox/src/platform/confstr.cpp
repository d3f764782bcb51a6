/*
 * Answers the two Darwin folder selectors from a process-wide pair of strings and passes other
 * selectors to the C library. One mutex guards both strings, and an empty one counts as no value.
 * darwin_user_dir asks twice, first for the length and then for the text.
 */
#include "platform/confstr.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace norrow::platform {
namespace {

struct DarwinUserDirs {
    std::mutex lock;
    std::string temp_dir = "/tmp/";
    std::string cache_dir = "/var/tmp/";
};

DarwinUserDirs& darwin_user_dirs() {
    static DarwinUserDirs dirs;
    return dirs;
}

// Truncates but still returns the full size: "/tmp/" with len 4 stores "/tm" and a NUL and returns
// 6, so a result above len reveals the cut.
size_t copy_value(const std::string& value, char* buf, size_t len) {
    if (buf != nullptr && len > 0) {
        size_t n = std::min(len - 1, value.size());
        std::memcpy(buf, value.data(), n);
        buf[n] = '\0';
    }
    return value.size() + 1;
}

}  // namespace

size_t confstr(int name, char* buf, size_t len) {
    if (name != kCsDarwinUserTempDir && name != kCsDarwinUserCacheDir)
        return ::confstr(name, buf, len);
    auto& dirs = darwin_user_dirs();
    std::lock_guard guard(dirs.lock);
    const std::string& value = name == kCsDarwinUserTempDir ? dirs.temp_dir : dirs.cache_dir;
    if (value.empty()) return 0;
    return copy_value(value, buf, len);
}

void set_darwin_user_dirs(std::string temp_dir, std::string cache_dir) {
    auto& dirs = darwin_user_dirs();
    std::lock_guard guard(dirs.lock);
    dirs.temp_dir = std::move(temp_dir);
    dirs.cache_dir = std::move(cache_dir);
}

}  // namespace norrow::platform

namespace norrow {

std::optional<std::string> darwin_user_dir(int selector) {
    size_t needed = platform::confstr(selector, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::string buffer(needed, '\0');
    platform::confstr(selector, buffer.data(), needed);
    // The length includes the NUL, which is dropped here: 6 becomes 5 for "/tmp/".
    buffer.resize(needed - 1);
    return buffer;
}

}  // namespace norrow
