// The result file and the fallback marker: content, where they may go, and never through a link.
#include "src/core/result_file.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace tarn::updater {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

// Control characters are dropped, not replaced by a space. As each line of the text is one key and
// its value, a line break kept inside a value would begin a line of its own.
TEST(UpdaterResultTextTest, CleansValuesAndKeepsKeys) {
    EXPECT_EQ(updaterResultText({{"outcome", "failed"},
                                 {"reason",
                                  "a\nb\x07"
                                  "c"}}),
              "outcome=failed\nreason=abc\n");
    EXPECT_EQ(updaterResultText({{"mode", "image"},
                                 {"reason",
                                  "t\tab\x7f"
                                  "del\r"}}),
              "mode=image\nreason=tabdel\n");
    EXPECT_EQ(updaterResultText({}), "");
    // A value is cut after 300 characters; the key, the equals sign and the newline do not count.
    EXPECT_EQ(updaterResultText({{"reason", std::string(500, 'r')}}),
              "reason=" + std::string(300, 'r') + "\n");
    // Characters, not bytes: 301 two-byte letters keep 300 of them.
    std::string accented;
    for (int i = 0; i < 301; ++i) accented += "\xc3\xa9";
    std::string kept;
    for (int i = 0; i < 300; ++i) kept += "\xc3\xa9";
    // 602 bytes go in and 600 come out, so the cut falls between letters and leaves no half of
    // one.
    EXPECT_EQ(updaterResultText({{"reason", accented}}), "reason=" + kept + "\n");
}

// The flag tells an image from a package. An image lies in a "mac-delta-" folder inside "staging",
// so the result goes two levels up; a package lies in "staging" itself, one level up. The test
// creates none of these folders, so the form of the path is enough here.
TEST(UpdaterResultDirectoryTest, RecognisesOnlyTheStagingLayout) {
    EXPECT_EQ(updaterResultDirectory("/Users/u/.tarn/update/staging/mac-delta-1/Tarn.app", true),
              fs::path("/Users/u/.tarn/update/staging"));
    EXPECT_EQ(updaterResultDirectory("/Users/u/.tarn/update/staging/tarn.pkg", false),
              fs::path("/Users/u/.tarn/update/staging"));
    EXPECT_EQ(updaterResultDirectory("/tmp/elsewhere/Tarn.app", true), std::nullopt);
    // Each kind is refused in the other's place: an image directly in "staging", and below it a
    // package inside a payload folder.
    EXPECT_EQ(updaterResultDirectory("/Users/u/.tarn/update/staging/Tarn.app", true), std::nullopt);
    EXPECT_EQ(updaterResultDirectory("/Users/u/.tarn/update/staging/mac-delta-1/tarn.pkg", false),
              std::nullopt);
    // The folder's name is compared with its case, so "Staging" does not match.
    EXPECT_EQ(updaterResultDirectory("/x/Staging/tarn.pkg", false), std::nullopt);
}

TEST(UpdaterResultDirectoryTest, RefusesAStagingFolderThatIsALink) {
    TempFolder root;
    fs::create_directories(root / "real/staging/mac-delta-1");
    fs::create_directories(root / "other");
    fs::create_directory_symlink(root / "real/staging", root / "other/staging");
    // The payload itself is not created, so a folder of the right form is accepted before the
    // application is in it.
    EXPECT_EQ(updaterResultDirectory((root / "real/staging/mac-delta-1/Tarn.app").string(), true),
              root / "real/staging");
    // The same payload folder reached through the link is refused, for an image as well as for a
    // package.
    EXPECT_EQ(updaterResultDirectory((root / "other/staging/mac-delta-1/Tarn.app").string(), true),
              std::nullopt);
    EXPECT_EQ(updaterResultDirectory((root / "other/staging/tarn.pkg").string(), false),
              std::nullopt);
}

TEST(WriteUpdaterResultTest, LaterResultReplacesEarlierWhole) {
    TempFolder root;
    fs::path staging = root / "staging";
    fs::create_directory(staging);
    // The first outcome is longer than the second, so writing over the old file without shortening
    // it would leave a visible rest.
    EXPECT_TRUE(writeUpdaterResult(staging, {{"outcome", "launcher-running"}}));
    EXPECT_TRUE(writeUpdaterResult(staging, {{"outcome", "installed"}}));
    EXPECT_EQ(readFile(staging / "mac-updater-result.txt"), "outcome=installed\n");
    EXPECT_EQ(testing::fileMode(staging / "mac-updater-result.txt"), "0600");
    // The text is prepared under this second name, which must be gone once the result is in place.
    EXPECT_FALSE(fs::exists(staging / "mac-updater-result.txt.tmp"));
}

TEST(WriteUpdaterResultTest, RemovesALinkInPlaceOfTheTemporaryFile) {
    TempFolder root;
    fs::path staging = root / "staging";
    fs::create_directory(staging);
    writeFile(root / "target", "keep me");
    // Opening the temporary name through this link would overwrite the target. The link has to be
    // removed and a new file made in its place.
    fs::create_symlink(root / "target", staging / "mac-updater-result.txt.tmp");
    EXPECT_TRUE(writeUpdaterResult(staging, {{"mode", "pkg"}, {"outcome", "installed"}}));
    EXPECT_EQ(readFile(staging / "mac-updater-result.txt"), "mode=pkg\noutcome=installed\n");
    EXPECT_EQ(readFile(root / "target"), "keep me");
    // The status of the link itself is asked for, because a plain exists follows a link and would
    // report a dangling one as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "mac-updater-result.txt.tmp")));
}

