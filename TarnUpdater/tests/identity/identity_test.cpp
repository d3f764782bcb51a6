// Code identity, bundle information and the search for the installed launcher.
#include "src/identity/identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <functional>

#include "platform/code_signature.h"
#include "tests/support/fixtures.h"

namespace tarn::updater {
namespace {

using testing::makeBundle;
using testing::probeBundle;
using testing::runProcess;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

// Checks how bundles on disk are read, hashed and chosen, and how the updater establishes its own
// identity. That identity comes from the signature of the bundle a program runs from, so those
// tests sign a probe bundle and start it, while the search tests call trustedInstalledBundle
// directly with a check of their own in place of the signature check. Failures mostly go through
// messageOf, which gives the bare message of an ImageUpdateError and the description of another
// error, so an error of the wrong kind does not match either.
std::string messageOf(const UpdateError& error) {
    const ImageUpdateError* own = asImageUpdateError(error);
    return own != nullptr ? own->message : describe(error);
}

TEST(IdentityConstantsTest, DecodeToTheLauncherNames) {
    EXPECT_EQ(tarnInstallAppName(), "Tarn (Gannet).app");
    EXPECT_EQ(tarnInstallBundleIdentifier(), "local.tarn.launcher");
    EXPECT_EQ(canonicalInstalledApp(), fs::path("/Applications/Tarn (Gannet).app"));
    // The requirement that DeveloperIDBuildGivesTheTriple expects has the same 138 characters from
    // "anchor" to its second "exists"; the team and identifier clauses follow after that.
    EXPECT_EQ(developerIDRequirement.size(), 138u);
}

TEST(RequirementTextTest, BuildsTheArgumentForms) {
    // The leading equals sign tells codesign that the argument is the requirement's text and not
    // the name of a file. Forty digits stand for a hash of 20 bytes.
    EXPECT_EQ(codeHashRequirement(std::string(40, 'a')),
              "=cdhash H\"" + std::string(40, 'a') + "\"");
    EXPECT_EQ(codeRequirementArgument("identifier \"x\""), "=identifier \"x\"");
}

// The dictionary takes ownership of the string nodes set in it, so freeing the dictionary frees
// them too. The buffer from plist_to_bin is separate and needs its own free.
std::string binaryPlist(const std::vector<std::pair<std::string, std::string>>& entries) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : entries)
        plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    // The length is passed because a binary property list can hold zero bytes, at which a plain C
    // string would end.
    std::string out(bytes, length);
    free(bytes);
    plist_free(dict);
    return out;
}

TEST(BundleInfoTest, ReadsXmlAndBinaryPropertyLists) {
    TempFolder root;
    fs::path xml = makeBundle(root.path(), "Xml.app", "local.tarn.launcher", "1.2.394");
    auto fromXml = bundleInfo(xml);
    ASSERT_TRUE(fromXml) << describe(fromXml.error());
    EXPECT_EQ(fromXml->identifier, "local.tarn.launcher");
    EXPECT_EQ(fromXml->version, "1.2.394");

    writeFile(
        root / "Binary.app/Contents/Info.plist",
        binaryPlist({{"CFBundleIdentifier", "a-b.c"}, {"CFBundleShortVersionString", "10.0.7"}}));
    auto fromBinary = bundleInfo(root / "Binary.app");
    ASSERT_TRUE(fromBinary) << describe(fromBinary.error());
    EXPECT_EQ(fromBinary->identifier, "a-b.c");
    EXPECT_EQ(bundleVersion(root / "Binary.app").value_or(""), "10.0.7");
}

