/*
 * Checks the folder cache for the agent archive, whose file name carries the SHA-1 of its content.
 * A cache run creates the folder if needed, keeps a file whose digest matches and refreshes its
 * access time, replaces a wrong or missing one through a rename, and sweeps out archives unused
 * for more than seven days. Failing to provide the file is an error, while failing to sweep or to
 * refresh the time is a warning in the log. Tests that need another user, racing writers or a
 * process end fork children and learn the outcome through pipes and exit codes.
 */
#include "minecraft/agent_jar_cache.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "launch_fixture.h"
#include "support/log_capture.h"
#include "support/process_probes.h"

namespace norrow::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr int64_t kDay = 86400;
constexpr uid_t kNobody = 65534;
mode_t umask_value();
constexpr const char* kEmptyDigest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Adds helpers that look at files and set their times, so that a test can age a file by days
// without waiting.
class AgentJarCacheTest : public LaunchFixture {
  protected:
    std::vector<std::string> names_in(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, and ElementsAre compares place by place.
        std::sort(names.begin(), names.end());
        return names;
    }
    static struct stat stat_of(const std::string& path) {
        struct stat st {};
        // lstat describes a link itself, in step with set_times, which doesn't follow links
        // either.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
    // Sets access and modification time (of a link itself, not its target).
    static void set_times(const std::string& path, timespec when) {
        timespec times[2] = {when, when};
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    static timespec now() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts;
    }
    static timespec seconds_before(timespec t, int64_t seconds) {
        // A negative number of seconds moves the time into the future, which one of the old-entry
        // cases uses.
        t.tv_sec -= seconds;
        return t;
    }

