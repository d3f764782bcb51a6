/*
 * Finds the application bundle from the spelling of the executable's path alone and looks up texts
 * in its English strings table. A lookup uses the given bundle or derives the main one, then reads
 * and parses the table again on each call, since nothing is cached.
 */
#include "platform/main_bundle.h"

#include <system_error>

#include "platform/property_list.h"

namespace tarn::mac {

std::filesystem::path executablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> bundleContaining(const std::filesystem::path& executable) {
    std::filesystem::path macos = executable.parent_path();
    std::filesystem::path contents = macos.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    // "/opt/X.app/Contents/MacOS/x" gives "/opt/X.app". The empty path of a failed link read has
    // empty parents, so it ends here too.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app") {
        return std::nullopt;
    }
    return bundle;
}

std::optional<std::filesystem::path> mainBundlePath() { return bundleContaining(executablePath()); }

std::string localizedString(std::string_view key,
                            const std::optional<std::filesystem::path>& bundle) {
    std::optional<std::filesystem::path> root = bundle ? bundle : mainBundlePath();
    if (!root) return std::string(key);
    auto table =
        readPropertyList((*root / "Contents/Resources/en.lproj/Localizable.strings").string());
    // The first test catches a read or parse error, the second a top level that is no dictionary.
    if (!table || !*table) return std::string(key);
    auto found = (*table)->find(std::string(key));
    return found == (*table)->end() ? std::string(key) : found->second;
}

}  // namespace tarn::mac
