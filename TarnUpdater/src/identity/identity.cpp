/*
 * Establishes the identity of the running updater and finds the installed launcher that matches
 * it. runningUpdaterIdentity checks this process's signature and builds a narrower requirement,
 * which codesign then applies to candidate bundles. trustedInstalledBundle tries the canonical
 * location first and searches the applications folder only when no bundle with the expected
 * identifier and version is there. Both routes use isTrustedCandidate, where false rules out one
 * bundle and an error ends the whole call.
 */
#include "src/identity/identity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "platform/code_requirement.h"
#include "platform/code_signature.h"
#include "platform/property_list.h"
#include "platform/system_log.h"
#include "platform/unicode_text.h"
#include "src/core/commands.h"
#include "src/identity/versions.h"

namespace tarn::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view installAppNameBase64 = "VGFybiAoR2FubmV0KS5hcHA=";
constexpr std::string_view installBundleIdentifierBase64 = "bG9jYWwudGFybi5sYXVuY2hlcg==";
constexpr std::string_view identifierPattern = "^[A-Za-z0-9.-]+$";
// Exactly three groups of digits: 1.2.3 matches, while 1.2 and 1.2.3-beta do not.
constexpr std::string_view bundleVersionPattern = "^[0-9]+\\.[0-9]+\\.[0-9]+$";
constexpr std::string_view teamPattern = "^[A-Z0-9]{10}$";

