// Stand-in for the Security framework's code-signing services and the signing keychain.
//
// Emulates: a signature record (identifier, team, kind with its certificate-chain markers, and
// the code-directory hash, SHA-1 over the signed content) attached to a plain file as a trailer or
// to a bundle as Contents/_CodeSignature/CodeSignature; verifying that the content still hashes
// to the record; a keychain folder (named by TARN_TEST_KEYCHAIN) of Developer ID identities.
// Leaves out: cryptographic certificates, private keys, timestamps, entitlements, notarisation
// and per-architecture slices; any record that hashes correctly is taken at its word.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace tarn::mac {

inline constexpr const char* keychainVariable = "TARN_TEST_KEYCHAIN";

// Marker extensions of Apple's Developer ID certificates.
inline constexpr std::string_view developerIDIntermediateMarker = "1.2.840.113635.100.6.2.6";
inline constexpr std::string_view developerIDApplicationMarker = "1.2.840.113635.100.6.1.13";
inline constexpr std::string_view developerIDInstallerMarker = "1.2.840.113635.100.6.1.14";

enum class SignatureKind { AdHoc, DeveloperIDApplication, DeveloperIDInstaller };

// A certificate identity in the keychain: "Developer ID Application: NAME (TEAM)" and its team.
struct SigningIdentity {
    std::string name;
    std::string team;
    SignatureKind kind = SignatureKind::DeveloperIDApplication;
};

using CodeDirectoryHash = std::array<std::uint8_t, 20>;

struct CodeSignature {
    std::string identifier;
    std::optional<std::string> team;  // none for ad hoc signatures
    SignatureKind kind = SignatureKind::AdHoc;
    std::string signer;  // the leaf certificate's common name; empty for ad hoc
    CodeDirectoryHash cdhash{};

    bool anchoredAtApple() const { return kind != SignatureKind::AdHoc; }
    // Marker extensions present on certificate 1 (the intermediate) and on the leaf.
    std::vector<std::string_view> intermediateMarkers() const;
    std::vector<std::string_view> leafMarkers() const;
    std::string hashHex() const;
};

// The signature record of a bundle (".../Contents/") or a plain file, not validated. Records are
// read without blocking, from regular files only, and content is hashed in pieces, since the code
// may lie where others can replace it.
PlatformResult<CodeSignature> readSignature(const std::filesystem::path& code);

// The same for code at a path relative to the open folder.
PlatformResult<CodeSignature> readSignature(int folder, const std::filesystem::path& code);

// The bundle or executable file the running process was started from.
std::filesystem::path runningCodePath();

// The signature of the running process's own code, validated (SecCodeCopySelf and validity).
PlatformResult<CodeSignature> readRunningSignature();

// Recomputes the code-directory hash of code and compares it with its record.
PlatformResult<CodeSignature> validateSignature(const std::filesystem::path& code);

// Signs code (bundle or plain file), replacing any earlier signature; identity none is ad hoc.
// identifier defaults to the bundle's CFBundleIdentifier, else the file name.
PlatformResult<> signCode(const std::filesystem::path& code,
                          const std::optional<SigningIdentity>& identity,
                          std::optional<std::string> identifier = std::nullopt);

// The identity whose name equals query, or begins with it, in the keychain folder of
// TARN_TEST_KEYCHAIN (or the given folder).
PlatformResult<SigningIdentity> findSigningIdentity(
    std::string_view query, std::optional<std::filesystem::path> keychain = std::nullopt);

// Adds identity to the keychain folder (created when missing); tests make their identities so.
PlatformResult<> addSigningIdentity(const std::filesystem::path& keychain,
                                    const SigningIdentity& identity);

// The content of a plain signed file without its signature trailer.
PlatformResult<std::string> unsignedFileContent(const std::filesystem::path& file);

}  // namespace tarn::mac
