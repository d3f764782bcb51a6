// The stand-in macOS tools, run as programs from the build tree.
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/user_environment.h"
#include "src/scripts/install_script.h"
#include "tests/support/fixtures.h"

namespace tarn::testing {
namespace {

class ToolsTest : public ::testing::Test {
  protected:
    // Passes the keychain to every tool, whether it signs or not, so calls need no setup of their
    // own.
    ProcessResult run(const std::string& name, const std::vector<std::string>& arguments) {
        return runProcess(tool(name), arguments, {"TARN_TEST_KEYCHAIN=" + keychain.string()});
    }
    // Adds a nested file and a relative link, so that a signature has both to cover. The identity
    // "-" asks for an ad hoc signature, without a team. A failed signing is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    fs::path signedBundle(const std::string& name, const std::string& identity) {
        fs::path bundle = makeBundle(root.path(), name, "local.tarn.launcher", "1.2.394");
        writeFile(bundle / "Contents/Resources/runtime/lib.txt", "library");
        fs::create_symlink("runtime/lib.txt", bundle / "Contents/Resources/link.txt");
        ProcessResult signing =
            run("usr/bin/codesign", {"--force", "--sign", identity, bundle.string()});
        EXPECT_EQ(signing.status, 0) << signing.err;
        return bundle;
    }
    // Has to stay above keychain: members are initialised in the order of their declaration, and
    // keychain is built inside this folder.
    TempFolder root;
    fs::path keychain = makeKeychain(root / "keychain");
};

// The leading = marks the rest as requirement text rather than the name of a file. All clauses are
// joined by "and", so a bundle has to match the team and the identifier together; signedBundle
// uses this same identifier.
const std::string developerTeamRequirement =
    "=anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "
    "\"ABCDE12345\" "
    "and identifier \"local.tarn.launcher\"";

TEST_F(ToolsTest, CodesignVerifiesDeveloperIDBundlesAgainstRequirements) {
    fs::path bundle = signedBundle("Good.app", testApplicationIdentity);
    // Shared start of the three calls; each copy only adds the requirement and the bundle.
    std::vector<std::string> verify = {"--verify", "--deep", "--strict", "--all-architectures",
                                       "--test-requirement"};
    auto good = verify;
    good.insert(good.end(), {developerTeamRequirement, bundle.string()});
    EXPECT_EQ(run("usr/bin/codesign", good).status, 0);

    // Has an intact signature from the other team, so only the requirement can fail, and that
    // gives status 3.
    fs::path other = signedBundle("Other.app", otherApplicationIdentity);
    auto foreign = verify;
    foreign.insert(foreign.end(), {developerTeamRequirement, other.string()});
    ProcessResult refused = run("usr/bin/codesign", foreign);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err,
              "codesign: " + other.string() +
                  ": test-requirement: code failed to satisfy specified code requirement(s)\n");

    // An ad hoc signature names no team: it fails the requirement with 3, yet plain --verify
    // accepts it with 0, since the content matches its seal.
    fs::path adHoc = signedBundle("AdHoc.app", "-");
    auto unsignedTeam = verify;
    unsignedTeam.insert(unsignedTeam.end(), {developerTeamRequirement, adHoc.string()});
    EXPECT_EQ(run("usr/bin/codesign", unsignedTeam).status, 3);
    EXPECT_EQ(run("usr/bin/codesign", {"--verify", adHoc.string()}).status, 0);
}