// A constant that does not decode is a broken build: stop rather than trust anything.
std::string decodedConstant(std::string_view base64) {
    // Decoding yields three bytes for every four characters, so a buffer as long as the input is
    // large enough.
    std::string bytes(base64.size(), '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(base64.data()),
                                 static_cast<int>(base64.size()));
    if (length < 0) {
        mac::systemLog("Tarn updater: a built-in constant does not decode");
        std::abort();
    }
    // EVP_DecodeBlock counts padding as output bytes: eight characters ending in "==" give a
    // length of 6, of which 4 are data.
    std::size_t padding = 0;
    for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

SystemError systemError(const mac::PlatformError& error) {
    return SystemError{error.domain, error.code, error.text};
}

// Whether location is a real bundle folder of the expected launcher that passes the signature
// check.
Result<bool> isTrustedCandidate(const fs::path& location, const std::string& expected,
                                const CandidateCheck& verify) {
    struct stat status {};
    // lstat does not follow a link in the last component, so an .app entry that is only a link to
    // a bundle is refused.
    if (::lstat(location.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    auto info = bundleInfo(location);
    // An unreadable or different bundle is merely not a candidate. Testing this first also means
    // codesign runs only for bundles that claim the expected identifier and version.
    if (!info || info->identifier != tarnInstallBundleIdentifier() || info->version != expected) {
        return false;
    }
    // A supplied check replaces the codesign run entirely, and then the updater's own identity is
    // not needed either.
    if (verify) return verify(location);
    auto identity = runningUpdaterIdentity();
    // Without its own identity the updater has no requirement to test against, so this is an error
    // and not a false.
    if (!identity) return tl::unexpected(identity.error());
    auto verified =
        runCommand("/usr/bin/codesign",
                   {"--verify", "--deep", "--strict", "--all-architectures", "--test-requirement",
                    codeRequirementArgument(identity->requirement), location.string()},
                   defaultCommandTimeout);
    // Any failure of runCommand, a timeout or a launch error included, counts as a rejected
    // signature.
    return verified.has_value();
}

}  // namespace

const std::string& tarnInstallAppName() {
    static const std::string name = decodedConstant(installAppNameBase64);
    return name;
}

const std::string& tarnInstallBundleIdentifier() {
    static const std::string identifier = decodedConstant(installBundleIdentifierBase64);
    return identifier;
}

Result<UpdaterIdentity> runningUpdaterIdentity() {
    auto signature = mac::readRunningSignature();
    auto requirement = mac::parseRequirement(developerIDRequirement);
    if (!signature || !requirement || !mac::satisfies(*signature, *requirement)) {
        return updateFailure("Updater is not Developer ID signed");
    }
    // Both values go between double quotes in the requirement text below; the patterns admit no
    // quote or backslash that could end or alter those strings.
    if (!signature->team || !mac::containsMatch(*signature->team, teamPattern) ||
        !mac::containsMatch(tarnInstallBundleIdentifier(), identifierPattern)) {
        return updateFailure("Missing signed launcher identity");
    }
    UpdaterIdentity identity;
    identity.team = *signature->team;
    identity.hash = signature->hashHex();
    // The running updater was tested only against developerIDRequirement. The added clauses narrow
    // that rule to its team and to the launcher's identifier, so the result is meant for launcher
    // bundles. For team ABCDE12345 the first clause reads certificate leaf[subject.OU] =
    // "ABCDE12345".
    identity.requirement = std::string(developerIDRequirement) +
                           " and certificate leaf[subject.OU] = \"" + identity.team +
                           "\" and identifier \"" + tarnInstallBundleIdentifier() + "\"";
    return identity;
}

Result<std::string> codeHash(const fs::path& bundle) { return codeHash(AT_FDCWD, bundle); }

Result<std::string> codeHash(int folder, const fs::path& bundle) {
    auto signature = mac::readSignature(folder, bundle);
    if (!signature) return updateFailure("Missing updater code hash");
    return signature->hashHex();
}

std::string codeRequirementArgument(std::string_view requirement) {
    // codesign reads a requirement argument as literal text only when it starts with "=";
    // otherwise it takes it for a file name.
    return "=" + std::string(requirement);
}

// The hash is inserted unescaped, so pass hexadecimal text such as codeHash returns: ab12 gives
// =cdhash H"ab12".
std::string codeHashRequirement(std::string_view hash) {
    return "=cdhash H\"" + std::string(hash) + "\"";
}

Result<BundleInfo> bundleInfo(const fs::path& bundle) { return bundleInfo(AT_FDCWD, bundle); }

Result<BundleInfo> bundleInfo(int folder, const fs::path& bundle) {
    auto plist = mac::readPropertyList(folder, (bundle / "Contents/Info.plist").string());
    // A failed read keeps the platform's own error, while an absent list shares one message with
    // missing or malformed entries.
    if (!plist) return tl::unexpected(UpdateError(systemError(plist.error())));
    if (!*plist) return updateFailure("Missing bundle identity");
    const mac::StringDictionary& entries = **plist;
    auto identifier = entries.find("CFBundleIdentifier");
    auto version = entries.find("CFBundleShortVersionString");
    if (identifier == entries.end() || version == entries.end() ||
        !mac::containsMatch(identifier->second, identifierPattern) ||
        !mac::containsMatch(version->second, bundleVersionPattern)) {
        return updateFailure("Missing bundle identity");
    }
    return BundleInfo{identifier->second, version->second};
}

Result<std::string> bundleVersion(const fs::path& bundle) {
    auto info = bundleInfo(bundle);
    if (!info) return tl::unexpected(info.error());
    return info->version;
}

std::optional<fs::path> canonicalInstalledApp() {
    const std::string& name = tarnInstallAppName();
    // The name must be a single visible component, so that joining it cannot lead out of
    // /Applications. The suffix test comes first and rules out an empty name, for which front()
    // would be undefined.
    if (!name.ends_with(".app") || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.front() == '.') {
        return std::nullopt;
    }
    return fs::path("/Applications") / name;
}

Result<std::optional<fs::path>> trustedInstalledBundle(std::string_view targetVersion,
                                                       const fs::path& applicationsRoot,
                                                       const std::optional<fs::path>& canonical,
                                                       const CandidateCheck& verify) {
    std::optional<std::string> expected = packagedVersion(targetVersion);
    if (!expected) return updateFailure("Invalid version");

    std::error_code error;
    // A canonical bundle that is missing, unreadable or of another version is no error; the search
    // below takes over.
    if (canonical && fs::exists(*canonical, error)) {
        auto info = bundleInfo(*canonical);
        if (info && info->identifier == tarnInstallBundleIdentifier() &&
            info->version == *expected) {
            auto trusted = isTrustedCandidate(*canonical, *expected, verify);
            if (!trusted) return tl::unexpected(trusted.error());
            // Once the canonical bundle claims the expected identity, a rejected signature ends
            // the call; searching on could return some other copy in its place.
            if (!*trusted) return updateFailure("Installed launcher signature rejected");
            return std::optional<fs::path>(*canonical);
        }
    }

    std::vector<fs::path> locations;
    fs::directory_iterator listing(applicationsRoot, error);
    // The constructor and increment both report through error, which is tested before the iterator
    // is used again. The listing is completed before any location is verified, so a listing
    // failure returns without starting codesign for the search.
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        std::string name = listing->path().filename().string();
        if (name.ends_with(".app") && name.find('/') == std::string::npos) {
            locations.push_back(applicationsRoot / name);
        }
    }
    if (error) return posixFailure(error.value());
    std::vector<fs::path> candidates;
    for (const fs::path& location : locations) {
        auto trusted = isTrustedCandidate(location, *expected, verify);
        if (!trusted) return tl::unexpected(trusted.error());
        if (*trusted) candidates.push_back(location);
    }
    // Finding nothing is a success with an empty value, so callers must test the optional as well
    // as the Result. Two matching bundles, such as a renamed copy beside the first, are an error,
    // because nothing here could choose between them.
    if (candidates.empty()) return std::optional<fs::path>{};
    if (candidates.size() > 1) return updateFailure("Ambiguous installed launcher");
    return std::optional<fs::path>(candidates.front());
}

}  // namespace tarn::updater
