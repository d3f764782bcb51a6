// The package and image install scripts run for real inside the harness, with the stand-in tools
// at their macOS paths. Run as the test user, except the RootHarness tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "platform/apple_script.h"
#include "platform/user_environment.h"
#include "src/core/commands.h"
#include "src/core/quoting.h"
#include "src/identity/identity.h"
#include "src/scripts/image_install_script.h"
#include "src/scripts/install_script.h"
#include "tests/support/file_sha256.h"
#include "tests/support/fixtures.h"

namespace tarn::updater {
namespace {

using test_support::sha256Of;
using testing::readFile;
using testing::runProcess;
using testing::TempFolder;
using testing::writeFile;
namespace fs = std::filesystem;

// Holds a single quote, spaces, a $( ) command and a backquoted command. A shell that expanded
// this text instead of taking it as data would create X or Y in its working folder, which
// expectNoInjectedFiles looks for; the lone quote would end a single-quoted word early if it were
// pasted in unescaped.
const std::string hostileName = "a'b c $(touch X)`touch Y`";

// Matches on the last path component. The names come in the iterator's unspecified order, so
// callers should not compare them as a sequence; the tests here ask just whether the list is
// empty.
std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// The tools each run reached, in order, from the stand-ins' invocation log.
std::vector<std::string> toolsReached(const fs::path& log) {
    std::vector<std::string> names;
    std::istringstream lines(readFile(log));
    // A line such as "pkgutil --check-signature ..." gives "pkgutil". A line without a space is
    // kept whole, because find then returns npos and substr runs to the end.
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(' ')));
    return names;
}

bool reached(const std::vector<std::string>& tools, const std::string& name) {
    return std::find(tools.begin(), tools.end(), name) != tools.end();
}

// The environment and the working folder belong to the whole process and /Applications is shared,
// so two of these tests must not run at the same time in one harness.
class HarnessTest : public ::testing::Test {
  protected:
    // setenv is called with overwrite set to 1, so the "cancel" that CancelledPromptRunsNothing
    // leaves behind is back to "approve" before the next test body runs.
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory("/private/tmp")) << "run inside the harness";
        // The mask keeps just the nine permission bits: a folder of mode 01775 would pass too,
        // while 0755 would fail.
        ASSERT_EQ(fs::status("/Applications").permissions() & fs::perms::all, fs::perms(0775));
        testing::makeKeychain(keychain);
        ::setenv("TARN_TEST_KEYCHAIN", keychain.c_str(), 1);
        ::setenv("TARN_TOOL_LOG", toolLog.c_str(), 1);
        ::setenv(mac::adminPromptVariable, "approve", 1);
        ASSERT_EQ(::chdir(root.path().c_str()), 0);  // where a "touch X" would land
    }
    void TearDown() override {
        ::unsetenv("TARN_TOOL_LOG");
        ::chdir("/");
        for (const auto& entry : fs::directory_iterator("/Applications"))
            fs::remove_all(entry.path());
    }
    // Uses EXPECT so that one stray file does not hide the others. install and runScript call it
    // after each run, whether the script succeeded or failed.
    void expectNoInjectedFiles() {
        for (const fs::path& folder :
             {root.path(), fs::path("/Applications"), fs::path("/private/tmp")}) {
            EXPECT_FALSE(fs::exists(folder / "X")) << folder;
            EXPECT_FALSE(fs::exists(folder / "Y")) << folder;
        }
    }
    // Must stay declared before keychain and toolLog: members are initialised in declaration
    // order, and both paths are built from root.
    TempFolder root;
    fs::path keychain = root / "keychain";
    fs::path toolLog = root / "tools.log";
};