TEST_F(ToolsTest, CodesignSealsEveryByteButNotModes) {
    // The mode is changed after signing while the content stays, and the signature has to hold.
    fs::path bundle = signedBundle("Sealed.app", testApplicationIdentity);
    ::chmod((bundle / "Contents/Resources/runtime/lib.txt").c_str(), 0600);
    EXPECT_EQ(run("usr/bin/codesign", {"--verify", bundle.string()}).status, 0);

    // The new text is as long as "library", so a check of the size alone would miss the change.
    // Status 1 stands for a broken seal, unlike 3 for an unmet requirement.
    writeFile(bundle / "Contents/Resources/runtime/lib.txt", "librarz");
    ProcessResult changed = run("usr/bin/codesign", {"--verify", bundle.string()});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err,
              "codesign: " + bundle.string() + ": a sealed resource is missing or invalid\n");

    // Putting the old content back makes the bundle valid again, although the file has been
    // rewritten twice and has a new modification time.
    writeFile(bundle / "Contents/Resources/runtime/lib.txt", "library");
    EXPECT_EQ(run("usr/bin/codesign", {"--verify", bundle.string()}).status, 0);
    // An added file breaks the seal even when it is empty.
    writeFile(bundle / "Contents/Resources/extra.txt", "");
    EXPECT_EQ(run("usr/bin/codesign", {"--verify", bundle.string()}).status, 1);
    // The extra file has to go first, or it would already explain the failure expected for the
    // changed link.
    fs::remove(bundle / "Contents/Resources/extra.txt");
    fs::remove(bundle / "Contents/Resources/link.txt");
    // Only the target text of the link differs. The seal covers that text; the file it names does
    // not exist.
    fs::create_symlink("runtime/other.txt", bundle / "Contents/Resources/link.txt");
    EXPECT_EQ(run("usr/bin/codesign", {"--verify", bundle.string()}).status, 1);
}

TEST_F(ToolsTest, CodesignPinsPlainFilesByCodeHash) {
    // A single file instead of a bundle, with a space in its name.
    fs::path probe = root / "signed probe";
    fs::copy_file(TARN_IDENTITY_PROBE, probe);
    ProcessResult unsignedVerify = run("usr/bin/codesign", {"--verify", probe.string()});
    EXPECT_EQ(unsignedVerify.status, 1);
    EXPECT_EQ(unsignedVerify.err,
              "codesign: " + probe.string() + ": code object is not signed at all\n");

    ASSERT_EQ(run("usr/bin/codesign", {"--force", "--sign", "-", probe.string()}).status, 0);
    // The hash is read through the library, not from the tool's output, so the next call shows
    // that both agree on it.
    std::string hash = mac::readSignature(probe)->hashHex();
    EXPECT_EQ(run("usr/bin/codesign",
                  {"--verify", "--test-requirement", "=cdhash H\"" + hash + "\"", probe.string()})
                  .status,
              0);
    // Well-formed but a different hash: the signature is intact and the requirement fails, hence
    // 3.
    EXPECT_EQ(run("usr/bin/codesign", {"--verify", "--test-requirement",
                                       "=cdhash H\"" + std::string(40, '0') + "\"", probe.string()})
                  .status,
              3);
    // The signed copy still runs: the trailer is ignored by the loader.
    EXPECT_EQ(runProcess(probe.string(), {"bad"}).status, 64);
    // Re-signing replaces the trailer rather than stacking one.
    ASSERT_EQ(run("usr/bin/codesign", {"--force", "--sign", "-", probe.string()}).status, 0);
    // An equal hash after signing twice shows that the earlier trailer does not count as content.
    EXPECT_EQ(mac::readSignature(probe)->hashHex(), hash);
    // Without --force a file that is already signed is refused.
    EXPECT_EQ(run("usr/bin/codesign", {"--sign", "-", probe.string()}).status, 1);

    ProcessResult malformed = run(
        "usr/bin/codesign",
        {"--verify", "--test-requirement", "=anchor apple or identifier \"x\"", probe.string()});
    EXPECT_EQ(malformed.status, 1);
}

TEST_F(ToolsTest, SpctlAcceptsOnlyDeveloperIDOfTheRightKind) {
    fs::path developer = signedBundle("Developer.app", testApplicationIdentity);
    fs::path adHoc = signedBundle("AdHoc.app", "-");
    EXPECT_EQ(run("usr/sbin/spctl", {"--assess", "--type", "execute", developer.string()}).status,
              0);
    ProcessResult rejected =
        run("usr/sbin/spctl", {"--assess", "--type", "execute", adHoc.string()});
    EXPECT_EQ(rejected.status, 3);
    EXPECT_EQ(rejected.err, adHoc.string() + ": rejected\n");
    // The same bundle that passes as "execute" is refused as "install", because its identity is of
    // the application kind and not the installer kind.
    EXPECT_EQ(run("usr/sbin/spctl", {"--assess", "--type", "install", developer.string()}).status,
              3);
}

