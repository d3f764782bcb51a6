// Fixtures of the self-tests: a fresh root in the user's temporary folder, fixture bundles,
// small files, and the install script's work folders in /Applications.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// A new random (version 4) UUID in its standard upper-case text form.
std::string randomUuidText();

// The user's temporary folder with symbolic links resolved.
Result<std::filesystem::path> resolvedTemporaryDirectory();

// A folder prefix + UUID in the resolved temporary folder, removed with everything in it when the
// FixtureRoot goes away (a failed removal is ignored).
class FixtureRoot {
  public:
    // Created without intermediate folders.
    static Result<FixtureRoot> create(std::string_view prefix);

    FixtureRoot(FixtureRoot&& other) noexcept;
    FixtureRoot& operator=(FixtureRoot&&) = delete;
    FixtureRoot(const FixtureRoot&) = delete;
    ~FixtureRoot();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    explicit FixtureRoot(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// root/name/Contents/Info.plist with CFBundleIdentifier and CFBundleShortVersionString; gives
// the bundle's location.
Result<std::filesystem::path> writeBundle(const std::filesystem::path& root, std::string_view name,
                                          std::string_view identifier, std::string_view version);

// The names in /Applications that begin with ".tarn-update."; empty when it cannot be listed.
std::set<std::string> stagingDirectories();

// Writes text to path, replacing any file there.
Result<> writeTextFile(const std::filesystem::path& path, std::string_view text);

// The whole content of the file, or none when it cannot be read.
std::optional<std::string> readTextFile(const std::filesystem::path& path);

// Makes a folder and its parents.
Result<> makeDirectories(const std::filesystem::path& path);

// A POSIX error for a failed std::filesystem call.
tl::unexpected<UpdateError> filesystemFailure(const std::error_code& error);

}  // namespace tarn::updater