// A test builds a package with package(), takes its digest, and passes both to install(). The
// digest is a separate argument so that a test can hand over one that does not match.
class PackageScriptTest : public HarnessTest {
  protected:
    // A package of "Tarn (Gannet).app" for /Applications, at a path with every hostile character.
    fs::path package(const std::string& signer) {
        writeFile(root / "payload/Tarn (Gannet).app/Contents/MacOS/launcher", "#!/bin/sh\n", 0755);
        fs::path path = root / ("in dir/" + hostileName + ".pkg");
        fs::create_directories(path.parent_path());
        std::vector<std::string> arguments = {"--root",
                                              (root / "payload").string(),
                                              "--identifier",
                                              "local.tarn.launcher.pkg",
                                              "--version",
                                              "1",
                                              "--install-location",
                                              "/Applications"};
        // An empty signer leaves --sign out, which gives an unsigned package.
        if (!signer.empty()) arguments.insert(arguments.end(), {"--sign", signer});
        arguments.push_back(path.string());
        EXPECT_EQ(runProcess("/usr/bin/pkgbuild", arguments).status, 0);
        // Drops what building the package logged. From here the log holds just what the install
        // script reaches, and a log that does not exist means that no logging tool was started.
        fs::remove(toolLog);
        return path;
    }
    PrivilegedScriptResult install(const fs::path& path, const std::string& digest) {
        PrivilegedScriptResult result =
            runPrivilegedAppleScript(installScript(path.string(), digest, "ABCDE12345"));
        // Checked whatever the result, so a script that stops halfway must clear its work folder
        // as well.
        EXPECT_TRUE(entriesStartingWith("/private/tmp", "local.tarn.update.").empty())
            << "work folder left";
        expectNoInjectedFiles();
        return result;
    }
    const fs::path installed = "/Applications/Tarn (Gannet).app/Contents/MacOS/launcher";
};

TEST_F(PackageScriptTest, PackageOfTheUpdatersTeamInstalls) {
    fs::path path = package(testing::testInstallerIdentity);
    PrivilegedScriptResult result = install(path, sha256Of(path));
    EXPECT_TRUE(result.succeeded) << result.errorNumber.value_or(0) << " "
                                  << result.errorMessage.value_or("");
    EXPECT_EQ(readFile(installed), "#!/bin/sh\n");
    // Compared as an exact list: an installer call that came before pkgutil or spctl, or a check
    // that was dropped, fails here.
    EXPECT_EQ(toolsReached(toolLog),
              (std::vector<std::string>{"chmod", "chmod", "pkgutil", "spctl", "installer"}));
    // Every check used the private copy, never the package the launcher gave.
    std::string log = readFile(toolLog);
    EXPECT_EQ(log.find(path.string()), std::string::npos);
    // The newline at the end of the pattern makes the private copy the last argument on its line,
    // and the escaped dots match just dots.
    EXPECT_TRUE(std::regex_search(
        log, std::regex("pkgutil --check-signature "
                        "/private/tmp/local\\.tarn\\.update\\.[A-Za-z0-9]{8}/update\\.pkg\n")));
}

TEST_F(PackageScriptTest, DigestMismatchEndsWith65BeforePkgutil) {
    fs::path path = package(testing::testInstallerIdentity);
    std::string digest = sha256Of(path);
    // Changes one digit and keeps the length: "3f..." becomes "af...", and "a1..." becomes
    // "b1...". The result differs from the real digest whatever its first digit was.
    digest[0] = digest[0] == 'a' ? 'b' : 'a';
    PrivilegedScriptResult result = install(path, digest);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.errorNumber, std::optional<int>(65));
    EXPECT_FALSE(reached(toolsReached(toolLog), "pkgutil"));
    EXPECT_FALSE(fs::exists(installed));
    // An upper-case digest is another text: the script compares exactly.
    std::string upper = sha256Of(path);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(install(path, upper).errorNumber, std::optional<int>(65));
}

