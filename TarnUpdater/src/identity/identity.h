// Who the running updater is, what a bundle on disk claims to be, and where the trusted installed
// launcher lies.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/core/image_update_error.h"

namespace tarn::updater {

inline constexpr std::string_view developerIDRequirement =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";

// "Tarn (Gannet).app" and "local.tarn.launcher", decoded once from their Base64 form.
const std::string& tarnInstallAppName();
const std::string& tarnInstallBundleIdentifier();

struct UpdaterIdentity {
    std::string requirement;  // what a genuine installed launcher of the same team satisfies
    std::string hash;         // lower-case hexadecimal code-directory hash
    std::string team;         // ten-character signing team identifier
};

// The running updater's Developer ID identity; fails with "Updater is not Developer ID signed"
// or "Missing signed launcher identity".
Result<UpdaterIdentity> runningUpdaterIdentity();

// The code-directory hash of the bundle's signature (not validated); fails with
// "Missing updater code hash".
Result<std::string> codeHash(const std::filesystem::path& bundle);

// The same for a bundle at a path relative to the open folder.
Result<std::string> codeHash(int folder, const std::filesystem::path& bundle);

// "=" + requirement, the form codesign's "--test-requirement" takes.
std::string codeRequirementArgument(std::string_view requirement);

// "=cdhash H\"<hash>\"": a requirement pinning one exact code hash.
std::string codeHashRequirement(std::string_view hash);

struct BundleInfo {
    std::string identifier;
    std::string version;
};

// CFBundleIdentifier and CFBundleShortVersionString of bundle/Contents/Info.plist.
Result<BundleInfo> bundleInfo(const std::filesystem::path& bundle);

// The same for a bundle at a path relative to the open folder.
Result<BundleInfo> bundleInfo(int folder, const std::filesystem::path& bundle);
Result<std::string> bundleVersion(const std::filesystem::path& bundle);

// "/Applications/" + tarnInstallAppName(), or none when that name is unsafe.
std::optional<std::filesystem::path> canonicalInstalledApp();

// A caller's own signature check of a candidate bundle (the self-tests' fixtures have none).
using CandidateCheck = std::function<Result<bool>(const std::filesystem::path&)>;

// The installed launcher of targetVersion's packaged version: the canonical one when it carries
// that version, else the single candidate in applicationsRoot.
Result<std::optional<std::filesystem::path>> trustedInstalledBundle(
    std::string_view targetVersion, const std::filesystem::path& applicationsRoot = "/Applications",
    const std::optional<std::filesystem::path>& canonical = canonicalInstalledApp(),
    const CandidateCheck& verify = {});

}  // namespace tarn::updater
