// The update lock: every check on the root and the lock file, the generic body, and contention
// and replacement between real processes holding the lock through "--hold-image-lock".
#include "src/image/image_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using testing::entryExists;
using testing::Process;
using testing::TempDir;
using testing::updaterProgram;

// The owner given to files that must not belong to the caller. It is a bare number because chown
// needs no account behind it.
constexpr uid_t otherUser = 12345;

// Spells the lock's name out by hand, so the tests can plant or inspect an entry exactly where
// withImageDestinationLock looks for it.
fs::path lockIn(const TempDir& root) { return root / ".tarn-update.lock"; }

// One row of the refusal table. The prepare function plants the entry before the call, and
// expected is the whole text that describe gives, so a refusal for a different reason also fails
// the test.
struct UnsafeLockCase {
    const char* name;
    std::function<void(const TempDir& root)> prepare;
    bool needsRoot;
    std::string expected;  // the printed error
};

// The mode is set by chmod after the file exists because a mode given at creation passes through
// the umask: under 022, a requested 0666 would come out as 0644 and the case would test nothing.
void makeLock(const TempDir& root, mode_t mode) {
    testing::writeFile(lockIn(root), "");
    ASSERT_EQ(::chmod(lockIn(root).c_str(), mode), 0);
}

class UnsafeLockTest : public ::testing::TestWithParam<UnsafeLockCase> {};

