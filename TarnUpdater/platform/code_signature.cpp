/*
 * Signs code by writing a small text record, and later checks that record against the code's
 * content. A bundle keeps the record as a file in its signature folder, while a plain file carries
 * it at its end, where a fixed-size footer tells how long it is. Signing leaves any old record
 * out, seals the remaining content, hashes that seal together with the record's other fields and
 * stores the hash in the record. Validation reads the record back, repeats the computation and
 * compares, so both sides must build the seal byte for byte alike. readSignature alone parses the
 * record without looking at the content.
 */
#include "platform/code_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>
#include <system_error>

#include "base/retry_after_signal.h"
#include "base/unique_fd.h"
#include "platform/file_reader.h"
#include "platform/main_bundle.h"
#include "platform/property_list.h"

namespace tarn::mac {
namespace fs = std::filesystem;
namespace {

// Written into each record and also fed into the hash. Changing it makes parseRecord refuse the
// records that already exist.
constexpr std::string_view recordFormat = "tarn-signature-1";
constexpr std::string_view trailerMagic = "TARNCSIG";
// A signed plain file is laid out as content, record, 16 digits, 8 magic bytes. A record of 210
// bytes is announced as 0000000000000210.
constexpr std::size_t trailerFooterSize = 16 + 8;  // decimal record length, then the magic
constexpr const char* bundleRecordPath = "Contents/_CodeSignature/CodeSignature";
constexpr const char* signatureFolder = "Contents/_CodeSignature";

// Unsigned means that no record could be read; failed means that a record is there but is
// malformed or does not fit the content.
constexpr int errSecCSUnsigned = -67062;
constexpr int errSecCSSignatureFailed = -67061;
constexpr int errSecCSReqFailed = -67050;

PlatformError securityError(int code, std::string text) {
    return PlatformError{"NSOSStatusErrorDomain", code, std::move(text)};
}

// These names are stored in records and hashed, so renaming one breaks existing signatures of that
// kind.
std::string kindName(SignatureKind kind) {
    switch (kind) {
        case SignatureKind::AdHoc:
            return "adhoc";
        case SignatureKind::DeveloperIDApplication:
            return "developer-id-application";
        case SignatureKind::DeveloperIDInstaller:
            return "developer-id-installer";
    }
    return "adhoc";
}

// Inverts kindName by trying the kinds in turn, so the two cannot drift apart. A new kind has to
// join this list before its records can be read.
std::optional<SignatureKind> kindFromName(std::string_view name) {
    for (SignatureKind kind : {SignatureKind::AdHoc, SignatureKind::DeveloperIDApplication,
                               SignatureKind::DeveloperIDInstaller}) {
        if (kindName(kind) == name) return kind;
    }
    return std::nullopt;
}

// Owns an OpenSSL context and frees it once, which is why copying is disabled. Call add as often
// as needed, then finish a single time, since finishing closes the computation.
class Digest {
  public:
    explicit Digest(const EVP_MD* type) : context_(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(context_, type, nullptr);
    }
    ~Digest() { EVP_MD_CTX_free(context_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void add(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
    // Returns raw bytes and not hex text: 32 for SHA-256, 20 for SHA-1.
    std::string finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, out, &length);
        return std::string(reinterpret_cast<char*>(out), length);
    }

  private:
    EVP_MD_CTX* context_;
};

// Any folder counts as a bundle, whatever its name, and so does a link to one. A path that cannot
// be examined counts as a plain file, so that opening it later reports the real error.
bool isBundle(int folder, const fs::path& code) {
    struct stat status {};
    return ::fstatat(folder, code.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
}

std::map<std::string, std::string> parseRecordLines(std::string_view text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        auto equals = line.find('=');
        // Splits at the first equals sign, so signer=A=B gives the value A=B. Lines without one
        // are ignored, and a repeated key keeps its last value.
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

std::optional<CodeSignature> parseRecord(std::string_view text) {
    auto fields = parseRecordLines(text);
    // Looking up a missing key yields an empty string, so an absent format or kind is refused just
    // like a wrong one.
    if (fields["format"] != recordFormat) return std::nullopt;
    auto kind = kindFromName(fields["kind"]);
    std::string hex = fields["cdhash"];
    if (!kind || hex.size() != 40) return std::nullopt;
    CodeSignature signature;
    signature.identifier = fields["identifier"];
    // An empty team is treated as none. The hash agrees, because codeDirectoryHash feeds an empty
    // string for a missing team.
    if (fields.count("team") != 0 && !fields["team"].empty()) signature.team = fields["team"];
    signature.kind = *kind;
    signature.signer = fields["signer"];
    // Each byte takes two digits: "1f" at the start of the text becomes 0x1f in cdhash[0], and 40
    // digits fill 20 bytes.
    for (std::size_t i = 0; i < 20; ++i) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return std::nullopt;
        signature.cdhash[i] = static_cast<std::uint8_t>(value);
    }
    return signature;
}

// The inverse of parseRecord. The team line is left out when there is no team.
std::string recordText(const CodeSignature& signature) {
    std::string text = "format=" + std::string(recordFormat) + "\n";
    text += "identifier=" + signature.identifier + "\n";
    if (signature.team) text += "team=" + *signature.team + "\n";
    text += "kind=" + kindName(signature.kind) + "\n";
    text += "signer=" + signature.signer + "\n";
    text += "cdhash=" + signature.hashHex() + "\n";
    return text;
}

// The length of the signature record that the footer (the last trailerFooterSize bytes of a file
// of fileSize bytes) announces, when the file carries one.
std::optional<std::size_t> trailerRecordLength(std::string_view footer, std::size_t fileSize) {
    // The size tests come first so that the substr calls stay within the footer.
    if (fileSize < trailerFooterSize || footer.size() != trailerFooterSize ||
        footer.substr(trailerFooterSize - 8) != trailerMagic) {
        return std::nullopt;
    }
    std::string digits(footer.substr(0, 16));
    std::size_t length = 0;
    try {
        // stoul throws when the text does not start with a number; the file then counts as
        // unsigned.
        length = std::stoul(digits);
    } catch (...) {
        return std::nullopt;
    }
    // Keeps the callers' subtraction from wrapping below zero. In a file of 100 bytes a record can
    // take at most 76, so a larger figure means there is no record.
    if (length > fileSize - trailerFooterSize) return std::nullopt;
    return length;
}

// Splits a plain file into its content and its signature record, when it carries one.
std::pair<std::string_view, std::optional<std::string_view>> splitTrailer(std::string_view bytes) {
    std::string_view footer =
        bytes.size() < trailerFooterSize ? bytes : bytes.substr(bytes.size() - trailerFooterSize);
    auto length = trailerRecordLength(footer, bytes.size());
    if (!length) return {bytes, std::nullopt};
    // With 1000 bytes and a 200-byte record, 1000 - 24 - 200 leaves 776 bytes of content, and the
    // record starts at offset 776. Both views point into bytes, which must stay alive while they
    // are used.
    std::size_t contentSize = bytes.size() - trailerFooterSize - *length;
    return {bytes.substr(0, contentSize), bytes.substr(contentSize, *length)};
}

// Returns exactly length bytes or an error. pread may deliver less than asked, so the loop resumes
// where it stopped; it also leaves the file position alone, so reads on one descriptor can come in
// any order.
PlatformResult<std::string> readAt(int fd, off_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = base::retry_after_signal(::pread, fd, bytes.data() + done, length - done,
                                               offset + static_cast<off_t>(done));
        if (got < 0) return posixPlatformFailure(errno);
        // The file ended before the expected length, for instance because it shrank after its size
        // was taken. Without this exit the loop would spin forever.
        if (got == 0) return posixPlatformFailure(EIO);
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// A plain signed file read from its end: where its content stops, and its record if it has one.
struct PlainFileSignature {
    // The whole file size when there is no record.
    std::size_t contentSize = 0;
    std::optional<std::string> record;
};

// Reads just the footer and the record, so finding the signature of a large program does not load
// its content.
PlatformResult<PlainFileSignature> plainFileSignature(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return posixPlatformFailure(errno);
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size < trailerFooterSize) return PlainFileSignature{size, std::nullopt};
    auto footer = readAt(fd, static_cast<off_t>(size - trailerFooterSize), trailerFooterSize);
    if (!footer) return tl::unexpected(footer.error());
    auto length = trailerRecordLength(*footer, size);
    if (!length) return PlainFileSignature{size, std::nullopt};
    // The length comes from the file itself, so it is bounded before readAt allocates that much
    // memory.
    if (*length > smallFileLimit) return posixPlatformFailure(EFBIG);
    std::size_t contentSize = size - trailerFooterSize - *length;
    auto record = readAt(fd, static_cast<off_t>(contentSize), *length);
    if (!record) return tl::unexpected(record.error());
    return PlainFileSignature{contentSize, std::move(*record)};
}

// Adds the first length bytes of the open file to digest, in pieces.
PlatformResult<> digestFile(int fd, std::size_t length, Digest& digest) {
    char buffer[65536];
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = base::retry_after_signal(
            ::pread, fd, buffer, std::min(sizeof buffer, length - done), static_cast<off_t>(done));
        if (got < 0) return posixPlatformFailure(errno);
        if (got == 0) return posixPlatformFailure(EIO);
        digest.add(std::string_view(buffer, static_cast<std::size_t>(got)));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

// The raw SHA-256 of the first length bytes. signCode computes the same value from memory, and the
// two have to agree.
PlatformResult<std::string> fileDigest(int fd, std::size_t length) {
    Digest digest(EVP_sha256());
    if (auto added = digestFile(fd, length, digest); !added) return tl::unexpected(added.error());
    return digest.finish();
}

// What the code directory covers for a bundle: every entry but the signature folder, in a fixed
// order, with file contents and link targets (modes and owners are not sealed).
PlatformResult<std::string> bundleManifest(const fs::path& bundle) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    if (error) return posixPlatformFailure(error.value());
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) return posixPlatformFailure(error.value());
        // Paths are taken relative to the bundle, so moving the bundle elsewhere does not change
        // its seal.
        std::string relative = walk->path().lexically_relative(bundle).generic_string();
        // The record cannot be part of what it seals, since it is written after the seal is
        // computed. Recursion is switched off so that the folder's contents are not visited
        // either.
        if (relative == signatureFolder ||
            relative.starts_with(std::string(signatureFolder) + "/")) {
            if (walk->is_directory(error)) walk.disable_recursion_pending();
            continue;
        }
        // Looks at the entry itself. Following a link would seal it as the thing it points to, not
        // as a link.
        fs::file_status status = walk->symlink_status(error);
        if (fs::is_symlink(status)) {
            entries.emplace_back(relative, "L" + fs::read_symlink(walk->path(), error).string());
        } else if (fs::is_directory(status)) {
            entries.emplace_back(relative, "D");
        } else if (fs::is_regular_file(status)) {
            // If the entry has become a link since its status was read, the open fails and nothing
            // outside the bundle gets sealed in its place.
            auto file = openRegularFile(AT_FDCWD, walk->path().native(), FinalLink::Refuse);
            if (!file) return tl::unexpected(file.error());
            struct stat opened {};
            if (::fstat(file->get(), &opened) != 0) return posixPlatformFailure(errno);
            auto digest = fileDigest(file->get(), static_cast<std::size_t>(opened.st_size));
            if (!digest) return tl::unexpected(digest.error());
            entries.emplace_back(relative, "F" + *digest);
        } else {
            // Sockets, FIFOs and devices are sealed by their presence alone; their content is not
            // read.
            entries.emplace_back(relative, "S");
        }
    }
    // The order of a directory walk is unspecified, so sorting is what gives equal bundles equal
    // manifests.
    std::sort(entries.begin(), entries.end());
    std::string manifest;
    for (const auto& [path, value] : entries) {
        // Zero bytes end both the path and the value: a link a pointing to b adds a, zero, Lb,
        // zero. The leading letter keeps a link apart from a file or folder of the same name.
        manifest += path + '\0' + value + '\0';
    }
    return manifest;
}

// Hashes the descriptive fields along with the seal, so an edited team or signer in a record
// breaks validation just as edited content does. The stored cdhash is left out, being the result.
CodeDirectoryHash codeDirectoryHash(const CodeSignature& signature, std::string_view sealed) {
    Digest digest(EVP_sha1());
    digest.add(recordFormat);
    // The length has to be given: a view made from the bare literal would stop at the zero byte
    // and be empty. As a separator it keeps the fields "ab", "c" apart from "a", "bc".
    digest.add(std::string_view("\0", 1));
    for (const std::string& field : {signature.identifier, signature.team.value_or(""),
                                     kindName(signature.kind), signature.signer}) {
        digest.add(field);
        digest.add(std::string_view("\0", 1));
    }
    digest.add(sealed);
    std::string bytes = digest.finish();
    CodeDirectoryHash hash{};
    std::copy_n(bytes.begin(), hash.size(), hash.begin());
    return hash;
}

// Gives a manifest for a bundle and a raw digest for a plain file, where only the bytes before the
// record count. signCode has to seal in the same way, or a fresh signature would not validate.
PlatformResult<std::string> sealedContent(const fs::path& code) {
    if (isBundle(AT_FDCWD, code)) return bundleManifest(code);
    auto file = openRegularFile(AT_FDCWD, code.native(), FinalLink::Follow);
    if (!file) return tl::unexpected(file.error());
    auto signature = plainFileSignature(file->get());
    if (!signature) return tl::unexpected(signature.error());
    return fileDigest(file->get(), signature->contentSize);
}

// Writes a temporary file next to the target and renames it over the target, so readers find
// either the old file or the complete new one. Sharing the folder keeps the rename within one file
// system.
PlatformResult<> writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path temporary = path;
    temporary += ".tarn-sign";
    {
        // O_TRUNC lets a leftover from an interrupted run be reused, and O_NOFOLLOW refuses a link
        // at the temporary name. The umask may strip bits from mode here, so fchmod sets them
        // again once the data is written.
        base::UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) return posixPlatformFailure(errno);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote = base::retry_after_signal(::write, fd.get(), bytes.data() + done,
                                                     bytes.size() - done);
            if (wrote < 0) {
                // unlink can overwrite errno, so the cause is saved first.
                int saved = errno;
                ::unlink(temporary.c_str());
                return posixPlatformFailure(saved);
            }
            done += static_cast<std::size_t>(wrote);
        }
        ::fchmod(fd.get(), mode);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        return posixPlatformFailure(saved);
    }
    return {};
}