TEST(BundleInfoTest, RefusesMalformedIdentity) {
    TempFolder root;
    // One rule is broken per pair: two numbers instead of three, a letter after the last number, a
    // space in the identifier, an empty identifier, and a letter before the first number.
    for (auto [identifier, version] :
         {std::pair{"local.tarn.launcher", "1.2"}, std::pair{"local.tarn.launcher", "1.2.3b"},
          std::pair{"local tarn", "1.2.3"}, std::pair{"", "1.2.3"},
          std::pair{"local.tarn.launcher", "v1.2.3"}}) {
        fs::path bundle = makeBundle(root.path(), "Bad.app", identifier, version);
        auto info = bundleInfo(bundle);
        ASSERT_FALSE(info) << identifier << " " << version;
        EXPECT_EQ(messageOf(info.error()), "Missing bundle identity");
    }
    // An array is a valid property list, so parsing succeeds and the missing keys decide the
    // error, unlike the garbage text in PassesReadAndParseErrorsOn.
    writeFile(root / "Array.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    EXPECT_EQ(messageOf(bundleInfo(root / "Array.app").error()), "Missing bundle identity");
}

TEST(BundleInfoTest, AStringHoldingNulBytesIsRefusedNotFatal) {
    TempFolder root;
    // The zero bytes are joined as a std::string since a literal converted from a C string would
    // stop at the first of them. Cut off there, the identifier would read "local.tarn.l", which is
    // well formed and has a good version beside it, so a reader that truncates would accept this
    // bundle.
    writeFile(root / "Nul.app/Contents/Info.plist",
              std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>local.tarn.l") +
                  std::string(3, '\0') +
                  "</string><key>CFBundleShortVersionString</key><string>1.2.3</string>"
                  "</dict></plist>");
    auto info = bundleInfo(root / "Nul.app");
    ASSERT_FALSE(info);
    EXPECT_EQ(messageOf(info.error()), "Missing bundle identity");
}

TEST(BundleInfoTest, PassesReadAndParseErrorsOn) {
    TempFolder root;
    auto missing = bundleInfo(root / "Missing.app");
    ASSERT_FALSE(missing);
    // The kind is asserted first because std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(isPosixError(missing.error()));
    EXPECT_EQ(std::get<SystemError>(missing.error()).code, ENOENT);

    writeFile(root / "Garbage.app/Contents/Info.plist", "this is no property list");
    auto garbage = bundleInfo(root / "Garbage.app");
    ASSERT_FALSE(garbage);
    // A parse error must arrive as the system error it was, not turned into "Missing bundle
    // identity".
    ASSERT_EQ(asImageUpdateError(garbage.error()), nullptr);
    EXPECT_EQ(std::get<SystemError>(garbage.error()).domain, "NSCocoaErrorDomain");
}

// An Info.plist that is no file to read fails at once with the read error: never a hang on a pipe,
// never a read without end from a device, never more than 16 MiB.
struct UnreadableInfoCase {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores and
    // must differ from the other cases.
    const char* name;
    // Called when the Contents folder exists but Info.plist does not, which leaves it free to put
    // any kind of entry at that path.
    std::function<void(const fs::path& plist)> make;
    std::string error;
};

class BundleInfoUnreadableTest : public ::testing::TestWithParam<UnreadableInfoCase> {};

TEST_P(BundleInfoUnreadableTest, FailsAtOnceWithTheReadError) {
    TempFolder root;
    const fs::path plist = root / "Odd.app/Contents/Info.plist";
    fs::create_directories(plist.parent_path());
    GetParam().make(plist);
    auto info = bundleInfo(root / "Odd.app");
    ASSERT_FALSE(info);
    // The whole description is compared, so domain, code and text are all fixed, not just the fact
    // of failure.
    EXPECT_EQ(describe(info.error()), GetParam().error);
}

// Code 79 is EFTYPE on macOS. It is expected for the pipe and also for the device behind a link,
// so the type that counts is that of the link's target.
const std::string wrongFileType =
    "Error Domain=NSPOSIXErrorDomain Code=79 \"Inappropriate file type or format\"";

INSTANTIATE_TEST_SUITE_P(
    Entries, BundleInfoUnreadableTest,
    ::testing::Values(
        UnreadableInfoCase{
            "NamedPipe", [](const fs::path& plist) { ASSERT_EQ(::mkfifo(plist.c_str(), 0644), 0); },
            wrongFileType},
        UnreadableInfoCase{"LinkToTheZeroDevice",
                           [](const fs::path& plist) { fs::create_symlink("/dev/zero", plist); },
                           wrongFileType},
        UnreadableInfoCase{"Folder", [](const fs::path& plist) { fs::create_directory(plist); },
                           "Error Domain=NSPOSIXErrorDomain Code=21 \"Is a directory\""},
        UnreadableInfoCase{"OneByteOverSixteenMiB",
                           [](const fs::path& plist) {
                               // 16 shifted left by 20 is 16,777,216, so this file has 16,777,217
                               // bytes. Spaces alone would be a parse error, hence the expected
                               // "File too large" shows that the size is judged before the
                               // content.
                               writeFile(plist, std::string((std::size_t{16} << 20) + 1, ' '));
                           },
                           "Error Domain=NSPOSIXErrorDomain Code=27 \"File too large\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BundleInfoTest, SixteenMiBAreStillRead) {
    TempFolder root;
    std::string plist = mac::xmlPropertyList(
        {{"CFBundleIdentifier", "local.tarn.launcher"}, {"CFBundleShortVersionString", "1.2.3"}});
    // Pads after the closing tag to exactly 16,777,216 bytes, the largest size accepted. Together
    // with OneByteOverSixteenMiB this fixes the limit from both sides.
    plist += std::string((std::size_t{16} << 20) - plist.size(), '\n');
    writeFile(root / "Big.app/Contents/Info.plist", plist);
    auto info = bundleInfo(root / "Big.app");
    ASSERT_TRUE(info) << describe(info.error());
    EXPECT_EQ(info->version, "1.2.3");
}

// Through an open folder, the bundle is the one in that folder whatever the folder's name becomes.
TEST(BundleInfoTest, ReadsThroughAnOpenFolderWhateverItsNameBecomes) {
    TempFolder root;
    fs::path held = makeBundle(root / "work", "new.app", "local.tarn.launcher", "1.2.394");
    ASSERT_TRUE(mac::signCode(held, std::nullopt));
    // Taken while the path still leads to this bundle; after the renaming below, the same path
    // names the decoy.
    const std::string heldHash = *codeHash(held);
    // The descriptor stays bound to the folder itself, so renaming the folder does not change what
    // it refers to.
    int folder = ::open((root / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fs::rename(root / "work", root / "moved");
    // Same folder name, bundle name and identifier as the held bundle; the version 9.9.9 tells
    // which of the two was read.
    fs::path decoy = makeBundle(root / "work", "new.app", "local.tarn.launcher", "9.9.9");
    ASSERT_TRUE(mac::signCode(decoy, std::nullopt));
    // Both reads need the descriptor open. Their results are asserted after the close, so a failed
    // assertion cannot leave it open.
    auto info = bundleInfo(folder, "new.app");
    auto hash = codeHash(folder, "new.app");
    ::close(folder);
    ASSERT_TRUE(info) << describe(info.error());
    EXPECT_EQ(info->version, "1.2.394");
    ASSERT_TRUE(hash) << describe(hash.error());
    EXPECT_EQ(*hash, heldHash);
    // Without this difference, the equal hashes above would not show which bundle was hashed.
    EXPECT_NE(*hash, *codeHash(decoy));
}

TEST(CodeHashTest, IsTheSignatureHashAndNeedsASignature) {
    TempFolder root;
    fs::path bundle = makeBundle(root.path(), "Signed.app", "local.tarn.launcher", "1.2.3");
    auto unsignedHash = codeHash(bundle);
    ASSERT_FALSE(unsignedHash);
    EXPECT_EQ(messageOf(unsignedHash.error()), "Missing updater code hash");

    ASSERT_TRUE(mac::signCode(bundle, std::nullopt));
    auto hash = codeHash(bundle);
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, mac::readSignature(bundle)->hashHex());
    // Forty lower-case digits, the form that codeHashRequirement is given in its test.
    EXPECT_EQ(hash->size(), 40u);
    EXPECT_EQ(hash->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Not validated: a changed byte keeps the recorded hash.
    writeFile(bundle / "Contents/MacOS/launcher", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(codeHash(bundle).value_or(""), *hash);
}

TEST(CodeHashTest, ASignatureRecordThatIsAPipeIsNoSignature) {
    TempFolder root;
    fs::path bundle = makeBundle(root.path(), "Piped.app", "local.tarn.launcher", "1.2.3");
    fs::create_directories(bundle / "Contents/_CodeSignature");
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a reader
    // that opened it that way would hang instead of reporting a missing hash.
    ASSERT_EQ(::mkfifo((bundle / "Contents/_CodeSignature/CodeSignature").c_str(), 0644), 0);
    auto hash = codeHash(bundle);
    ASSERT_FALSE(hash);
    EXPECT_EQ(messageOf(hash.error()), "Missing updater code hash");
}

TEST(RunningUpdaterIdentityTest, RefusesUnsignedAndAdHocBuilds) {
    TempFolder root;
    fs::path bundle = probeBundle(root.path(), "Probe.app");
    const std::string refused =
        "ImageUpdateError(message: \"Updater is not Developer ID signed\")\n";
    // The same bundle is run unsigned, then ad hoc signed, then installer signed. The unsigned run
    // has to come first, as the later steps leave a signature behind.
    auto unsignedRun = runProcess((bundle / "Contents/MacOS/TarnUpdater").string(), {});
    EXPECT_EQ(unsignedRun.status, 1);
    EXPECT_EQ(unsignedRun.out, refused);

    ASSERT_TRUE(mac::signCode(bundle, std::nullopt));
    auto adHoc = runProcess((bundle / "Contents/MacOS/TarnUpdater").string(), {});
    EXPECT_EQ(adHoc.status, 1);
    EXPECT_EQ(adHoc.out, refused);

    // This identity has a well-formed team, so the refusal rests on the kind of certificate: an
    // installer identity does not count as an application one.
    ASSERT_TRUE(mac::signCode(
        bundle, mac::SigningIdentity{"Developer ID Installer: Tarn Test (ABCDE12345)", "ABCDE12345",
                                     mac::SignatureKind::DeveloperIDInstaller}));
    auto installerSigned = runProcess((bundle / "Contents/MacOS/TarnUpdater").string(), {});
    EXPECT_EQ(installerSigned.out, refused);
}

TEST(RunningUpdaterIdentityTest, DeveloperIDBuildGivesTheTriple) {
    TempFolder root;
    fs::path bundle = probeBundle(root.path(), "Probe.app");
    ASSERT_TRUE(
        mac::signCode(bundle, mac::SigningIdentity{testing::testApplicationIdentity, "ABCDE12345",
                                                   mac::SignatureKind::DeveloperIDApplication}));
    auto run = runProcess((bundle / "Contents/MacOS/TarnUpdater").string(), {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The probe prints the requirement, the hash and the team. The requirement joins the
    // signature's team with the launcher's identifier, and the hash must equal the one this
    // process reads from the bundle on disk.
    EXPECT_EQ(run.out,
              "requirement=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] "
              "exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
              "leaf[subject.OU] = \"ABCDE12345\" and identifier \"local.tarn.launcher\"\nhash=" +
                  codeHash(bundle).value_or("?") + "\nteam=ABCDE12345\n");

    // One changed byte of the signed bundle breaks the signature.
    writeFile(bundle / "Contents/Info.plist",
              testing::readFile(bundle / "Contents/Info.plist") + " ");
    // A space after the closing tag leaves the property list readable, so the signature check is
    // what refuses this run.
    auto tampered = runProcess((bundle / "Contents/MacOS/TarnUpdater").string(), {});
    EXPECT_EQ(tampered.out, "ImageUpdateError(message: \"Updater is not Developer ID signed\")\n");
}

TEST(RunningUpdaterIdentityTest, MalformedTeamIsAMissingIdentity) {
    TempFolder root;
    fs::path bundle = probeBundle(root.path(), "Probe.app");
    // The signature is of the accepted kind, so the run gets past the refusal seen in the tests
    // above and stops at the team, which has five characters where ABCDE12345 has ten. Hence the
    // different message.
    ASSERT_TRUE(mac::signCode(
        bundle, mac::SigningIdentity{"Developer ID Application: Short (SHORT)", "SHORT",
                                     mac::SignatureKind::DeveloperIDApplication}));
    auto run = runProcess((bundle / "Contents/MacOS/TarnUpdater").string(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "ImageUpdateError(message: \"Missing signed launcher identity\")\n");
}

class TrustedInstalledBundleTest : public ::testing::Test {
  protected:
    // The identifier is the same for these bundles, so name and version are what tell them apart.
    fs::path bundle(const std::string& name, const std::string& version) {
        return makeBundle(applications, name, "local.tarn.launcher", version);
    }
    Result<std::optional<fs::path>> search(const CandidateCheck& verify) {
        return trustedInstalledBundle("0.2.0.394", applications, applications / "Tarn (Gannet).app",
                                      verify);
    }
    // Must stay ahead of applications, whose initial value is built from it.
    TempFolder root;
    fs::path applications = root / "Applications";
    CandidateCheck acceptAll = [](const fs::path&) -> Result<bool> { return true; };
};

TEST_F(TrustedInstalledBundleTest, ACanonicalLauncherWithAPipeForInfoIsPassedOverAtOnce) {
    fs::create_directories(applications / "Tarn (Gannet).app/Contents");
    // An Info.plist that cannot be read makes the canonical place count as no match, not as a
    // failure, and the search goes on to the other bundles.
    ASSERT_EQ(::mkfifo((applications / "Tarn (Gannet).app/Contents/Info.plist").c_str(), 0644), 0);
    bundle("Tarn.app", "1.2.394");
    auto found = search(acceptAll);
    ASSERT_TRUE(found) << describe(found.error());
    EXPECT_EQ(*found, std::optional<fs::path>(applications / "Tarn.app"));
}

TEST_F(TrustedInstalledBundleTest, PrefersTheCanonicalLauncherOfTheTargetVersion) {
    // Two accepted copies would be ambiguous elsewhere, as in RefusesTwoEqualCandidates; the
    // canonical name settles it here.
    bundle("Tarn (Gannet).app", "1.2.394");
    bundle("Tarn.app", "1.2.394");
    auto found = search(acceptAll);
    ASSERT_TRUE(found) << describe(found.error());
    EXPECT_EQ(*found, std::optional<fs::path>(applications / "Tarn (Gannet).app"));
}

TEST_F(TrustedInstalledBundleTest, PassesOverWrongVersionsAndMalformedBundles) {
    bundle("Tarn (Gannet).app", "1.2.393");
    bundle("Tarn.app", "1.2.394");
    // This bundle has no Info.plist, and the search must step over it without an error.
    fs::create_directories(applications / "Malformed.app/Contents");
    std::vector<fs::path> checked;
    auto found = search([&](const fs::path& location) -> Result<bool> {
        checked.push_back(location);
        return location.filename() == "Tarn.app";
    });
    ASSERT_TRUE(found) << describe(found.error());
    EXPECT_EQ(*found, std::optional<fs::path>(applications / "Tarn.app"));
    // The check ran once, for the one bundle with the wanted version. Those with a wrong or
    // unreadable version are dropped before it.
    EXPECT_EQ(checked, std::vector<fs::path>{applications / "Tarn.app"});
}

TEST_F(TrustedInstalledBundleTest, RefusesTwoEqualCandidates) {
    // Neither copy has the canonical name and both pass the check, so nothing ranks one above the
    // other and the search fails instead of taking the first.
    bundle("Tarn.app", "1.2.394");
    bundle("Tarn Copy.app", "1.2.394");
    auto found = search(acceptAll);
    ASSERT_FALSE(found);
    EXPECT_EQ(messageOf(found.error()), "Ambiguous installed launcher");
}

TEST_F(TrustedInstalledBundleTest, NeverTakesALinkAsACandidate) {
    // The target lies outside the searched folder, so the link is the one way to reach it.
    fs::path good = makeBundle(root.path(), "Elsewhere.app", "local.tarn.launcher", "1.2.394");
    fs::create_directories(applications);
    fs::create_directory_symlink(good, applications / "Linked.app");
    auto found = search(acceptAll);
    ASSERT_TRUE(found) << describe(found.error());
    // Finding nothing is a success with an empty value, not an error.
    EXPECT_EQ(*found, std::nullopt);
    // A link at the canonical place is followed for the canonical check only.
    fs::create_directory_symlink(good, applications / "Tarn (Gannet).app");
    std::vector<fs::path> checked;
    auto viaLink = search([&](const fs::path& location) -> Result<bool> {
        checked.push_back(location);
        // A rejection makes the call fail, which shows that the link was followed to the check; a
        // link passed over would give the empty result seen above.
        return false;
    });
    ASSERT_FALSE(viaLink);
    EXPECT_EQ(messageOf(viaLink.error()), "Installed launcher signature rejected");
}

TEST_F(TrustedInstalledBundleTest, RejectedCanonicalFailsEvenWithAnotherGoodCopy) {
    bundle("Tarn (Gannet).app", "1.2.394");
    bundle("Tarn.app", "1.2.394");
    // Tarn.app would pass this check, so the failure shows that a rejected canonical launcher ends
    // the search. A canonical launcher of the wrong version, in contrast, lets it go on.
    auto found = search([](const fs::path& location) -> Result<bool> {
        return location.filename() != "Tarn (Gannet).app";
    });
    ASSERT_FALSE(found);
    EXPECT_EQ(messageOf(found.error()), "Installed launcher signature rejected");
}

TEST_F(TrustedInstalledBundleTest, ErrorsOfTheCheckEndTheSearch) {
    bundle("Tarn.app", "1.2.394");
    // An error from the check is not the same as false: it reaches the caller with its own
    // message.
    auto found =
        search([](const fs::path&) -> Result<bool> { return updateFailure("check broke"); });
    ASSERT_FALSE(found);
    EXPECT_EQ(messageOf(found.error()), "check broke");
}

TEST_F(TrustedInstalledBundleTest, InvalidTargetAndMissingRoot) {
    // The applications folder does not exist in this test, so "Invalid version" also shows that
    // the target is judged before the folder is read. With a valid target, the missing folder
    // gives the POSIX error below.
    auto invalid = trustedInstalledBundle("0.2..394", applications, std::nullopt, acceptAll);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(messageOf(invalid.error()), "Invalid version");
    auto missing = trustedInstalledBundle("0.2.0.394", applications, std::nullopt, acceptAll);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isPosixError(missing.error()));
}

}  // namespace
}  // namespace tarn::updater
