#pragma once
// Stand-in for macOS confstr with the two Darwin per-user folder selectors, and the lookup built on
// it.
//
// Emulates: confstr(_CS_DARWIN_USER_TEMP_DIR) and confstr(_CS_DARWIN_USER_CACHE_DIR), which on
// macOS name folders under /var/folders that the system makes for each user. Linux has no such
// folders, so the stand-in answers with folders that exist on a fresh Linux machine: "/tmp/" for
// the temporary folder and "/var/tmp/" for the cache folder, both with the trailing separator macOS
// gives. Left out: they are shared by all users, not per user. A test may point them elsewhere
// (set_darwin_user_dirs); every other selector goes to the C library's confstr.

#include <cstddef>
#include <optional>
#include <string>

namespace norrow::platform {

inline constexpr int kCsDarwinUserTempDir = 65537;
inline constexpr int kCsDarwinUserCacheDir = 65538;

// As confstr: the length the value needs including its NUL (0: no value); copies at most len bytes.
size_t confstr(int name, char* buf, size_t len);

// Replaces the folders the stand-in answers with (tests use their own fresh folders).
void set_darwin_user_dirs(std::string temp_dir, std::string cache_dir);

}  // namespace norrow::platform

namespace norrow {

// The per-user folder of a confstr selector, or nothing when the system has none.
std::optional<std::string> darwin_user_dir(int selector);

}  // namespace norrow
