// The search for the installed launcher with the real signature check (codesign at its macOS
// path), from a probe updater signed with the test Developer ID identity.
#include <gtest/gtest.h>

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

// Runs a signed probe updater as a process of its own and compares the line it prints, a path or
// an error text, with the launchers put into a temporary applications folder. SetUp signs the
// probe with the team identity before a test body starts, launcher() then makes and signs the
// candidates, and search() has to come last because it judges the folder as it stands at that
// moment.
class TrustedInstalledBundleProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::path bundle = probeBundle(root.path(), "Tarn Updater.app");
        ASSERT_TRUE(mac::signCode(bundle, team));
        probe = (bundle / "Contents/MacOS/TarnUpdater").string();
        fs::create_directories(applications);
    }
    fs::path launcher(const std::string& name, const mac::SigningIdentity& identity,
                      const std::string& identifier = "local.tarn.launcher") {
        fs::path bundle = makeBundle(applications, name, identifier, "1.2.394");
        EXPECT_TRUE(mac::signCode(bundle, identity));
        return bundle;
    }
    testing::ProcessResult search() {
        return runProcess(probe,
                          {"trusted", "0.2.0.394", applications.string(), canonical.string()});
    }
    // Members are initialised in the order of declaration, so root must stay ahead of
    // applications, and applications ahead of canonical.
    TempFolder root;
    fs::path applications = root / "Applications";
    fs::path canonical = applications / "Tarn (Gannet).app";
    std::string probe;
    mac::SigningIdentity team{testing::testApplicationIdentity, "ABCDE12345",
                              mac::SignatureKind::DeveloperIDApplication};
    mac::SigningIdentity other{testing::otherApplicationIdentity, "OTHER12345",
                               mac::SignatureKind::DeveloperIDApplication};
};

TEST_F(TrustedInstalledBundleProcessTest, FindsTheOneGenuineCopyOfTheTeam) {
    launcher("Tarn.app", team);
    launcher("Foreign.app", other);
    launcher("Renamed.app", team, "local.tarn.other");
    // The foreign team, the other identifier and the link each have the right version; if one of
    // them counted, the search would report ambiguity instead of a path.
    fs::create_directory_symlink(applications / "Tarn.app", applications / "Linked.app");
    testing::ProcessResult found = search();
    EXPECT_EQ(found.status, 0) << found.out << found.err;
    EXPECT_EQ(found.out, (applications / "Tarn.app").string() + "\n");
}

TEST_F(TrustedInstalledBundleProcessTest, TwoGenuineCopiesAreAmbiguous) {
    launcher("Tarn.app", team);
    launcher("Tarn Copy.app", team);
    EXPECT_EQ(search().out, "ImageUpdateError(message: \"Ambiguous installed launcher\")\n");
}

TEST_F(TrustedInstalledBundleProcessTest, CanonicalLauncherFailingCodesignFailsTheCall) {
    launcher("Tarn.app", team);
    fs::path bundle = launcher("Tarn (Gannet).app", team);
    // Replacing the program after signing breaks the signature, and the good Tarn.app beside it
    // must not rescue the call.
    writeFile(bundle / "Contents/MacOS/launcher", "#!/bin/sh\nexit 7\n", 0755);
    testing::ProcessResult rejected = search();
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out,
              "ImageUpdateError(message: \"Installed launcher signature rejected\")\n");
}

TEST_F(TrustedInstalledBundleProcessTest, GenuineCanonicalLauncherIsPreferred) {
    launcher("Tarn.app", team);
    launcher("Tarn (Gannet).app", team);
    EXPECT_EQ(search().out, canonical.string() + "\n");
}

TEST_F(TrustedInstalledBundleProcessTest, AdHocUpdaterCannotJudgeCandidates) {
    launcher("Tarn.app", team);
    // Signing again without an identity replaces the team signature that SetUp made.
    ASSERT_TRUE(mac::signCode(root / "Tarn Updater.app", std::nullopt));
    EXPECT_EQ(search().out, "ImageUpdateError(message: \"Updater is not Developer ID signed\")\n");
}

}  // namespace
}  // namespace tarn::updater