TEST_F(PackageScriptTest, AnotherTeamsPackageEndsAtTheAwkLine) {
    fs::path path = package(testing::otherInstallerIdentity);
    // The digest is the right one, so the run gets past that comparison; the signer's team is what
    // stops it, after pkgutil and before spctl.
    PrivilegedScriptResult result = install(path, sha256Of(path));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.errorNumber, std::optional<int>(1));
    std::vector<std::string> tools = toolsReached(toolLog);
    EXPECT_TRUE(reached(tools, "pkgutil"));
    EXPECT_FALSE(reached(tools, "spctl"));
    EXPECT_FALSE(reached(tools, "installer"));
    EXPECT_FALSE(fs::exists(installed));
}

TEST_F(PackageScriptTest, UnsignedPackageFailsAtPkgutil) {
    fs::path path = package("");
    PrivilegedScriptResult result = install(path, sha256Of(path));
    EXPECT_FALSE(result.succeeded);
    // The same number as for another team's package, so the status alone does not tell the two
    // refusals apart.
    EXPECT_EQ(result.errorNumber, std::optional<int>(1));
    EXPECT_EQ(toolsReached(toolLog), (std::vector<std::string>{"chmod", "chmod", "pkgutil"}));
    EXPECT_FALSE(fs::exists(installed));
}

TEST_F(PackageScriptTest, CancelledPromptRunsNothing) {
    fs::path path = package(testing::testInstallerIdentity);
    ::setenv(mac::adminPromptVariable, "cancel", 1);
    PrivilegedScriptResult result = install(path, sha256Of(path));
    EXPECT_FALSE(result.succeeded);
    // -128 is AppleScript's number for a prompt the user cancelled.
    EXPECT_EQ(result.errorNumber, std::optional<int>(-128));
    EXPECT_FALSE(fs::exists(toolLog));
    EXPECT_FALSE(fs::exists(installed));
}

TEST_F(PackageScriptTest, ShellStatusReachesRunCommand) {
    fs::path path = package(testing::testInstallerIdentity);
    // Runs the shell text directly, without AppleScript and without install(), so the work folder
    // has to be checked again below.
    auto result = runCommand(
        "/bin/sh",
        {"-c", packageInstallShellScript(path.string(), std::string(64, '0'), "ABCDE12345")});
    ASSERT_FALSE(result);
    EXPECT_TRUE(isImageUpdateError(result.error(), "Update command sh failed (exit 65)"));
    EXPECT_TRUE(entriesStartingWith("/private/tmp", "local.tarn.update.").empty());
}

TEST_F(PackageScriptTest, OpenInAppleInstallerHandsThePackageOver) {
    fs::path path = package("");
    fs::path log = root / "open.log";
    ::setenv("TARN_OPEN_LOG", log.c_str(), 1);
    EXPECT_TRUE(openInAppleInstaller(path.string()));
    // The whole line is compared, so the quote, spaces and command texts in the path must arrive
    // unchanged.
    EXPECT_EQ(readFile(log), "com.apple.installer\t" + path.string() + "\n");
    // Comes after the log was read, so this call cannot disturb the content compared above.
    EXPECT_FALSE(openInAppleInstaller((root / "missing.pkg").string()));
    ::unsetenv("TARN_OPEN_LOG");
}