// Uses the bundle's CFBundleIdentifier when it can be read. Otherwise the file name serves,
// extension included, as in "Tarn.app".
std::string defaultIdentifier(const fs::path& code) {
    if (isBundle(AT_FDCWD, code)) {
        auto info = readPropertyList((code / "Contents/Info.plist").string());
        if (info && *info) {
            auto found = (*info)->find("CFBundleIdentifier");
            if (found != (*info)->end()) return found->second;
        }
    }
    return code.filename().string();
}

}  // namespace

// The certificate clauses of a requirement are looked up in these markers. Both Developer ID kinds
// share the intermediate marker and differ only in the leaf's; an ad-hoc signature has neither.
std::vector<std::string_view> CodeSignature::intermediateMarkers() const {
    if (kind == SignatureKind::AdHoc) return {};
    return {developerIDIntermediateMarker};
}

std::vector<std::string_view> CodeSignature::leafMarkers() const {
    switch (kind) {
        case SignatureKind::DeveloperIDApplication:
            return {developerIDApplicationMarker};
        case SignatureKind::DeveloperIDInstaller:
            return {developerIDInstallerMarker};
        case SignatureKind::AdHoc:
            break;
    }
    return {};
}

// The high four bits come first, so 0x1f gives "1f". Lower case matters, because cdhash clauses
// are compared with this text.
std::string CodeSignature::hashHex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : cdhash) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

