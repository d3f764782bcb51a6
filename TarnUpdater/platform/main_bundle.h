// Stand-in for NSBundle: the main bundle and its localised strings.
//
// Emulates: the main bundle found from the executable's path (".../X.app/Contents/MacOS/exe"),
// its Info.plist and the strings of Contents/Resources/en.lproj/Localizable.strings (an XML or
// binary property list), with the key itself returned when a text is missing. Leaves out other
// languages, string tables other than Localizable, and bundles that are not ".app" folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::mac {

// The path of the running executable (/proc/self/exe resolved).
std::filesystem::path executablePath();

// The ".app" folder that holds executable at Contents/MacOS/, or none.
std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable);

// The bundle of the running executable, or none when it does not run from one.
std::optional<std::filesystem::path> mainBundlePath();

// The text of key in the strings table of bundle (default: the main bundle); the key when the
// table or the entry is missing.
std::string localizedString(std::string_view key,
                            const std::optional<std::filesystem::path>& bundle = std::nullopt);

}  // namespace tarn::mac