// The helper made here records its words and replaces nothing, so these tests cover what the
// script hands over and how it ends, not the replacement itself.
class ImageScriptTest : public HarnessTest {
  protected:
    // A helper bundle whose executable records the words it was started with.
    fs::path helper() {
        fs::path bundle = root / "helper's dir/Tarn Updater.app";
        writeFile(bundle / "Contents/Info.plist",
                  mac::xmlPropertyList({{"CFBundleIdentifier", "local.tarn.launcher.updater"},
                                        {"CFBundleExecutable", "TarnUpdater"}}));
        // Writes one line per word, then appends the payload found in the image named by its
        // second word, which shows that the new image was in place when the helper started. The
        // path of words stands between single quotes, so it must not contain one.
        writeFile(bundle / "Contents/MacOS/TarnUpdater",
                  "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done > '" +
                      words.string() + "'\ncat \"$2/payload\" >> '" + words.string() +
                      "'\nexit ${HELPER_STATUS:-0}\n",
                  0700);
        // Signing has to come last: the signature covers the files written above, and codeHash is
        // taken from the signed bundle.
        EXPECT_TRUE(mac::signCode(bundle, std::nullopt));
        return bundle;
    }
    fs::path source() {
        // The name starts with N and the destination's with T, so a mix-up of the two paths would
        // show.
        fs::path image = root / ("src dir/N" + hostileName + ".app");
        writeFile(image / "payload", "new image\n");
        return image;
    }
    Result<> runScript(const fs::path& helperBundle, const std::string& hash) {
        std::string script =
            imageInstallCommand(source().string(), destination, "0.2.0.394", helperBundle.string(),
                                hash, mac::currentUserName());
        auto result = runCommand("/bin/sh", {"-c", script}, std::chrono::seconds(300));
        // The prefix also matches .tarn-update.lock, so a lock file left behind fails this check
        // too.
        EXPECT_TRUE(entriesStartingWith("/Applications", ".tarn-update.").empty())
            << "work folder left";
        expectNoInjectedFiles();
        return result;
    }
    fs::path words = root / "words";
    const std::string destination = "/Applications/T" + hostileName + ".app";
};

TEST_F(ImageScriptTest, EveryHostileTextReachesThePinnedHelperAsOneWord) {
    fs::path bundle = helper();
    auto result = runScript(bundle, *codeHash(bundle));
    ASSERT_TRUE(result) << describe(result.error());
    std::vector<std::string> lines;
    std::istringstream text(readFile(words));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Five words and one payload line. A word split at one of its spaces would raise the count.
    ASSERT_EQ(lines.size(), 6u) << readFile(words);
    EXPECT_EQ(lines[0], "--replace-image");
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("/Applications/\\.tarn-update\\.[A-Za-z0-9]{8}/new\\.app")));
    EXPECT_EQ(lines[2], destination);
    EXPECT_EQ(lines[3], "0.2.0.394");
    EXPECT_EQ(lines[4], mac::currentUserName());
    EXPECT_EQ(lines[5], "new image");
    // The recording helper installs nothing, so a bundle here would mean that the script had put
    // it there itself.
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(ImageScriptTest, HelperDifferingByOneByteIsNeverStarted) {
    fs::path bundle = helper();
    std::string hash = *codeHash(bundle);
    // The hash was taken before this change. A trailing newline does not alter what the shell
    // script does, so without the check the helper would run and write its words.
    writeFile(bundle / "Contents/MacOS/TarnUpdater",
              readFile(bundle / "Contents/MacOS/TarnUpdater") + "\n", 0700);
    auto result = runScript(bundle, hash);
    ASSERT_FALSE(result);
    const ImageUpdateError* own = asImageUpdateError(result.error());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->message.rfind("Update command sh failed (exit 1): codesign: ", 0), 0u)
        << own->message;
    // The helper's redirection creates this file even when it gets no words, so its absence shows
    // that the helper did not start.
    EXPECT_FALSE(fs::exists(words));
}

TEST_F(ImageScriptTest, ReplacingCopysStatusIsTheScriptsStatus) {
    fs::path bundle = helper();
    ::setenv("HELPER_STATUS", "65", 1);
    auto result = runScript(bundle, *codeHash(bundle));
    ::unsetenv("HELPER_STATUS");
    // HELPER_STATUS is already unset here, because a failing ASSERT returns at once and would
    // otherwise leave it to later tests.
    ASSERT_FALSE(result);
    EXPECT_TRUE(isImageUpdateError(result.error(), "Update command sh failed (exit 65)"))
        << describe(result.error());
}