PlatformResult<CodeSignature> readSignature(const fs::path& code) {
    return readSignature(AT_FDCWD, code);
}

PlatformResult<CodeSignature> readSignature(int folder, const fs::path& code) {
    std::string record;
    if (isBundle(folder, code)) {
        // Any failure to read the record is reported as unsigned, not just a missing file. For a
        // plain file, errors from opening or reading are passed on as they are.
        auto bytes = readWholeFile(folder, (code / bundleRecordPath).native(), BoundedRead{});
        if (!bytes)
            return tl::unexpected(
                securityError(errSecCSUnsigned, "code object is not signed at all"));
        record = std::move(*bytes);
    } else {
        auto file = openRegularFile(folder, code.native(), FinalLink::Follow);
        if (!file) return tl::unexpected(file.error());
        auto signature = plainFileSignature(file->get());
        if (!signature) return tl::unexpected(signature.error());
        if (!signature->record)
            return tl::unexpected(
                securityError(errSecCSUnsigned, "code object is not signed at all"));
        record = std::move(*signature->record);
    }
    // A record that exists but does not parse counts as a failed signature, which callers can tell
    // from an unsigned one by the code.
    auto signature = parseRecord(record);
    if (!signature)
        return tl::unexpected(securityError(
            errSecCSSignatureFailed, "invalid signature (code or signature have been modified)"));
    return *signature;
}

