// The atomic image swap, permission normalisation of a new image, link resolution of image
// paths, and the replacement's checks that come before any tool runs.
#include "src/image/image_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "src/core/image_paths.h"
#include "src/image/image_update.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;

using testing::entryExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Real files in a temporary folder are swapped, normalised and resolved, and the helpers below
// read modes, owners, ACLs and contents back from disk. In the parameterised normalisation suites
// one test body builds a small image, applies the row's change, makes the call and compares the
// outcome. The replacement and apply tests near the end build nothing: they pass fixed absolute
// paths and expect an error result. The ACL cases depend on Linux attribute names, the setfacl
// tool and the nobody and nogroup accounts.
constexpr uid_t otherUser = 12345;

// Uses lstat, so a link reports on itself and not on its target. A failed call records a test
// failure and returns 0 from the zeroed struct; ASSERT can't be used here because it needs a void
// function.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The mask keeps the set-id and sticky bits as well as the nine permission bits, so a leftover
    // sticky bit shows up as 01755 instead of passing as 0755.
    return st.st_mode & 07777;
}

uid_t ownerOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_uid;
}

// A null buffer of size 0 asks only whether the attribute exists and how long it is. Errors also
// give false, a missing path among them, so a false result means something only for an entry known
// to exist.
bool hasAccessAcl(const fs::path& path) {
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// Default ACLs exist on folders only; they are what new entries inherit, and are stored apart from
// the access ACL, so each needs its own check.
bool hasDefaultAcl(const fs::path& path) {
    return ::lgetxattr(path.c_str(), "system.posix_acl_default", nullptr, 0) >= 0;
}

// The command goes through the shell, which is why callers put single quotes around paths; a path
// containing a single quote would break it. ASSERT leaves only this helper, so the calling test is
// marked failed but carries on.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(ExchangeImagesTest, SwapsTwoFoldersBackAndForth) {
    TempDir root;
    fs::create_directories(root / "a.app");
    fs::create_directories(root / "b.app/Contents");
    writeFile(root / "a.app/payload", "a");
    writeFile(root / "b.app/payload", "b");

    ASSERT_TRUE(exchangeImages(root / "a.app", root / "b.app"));
    EXPECT_EQ(readFile(root / "a.app/payload"), "b");
    EXPECT_EQ(readFile(root / "b.app/payload"), "a");
    // Contents existed only in b.app, so finding it under a.app shows that the whole folder
    // changed places and not just the payload file.
    EXPECT_TRUE(fs::is_directory(root / "a.app/Contents"));

    ASSERT_TRUE(exchangeImages(root / "a.app", root / "b.app"));
    EXPECT_EQ(readFile(root / "a.app/payload"), "a");
    EXPECT_EQ(readFile(root / "b.app/payload"), "b");
}