    // Set up together with the fixture, so that warnings are caught from the first line of each
    // test.
    LogCapture& logs = LogCapture::install();
};

mode_t umask_value() {
    // The mask can be read only by setting it, so it is 0 for a moment and then put back. A file
    // created by another thread in between would get too many permissions, so call this while no
    // other thread is writing.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Bytes that differ between runs of the generator, large enough for writers to overlap.
std::string archive_bytes(size_t size) {
    std::string bytes(size, '\0');
    // The fixed start value makes each call give the same bytes for the same size. It must not be
    // 0, because shifting and xoring would then produce nothing but zeros.
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

TEST(AgentJarNameTest, NameCarriesTheLowerCaseSha1Digest) {
    EXPECT_EQ(agent_jar_name(sha1_digest("")),
              std::string("NorrowSandboxAgent-") + kEmptyDigest + ".jar");
    EXPECT_EQ(agent_jar_name(sha1_digest("abc")),
              "NorrowSandboxAgent-a9993e364706816aba3e25717850c26c9cd0d89d.jar");
}

// The folder is two levels deep and neither level exists, so the cache has to create the parents
// too.
TEST_F(AgentJarCacheTest, EmptyEmbeddedArchiveIsCachedInANewFolder) {
    const std::string dir = root + "/launcher/files";
    auto path = agent_jar_cache(dir);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, dir + "/NorrowSandboxAgent-" + kEmptyDigest + ".jar");
    EXPECT_EQ(read_file(*path), "");
    // Masking with 07777 drops the file type bits. With a umask of 022 the folder has to come out
    // as 0755 and the file as 0644, so the cache may not narrow the permissions itself.
    EXPECT_EQ(stat_of(dir).st_mode & 07777, 0777u & ~umask_value());
    EXPECT_EQ(stat_of(*path).st_mode & 07777, 0666u & ~umask_value());
    // One name in the listing also means that no temporary file is left behind.
    EXPECT_THAT(names_in(dir),
                ElementsAre(std::string("NorrowSandboxAgent-") + kEmptyDigest + ".jar"));
    EXPECT_THAT(logs.take(), IsEmpty());
}

TEST_F(AgentJarCacheTest, MatchingCacheFileIsKeptAndOnlyItsAccessTimeChanges) {
    const std::string archive = archive_bytes(1000);
    const std::string path = root + "/" + agent_jar_name(sha1_digest(archive));
    write_file(path, archive);
    // Three days is old enough to see the access time change and too young for the file to be
    // swept out.
    const timespec old = seconds_before(now(), 3 * kDay);
    set_times(path, old);
    const struct stat before = stat_of(path);

    auto cached = agent_jar_cache(root, archive);
    ASSERT_TRUE(cached) << cached.error().text();
    EXPECT_EQ(*cached, path);
    // Taken before read_file below, because reading may move the access time as well.
    const struct stat after = stat_of(path);
    // The same inode shows that the file wasn't replaced, not even by an equal copy.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The modification time has to stay three days old; only the access time tells that the file
    // was used.
    EXPECT_EQ(after.st_mtim.tv_sec, old.tv_sec);
    // Allows a minute for a slow run between the cache call and this check.
    EXPECT_GE(after.st_atim.tv_sec, now().tv_sec - 60);
    EXPECT_EQ(read_file(path), archive);
}

TEST_F(AgentJarCacheTest, WrongOrMissingCacheFileIsWrittenThroughARename) {
    const std::string archive = archive_bytes(5000);
    const std::string path = root + "/" + agent_jar_name(sha1_digest(archive));
    write_file(path, "stale bytes");
    const ino_t stale = stat_of(path).st_ino;

    auto cached = agent_jar_cache(root, archive);
    ASSERT_TRUE(cached) << cached.error().text();
    EXPECT_EQ(read_file(path), archive);
    // A new inode means that a finished file took over the name. Writing into the old file would
    // keep the inode and could show a half-written archive to a reader.
    EXPECT_NE(stat_of(path).st_ino, stale);

    // The second half starts without a file, and the same path has to come back with the full
    // content.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(agent_jar_cache(root, archive));
    EXPECT_EQ(read_file(path), archive);
    // Only the fixture's own folders and the cache file: no temporary file is left.
    EXPECT_THAT(names_in(root), ElementsAre(agent_jar_name(sha1_digest(archive)), "assets", "home",
                                            "instance", "jre", "natives"));
}

enum class EntryKind { File, Folder, Link };

// One entry in the folder before the sweep, and whether the sweep must remove it. The age is set
// as both the access and the modification time.
struct OldEntryCase {
    std::string name;
    EntryKind kind;
    int64_t age_seconds;  // negative: in the future
    bool removed;
};

TEST_F(AgentJarCacheTest, OldArchivesAreRemovedAfterSevenDaysUnused) {
    const std::string dir = root + "/cache";
    make_dir(dir);
    const std::string keep = dir + "/NorrowSandboxAgent-current.jar";
    // To be removed, an entry has to be a regular file, carry the prefix with its hyphen in the
    // exact case, be older than seven days and not be the file to keep. Seven days exactly stays
    // and one second more goes. Left-over .new files count as archives, a time in the future
    // doesn't count as old, and the current file stays even at 30 days.
    const std::vector<OldEntryCase> cases = {
        {"NorrowSandboxAgent-eight.jar", EntryKind::File, 8 * kDay, true},
        {"NorrowSandboxAgent-six.jar", EntryKind::File, 6 * kDay, false},
        {"NorrowSandboxAgent-seven.jar", EntryKind::File, 7 * kDay, false},
        {"NorrowSandboxAgent-seven-and-a-second.jar", EntryKind::File, 7 * kDay + 1, true},
        {"NorrowSandboxAgent-abc.jar.12345.new", EntryKind::File, 8 * kDay, true},
        {"NorrowSandboxAgent-future.jar", EntryKind::File, -kDay, false},
        {"NorrowSandboxAgent-folder", EntryKind::Folder, 8 * kDay, false},
        {"NorrowSandboxAgent-link.jar", EntryKind::Link, 8 * kDay, false},
        {"NorrowSandboxAgent", EntryKind::File, 8 * kDay, false},
        {"OtherAgent-old.jar", EntryKind::File, 8 * kDay, false},
        {"norrowsandboxagent-lower.jar", EntryKind::File, 8 * kDay, false},
        {"NorrowSandboxAgent-current.jar", EntryKind::File, 30 * kDay, false},
    };
    timespec fixed_now = now();
    // The same moment is used for stamping the files and for the sweep, in whole seconds. With the
    // real clock the seven-day file would be slightly over the limit by the time it is looked at.
    fixed_now.tv_nsec = 0;
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        switch (c.kind) {
            case EntryKind::File:
                write_file(path, "old");
                break;
            case EntryKind::Folder:
                make_dir(path);
                break;
            case EntryKind::Link:
                // Followed, the link would be an eight-day-old regular file.
                make_link(dir + "/OtherAgent-old.jar", path);
                break;
        }
        // Comes after the entry is made, since creating or writing it would set the time to now.
        // The link's target is made by a later case, so the link dangles here; that does no harm
        // because the time is set on the link itself.
        set_times(path, seconds_before(fixed_now, c.age_seconds));
        if (!c.removed) kept.push_back(c.name);
    }

    remove_old_agent_jars(dir, keep, fixed_now);
    EXPECT_THAT(names_in(dir), UnorderedElementsAreArray(kept));
    EXPECT_THAT(logs.take(), IsEmpty());
}

TEST_F(AgentJarCacheTest, CacheRunRemovesAnEightDayOldArchiveAndKeepsASixDayOldOne) {
    const std::string eight =
        root + "/NorrowSandboxAgent-0000000000000000000000000000000000000008.jar";
    const std::string six =
        root + "/NorrowSandboxAgent-0000000000000000000000000000000000000006.jar";
    write_file(eight, "x");
    write_file(six, "y");
    set_times(eight, seconds_before(now(), 8 * kDay));
    set_times(six, seconds_before(now(), 6 * kDay));

    // No sweep is called here: the cache run has to do it by itself and measure the ages with the
    // real clock.
    ASSERT_TRUE(agent_jar_cache(root));
    EXPECT_FALSE(std::filesystem::exists(eight));
    EXPECT_TRUE(std::filesystem::exists(six));
}

TEST_F(AgentJarCacheTest, UnlistableFolderIsOnlyAWarning) {
    const std::string dir = root + "/missing";
    // The sweep has no result to check, so the log is the one place where its failure shows. The
    // text must name the folder and the system's reason.
    remove_old_agent_jars(dir, dir + "/x", now());
    EXPECT_THAT(logs.take(),
                ElementsAre("WARN norrow_sandbox::minecraft: failed to remove old jars from " +
                            dir + ": No such file or directory (os error 2)"));
}

// Runs the cache for `dir` in a child process of an unprivileged user (permissions bind only such a
// process) and returns its outcome and warnings, one per line.
std::string cache_as_nobody(const std::string& dir, LogCapture& logs) {
    int report[2];
    if (::pipe(report) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    // The child leaves through _exit on each path, so it doesn't go on to run the remaining tests
    // or the exit handlers it inherited from the parent.
    if (pid == 0) {
        ::close(report[0]);
        // The group has to change first: once the user id is no longer root's, the process may not
        // change its group any more.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        // Empties the copy of the log inherited from the parent, so that the report holds this
        // run's warnings alone.
        logs.take();
        auto cached = agent_jar_cache(dir);
        std::string text = cached ? "cached " + *cached : "error " + cached.error().text();
        for (const auto& line : logs.take()) text += "\n" + line;
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    // Reads until the end of the pipe, which comes only when every write end is closed; that is
    // why the parent closes its own first. Waiting for the child before reading could hang as soon
    // as the report no longer fits into the pipe.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    // An exit code of 3 means that the child couldn't change its user, so that case isn't mistaken
    // for an outcome of the cache.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + std::to_string(status);
    }
    return text;
}

// One way in which file permissions get in the way of the cache, with the full report expected
// from cache_as_nobody: the result on the first line, then the warnings.
struct UnprivilegedCase {
    std::string name;
    // Prepares the cache folder (owned by root, mode 0755, inside a fixture folder all may enter).
    std::function<void(const std::string& dir, const std::string& cache)> setup;
    std::string outcome;  // "{dir}" and "{cache}" replaced
};

TEST_F(AgentJarCacheTest, FailuresOfAnUnprivilegedCacheRunAreReportedOrWarned) {
    // Root alone may switch to another user, and root itself isn't stopped by file permissions.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
    // Lets the other user pass through the root folder; otherwise each case would fail there and
    // not at the place it is about.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const std::string name = std::string("NorrowSandboxAgent-") + kEmptyDigest + ".jar";
    const std::string warn = "WARN norrow_sandbox::minecraft: ";
    const std::vector<UnprivilegedCase> cases = {
        {"folder that cannot be listed",
         [](const std::string& dir, const std::string&) {
             ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
             // Mode 0300 allows the owner to enter and create files but not to list them. The
             // archive can thus be cached, and only the sweep fails.
             ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
         },
         "cached {cache}\n" + warn +
             "failed to remove old jars from {dir}: Permission denied (os error 13)"},
        {"old archive that cannot be removed, cache file that cannot be written",
         [](const std::string& dir, const std::string&) {
             // The folder belongs to root with mode 0755, so the other user can neither delete the
             // old archive nor create the new one. The first gives a warning, the second is the
             // error that ends the run.
             write_file(dir + "/NorrowSandboxAgent-old.jar", "old");
             set_times(dir + "/NorrowSandboxAgent-old.jar", seconds_before(now(), 8 * kDay));
         },
         "error Permission denied (os error 13)\n" + warn +
             "failed to remove old jar {dir}/NorrowSandboxAgent-old.jar: Permission denied (os "
             "error 13)"},
        {"cache file that cannot be opened for writing",
         [](const std::string&, const std::string& cache) {
             // The content already matches, so nothing has to be written and the run succeeds.
             // Refreshing the access time is the one step that needs write permission, and its
             // failure is a warning.
             write_file(cache, "");
             ASSERT_EQ(::chmod(cache.c_str(), 0444), 0);
         },
         "cached {cache}\n" + warn +
             "failed to update access time of {cache}: Permission denied (os error 13)"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = root + "/case" + std::to_string(index++);
        const std::string cache = dir + "/" + name;
        make_dir(dir);
        c.setup(dir, cache);
        std::string expected = c.outcome;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir},
                                         std::pair<std::string, std::string>{"{cache}", cache}}) {
            // The search starts again from the front after each replacement. It comes to an end
            // because the inserted paths don't contain a placeholder themselves.
            for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key)) {
                expected.replace(at, key.size(), value);
            }
        }
        EXPECT_EQ(cache_as_nobody(dir, logs), expected);
    }
}

