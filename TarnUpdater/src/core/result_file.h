// The updater's verdict for the launcher: the result file in the staging folder and the fallback
// marker beside a failed image payload. Both are written only inside the launcher's staging
// layout, relative to an opened folder, never through a symbolic link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::updater {

inline constexpr std::string_view updaterResultFileName = "mac-updater-result.txt";
inline constexpr std::string_view fallbackMarkerName = "mac-delta-failed";

using ResultPairs = std::vector<std::pair<std::string, std::string>>;

// One "key=value\n" line per pair, in order; values lose control characters and are cut to 300.
std::string updaterResultText(const ResultPairs& pairs);

// The "staging" folder that should receive the result for this payload, or none.
std::optional<std::filesystem::path> updaterResultDirectory(std::string_view payload,
                                                            bool imageMode);

// Writes the result file atomically into directory; true on success.
bool writeUpdaterResult(const std::filesystem::path& directory, const ResultPairs& pairs);

// Writes "mac-delta-failed" beside the image payload source; true when the marker is in place.
bool markImageUpdateFailed(std::string_view source);

}  // namespace tarn::updater