TEST(ExchangeImagesTest, MissingEntryIsAPosixErrorAndChangesNothing) {
    TempDir root;
    fs::create_directories(root / "b.app");
    writeFile(root / "b.app/payload", "b");
    // The missing entry is tried on both sides, since an exchange that moved one side first could
    // pass in one order and lose b.app in the other.
    for (auto [a, b] : {std::pair{root / "missing.app", root / "b.app"},
                        std::pair{root / "b.app", root / "missing.app"}}) {
        Result<> swapped = exchangeImages(a, b);
        ASSERT_FALSE(swapped.has_value());
        EXPECT_EQ(describe(swapped.error()),
                  "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"");
        EXPECT_EQ(readFile(root / "b.app/payload"), "b");
        EXPECT_FALSE(entryExists(root / "missing.app"));
    }
}

TEST(NormalizeImagePermissionsTest, GivesEveryEntryOurOwnerPlainModesAndNoAcl) {
    TempDir root;
    const fs::path image = root / "New.app";
    fs::create_directories(image / "Contents/MacOS");
    fs::create_directories(image / "Contents/Resources/.hidden");
    writeFile(image / "Contents/MacOS/Tarn", "#!/bin/sh\n");
    writeFile(image / "Contents/Info.plist", "plist");
    writeFile(image / "Contents/Resources/.hidden/secret", "x");
    writeFile(image / "Contents/Resources/owner-exec", "x");
    // Modes are set explicitly because those of newly created entries depend on the umask. Each
    // differs from its expected result: 0700 and 0777 must become 0755, 0666 and 0600 must become
    // 0644.
    ASSERT_EQ(::chmod(image.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((image / "Contents/MacOS").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((image / "Contents/MacOS/Tarn").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((image / "Contents/Info.plist").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((image / "Contents/Resources/.hidden/secret").c_str(), 0600), 0);
    // Execute for the owner alone is enough to count as executable: 0100 has no read bit at all,
    // yet the expected result is 0755.
    ASSERT_EQ(::chmod((image / "Contents/Resources/owner-exec").c_str(), 0100), 0);
    ASSERT_EQ(::chmod((image / "Contents/Resources").c_str(), 01777), 0);
    // ACLs are added after the chmod calls, because chmod on an entry that already has an ACL
    // rewrites its mask instead of the owning group's entry.
    run("setfacl -m u:nobody:rw '" + (image / "Contents/Info.plist").native() + "'");
    // The default ACL is set once the folder's entries exist, so they don't inherit from it and
    // the ACL under test stays on the folder itself.
    run("setfacl -d -m u:nobody:rwx '" + (image / "Contents/Resources").native() + "'");
    run("setfacl -m u:nobody:rw '" + (image / "Contents/Resources").native() + "'");
    ASSERT_EQ(::symlink("../Info.plist", (image / "Contents/MacOS/inside").c_str()), 0);
    // A link whose target is missing is still accepted as long as the target lies inside the
    // image.
    ASSERT_EQ(::symlink("missing-but-inside", (image / "Contents/dangling").c_str()), 0);
    // Only root may give files to another user. Without root the entries already belong to the
    // caller, so the owner checks below hold from the start and the change of owner goes untested.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown((image / "Contents/Info.plist").c_str(), otherUser, otherUser), 0);
        // lchown changes the link itself; chown would follow it to Info.plist and leave the link's
        // owner as it was.
        ASSERT_EQ(::lchown((image / "Contents/MacOS/inside").c_str(), otherUser, otherUser), 0);
    }

    Result<> normalized = normalizeImagePermissions(image);
    ASSERT_TRUE(normalized.has_value()) << describe(normalized.error());

    struct Expected {
        const char* entry;
        mode_t mode;
    };
    // The empty entry stands for the image root: appending it yields the path with a trailing
    // slash, which lstat accepts for a real folder.
    for (const Expected& e :
         {Expected{"", 0755}, Expected{"Contents", 0755}, Expected{"Contents/MacOS", 0755},
          Expected{"Contents/MacOS/Tarn", 0755}, Expected{"Contents/Info.plist", 0644},
          Expected{"Contents/Resources", 0755}, Expected{"Contents/Resources/.hidden/secret", 0644},
          Expected{"Contents/Resources/owner-exec", 0755}}) {
        const fs::path path = image / e.entry;
        EXPECT_EQ(modeOf(path), e.mode) << e.entry;
        EXPECT_EQ(ownerOf(path), ::geteuid()) << e.entry;
        EXPECT_FALSE(hasAccessAcl(path)) << e.entry;
    }
    EXPECT_FALSE(hasDefaultAcl(image / "Contents/Resources"));
    EXPECT_EQ(fs::read_symlink(image / "Contents/MacOS/inside"), "../Info.plist");
    EXPECT_EQ(ownerOf(image / "Contents/MacOS/inside"), ::geteuid());
    EXPECT_TRUE(fs::is_symlink(image / "Contents/dangling"));
    EXPECT_EQ(readFile(image / "Contents/Info.plist"), "plist");
}

// "Any execute bit" is read from the mode as macOS keeps it: a Linux access ACL's mask, which Linux
// shows in the group bits, grants no execute bit of its own.
struct AclModeCase {
    const char* name;
    mode_t mode;
    std::string acl;  // setfacl -m entries
    mode_t expected;
};

class NormalizeAclModeTest : public ::testing::TestWithParam<AclModeCase> {};

TEST_P(NormalizeAclModeTest, TakesTheExecuteBitsFromTheModeNotTheMask) {
    TempDir root;
    const fs::path image = root / "New.app";
    fs::create_directories(image);
    writeFile(image / "file", "x");
    ASSERT_EQ(::chmod((image / "file").c_str(), GetParam().mode), 0);
    run("setfacl -m " + GetParam().acl + " '" + (image / "file").native() + "'");
    Result<> normalized = normalizeImagePermissions(image);
    ASSERT_TRUE(normalized.has_value()) << describe(normalized.error());
    EXPECT_EQ(modeOf(image / "file"), GetParam().expected);
    EXPECT_FALSE(hasAccessAcl(image / "file"));
}

// The second and third rows look the same to stat. With 0640 and g:nogroup:rx the mask is r-x, so
// the mode reads 0650; with 0600, g::x and u:nobody:r it reads 0650 too. Only the latter's owning
// group really has execute, so one ends as 0644 and the other as 0755.
INSTANTIATE_TEST_SUITE_P(
    Entries, NormalizeAclModeTest,
    ::testing::Values(AclModeCase{"UserEntryWithExecuteOnAPlainFile", 0600, "u:nobody:rwx", 0644},
                      AclModeCase{"GroupEntryWithExecuteOnAPlainFile", 0640, "g:nogroup:rx", 0644},
                      AclModeCase{"OwningGroupMayExecute", 0600, "g::x,u:nobody:r", 0755},
                      AclModeCase{"OwnerMayExecute", 0700, "u:nobody:r", 0755}),
    [](const auto& info) { return std::string(info.param.name); });

// Held by descriptor, the image is normalised where it is, whatever its folder's name becomes.
TEST(NormalizeImagePermissionsTest, GoesThroughTheHeldFolderNotItsName) {
    TempDir root;
    fs::create_directories(root / "work/new.app/Contents");
    writeFile(root / "work/new.app/Contents/file", "held");
    ASSERT_EQ(::chmod((root / "work/new.app/Contents/file").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("file", (root / "work/new.app/Contents/inside").c_str()), 0);
    // The descriptor must be opened before the rename: it stays with the folder itself, which is
    // then reachable as moved, while the name work is reused for a decoy.
    int folder = ::open((root / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fs::rename(root / "work", root / "moved");
    fs::create_directories(root / "work/new.app");
    writeFile(root / "work/new.app/decoy", "decoy");
    ASSERT_EQ(::chmod((root / "work/new.app/decoy").c_str(), 0666), 0);

    // The path given here now names the decoy folder, while the descriptor refers to the moved
    // one. Work done by path would turn the decoy's 0666 into 0644 and leave the held file alone.
    Result<> normalized = normalizeImagePermissions(HeldFolder{root / "work", folder}, "new.app");
    ::close(folder);
    ASSERT_TRUE(normalized.has_value()) << describe(normalized.error());
    EXPECT_EQ(modeOf(root / "moved/new.app/Contents/file"), 0644);
    EXPECT_EQ(modeOf(root / "work/new.app/decoy"), 0666);
}

// The prepare step gets the image and the temporary folder around it, and spoils an otherwise
// acceptable image in one way. It returns void so that ASSERT works inside it.
struct RefusalCase {
    const char* name;
    std::function<void(const fs::path& image, const fs::path& outside)> prepare;
    std::string message;
};

class NormalizeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NormalizeRefusalTest, FailsWithItsMessage) {
    TempDir root;
    const fs::path image = root / "New.app";
    fs::create_directories(image / "Contents");
    writeFile(image / "Contents/file", "x");
    GetParam().prepare(image, root.path());
    Result<> normalized = normalizeImagePermissions(image);
    ASSERT_FALSE(normalized.has_value());
    EXPECT_TRUE(isImageUpdateError(normalized.error(), GetParam().message))
        << describe(normalized.error());
}

INSTANTIATE_TEST_SUITE_P(
    Images, NormalizeRefusalTest,
    ::testing::Values(
        RefusalCase{"SetUserIdFile",
                    [](const fs::path& image, const fs::path&) {
                        ASSERT_EQ(::chmod((image / "Contents/file").c_str(), 04755), 0);
                    },
                    "Privileged image mode"},
        RefusalCase{"SetGroupIdFolder",
                    [](const fs::path& image, const fs::path&) {
                        ASSERT_EQ(::chmod((image / "Contents").c_str(), 02755), 0);
                    },
                    "Privileged image mode"},
        RefusalCase{"AbsoluteLinkOutside",
                    [](const fs::path& image, const fs::path& outside) {
                        ASSERT_EQ(::symlink(outside.c_str(), (image / "Contents/out").c_str()), 0);
                    },
                    "Escaping image link"},
        RefusalCase{"RelativeLinkOutside",
                    [](const fs::path& image, const fs::path&) {
                        // From Contents, the first .. reaches New.app and the second the folder
                        // around it, so the target is outside. It doesn't exist either, which must
                        // not excuse it the way a missing target inside is excused.
                        ASSERT_EQ(::symlink("../../elsewhere", (image / "Contents/out").c_str()),
                                  0);
                    },
                    "Escaping image link"},
        RefusalCase{"LinkToTheImageRootItself",
                    [](const fs::path& image, const fs::path&) {
                        // The target is the image root, not something beneath it, and that already
                        // counts as escaping.
                        ASSERT_EQ(::symlink("..", (image / "Contents/up").c_str()), 0);
                    },
                    "Escaping image link"},
        RefusalCase{"LinkToASiblingWithTheSamePrefix",
                    [](const fs::path& image, const fs::path& outside) {
                        // New.app-other begins with the text New.app, so a plain string prefix
                        // comparison would take it for a path inside the image; the comparison has
                        // to stop at a component boundary.
                        fs::create_directories(outside / "New.app-other");
                        ASSERT_EQ(::symlink((outside / "New.app-other").c_str(),
                                            (image / "Contents/near").c_str()),
                                  0);
                    },
                    "Escaping image link"},
        RefusalCase{"NamedPipe",
                    [](const fs::path& image, const fs::path&) {
                        ASSERT_EQ(::mkfifo((image / "Contents/pipe").c_str(), 0644), 0);
                    },
                    "Special image file"},
        RefusalCase{"LinkedRoot",
                    [](const fs::path& image, const fs::path& outside) {
                        // The link leads to a complete, acceptable image, so the refusal can come
                        // only from the root being a link.
                        fs::rename(image, outside / "Real.app");
                        ASSERT_EQ(::symlink((outside / "Real.app").c_str(), image.c_str()), 0);
                    },
                    "Linked image root"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeImagePermissionsTest, MissingRootIsAPosixError) {
    TempDir root;
    Result<> normalized = normalizeImagePermissions(root / "missing.app");
    ASSERT_FALSE(normalized.has_value());
    EXPECT_EQ(describe(normalized.error()),
              "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"");
}

// Expected values are built from the temporary folder's path as spelled, so they hold only if that
// path contains no links itself.
TEST(ResolvedImagePathTest, ResolvesEveryLinkAndKeepsMissingComponents) {
    TempDir root;
    fs::create_directories(root / "real/inner");
    ASSERT_EQ(::symlink("real", (root / "relative").c_str()), 0);
    ASSERT_EQ(::symlink((root / "real/inner").c_str(), (root / "absolute").c_str()), 0);
    ASSERT_EQ(::symlink("../real/missing", (root / "real/inner/up").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (root / "loop").c_str()), 0);
    EXPECT_EQ(resolvedImagePath(root / "relative/inner"), root / "real/inner");
    EXPECT_EQ(resolvedImagePath(root / "absolute/x"), root / "real/inner/x");
    // The path goes through absolute to real/inner/up, whose target is relative to real/inner:
    // ../real/missing gives real/real/missing. Neither of the last two components exists, and both
    // are kept.
    EXPECT_EQ(resolvedImagePath(root / "absolute/up"), root / "real/real/missing");
    // A link to itself can never be resolved; the result is an empty path, which callers must tell
    // apart from a real one.
    EXPECT_EQ(resolvedImagePath(root / "loop"), fs::path());
    EXPECT_TRUE(resolvesToItself(root / "real/inner"));
    EXPECT_TRUE(resolvesToItself(root / "real/not-there"));
    EXPECT_FALSE(resolvesToItself(root / "relative"));
    // The trailing slash makes this a different path from the resolved one, although both name the
    // same folder.
    EXPECT_FALSE(resolvesToItself(root / "real/inner/"));
}

struct ReplacementCase {
    const char* name;
    std::string source;
    std::string destination;
    std::string version;
    std::string message;
};

class ReplacementCheckTest : public ::testing::TestWithParam<ReplacementCase> {};

TEST_P(ReplacementCheckTest, RefusesBeforeAnythingChanges) {
    const ReplacementCase& c = GetParam();
    Result<> replaced = replaceVerifiedImage(c.source, c.destination, c.version);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_TRUE(isImageUpdateError(replaced.error(), c.message)) << describe(replaced.error());
}

const std::string canonical = "/Applications/Tarn (Gannet).app";
const std::string staged = "/Applications/.tarn-update.AbCdEfGh/new.app";

// Rows differ from the last one in a single argument. The last passes all three in the accepted
// form and still gets the staging message, so the rows expecting "Invalid destination" also show
// that this check is reported ahead of the staging one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ReplacementCheckTest,
    ::testing::Values(
        ReplacementCase{"OtherDestination", staged, "/Applications/Tarn.app", "0.2.0.394",
                        "Invalid destination"},
        ReplacementCase{"DestinationWithTrailingSlash", staged, canonical + "/", "0.2.0.394",
                        "Invalid destination"},
        ReplacementCase{"VersionWithoutPackagedForm", staged, canonical, "0.2..394",
                        "Invalid destination"},
        ReplacementCase{"SourceNotNamedNewApp", "/Applications/.tarn-update.AbCdEfGh/old.app",
                        canonical, "0.2.0.394", "Invalid destination"},
        ReplacementCase{"WorkFolderOutsideApplications", "/tmp/.tarn-update.AbCdEfGh/new.app",
                        canonical, "0.2.0.394", "Unsafe updater staging directory"},
        ReplacementCase{"WorkFolderDeeperInApplications",
                        "/Applications/x/.tarn-update.AbCdEfGh/new.app", canonical, "0.2.0.394",
                        "Unsafe updater staging directory"},
        ReplacementCase{"WorkFolderWithoutPrefix", "/Applications/tarn-update.AbCdEfGh/new.app",
                        canonical, "0.2.0.394", "Unsafe updater staging directory"},
        ReplacementCase{"NotRunFromTheHelperCopy", staged, canonical, "0.2.0.394",
                        "Unsafe updater staging directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The version starts with a well-formed number, so a check that matched only the beginning would
// let the shell text after it through. The callback must not run either, so the refusal has to
// come first.
TEST(ApplyAppImageTest, RefusesATargetVersionWithoutPackagedForm) {
    bool prompted = false;
    Result<> applied = applyAppImage("/tmp/new.app", "/Applications/Tarn (Gannet).app",
                                     "0.2.0.394;touch bad", [&] { prompted = true; });
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(describe(applied.error()), "ImageUpdateError(message: \"Invalid version\")");
    EXPECT_FALSE(prompted);
}

}  // namespace
}  // namespace tarn::updater