TEST(WriteUpdaterResultTest, RefusesAFolderThatIsALinkOrMissing) {
    TempFolder root;
    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "real", root / "staging");
    EXPECT_FALSE(writeUpdaterResult(root / "staging", {{"outcome", "failed"}}));
    EXPECT_FALSE(writeUpdaterResult(root / "missing", {{"outcome", "failed"}}));
    // Shows that the refusal came before any writing: not even a temporary file reached the real
    // folder through the link.
    EXPECT_TRUE(fs::is_empty(root / "real"));
}

TEST(WriteUpdaterResultTest, ReplacesAResultFileThatIsALinkWithoutTouchingItsTarget) {
    TempFolder root;
    fs::path staging = root / "staging";
    fs::create_directory(staging);
    writeFile(root / "target", "keep me");
    fs::create_symlink(root / "target", staging / "mac-updater-result.txt");
    EXPECT_TRUE(writeUpdaterResult(staging, {{"outcome", "cancelled"}}));
    // The link itself is replaced by a regular file. Writing through it would leave the link in
    // place and change the target.
    EXPECT_FALSE(fs::is_symlink(staging / "mac-updater-result.txt"));
    EXPECT_EQ(readFile(staging / "mac-updater-result.txt"), "outcome=cancelled\n");
    EXPECT_EQ(readFile(root / "target"), "keep me");
}

// Prepares a payload folder of the accepted form without a manifest, so each test adds the
// manifest or link that it needs. Tarn.app stays a mere path.
class MarkImageUpdateFailedTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(payloadFolder); }
    TempFolder root;
    // The members are initialised in the order of their declaration, so root has to come before
    // this path, and this path before the payload.
    fs::path payloadFolder = root / "staging/mac-delta-7";
    std::string payload = (payloadFolder / "Tarn.app").string();
};

TEST_F(MarkImageUpdateFailedTest, NeedsTheImageManifest) {
    // The payload folder has the right name, so the missing "mac-app-image.json" is what causes
    // the refusal.
    EXPECT_FALSE(markImageUpdateFailed(payload));
    EXPECT_FALSE(fs::exists(payloadFolder / "mac-delta-failed"));
}

TEST_F(MarkImageUpdateFailedTest, WritesTheMarkerOnceAndAcceptsItAgain) {
    writeFile(payloadFolder / "mac-app-image.json", "{}");
    EXPECT_TRUE(markImageUpdateFailed(payload));
    EXPECT_EQ(readFile(payloadFolder / "mac-delta-failed"), "native-apply-failed\n");
    EXPECT_EQ(testing::fileMode(payloadFolder / "mac-delta-failed"), "0600");
    // A marker that is already there, as a regular file, counts as success, so a repeated call
    // does no harm and adds no second line.
    EXPECT_TRUE(markImageUpdateFailed(payload));
    EXPECT_EQ(readFile(payloadFolder / "mac-delta-failed"), "native-apply-failed\n");
}

TEST_F(MarkImageUpdateFailedTest, RefusesALinkedManifest) {
    writeFile(root / "manifest.json", "{}");
    fs::create_symlink(root / "manifest.json", payloadFolder / "mac-app-image.json");
    EXPECT_FALSE(markImageUpdateFailed(payload));
    EXPECT_FALSE(fs::exists(fs::symlink_status(payloadFolder / "mac-delta-failed")));
}

TEST_F(MarkImageUpdateFailedTest, RefusesALinkInPlaceOfTheMarker) {
    writeFile(payloadFolder / "mac-app-image.json", "{}");
    writeFile(root / "protected", "unchanged");
    fs::create_symlink(root / "protected", payloadFolder / "mac-delta-failed");
    // An existing marker is accepted when it is a real file, but a link in its place is neither
    // accepted nor written through.
    EXPECT_FALSE(markImageUpdateFailed(payload));
    EXPECT_EQ(readFile(root / "protected"), "unchanged");
}

// Each payload breaks one condition while a manifest is present, so the refusal cannot come from a
// missing manifest.
TEST_F(MarkImageUpdateFailedTest, RefusesPayloadsOutsideTheLayout) {
    writeFile(payloadFolder / "mac-app-image.json", "{}");
    EXPECT_FALSE(markImageUpdateFailed((payloadFolder / "Tarn.pkg").string()));
    writeFile(root / "elsewhere/mac-app-image.json", "{}");
    EXPECT_FALSE(markImageUpdateFailed((root / "elsewhere/Tarn.app").string()));
    EXPECT_FALSE(fs::exists(root / "elsewhere/mac-delta-failed"));
    // A payload folder reached through a link.
    fs::create_directory_symlink(payloadFolder, root / "staging/mac-delta-link");
    EXPECT_FALSE(markImageUpdateFailed((root / "staging/mac-delta-link/Tarn.app").string()));
    // The linked folder leads here too, so this check covers both the package name and the way
    // through the link.
    EXPECT_FALSE(fs::exists(payloadFolder / "mac-delta-failed"));
}

}  // namespace
}  // namespace tarn::updater