TEST_F(AgentJarCacheTest, FolderThatCannotBeCreatedIsAnError) {
    write_file(root + "/plain", "");
    // A plain file stands where a parent folder is needed, so creating the folder fails with
    // ENOTDIR.
    auto cached = agent_jar_cache(root + "/plain/files");
    ASSERT_FALSE(cached);
    EXPECT_EQ(cached.error().text(),
              "creating " + root + "/plain/files: Not a directory (os error 20)");
    // The error number has to survive the text put in front of the error, so that callers can
    // still tell the causes apart.
    EXPECT_EQ(cached.error().os_errno(), ENOTDIR);
}

TEST_F(AgentJarCacheTest, AFolderNameWithANulByteIsRefusedBeforeAnythingIsMade) {
    // The nul goes into the string as a single char; inside a literal it would end the text there.
    const std::string dir = root + "/cut" + '\0' + "off/files";
    const std::vector<std::string> before = names_in(root);
    auto cached = agent_jar_cache(dir);
    ASSERT_FALSE(cached);
    EXPECT_EQ(cached.error().text(), "creating " + dir + ": Invalid argument (os error 22)");
    // Passed on as a C string, the name would stop at the nul and a folder called cut would
    // appear. The equal listings show that the name is refused before that.
    EXPECT_EQ(names_in(root), before);
    EXPECT_THAT(logs.take(), IsEmpty());
}

