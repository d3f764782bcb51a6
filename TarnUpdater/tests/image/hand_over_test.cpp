// The hand-over's location rule, and its walk over a held tree (as root; skipped otherwise).
#include "src/image/hand_over.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Checks the path rule and the choice of user, then lets handOverTree change a real tree and
// compares owners, groups and modes afterwards. The tree is passed as an open descriptor, while
// the results are read back by path with modeOf. The walk over the tree needs root and a group
// admin and is skipped without them.
TEST(HandOverTest, OnlyAnApplicationDirectlyInApplicationsQualifies) {
    struct Case {
        const char* app;
        bool qualifies;
    };
    // Each refused path breaks the rule in one way: a folder in between, no .app ending, a
    // trailing slash, another parent folder, no leading slash. The name before .app may be empty.
    for (const Case& c :
         {Case{"/Applications/Tarn (Gannet).app", true}, Case{"/Applications/.app", true},
          Case{"/Applications/Games/Tarn.app", false}, Case{"/Applications/Tarn", false},
          Case{"/Applications/Tarn.app/", false}, Case{"/Users/u/Applications/Tarn.app", false},
          Case{"Applications/Tarn.app", false}}) {
        EXPECT_EQ(handedOverLocation(c.app), c.qualifies) << c.app;
    }
}

TEST(HandOverTest, NobodyIsOnTheConsoleForAnOrdinaryRunOrAnotherUser) {
    // Not root, or root with a console that is not the invoking user's.
    EXPECT_EQ(handOverUser("/Applications/Tarn.app", "nobody-who-started-it"), std::nullopt);
}

struct ModeOf {
    uid_t uid;
    gid_t gid;
    std::string mode;
};

// Uses lstat, so a link is described itself and not its target. The mask 07777 keeps the set-id
// and sticky bits, so "0755" also means that none of them is set. A missing path leaves the zeroed
// struct and reads as user 0 with mode "0000".
ModeOf modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return {st.st_uid, st.st_gid, text};
}

TEST(HandOverTest, TheWalkChangesTheTreeAndNothingItLinksTo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing owners needs root";
    }
    const group* admin = ::getgrnam("admin");
    if (admin == nullptr) {
        GTEST_SKIP() << "needs the group admin";
    }
    TempDir root;
    const fs::path tree = root / "Tarn.app";
    const fs::path outside = root / "outside";
    fs::create_directories(tree / "Contents/MacOS");
    writeFile(tree / "Contents/MacOS/run", "run");
    writeFile(tree / "Contents/data", "data");
    writeFile(tree / "Contents/twice", "twice");
    writeFile(outside, "outside");
    // The second name lies outside the tree but shares the same file, so a change made through the
    // tree would reach it there too.
    fs::create_hard_link(tree / "Contents/twice", root / "twice-elsewhere");
    fs::create_symlink(outside, tree / "Contents/link");
    // The starting modes are narrower than the expected ones, so each has to be changed. The
    // execute bit decides for files: run goes from 0700 to 0755, data from 0600 to 0644.
    fs::permissions(tree, fs::perms(0700));
    fs::permissions(tree / "Contents", fs::perms(0700));
    fs::permissions(tree / "Contents/MacOS", fs::perms(0700));
    fs::permissions(tree / "Contents/MacOS/run", fs::perms(0700));
    fs::permissions(tree / "Contents/data", fs::perms(0600));
    fs::permissions(tree / "Contents/twice", fs::perms(0600));
    fs::permissions(outside, fs::perms(0600));

    base::UniqueFd held(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_TRUE(handOverTree(held.get(), "nobody"));

    const uid_t nobody = 65534;
    for (const auto& [path, mode] : {std::pair{tree, "0755"}, std::pair{tree / "Contents", "0755"},
                                     std::pair{tree / "Contents/MacOS", "0755"},
                                     std::pair{tree / "Contents/MacOS/run", "0755"},
                                     std::pair{tree / "Contents/data", "0644"}}) {
        ModeOf found = modeOf(path);
        EXPECT_EQ(found.uid, nobody) << path;
        EXPECT_EQ(found.gid, admin->gr_gid) << path;
        EXPECT_EQ(found.mode, mode) << path;
    }
    // The link gets the new owner while its target, checked next, stays root's: the walk changes
    // the link without following it.
    EXPECT_EQ(modeOf(tree / "Contents/link").uid, nobody) << "the link itself";
    // Both must keep root as owner and mode 0600, one because it is only linked to, the other
    // because it has a second hard link.
    for (const fs::path& path : {outside, tree / "Contents/twice"}) {
        ModeOf found = modeOf(path);
        EXPECT_EQ(found.uid, 0u) << path;
        EXPECT_EQ(found.mode, "0600") << path;
    }
}

TEST(HandOverTest, AnUnknownUserFailsWithItsName) {
    TempDir root;
    base::UniqueFd held(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // This test has no root guard, so the unknown name must be reported before any change of owner
    // is tried; for an ordinary user that change would fail with another error.
    Result<> handed = handOverTree(held.get(), "no-such-user-here");
    ASSERT_FALSE(handed);
    EXPECT_EQ(describe(handed.error()),
              "ImageUpdateError(message: \"Unknown user no-such-user-here\")");
}

}  // namespace
}  // namespace tarn::updater