// The ran flag tells a refusal before the body from an error reported after it; the returned error
// alone could not show the difference.
TEST_P(UnsafeLockTest, IsRefusedAndTheBodyNeverRuns) {
    if (GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    TempDir root;
    GetParam().prepare(root);
    bool ran = false;
    Result<> outcome = withImageDestinationLock(root.path(), [&]() -> Result<> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(describe(outcome.error()), GetParam().expected);
    EXPECT_FALSE(ran);
}

const std::string unsafeLock = "ImageUpdateError(message: \"Unsafe update lock\")";

// The three mode cases show that one write bit for group or others is enough: 0622 has both, 0664
// only the group's. A named pipe must come back with the lock error instead of waiting for a
// process at its other end. Links and folders give a system error rather than the lock's own
// message.
INSTANTIATE_TEST_SUITE_P(
    LockFiles, UnsafeLockTest,
    ::testing::Values(
        UnsafeLockCase{"WritableByEveryone", [](const TempDir& r) { makeLock(r, 0666); }, false,
                       unsafeLock},
        UnsafeLockCase{"WritableByGroupAndOthers", [](const TempDir& r) { makeLock(r, 0622); },
                       false, unsafeLock},
        UnsafeLockCase{"WritableByGroup", [](const TempDir& r) { makeLock(r, 0664); }, false,
                       unsafeLock},
        UnsafeLockCase{"SecondHardLink",
                       [](const TempDir& r) {
                           // 0644 is a mode the lock accepts, so the link count of two is the only
                           // thing wrong here.
                           makeLock(r, 0644);
                           ASSERT_EQ(::link(lockIn(r).c_str(), (r / "second").c_str()), 0);
                       },
                       false, unsafeLock},
        UnsafeLockCase{"OwnedByAnotherUser",
                       [](const TempDir& r) {
                           // Mode and link count are both acceptable, which leaves the owner as
                           // the one reason to refuse.
                           makeLock(r, 0644);
                           ASSERT_EQ(::chown(lockIn(r).c_str(), otherUser, otherUser), 0);
                       },
                       true, unsafeLock},
        UnsafeLockCase{"SymbolicLink",
                       [](const TempDir& r) {
                           // The target is an ordinary file, so following the link would succeed.
                           // Code 40 is ELOOP on Linux, the answer when a link is met and may not
                           // be followed.
                           testing::writeFile(r / "target", "");
                           ASSERT_EQ(::symlink((r / "target").c_str(), lockIn(r).c_str()), 0);
                       },
                       false,
                       "Error Domain=NSPOSIXErrorDomain Code=40 \"Too many levels of symbolic "
                       "links\""},
        UnsafeLockCase{"DanglingSymbolicLink",
                       [](const TempDir& r) {
                           // An open that creates missing files and follows links would make
                           // "nowhere" here. The same ELOOP as for a live link shows that the
                           // target plays no part.
                           ASSERT_EQ(::symlink((r / "nowhere").c_str(), lockIn(r).c_str()), 0);
                       },
                       false,
                       "Error Domain=NSPOSIXErrorDomain Code=40 \"Too many levels of symbolic "
                       "links\""},
        UnsafeLockCase{"NamedPipe",
                       [](const TempDir& r) { ASSERT_EQ(::mkfifo(lockIn(r).c_str(), 0644), 0); },
                       false, unsafeLock},
        UnsafeLockCase{"Folder",
                       [](const TempDir& r) { ASSERT_EQ(::mkdir(lockIn(r).c_str(), 0755), 0); },
                       false, "Error Domain=NSPOSIXErrorDomain Code=21 \"Is a directory\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageDestinationLockTest, RootOwnedByAnotherUserIsAnUnsafeApplicationsDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a folder's owner needs root";
    }
    TempDir root;
    // Only the folder's owner changes, so the refusal comes from the check on the root and not
    // from one on the lock.
    ASSERT_EQ(::chown(root.path().c_str(), otherUser, otherUser), 0);
    bool ran = false;
    Result<> outcome = withImageDestinationLock(root.path(), [&]() -> Result<> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(isImageUpdateError(outcome.error(), "Unsafe applications directory"));
    EXPECT_FALSE(ran);
    // The root is judged before the lock is created, so a refused folder gets no new entry.
    EXPECT_FALSE(entryExists(lockIn(root)));
}

TEST(ImageDestinationLockTest, RootThatIsALinkOrNoFolderFailsAtTheOpen) {
    TempDir scratch;
    ASSERT_EQ(::mkdir((scratch / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((scratch / "real").c_str(), (scratch / "link").c_str()), 0);
    testing::writeFile(scratch / "file", "");
    struct Case {
        fs::path root;
        int errnum;
    };
    // O_NOFOLLOW with O_DIRECTORY reports a linked folder as no folder on Linux.
    for (const Case& c : {Case{scratch / "link", ENOTDIR}, Case{scratch / "file", ENOTDIR},
                          Case{scratch / "missing", ENOENT}}) {
        Result<> outcome = withImageDestinationLock(c.root, [] { return Result<>{}; });
        ASSERT_FALSE(outcome.has_value()) << c.root;
        // The check on the error's kind has to come first: std::get throws if the variant holds
        // another alternative.
        ASSERT_TRUE(isPosixError(outcome.error())) << c.root;
        EXPECT_EQ(std::get<SystemError>(outcome.error()).code, c.errnum) << c.root;
    }
    // Had the link been followed, the lock would have been created in the folder it points to.
    EXPECT_FALSE(entryExists(scratch / "real" / ".tarn-update.lock"));
}

TEST(ImageDestinationLockTest, CreatesAMissingLockAndGivesTheBodysValue) {
    TempDir root;
    ::umask(022);
    // The body returns an int here, where the other tests return nothing, so this also covers
    // handing a value through the generic call.
    Result<int> outcome = withImageDestinationLock(root.path(), []() -> Result<int> { return 42; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 42);
    struct stat st {};
    ASSERT_EQ(::lstat(lockIn(root).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 includes the set-id and sticky bits, so none of them may be set either. The
    // umask of 022 takes nothing from 0644, while an inherited 077 could have left 0600.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(ImageDestinationLockTest, PassesTheBodysErrorOn) {
    TempDir root;
    // A lock that exists already with mode 0600 is accepted: the mode need not equal the 0644 of a
    // new one. The error below therefore comes from the body and not from a check.
    makeLock(root, 0600);
    Result<> outcome = withImageDestinationLock(
        root.path(), []() -> Result<> { return updateFailure("body failed"); });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(describe(outcome.error()), "ImageUpdateError(message: \"body failed\")");
}

TEST(ImageDestinationLockTest, HoldsTheLockOnlyWhileTheBodyRuns) {
    TempDir root;
    bool lockedInside = false;
    // An flock belongs to the open file description, not to the process, so a second open of the
    // same file competes with the first even inside one process. Closing the descriptor gives up
    // whatever this try obtained.
    auto triedElsewhere = [&] {
        int fd = ::open(lockIn(root).c_str(), O_RDONLY | O_CLOEXEC);
        // Without LOCK_NB the try made inside the body would wait forever for a lock that its own
        // caller holds.
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    ASSERT_TRUE(withImageDestinationLock(root.path(), [&]() -> Result<> {
        lockedInside = !triedElsewhere();
        return {};
    }));
    EXPECT_TRUE(lockedInside);
    // This also backs up the result from inside the body: if the helper could not open the file at
    // all, it would report the lock as taken here too.
    EXPECT_TRUE(triedElsewhere());
}

// The holder creates its ready file once it has the lock and keeps the lock until its release file
// appears. The tag keeps two holders apart, and a separate folder for these files leaves the root
// with nothing but the lock.
std::vector<std::string> holdArguments(const TempDir& root, const TempDir& files,
                                       const std::string& tag) {
    return {updaterProgram, "--hold-image-lock", root.path().native(),
            (files / ("ready-" + tag)).native(), (files / ("release-" + tag)).native()};
}

TEST(ImageLockProcessTest, SecondHolderWaitsAndGetsTheLockSoonAfterTheRelease) {
    TempDir root;
    TempDir files;
    Process first(holdArguments(root, files, "1"));
    // The second process starts only after the first is known to hold the lock; otherwise either
    // of them could win.
    ASSERT_TRUE(testing::eventually([&] { return entryExists(files / "ready-1"); }, 5s));
    Process second(holdArguments(root, files, "2"));
    // Seeing the process blocked in flock gives the next check its meaning: a missing ready-2
    // could otherwise just mean a slow start.
    ASSERT_TRUE(testing::eventually([&] { return testing::blockedInFlock(second.pid()); }, 5s));
    EXPECT_FALSE(entryExists(files / "ready-2"));

    testing::writeFile(files / "release-1", "release");
    testing::Finished firstDone = first.wait();
    EXPECT_EQ(firstDone.status, 0);
    EXPECT_EQ(firstDone.err, "");
    // The file appears before its five bytes are written: wait for the content.
    EXPECT_TRUE(
        testing::eventually([&] { return testing::readFile(files / "ready-2") == "ready"; }, 5s));

    testing::writeFile(files / "release-2", "release");
    testing::Finished secondDone = second.wait();
    EXPECT_EQ(secondDone.status, 0);
    EXPECT_EQ(secondDone.out + secondDone.err, "");
}

// The tamper function runs while one process holds the lock and another is already waiting on the
// same open file.
struct SwapWhileWaitingCase {
    const char* name;
    std::function<void(const TempDir& root)> tamper;
};

class LockSwapWhileWaitingTest : public ::testing::TestWithParam<SwapWhileWaitingCase> {};

// The waiting process opened the lock before the change, so what it finally obtains is a lock on
// the old file. Checks made only before the wait would let it run beside a newcomer that locks the
// new file.
TEST_P(LockSwapWhileWaitingTest, IsRefusedOnceTheLockIsTaken) {
    TempDir root;
    TempDir files;
    Process first(holdArguments(root, files, "1"));
    ASSERT_TRUE(testing::eventually([&] { return entryExists(files / "ready-1"); }, 5s));
    Process second(holdArguments(root, files, "2"));
    ASSERT_TRUE(testing::eventually([&] { return testing::blockedInFlock(second.pid()); }, 5s));

    // The change must come before the release, or the second process could take the lock and pass
    // its checks while the file is still untouched.
    GetParam().tamper(root);
    testing::writeFile(files / "release-1", "release");
    // The first holder still ends with 0, so a change made during its turn does not turn its
    // finished work into a failure.
    EXPECT_EQ(first.wait().status, 0);

    testing::Finished secondDone = second.wait();
    EXPECT_EQ(secondDone.status, 1);
    EXPECT_EQ(secondDone.out, "");
    EXPECT_EQ(secondDone.err,
              "Tarn image lock selfcheck failed: ImageUpdateError(message: \"Unsafe update "
              "lock\")\n");
    EXPECT_FALSE(entryExists(files / "ready-2"));
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, LockSwapWhileWaitingTest,
    ::testing::Values(
        SwapWhileWaitingCase{"ReplacedByAnotherFile",
                             [](const TempDir& r) {
                                 testing::writeFile(r / "fresh", "");
                                 // A rename replaces the entry in one step, so the name is never
                                 // missing; it simply leads to a different file afterwards.
                                 ASSERT_EQ(::rename((r / "fresh").c_str(), lockIn(r).c_str()), 0);
                             }},
        SwapWhileWaitingCase{"RemovedAndRecreated",
                             [](const TempDir& r) {
                                 // Both processes still have the old file open, so its inode
                                 // cannot be reused for the new one and the two stay
                                 // distinguishable.
                                 ASSERT_EQ(::unlink(lockIn(r).c_str()), 0);
                                 testing::writeFile(lockIn(r), "");
                             }},
        SwapWhileWaitingCase{"GivenASecondLink",
                             [](const TempDir& r) {
                                 // The name still leads to the same file, so comparing identities
                                 // would notice nothing. Only the link count, now 2 instead of 1,
                                 // gives the change away.
                                 ASSERT_EQ(::link(lockIn(r).c_str(), (r / "second").c_str()), 0);
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn::updater