TEST_F(ImageScriptTest, OwnershipFragmentDoesNothingForAnOrdinaryUser) {
    fs::create_directories("/Applications/Tarn.app/Contents");
    writeFile("/Applications/.tarn-update.lock", "", 0600);
    auto result = runCommand(
        "/bin/sh",
        {"-c", consoleUserOwnershipCommand("/Applications/Tarn.app", mac::currentUserName())});
    EXPECT_TRUE(result);
    EXPECT_EQ(testing::fileMode("/Applications/.tarn-update.lock"), "0600");
}

// The lines of the image install script from its work folder's making up to its first change of
// it: run as the super-user with "$work" naming a given entry, they go on only inside the very
// folder that is its own, by its name, and empty, and touch nothing else.
class RootHarnessWorkFolderEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u);
        ASSERT_TRUE(fs::is_directory("/private/tmp")) << "run inside the harness";
    }
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator("/Applications"))
            fs::remove_all(entry.path());
    }
    // The lines after mktemp, up to the first change in the folder, with "$work" set to work.
    static testing::ProcessResult enter(const fs::path& work) {
        std::string script = imageInstallCommand("/a.app", "/Applications/Tarn (Gannet).app",
                                                 "0.2.0.394", "/h.app", std::string(40, 'a'));
        // Finds the line that assigns work, then starts just after its newline: with that newline
        // at offset 140, from is 141. Both markers are literal script text, so rewording either
        // line in the script means changing it here.
        std::size_t from = script.find('\n', script.find("work=$(")) + 1;
        std::size_t to = script.find("/bin/chmod -N .");
        // With -e a refusal in the cut lines ends the shell before the echo, so empty output means
        // the folder was not accepted. pwd -P resolves links and prints the real folder.
        return runProcess(
            "/bin/sh", {"-c", "set -eu\nwork=" + shellQuote(work.string()) + "\n" +
                                  script.substr(from, to - from) + "echo inside \"$(pwd -P)\"\n"});
    }
    // The ending has eight letters, the same form as the work folder names matched in the image
    // test above.
    const fs::path work = "/Applications/.tarn-update.TestTest";
};

TEST_F(RootHarnessWorkFolderEntryTest, ItsOwnFolderIsEnteredAndRemovedOnExit) {
    fs::create_directory(work);
    testing::ProcessResult run = enter(work);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "inside " + work.string() + "\n");
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(RootHarnessWorkFolderEntryTest, ALinkInItsPlaceIsLeftWithStatus65) {
    const fs::path elsewhere = "/Applications/Elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "new.app", "kept");
    fs::create_directory_symlink(elsewhere, work);
    testing::ProcessResult run = enter(work);
    EXPECT_EQ(run.status, 65);
    EXPECT_EQ(run.out, "");
    // is_symlink looks at the link itself, so this shows that the cleanup on exit did not remove
    // it; the next check covers the folder it points to.
    EXPECT_TRUE(fs::is_symlink(work));
    EXPECT_EQ(readFile(elsewhere / "new.app"), "kept");
}

TEST_F(RootHarnessWorkFolderEntryTest, AnotherUsersFolderInItsPlaceIsLeftWithStatus65) {
    fs::create_directory(work);
    writeFile(work / "new.app", "kept", 0644);
    // Set explicitly because the umask trims the mode of a new folder: 0777 under umask 022 would
    // become 0755, and the comparison at the end would fail.
    ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    testing::ProcessResult run = enter(work);
    EXPECT_EQ(run.status, 65);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(work / "new.app"), "kept");
    EXPECT_EQ(testing::fileMode(work), "0777");
}

TEST_F(RootHarnessWorkFolderEntryTest, AFolderWithContentInItsPlaceIsLeftWithStatus65) {
    // The folder belongs to root and has the right name, so its content alone is the reason for
    // the refusal.
    fs::create_directories(work / "new.app");
    writeFile(work / "new.app/kept", "kept", 0644);
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
    testing::ProcessResult run = enter(work);
    EXPECT_EQ(run.status, 65);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(work / "new.app/kept"), "kept");
    EXPECT_EQ(testing::fileMode(work), "0755");
}

}  // namespace
}  // namespace tarn::updater
