/*
 * Leaves the updater's outcome on disk, either as a result file or as a marker beside a failed
 * image payload. updaterResultDirectory derives from the payload path the folder that
 * writeUpdaterResult takes, while markImageUpdateFailed does its own layout checks. File
 * operations then go through a descriptor of the opened folder, so renaming that folder midway
 * does not redirect them. The result file is replaced as a whole, whereas an existing marker is
 * left as it is and counts as success.
 */
#include "src/core/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "platform/unicode_text.h"
#include "src/core/image_paths.h"

namespace tarn::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t resultValueLimit = 300;
constexpr std::string_view resultTemporarySuffix = ".tmp";
constexpr std::string_view fallbackMarkerText = "native-apply-failed\n";
constexpr std::string_view imageManifestName = "mac-app-image.json";

std::string cleanedValue(std::string_view value) {
    std::string kept;
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        // Dropping line feeds keeps a value from starting a second key=value line: "a\nb" becomes
        // "ab". Bytes from 0x80 up pass, so UTF-8 text survives.
        if (byte >= 0x20 && byte != 0x7f) kept += c;
    }
    return mac::firstCharacters(kept, resultValueLimit);
}

base::UniqueFd openFolder(const fs::path& folder) {
    // O_NOFOLLOW covers only the last component; links higher up are what resolvesToItself looks
    // for.
    return base::UniqueFd(::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::string updaterResultText(const ResultPairs& pairs) {
    std::string text;
    for (const auto& [key, value] : pairs) {
        text += key + "=" + cleanedValue(value) + "\n";
    }
    return text;
}

std::optional<fs::path> updaterResultDirectory(std::string_view payload, bool imageMode) {
    fs::path folder = fs::path(payload).parent_path();
    if (imageMode) {
        // In image mode, staging/mac-delta-1/X.app leads to staging; otherwise the payload must
        // lie directly in staging.
        if (!folder.filename().string().starts_with("mac-delta-")) return std::nullopt;
        folder = folder.parent_path();
    }
    if (folder.filename() != "staging") return std::nullopt;
    if (!resolvesToItself(folder)) return std::nullopt;
    return folder;
}

bool writeUpdaterResult(const fs::path& directory, const ResultPairs& pairs) {
    base::UniqueFd folder = openFolder(directory);
    if (!folder) return false;
    // A temporary left by an interrupted run is removed first, since O_EXCL would refuse to create
    // the file over it.
    const std::string temporary =
        std::string(updaterResultFileName) + std::string(resultTemporarySuffix);
    ::unlinkat(folder.get(), temporary.c_str(), 0);

    std::string text = updaterResultText(pairs);
    ssize_t written = -1;
    {
        base::UniqueFd file(::openat(folder.get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return false;
        written = ::write(file.get(), text.data(), text.size());
    }
    // A short write counts as failure, and returning before the rename leaves any earlier result
    // file untouched.
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    return ::renameat(folder.get(), temporary.c_str(), folder.get(),
                      std::string(updaterResultFileName).c_str()) == 0;
}

bool markImageUpdateFailed(std::string_view source) {
    fs::path payload(source);
    fs::path parent = payload.parent_path();
    std::string name = payload.filename().string();
    if (!name.ends_with(".app") || !parent.filename().string().starts_with("mac-delta-")) {
        return false;
    }
    if (!resolvesToItself(parent)) return false;
    base::UniqueFd folder = openFolder(parent);
    if (!folder) return false;

    struct stat manifest {};
    if (::fstatat(folder.get(), std::string(imageManifestName).c_str(), &manifest,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(manifest.st_mode)) {
        return false;
    }
    const std::string marker(fallbackMarkerName);
    base::UniqueFd file(::openat(folder.get(), marker.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) {
        ssize_t written = ::write(file.get(), fallbackMarkerText.data(), fallbackMarkerText.size());
        return written == static_cast<ssize_t>(fallbackMarkerText.size());
    }
    // O_EXCL reports EEXIST for a link or a folder of that name too, so the entry's type decides
    // whether a marker is really in place.
    if (errno != EEXIST) return false;
    struct stat existing {};
    return ::fstatat(folder.get(), marker.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(existing.st_mode);
}

}  // namespace tarn::updater