TEST_F(AgentJarCacheTest, TheEmptyFolderNameIsTheCurrentFolder) {
    const std::string dir = root + "/files";
    make_dir(dir);
    const std::string old =
        dir + "/NorrowSandboxAgent-0000000000000000000000000000000000000008.jar";
    write_file(old, "x");
    set_times(old, seconds_before(now(), 8 * kDay));
    const std::filesystem::path saved = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is set back right after the call and
    // before the first ASSERT can leave the test.
    std::filesystem::current_path(dir);
    auto cached = agent_jar_cache("");
    std::filesystem::current_path(saved);

    ASSERT_TRUE(cached) << cached.error().text();
    const std::string name = std::string("NorrowSandboxAgent-") + kEmptyDigest + ".jar";
    // The result is the bare file name. A slash put in front of it would point to the root of the
    // file system.
    EXPECT_EQ(*cached, name);
    EXPECT_THAT(names_in(dir), ElementsAre(name));  // written there, and the old one cleaned up
    EXPECT_THAT(logs.take(), IsEmpty());
}

TEST_F(AgentJarCacheTest, DigestCheckReportsMissingFilesAndReadFailures) {
    const Sha1Digest empty = sha1_digest("");
    write_file(root + "/empty", "");
    write_file(root + "/full", "abc");
    EXPECT_EQ(file_digest_matches(root + "/empty", empty), true);
    EXPECT_EQ(file_digest_matches(root + "/full", empty), false);
    EXPECT_EQ(file_digest_matches(root + "/full", sha1_digest("abc")), true);
    // A missing file is a plain no and not an error, because the cache then simply writes it.
    EXPECT_EQ(file_digest_matches(root + "/gone", empty), false);
    // A folder can be opened for reading, but reading from it fails. The check must report that
    // instead of answering that the digest doesn't match.
    auto folder = file_digest_matches(instance, empty);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "reading " + instance + ": Is a directory (os error 21)");

    // A cache path that is a folder fails the cache with the same chain.
    make_dir(root + "/" + agent_jar_name(empty));
    auto cached = agent_jar_cache(root);
    ASSERT_FALSE(cached);
    EXPECT_EQ(cached.error().text(),
              "reading " + root + "/" + agent_jar_name(empty) + ": Is a directory (os error 21)");
}

