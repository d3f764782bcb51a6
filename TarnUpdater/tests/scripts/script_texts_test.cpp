// Exact texts of the package and image install scripts.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/apple_script.h"
#include "platform/user_environment.h"
#include "src/core/quoting.h"
#include "src/scripts/image_install_script.h"
#include "src/scripts/install_script.h"

namespace tarn::updater {
namespace {

// Pins the install scripts down as exact text, so a change to a command, its order or its quoting
// shows up as a failing comparison. The package tests build the shell script, wrap it as
// AppleScript source and compile that source to get the same shell text back. The image tests
// compare the whole script, then look at its chmod calls and its default owner separately. Paths
// and names full of shell syntax run through both halves, so a value that escaped its quotes would
// change the expected text.
constexpr const char* hostilePackage = "/tmp/pk g/a'b $(touch X)`touch Y`.pkg";
// Sixty-four hex digits is the length of a SHA-256, the form shasum prints and the script compares
// against.
const std::string digest(64, 'a');

TEST(InstallScriptTest, ShellScriptHasTheFourteenLinesExactly) {
    // The order matters: the package is copied into the private work folder first, and the digest,
    // signature, team and spctl checks and the installer all use that copy, so what was checked is
    // what gets installed. shasum prints the digest followed by the file name, and ${actual%% *}
    // cuts at the first space to leave the digest. The quote in the path becomes '\'' (close,
    // escaped quote, reopen), which leaves $(...) and the backticks as plain characters.
    const std::string expected =
        "set -eu\n"
        "export LC_ALL=C LANG=C\n"
        "work=$(/usr/bin/mktemp -d /private/tmp/local.tarn.update.XXXXXXXX)\n"
        "trap '/bin/rm -rf \"$work\"' EXIT\n"
        "/bin/chmod -N \"$work\"\n"
        "/bin/chmod 700 \"$work\"\n"
        "test -z \"$(/bin/ls -A \"$work\")\" || exit 65\n"
        "/bin/cp '/tmp/pk g/a'\\''b $(touch X)`touch Y`.pkg' \"$work/update.pkg\"\n"
        "actual=$(/usr/bin/shasum -a 256 \"$work/update.pkg\")\n"
        "test \"${actual%% *}\" = '" +
        digest +
        "' || exit 65\n"
        "/usr/sbin/pkgutil --check-signature \"$work/update.pkg\" > \"$work/signature.txt\"\n"
        "/usr/bin/awk -v team='ABCDE12345' '$0 ~ \"^[[:space:]]*1[.] Developer ID Installer: .* "
        "[(]\" team \"[)]$\" { found=1 } END { exit !found }' \"$work/signature.txt\"\n"
        "/usr/sbin/spctl --assess --type install \"$work/update.pkg\"\n"
        "/usr/sbin/installer -pkg \"$work/update.pkg\" -target /";
    EXPECT_EQ(packageInstallShellScript(hostilePackage, digest, "ABCDE12345"), expected);
}

TEST(InstallScriptTest, InstallerTeamCheckIsTheNinetyNineCharacterProgram) {
    EXPECT_EQ(installerTeamCheck.size(), 99u);
}

// A round trip: appleScriptQuote must escape the backslashes, double quotes and line breaks of the
// shell script so that compiling the source yields the same bytes again.
TEST(InstallScriptTest, AppleScriptCompilesBackToTheShellScript) {
    const std::string shell = packageInstallShellScript(hostilePackage, digest, "ABCDE12345");
    const std::string source = installScript(hostilePackage, digest, "ABCDE12345");
    // Outside a bundle the prompt is the key itself.
    EXPECT_EQ(source, "do shell script " + appleScriptQuote(shell) +
                          " with administrator privileges with prompt "
                          "\"desktop.macUpdater.permission\"");
    auto compiled = mac::AppleScript::compile(source);
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ(compiled->shellScript(), shell);
    EXPECT_TRUE(compiled->withAdministratorPrivileges());
    EXPECT_EQ(compiled->prompt(), std::optional<std::string>("desktop.macUpdater.permission"));
}

TEST(InstallScriptTest, QuotingSelfTestPackageCompiles) {
    auto compiled =
        mac::AppleScript::compile(installScript("/tmp/a'$(touch x).pkg", digest, "ABCDE12345"));
    ASSERT_TRUE(compiled) << compiled.error().message;
}

TEST(AppleScriptCompilerTest, RefusesAnythingButDoShellScript) {
    // The sources are, in turn, another command, a missing text, an unclosed text, an unknown
    // escape, a prompt without its value, trailing words, and a bare word where a quoted text
    // belongs.
    for (const char* source : {"display dialog \"x\"", "do shell script", "do shell script \"a",
                               "do shell script \"a\\q\"", "do shell script \"a\" with prompt",
                               "do shell script \"a\" and more", "do shell script x"}) {
        auto compiled = mac::AppleScript::compile(source);
        ASSERT_FALSE(compiled) << source;
        EXPECT_EQ(compiled.error().number, -2741) << source;
    }
}

// The replacing copy hands the application over itself: nothing of it is left to the shell.
TEST(ImageInstallScriptTest, OwnershipFragmentIsEmpty) {
    EXPECT_EQ(consoleUserOwnershipCommand("/Applications/T'a $(touch X)`touch Y`.app",
                                          "o'w n$(touch X)`touch Y`"),
              "");
}

TEST(ImageInstallScriptTest, ScriptHasTheTwentyFourLinesExactly) {
    const std::string hash(40, 'a');
    // The first EXIT trap only uses rmdir, which cannot delete a folder with content; rm -rf is
    // armed once the script stands in $work and has checked its owner and emptiness. The signal
    // trap exits with 75, so the EXIT trap still cleans up. Emptiness is tested again after the
    // ACL is removed and the mode is 700, because until then other accounts might have had access.
    // The helper is verified by its cdhash before it is run.
    const std::string expected =
        "set -eu\n"
        "umask 077\n"
        "test ! -L /Applications || exit 65\n"
        "test \"$(/usr/bin/stat -f %u /Applications)\" = 0 || exit 65\n"
        "work=$(/usr/bin/mktemp -d /Applications/.tarn-update.XXXXXXXX)\n"
        "trap '/bin/rmdir \"$work\" || :' EXIT\n"
        "trap 'exit 75' HUP INT TERM\n"
        "cd \"$work\"\n"
        "test \"$(pwd -P)\" = \"$work\" || exit 65\n"
        "test \"$(/usr/bin/stat -f %u .)\" = \"$(/usr/bin/id -u)\" || exit 65\n"
        "test -z \"$(/bin/ls -A .)\" || exit 65\n"
        "trap '/bin/rm -rf new.app helper.app || :; /bin/rmdir \"$work\" || :' EXIT\n"
        "/bin/chmod -N .\n"
        "/bin/chmod 700 .\n"
        "test -z \"$(/bin/ls -A .)\" || exit 65\n"
        "/usr/bin/ditto '/s p/n'\\''ew$(touch X)`touch Y`.app' new.app\n"
        "/usr/bin/ditto '/h/helper'\\''s.app' helper.app\n"
        "# macOS chmod refuses -h together with -R (\"may not be specified together\"), which "
        "failed every\n"
        "# differential update here; -P alone already keeps the recursive walk off symbolic "
        "links.\n"
        "/bin/chmod -R -P -N .\n"
        "/usr/bin/codesign --verify --deep --strict --all-architectures --test-requirement "
        "'=cdhash H\"" +
        hash +
        "\"' helper.app\n"
        "test ! -L helper.app/Contents && test ! -L helper.app/Contents/MacOS && "
        "test ! -L helper.app/Contents/MacOS/TarnUpdater || exit 65\n"
        "/bin/chmod 755 helper.app helper.app/Contents helper.app/Contents/MacOS "
        "helper.app/Contents/MacOS/TarnUpdater\n"
        "helper.app/Contents/MacOS/TarnUpdater --replace-image \"$work/new.app\" "
        "'/Applications/T'\\''a $(touch X)`touch Y`.app' '0.2.0.394' 'o'\\''w n$(touch X)`touch "
        "Y`'";
    EXPECT_EQ(imageInstallCommand("/s p/n'ew$(touch X)`touch Y`.app",
                                  "/Applications/T'a $(touch X)`touch Y`.app", "0.2.0.394",
                                  "/h/helper's.app", hash, "o'w n$(touch X)`touch Y`"),
              expected);
}

TEST(ImageInstallScriptTest, NoChmodCarriesBothRecursiveAndLinkOptions) {
    std::string script = imageInstallCommand("/a.app", "/Applications/Tarn.app", "0.2.0.394",
                                             "/h.app", std::string(40, 'a'), "someone");
    // Splitting at whitespace never yields an empty word, so front() below is valid for every
    // word.
    std::istringstream words(script);
    std::vector<std::string> all;
    for (std::string word; words >> word;) all.push_back(word);
    int chmodCalls = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The comparison takes the full path, so the word "chmod" in the script's own shell
        // comment is not counted as a call.
        if (all[i] != "/bin/chmod") continue;
        ++chmodCalls;
        bool recursive = false;
        bool link = false;
        // Only the words directly after the command that begin with a dash are its options; the
        // scan ends at the mode or the first path.
        for (std::size_t j = i + 1; j < all.size() && all[j].front() == '-'; ++j) {
            recursive |= all[j] == "-R";
            link |= all[j] == "-h";
        }
        EXPECT_FALSE(recursive && link) << "chmod call " << chmodCalls;
    }
    // The calls are -N, 700, the recursive -R -P -N and 755. Fixing the count keeps the test from
    // passing because no call was found.
    EXPECT_EQ(chmodCalls, 4);
}

TEST(ImageInstallScriptTest, DefaultOwnerIsTheCurrentUser) {
    std::string withDefault =
        imageInstallCommand("/a.app", "/Applications/Tarn.app", "1.2.3", "/h.app", "ab");
    // The owner is the last word of the command and goes through shellQuote like the other values,
    // so the script must end with the version and then the quoted user name.
    EXPECT_TRUE(withDefault.ends_with(" '1.2.3' " + shellQuote(mac::currentUserName())))
        << withDefault;
    EXPECT_EQ(withDefault, imageInstallCommand("/a.app", "/Applications/Tarn.app", "1.2.3",
                                               "/h.app", "ab", mac::currentUserName()));
}

}  // namespace
}  // namespace tarn::updater
