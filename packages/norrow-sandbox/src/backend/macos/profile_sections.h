#pragma once
// The fixed texts of a launch's Seatbelt profile: its sections and the heads of its path rules.

#include <string_view>

namespace norrow::profile {

extern const std::string_view kPreamble;        // always first
extern const std::string_view kNetworkSection;  // with allow_network
extern const std::string_view kClosingSection;  // always last

// Rule heads, each ending in a blank; a rule line is a head, a parameter reference, "))" and a line
// feed.
inline constexpr std::string_view kJavaPerfDataHead = "(allow file-write* file-read* (prefix ";
inline constexpr std::string_view kJavaCacheHead =
    "(allow file-write* file-read* file-map-executable process-exec (subpath ";
inline constexpr std::string_view kReadOnlyFolderHead =
    "(allow file-read* file-map-executable process-exec file-issue-extension (subpath ";
inline constexpr std::string_view kReadOnlyOtherHead =
    "(allow file-read* file-map-executable process-exec file-issue-extension (literal ";
// Only a writable folder may hold new links; the preamble denies file-link otherwise.
inline constexpr std::string_view kReadWriteFolderHead =
    "(allow file-write* file-link file-read* file-map-executable process-exec file-issue-extension "
    "(subpath ";
inline constexpr std::string_view kReadWriteOtherHead =
    "(allow file-write* file-read* file-map-executable process-exec file-issue-extension (literal ";
inline constexpr std::string_view kRuleEnd = "))\n";

}  // namespace norrow::profile