// Prefers the enclosing bundle, so that validation covers all of its sealed files and not just the
// program. A program outside any bundle stands for itself.
fs::path runningCodePath() {
    fs::path executable = executablePath();
    return bundleContaining(executable).value_or(executable);
}

PlatformResult<CodeSignature> validateSignature(const fs::path& code) {
    auto signature = readSignature(code);
    if (!signature) return signature;
    auto sealed = sealedContent(code);
    if (!sealed) return tl::unexpected(sealed.error());
    // The hash is rebuilt from the record's own fields and the content as it is now, so a change
    // to either since signing shows up here.
    if (codeDirectoryHash(*signature, *sealed) != signature->cdhash) {
        return tl::unexpected(
            securityError(errSecCSSignatureFailed, "a sealed resource is missing or invalid"));
    }
    return signature;
}

PlatformResult<CodeSignature> readRunningSignature() {
    return validateSignature(runningCodePath());
}

PlatformResult<> signCode(const fs::path& code, const std::optional<SigningIdentity>& identity,
                          std::optional<std::string> identifier) {
    CodeSignature signature;
    signature.identifier = identifier ? *identifier : defaultIdentifier(code);
    // Records hold one field per line, so an identifier like "a\nteam=X" would read back as an
    // extra team field.
    if (signature.identifier.find('\n') != std::string::npos) {
        return tl::unexpected(securityError(errSecCSReqFailed, "invalid identifier"));
    }
    if (identity) {
        signature.kind = identity->kind;
        signature.team = identity->team;
        signature.signer = identity->name;
    }
    std::error_code error;
    if (isBundle(AT_FDCWD, code)) {
        // Clears the old record before sealing. If a later step fails, the bundle is left without
        // a signature.
        fs::remove_all(code / signatureFolder, error);
        auto sealed = bundleManifest(code);
        if (!sealed) return tl::unexpected(sealed.error());
        // Identifier, kind, team and signer must be final by now, because the hash covers them.
        // The record comes last, as it contains the hash.
        signature.cdhash = codeDirectoryHash(signature, *sealed);
        fs::create_directories(code / signatureFolder, error);
        if (error) return posixPlatformFailure(error.value());
        return writeFileAtomically(code / bundleRecordPath, recordText(signature), 0644);
    }
    auto bytes = readWholeFile(AT_FDCWD, code.native());
    if (!bytes) return tl::unexpected(bytes.error());
    // Drops an earlier record, so signing again replaces the signature and does not stack a second
    // one on the first.
    std::string content(splitTrailer(*bytes).first);
    Digest digest(EVP_sha256());
    digest.add(content);
    // This digest has to equal what sealedContent later computes from the same bytes on disk.
    signature.cdhash = codeDirectoryHash(signature, digest.finish());
    std::string record = recordText(signature);
    char footer[32];
    // Zero padding keeps the length at 16 digits, which trailerRecordLength relies on to find it.
    // The magic is appended in the write below.
    std::snprintf(footer, sizeof footer, "%016zu", record.size());
    struct stat status {};
    // The rename puts a new file in place of the old one, so the permission bits are carried over;
    // without them a signed program would stop being executable.
    mode_t mode = ::stat(code.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
    return writeFileAtomically(code, content + record + footer + std::string(trailerMagic), mode);
}

// Returns the whole file when it carries no record.
PlatformResult<std::string> unsignedFileContent(const fs::path& file) {
    auto bytes = readWholeFile(AT_FDCWD, file.native());
    if (!bytes) return tl::unexpected(bytes.error());
    return std::string(splitTrailer(*bytes).first);
}

// An exact name wins at once, even if prefix matches were found before it; otherwise the query
// must be the prefix of a single name. With "Dev A" and "Dev B" present, "Dev" is ambiguous and
// "Dev A" is found.
PlatformResult<SigningIdentity> findSigningIdentity(std::string_view query,
                                                    std::optional<fs::path> keychain) {
    if (!keychain) {
        const char* folder = std::getenv(keychainVariable);
        if (folder == nullptr || *folder == '\0') {
            return tl::unexpected(
                securityError(-25300, "The specified item could not be found in the keychain."));
        }
        keychain = folder;
    }
    std::vector<SigningIdentity> matches;
    std::error_code error;
    // If the folder cannot be opened the loop body never runs, and the search ends with "no
    // identity found".
    for (const auto& entry : fs::directory_iterator(*keychain, error)) {
        if (entry.path().extension() != ".identity") continue;
        auto bytes = readWholeFile(AT_FDCWD, entry.path().native());
        // Unreadable files and those without a usable kind are passed over, so one bad entry does
        // not hide the others.
        if (!bytes) continue;
        auto fields = parseRecordLines(*bytes);
        auto kind = kindFromName(fields["kind"]);
        if (!kind || *kind == SignatureKind::AdHoc) continue;
        SigningIdentity identity{fields["name"], fields["team"], *kind};
        if (identity.name == query) return identity;
        if (identity.name.starts_with(query)) matches.push_back(identity);
    }
    if (matches.size() == 1) return matches.front();
    return tl::unexpected(securityError(
        -25300, matches.empty() ? std::string(query) + ": no identity found"
                                : std::string(query) + ": ambiguous (matches several identities)"));
}

PlatformResult<> addSigningIdentity(const fs::path& keychain, const SigningIdentity& identity) {
    std::error_code error;
    fs::create_directories(keychain, error);
    if (error) return posixPlatformFailure(error.value());
    std::string fileName;
    // Other characters become underscores, so "A: B" is stored in A__B.identity and a slash in a
    // name cannot lead out of the folder. The real name is kept inside the file, where the search
    // reads it.
    for (char c : identity.name) fileName += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    std::string text = "name=" + identity.name + "\nteam=" + identity.team +
                       "\nkind=" + kindName(identity.kind) + "\n";
    // Mode 0600 lets only the owner read the identity. An existing file of that name is replaced.
    return writeFileAtomically(keychain / (fileName + ".identity"), text, 0600);
}

}  // namespace tarn::mac