TEST_F(AgentJarCacheTest, ConcurrentWritersInThreadsAndProcessesLeaveOneCorrectFile) {
    // Four MiB take long enough to write that the writers overlap, so a file written in place
    // would show mixed or missing parts.
    const std::string archive = archive_bytes(4 << 20);
    const std::string name = agent_jar_name(sha1_digest(archive));
    const std::string dir = root + "/shared";
    // Rounds 0 and 1 let the writers race to create the folder as well, which is why it is removed
    // at their end. Rounds 2 and 3 let them race to replace a wrong file.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The first rounds start without the folder, the later ones from a stale cache file.
        if (round >= 2) {
            std::filesystem::create_directories(dir);
            write_file(dir + "/" + name, "stale");
        }
        // Processes first, before this process starts threads; they wait on a pipe for the start.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> processes;
        for (int i = 0; i < 2; ++i) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                char go;
                // Blocks until the parent writes. Each child takes one of the two bytes, and a
                // read that gets none ends the child with code 2.
                if (::read(start[0], &go, 1) != 1) ::_exit(2);
                auto cached = agent_jar_cache(dir, archive);
                ::_exit(cached && *cached == dir + "/" + name ? 0 : 1);
            }
            processes.push_back(pid);
        }
        ::close(start[0]);
        // Filled with an error beforehand, so a thread that stores nothing makes the test fail.
        // The vector keeps its size afterwards, which keeps the references held by the threads
        // valid, and each thread writes to its own element.
        std::vector<Result<std::string>> results(6, fail("not run"));
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (auto& result : results) {
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                result = agent_jar_cache(dir, archive);
            });
        }
        // One byte for each child. The threads are let go right after it, so that all eight
        // writers start close together.
        ASSERT_EQ(::write(start[1], "gg", 2), 2);
        ::close(start[1]);
        go = true;
        for (auto& t : threads) t.join();
        for (pid_t pid : processes) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const auto& result : results) {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(*result, dir + "/" + name);
        }
        EXPECT_THAT(names_in(dir), ElementsAre(name));
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both archives of four MiB on
        // a failure.
        EXPECT_TRUE(read_file(dir + "/" + name) == archive);
        if (round < 2) std::filesystem::remove_all(dir);
    }
    // The only warning a race may cause: another writer's temporary file renamed away between the
    // listing and its inspection.
    const std::string vanished =
        "WARN norrow_sandbox::minecraft: failed to remove old jar " + dir + "/" + name + ".";
    // Each temporary file is named after the cache file with a dot, something of its own and .new
    // at the end. The prefix and the ending therefore admit this one warning and no other.
    for (const auto& line : logs.take()) {
        EXPECT_TRUE(line.starts_with(vanished) &&
                    line.ends_with(".new: No such file or directory (os error 2)"))
            << line;
    }
}

// The launcher's process may end while a pool thread that cached the archive is ending too; the
// probe does just that and checks, from its last exit handler, that the digests still work then.
TEST_F(AgentJarCacheTest, AProcessEndingAfterADigestOnThePoolLeavesTheDigestsWorking) {
    const std::string dir = root + "/files";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The probe is started as a program of its own, because the test is about what happens while a
    // whole process ends. Its output and error streams both go into the pipe, so a failure message
    // shows up in the comparison below; 127 means that it couldn't be started.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(NORROW_DIGEST_AT_EXIT_PROBE, "digest_at_exit_probe", dir.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Read to the end before waiting, so the probe can't get stuck on a full pipe.
    const std::string output = read_to_end(out[0]);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A raw status of 0 means a normal end with code 0; a crash during the exit would give another
    // value.
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "NorrowSandboxAgent-" + std::string(kEmptyDigest) + ".jar\n");
    EXPECT_THAT(names_in(dir), ElementsAre(agent_jar_name(sha1_digest(embedded_agent_archive()))));
}

}  // namespace
}  // namespace norrow::testing