TEST_F(ToolsTest, PackagesAreBuiltCheckedAndInstalled) {
    // The folder name has a space and parentheses, so the tools have to carry such names through
    // packing and installation.
    writeFile(root / "payload/Tarn (Gannet).app/Contents/MacOS/launcher", "#!/bin/sh\n", 0755);
    fs::create_symlink("MacOS/launcher", root / "payload/Tarn (Gannet).app/Contents/link");
    fs::path unsignedPackage = root / "unsigned.pkg";
    fs::path signedPackage = root / "signed.pkg";
    fs::path otherPackage = root / "other.pkg";
    std::vector<std::string> build = {
        "--root", (root / "payload").string(), "--identifier", "local.tarn.fixture", "--version",
        "1",      "--install-location",        "/Applications"};
    // Puts the extra options between the common ones and the output path, which comes last.
    auto with = [&](std::vector<std::string> extra, const fs::path& output) {
        std::vector<std::string> arguments = build;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(output.string());
        return run("usr/bin/pkgbuild", arguments);
    };
    EXPECT_EQ(with({}, unsignedPackage).out,
              "pkgbuild: Wrote package to " + unsignedPackage.string() + "\n");
    EXPECT_EQ(with({"--sign", testInstallerIdentity}, signedPackage).status, 0);
    EXPECT_EQ(with({"--sign", otherInstallerIdentity}, otherPackage).status, 0);
    // An application identity must not sign a package, although it is in the keychain.
    EXPECT_EQ(with({"--sign", testApplicationIdentity}, root / "wrong.pkg").status, 1);

    ProcessResult noSignature =
        run("usr/sbin/pkgutil", {"--check-signature", unsignedPackage.string()});
    EXPECT_EQ(noSignature.status, 1);
    EXPECT_EQ(noSignature.out, "Package \"unsigned.pkg\":\n   Status: no signature\n");
    ProcessResult good = run("usr/sbin/pkgutil", {"--check-signature", signedPackage.string()});
    EXPECT_EQ(good.status, 0);
    // Compares only the text before the first fingerprint line.
    EXPECT_EQ(good.out.substr(0, good.out.find("       SHA1")),
              "Package \"signed.pkg\":\n"
              "   Status: signed by a developer certificate issued by Apple for distribution\n"
              "   Certificate Chain:\n"
              "    1. Developer ID Installer: Tarn Test (ABCDE12345)\n");
    EXPECT_EQ(
        run("usr/sbin/spctl", {"--assess", "--type", "install", signedPackage.string()}).status, 0);
    EXPECT_EQ(
        run("usr/sbin/spctl", {"--assess", "--type", "install", unsignedPackage.string()}).status,
        3);

    // The installer-team check over the saved pkgutil output, with the system's awk.
    writeFile(root / "signature.txt", good.out);
    // Uses the very program the install script embeds, so a change in either the pkgutil wording
    // or the pattern shows up here.
    const std::string program(updater::installerTeamCheck);
    EXPECT_EQ(runProcess("/usr/bin/awk",
                         {"-v", "team=ABCDE12345", program, (root / "signature.txt").string()})
                  .status,
              0);
    // Same output, other team: nothing matches, found stays unset and awk exits with 1.
    EXPECT_EQ(runProcess("/usr/bin/awk",
                         {"-v", "team=OTHER12345", program, (root / "signature.txt").string()})
                  .status,
              1);
    // This package is properly signed, only by the other team, so the team check alone has to turn
    // it down.
    writeFile(root / "other.txt",
              run("usr/sbin/pkgutil", {"--check-signature", otherPackage.string()}).out);
    EXPECT_EQ(runProcess("/usr/bin/awk",
                         {"-v", "team=ABCDE12345", program, (root / "other.txt").string()})
                  .status,
              1);

    fs::path target = root / "target";
    fs::create_directory(target);
    ProcessResult installed =
        run("usr/sbin/installer", {"-pkg", signedPackage.string(), "-target", target.string()});
    EXPECT_EQ(installed.status, 0) << installed.err;
    // The payload lands below the target at the install location given to pkgbuild: target plus
    // /Applications.
    fs::path app = target / "Applications/Tarn (Gannet).app";
    EXPECT_EQ(readFile(app / "Contents/MacOS/launcher"), "#!/bin/sh\n");
    EXPECT_EQ(fileMode(app / "Contents/MacOS/launcher"), "0755");
    EXPECT_EQ(fs::read_symlink(app / "Contents/link"), fs::path("MacOS/launcher"));

    // One changed byte of a signed package stops the checks and the installation.
    std::string bytes = readFile(signedPackage);
    // Flips the lowest bit of the byte at offset 20 and keeps the length. The file is written back
    // under the same name, so the earlier good results refer to the same path.
    bytes[20] ^= 1;
    writeFile(signedPackage, bytes);
    ProcessResult broken = run("usr/sbin/pkgutil", {"--check-signature", signedPackage.string()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out,
              "Package \"signed.pkg\":\n   Status: package is invalid (checksum did not verify)\n");
    // The installer checks the package itself and does not rely on an earlier pkgutil call.
    EXPECT_EQ(
        run("usr/sbin/installer", {"-pkg", signedPackage.string(), "-target", target.string()})
            .status,
        1);
}

TEST_F(ToolsTest, DittoKeepsLinksModesAndSignatures) {
    fs::path bundle = signedBundle("Source.app", testApplicationIdentity);
    ::chmod((bundle / "Contents/Resources/runtime/lib.txt").c_str(), 0640);
    // The parent folder "copy" does not exist yet, so ditto has to create it.
    fs::path copy = root / "copy/new.app";
    EXPECT_EQ(run("usr/bin/ditto", {bundle.string(), copy.string()}).status, 0);
    EXPECT_EQ(fs::read_symlink(copy / "Contents/Resources/link.txt"), fs::path("runtime/lib.txt"));
    EXPECT_EQ(fileMode(copy / "Contents/Resources/runtime/lib.txt"), "0640");
    EXPECT_EQ(fileMode(copy / "Contents/MacOS/launcher"), "0755");
    EXPECT_EQ(run("usr/bin/codesign",
                  {"--verify", "--test-requirement", developerTeamRequirement, copy.string()})
                  .status,
              0);
    // Equal hashes mean the copy carries the signature of the source, not merely one that happens
    // to verify.
    EXPECT_EQ(mac::readSignature(copy)->hashHex(), mac::readSignature(bundle)->hashHex());
}

TEST_F(ToolsTest, ChmodRefusesRecursiveWithLinkOption) {
    writeFile(root / "file", "x");
    ProcessResult refused = run("usr/bin/chmod", {"-R", "-h", "644", (root / "file").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "chmod: the -R and -h options may not be specified together.\n");
    // Written as one word, the two options must be refused as well.
    EXPECT_EQ(run("usr/bin/chmod", {"-Rh", "644", (root / "file").string()}).status, 1);
}

TEST_F(ToolsTest, ChmodModesAndRecursiveWalksStayOffLinks) {
    writeFile(root / "outside", "x", 0600);
    // The three starting modes show what a capital X does: it adds execute only to folders and to
    // files that already have an execute bit. The folder goes from 0700 to 0755, the tool from
    // 0700 to 0755, but the plain file from 0600 to 0644.
    writeFile(root / "tree/dir/file", "x", 0600);
    writeFile(root / "tree/dir/tool", "x", 0700);
    ::chmod((root / "tree/dir").c_str(), 0700);
    fs::create_symlink(root / "outside", root / "tree/link");
    EXPECT_EQ(run("usr/bin/chmod", {"-R", "-P", "u+rwX,go+rX", (root / "tree").string()}).status,
              0);
    EXPECT_EQ(fileMode(root / "tree/dir"), "0755");
    EXPECT_EQ(fileMode(root / "tree/dir/file"), "0644");
    EXPECT_EQ(fileMode(root / "tree/dir/tool"), "0755");
    // The walk met a link to this file and left the target alone; following it would have given
    // 0644.
    EXPECT_EQ(fileMode(root / "outside"), "0600");
    EXPECT_EQ(run("usr/bin/chmod", {"-h", "640", (root / "tree/dir/file").string()}).status, 0);
    EXPECT_EQ(fileMode(root / "tree/dir/file"), "0640");
    // Several paths in one call, as in the image script's chmod 755 line.
    EXPECT_EQ(run("usr/bin/chmod",
                  {"755", (root / "tree/dir/file").string(), (root / "tree/dir").string()})
                  .status,
              0);
    EXPECT_EQ(fileMode(root / "tree/dir/file"), "0755");
    // From 0755, g-x gives 0745 and o= then clears the last digit, giving 0740. The clauses apply
    // from left to right.
    EXPECT_EQ(run("usr/bin/chmod", {"g-x,o=", (root / "tree/dir/file").string()}).status, 0);
    EXPECT_EQ(fileMode(root / "tree/dir/file"), "0740");
}

bool hasAccessAcl(const fs::path& path) {
    // A size of 0 only asks for the length of the attribute and copies nothing; a negative result
    // means that it could not be read, as when the file has no such list.
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

TEST_F(ToolsTest, ChmodAddsAndRemovesAccessControlEntries) {
    writeFile(root / "regular", "fixture", 0640);
    // Starts from 0640. Allowing write to everyone adds write to the mask, which takes the place
    // of the group digit, so the mode reads 0660 until the list is removed.
    ProcessResult added =
        run("usr/bin/chmod", {"+a", "everyone allow write", (root / "regular").string()});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(hasAccessAcl(root / "regular"));
    EXPECT_EQ(fileMode(root / "regular"), "0660");  // the group bits show the mask now
    EXPECT_EQ(run("usr/bin/chmod", {"-N", (root / "regular").string()}).status, 0);
    EXPECT_FALSE(hasAccessAcl(root / "regular"));
    EXPECT_EQ(fileMode(root / "regular"), "0640");  // the group's own rights again
    // Removing entries from a file that has none succeeds, so a script under set -e may call it
    // without looking first.
    EXPECT_EQ(run("usr/bin/chmod", {"-N", (root / "regular").string()}).status, 0);
    // Only the "allow" form is expected to work here; "deny" has to fail openly instead of being
    // ignored.
    EXPECT_EQ(
        run("usr/bin/chmod", {"+a", "everyone deny write", (root / "regular").string()}).status, 1);

    // The entry sits on the inner folder while chmod is given the outer one, so the walk itself
    // has to reach it.
    fs::create_directories(root / "work/inner");
    ASSERT_EQ(
        run("usr/bin/chmod", {"+a", "everyone allow write", (root / "work/inner").string()}).status,
        0);
    EXPECT_EQ(run("usr/bin/chmod", {"-R", "-P", "-N", (root / "work").string()}).status, 0);
    EXPECT_FALSE(hasAccessAcl(root / "work/inner"));
}

TEST_F(ToolsTest, StatPrintsTheBsdFormats) {
    writeFile(root / "file", "12345", 0640);
    ProcessResult owner = run("usr/bin/stat", {"-f", "%u", (root / "file").string()});
    EXPECT_EQ(owner.out, std::to_string(::getuid()) + "\n");
    // The format is joined to -f here and separate in the call above; the scripts use both
    // spellings.
    ProcessResult name = run("usr/bin/stat", {"-f%Su", (root / "file").string()});
    EXPECT_EQ(name.status, 0);
    EXPECT_EQ(name.out, mac::currentUserName() + "\n");
    // 640 is the mode without a leading zero and 5 the number of bytes in "12345".
    EXPECT_EQ(run("usr/bin/stat", {"-f", "%Lp %z", (root / "file").string()}).out, "640 5\n");
    // A failure prints nothing to standard output, so a script that captures the output gets an
    // empty string.
    ProcessResult missing = run("usr/bin/stat", {"-f", "%u", (root / "missing").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
}

TEST_F(ToolsTest, OpenHandsPackagesOnlyToTheInstaller) {
    writeFile(root / "tarn.pkg", "pkg");
    fs::path log = root / "open.log";
    // Called without run, because this tool needs the path of its log file in the environment and
    // not the keychain.
    ProcessResult opened = runProcess(tool("usr/bin/open"),
                                      {"-b", "com.apple.installer", (root / "tarn.pkg").string()},
                                      {"TARN_OPEN_LOG=" + log.string()});
    EXPECT_EQ(opened.status, 0);
    // One line per call: the application identifier, a tab and the path of the package.
    EXPECT_EQ(readFile(log), "com.apple.installer\t" + (root / "tarn.pkg").string() + "\n");
    ProcessResult unknown =
        run("usr/bin/open", {"-b", "com.example.other", (root / "tarn.pkg").string()});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "open: Unable to find application with identifier com.example.other\n");
}

}  // namespace
}  // namespace tarn::testing
