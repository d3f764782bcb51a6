// libtarn_game_sandbox through its exported functions, loaded with dlopen as the launcher loads it.
// CTest runs every test in a process of its own, so each starts with the library's state fresh.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "folder_events.h"
#include "sandbox_library.h"

namespace tarn::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives the library from init through spawn to reading, waiting, killing and freeing, and
// compares result codes, out parameters and exact texts. The tests take a request from a
// GameFixture, change or extend its JSON, spawn the fake Java and then look at the child and at
// the text the calls left behind. Last error and statistics belong to the calling thread, and a
// success does not clear an error, so the order of calls within a test matters. The helper path,
// the log lines and the result file numbers are shared by the whole process. A child that was
// started goes back through child_free.
const SandboxLibrary& lib() { return SandboxLibrary::get(); }

// The launcher knows the result codes and stream numbers by value; the header's names keep them.
static_assert(TARN_SANDBOX_OK == 0 && TARN_SANDBOX_ENV_UNAVAILABLE == 1 &&
              TARN_SANDBOX_ELEVATION_REFUSED == 2 && TARN_SANDBOX_ELEVATION_CANCELLED == 3 &&
              TARN_SANDBOX_LAUNCH_FAILED == 4 && TARN_SANDBOX_BAD_ARGUMENT == 5);
static_assert(TARN_SANDBOX_STREAM_STDOUT == 1 && TARN_SANDBOX_STREAM_STDERR == 2);

// The exact compact text, 56 characters long, of a thread whose statistics are all zero: one that
// never spawned, or one whose last spawn failed before preparation began.
constexpr char kZeroStats[] = "{\"prepareMs\":0,\"spawnMs\":0,\"elevatedMs\":0,\"errorCode\":0}";

TEST(ExportedFunctionsTest, ConstantsAndBuildInformation) {
    EXPECT_EQ(lib().abi_version(), 6);
    EXPECT_STREQ(lib().backend(), "seatbelt");
    std::string info = lib().text(lib().build_info);
    // An ASSERT, because the substr calls below throw when the text is shorter than their start
    // offset.
    ASSERT_EQ(info.size(), 160u);
    EXPECT_THAT(info, StartsWith("{\"abi\":6,\"crateRev\":\""));
    EXPECT_EQ(info.substr(62, 13), ",\"patchHash\":");
    EXPECT_EQ(info.substr(141), ",\"version\":\"0.1.0\"}");
    // The opening text is 21 characters long, so the 40 digits of the revision fill 21 to 60.
    // After the closing quote and the 13 characters from 62, the 64 digits of the hash fill 76 to
    // 139. Capital letters fail the check.
    for (char c : info.substr(21, 40) + info.substr(76, 64)) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << info;
    }
}

// The return value is the full text length without the terminating zero, whatever the buffer
// holds, so a caller can ask first and allocate one byte more.
TEST(ExportedFunctionsTest, BuildInformationFollowsTheCallerBufferRule) {
    const std::string info = lib().text(lib().build_info);
    char buf[200];
    // The filler shows which bytes a call wrote: an 'x' just behind the given length proves that
    // the call stayed inside it.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(lib().build_info(nullptr, 0), 160u);
    EXPECT_EQ(lib().build_info(buf, 0), 160u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(lib().build_info(buf, 1), 160u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    // Room for 20 bytes yields 19 characters and the terminating zero; the whole text needs 161.
    EXPECT_EQ(lib().build_info(buf, 20), 160u);
    EXPECT_EQ(std::string(buf), info.substr(0, 19));
    EXPECT_EQ(buf[20], 'x');
    EXPECT_EQ(lib().build_info(buf, 161), 160u);
    EXPECT_EQ(std::string(buf), info);
    EXPECT_EQ(buf[161], 'x');
}

TEST(ExportedFunctionsTest, StatisticsAndLastErrorBeforeAnything) {
    EXPECT_EQ(lib().stats(), kZeroStats);
    EXPECT_EQ(lib().last_spawn_stats(nullptr, 0), 56u);
    char buf[4] = {'x', 'x', 'x', 'x'};
    // An empty text still writes its terminating zero, so the caller's buffer is a valid string
    // even when there is no error.
    EXPECT_EQ(lib().last_error(buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(lib().take_log(nullptr, 0), 0u);
}

TEST(ExportedFunctionsTest, InitChecksItsArgument) {
    EXPECT_EQ(lib().init(nullptr), TARN_SANDBOX_BAD_ARGUMENT);
    EXPECT_EQ(lib().error(), "`helper_path` must not be null");
    // Two valid bytes come before the bad one, hence index 2 in the message.
    EXPECT_EQ(lib().init("ab\xFF"), TARN_SANDBOX_BAD_ARGUMENT);
    EXPECT_EQ(lib().error(),
              "`helper_path` is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(lib().init("/opt/tarn/first-helper"), TARN_SANDBOX_OK);
    // A second path is accepted with OK although the state keeps the first one, so a repeated init
    // is no error for the launcher.
    EXPECT_EQ(lib().init("/opt/tarn/second-helper"), TARN_SANDBOX_OK);
    // Success leaves the earlier failure's text in place.
    EXPECT_EQ(lib().error(),
              "`helper_path` is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

// The order of the checks shows in what each failure leaves behind: a NULL out_child returns
// before anything is reset, while a bad request comes after the statistics are zeroed and the out
// parameter is cleared.
TEST(ExportedFunctionsTest, SpawnChecksItsArguments) {
    GameFixture game;
    ASSERT_EQ(lib().init("/opt/tarn/helper"), TARN_SANDBOX_OK);
    GameChild* child = reinterpret_cast<GameChild*>(0x1);

    // A failed builder leaves statistics; a NULL out parameter must leave them as they were.
    ASSERT_EQ(
        lib().spawn(game.request().replace(game.request().find("instance\""), 8, "missing").c_str(),
                    &child),
        TARN_SANDBOX_LAUNCH_FAILED);
    const std::string after_failure = lib().stats();
    EXPECT_EQ(lib().spawn(game.request().c_str(), nullptr), TARN_SANDBOX_BAD_ARGUMENT);
    EXPECT_EQ(lib().error(), "`out_child` must not be null");
    EXPECT_EQ(lib().stats(), after_failure);

    // A non-null value that is never dereferenced; finding NULL afterwards proves that spawn
    // itself cleared the pointer.
    child = reinterpret_cast<GameChild*>(0x1);
    EXPECT_EQ(lib().spawn(nullptr, &child), TARN_SANDBOX_BAD_ARGUMENT);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(lib().error(), "`request_json` must not be null");
    EXPECT_EQ(lib().stats(), kZeroStats);

    EXPECT_EQ(lib().spawn("{\"a\xFF", &child), TARN_SANDBOX_BAD_ARGUMENT);
    EXPECT_EQ(lib().error(),
              "`request_json` is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
}

TEST(ExportedFunctionsTest, UnknownRequestKeyFailsWithTheWholeChain) {
    GameFixture game;
    GameChild* child = nullptr;
    // The extra text starts with a comma because it is added behind the members the fixture
    // already wrote. A request that cannot be parsed is a bad argument, not a failed launch.
    EXPECT_EQ(lib().spawn(game.request("[]", ",\"colour\":1").c_str(), &child),
              TARN_SANDBOX_BAD_ARGUMENT);
    EXPECT_EQ(child, nullptr);
    EXPECT_THAT(lib().error(),
                StartsWith("parsing the spawn request: unknown field `colour`, expected one of "
                           "`executable`, `args`, "));
    // Only the start of the position is compared, since the column depends on the length of the
    // fixture's paths.
    EXPECT_THAT(lib().error(), HasSubstr(" at line 1 column "));
    EXPECT_EQ(lib().stats(), kZeroStats);
}

TEST(ExportedFunctionsTest, BuilderFailureIsCodeFourWithPreparationTime) {
    GameFixture game;
    std::string request = game.request();
    // Replaces the nine characters of "/instance" and leaves the closing quote, so the JSON stays
    // valid and the failure comes from the builder, not from the parser.
    request.replace(request.find("/instance\""), 9, "/no-such-instance");
    GameChild* child = nullptr;
    EXPECT_EQ(lib().spawn(request.c_str(), &child), TARN_SANDBOX_LAUNCH_FAILED);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(lib().error(),
              "building the Minecraft sandbox command: Instance path could not be canonicalized");
    // Preparation ran and its time is kept, though it may round to 0; the start was never reached,
    // so spawnMs is exactly 0, and this failure carries no system error number.
    EXPECT_THAT(lib().stats(),
                ::testing::MatchesRegex(
                    R"(\{"prepareMs":[0-9]+,"spawnMs":0,"elevatedMs":0,"errorCode":0\})"));
}

TEST(ExportedFunctionsTest, SpawnedGameRunsWithPipesAndExitCode) {
    GameFixture game;
    ASSERT_EQ(lib().init("/opt/tarn/helper"), TARN_SANDBOX_OK);
    GameChild* child = nullptr;
    std::string request =
        game.request("[\"-cp\",\"game.jar\",\"net.example.Main\",\"--demo\"]",
                     ",\"environment\":{\"TARN_DEMO_EXIT\":\"3\"},\"persistentDir\":\"" +
                         game.path("persistent") + "\"");
    ASSERT_EQ(lib().spawn(request.c_str(), &child), TARN_SANDBOX_OK) << lib().error();
    ASSERT_NE(child, nullptr);
    EXPECT_GT(lib().child_pid(child), 0);
    EXPECT_THAT(lib().stats(),
                ::testing::MatchesRegex(
                    R"(\{"prepareMs":[0-9]+,"spawnMs":[0-9]+,"elevatedMs":0,"errorCode":0\})"));

    // Reading one stream to its end before the other works here because the fake Java writes a
    // single short line to standard error. A program that filled that pipe would block while its
    // standard output was still being awaited.
    const std::string out = read_all(lib(), child, TARN_SANDBOX_STREAM_STDOUT);
    const std::string err = read_all(lib(), child, TARN_SANDBOX_STREAM_STDERR);
    // The backend puts the Java temporary folder first; of the builder's own options only the home
    // folder is kept, and the request's arguments follow unchanged.
    EXPECT_THAT(out, HasSubstr("java started as " + game.java() + "\n"));
    // The "env " directly after argument 6 shows that nothing was added behind the request's own
    // arguments.
    EXPECT_THAT(out, ::testing::ContainsRegex(
                         "arg 1: -Djava.io.tmpdir=/[^\n]*/norrow-sandbox-[A-Za-z0-9]{6}\n"
                         "arg 2: -Duser.home=" +
                         game.path("persistent") +
                         "/home\n"
                         "arg 3: -cp\narg 4: game.jar\narg 5: net.example.Main\n"
                         "arg 6: --demo\nenv "));
    EXPECT_THAT(out, HasSubstr("stdin: end of file\n"));
    EXPECT_EQ(err, "java: this line went to standard error\n");

    // The 3 comes from TARN_DEMO_EXIT, so it also proves that the request's environment reached
    // the game.
    EXPECT_EQ(wait_exit(lib(), child), 3);
    int32_t code = 0;
    // The exit code is remembered: asking again after the child was reaped gives the same answer,
    // and the code pointer may be NULL.
    EXPECT_EQ(lib().child_try_wait(child, &code), 1);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(lib().child_try_wait(child, nullptr), 1);
    EXPECT_EQ(lib().child_read(child, TARN_SANDBOX_STREAM_STDOUT, reinterpret_cast<uint8_t*>(&code),
                               sizeof code),
              0);
    EXPECT_TRUE(lib().child_kill(child));  // already reaped: nothing is sent
    lib().child_free(child);
}

TEST(ExportedFunctionsTest, KilledGameReportsMinusOne) {
    GameFixture game;
    // Keeps the game running, so the first check must find it alive and the kill has something to
    // end.
    std::string request = game.request("[]", ",\"environment\":{\"TARN_DEMO_HANG\":\"1\"}");
    GameChild* child = nullptr;
    ASSERT_EQ(lib().spawn(request.c_str(), &child), TARN_SANDBOX_OK) << lib().error();
    int32_t code = 0;
    EXPECT_EQ(lib().child_try_wait(child, &code), 0);
    EXPECT_TRUE(lib().child_kill(child)) << lib().error();
    // A process ended by a signal has no exit code of its own; -1 stands in for it.
    EXPECT_EQ(wait_exit(lib(), child), -1);
    lib().child_free(child);
}

// A length beyond the largest signed 32-bit count is cut to it before the read: passed on whole,
// the system would refuse the range past the end of the address space with EFAULT.
TEST(ExportedFunctionsTest, ReadCutsAnyLengthToTheLargestSignedCount) {
    GameFixture game;
    GameChild* child = nullptr;
    ASSERT_EQ(lib().spawn(game.request().c_str(), &child), TARN_SANDBOX_OK) << lib().error();
    // Waiting first means the whole line is in the pipe and the write end is closed, so one read
    // gets all of it and the next finds the end.
    EXPECT_EQ(wait_exit(lib(), child), 0);
    const std::string line = "java: this line went to standard error\n";
    // The line has 39 bytes, so bytes 39 to 63 must still be 'x' after the read. The buffer is far
    // smaller than the length passed below; that works only because the pipe holds no more than
    // this line.
    std::vector<uint8_t> buffer(64, 'x');
    std::vector<uint8_t> expected = buffer;
    std::copy(line.begin(), line.end(), expected.begin());

    EXPECT_EQ(lib().child_read(child, TARN_SANDBOX_STREAM_STDERR, buffer.data(), SIZE_MAX),
              static_cast<intptr_t>(line.size()))
        << lib().error();
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(lib().child_read(child, TARN_SANDBOX_STREAM_STDERR, buffer.data(), SIZE_MAX), 0)
        << lib().error();
    EXPECT_EQ(buffer, expected);
    lib().child_free(child);
}

TEST(ExportedFunctionsTest, ChildFunctionsCheckTheirArguments) {
    EXPECT_EQ(lib().child_pid(nullptr), 0);
    lib().child_free(nullptr);
    // Neither NULL call above counts as a failure, so the last error is still empty.
    EXPECT_EQ(lib().error(), "");
    uint8_t buf[8];
    EXPECT_EQ(lib().child_read(nullptr, TARN_SANDBOX_STREAM_STDOUT, buf, sizeof buf), -1);
    EXPECT_EQ(lib().error(), "`child` must not be null");
    EXPECT_EQ(lib().child_try_wait(nullptr, nullptr), -1);
    EXPECT_FALSE(lib().child_kill(nullptr));

    GameFixture game;
    GameChild* child = nullptr;
    ASSERT_EQ(lib().spawn(game.request().c_str(), &child), TARN_SANDBOX_OK) << lib().error();
    // A length of 0 returns 0 before the stream number or the buffer is looked at; the same number
    // fails as soon as there is room to read into.
    EXPECT_EQ(lib().child_read(child, 3, nullptr, 0), 0);
    EXPECT_EQ(lib().child_read(child, 3, buf, 0), 0);
    EXPECT_EQ(lib().child_read(child, 3, buf, sizeof buf), -1);
    EXPECT_EQ(lib().error(), "unknown stream 3");
    EXPECT_EQ(lib().child_read(child, -1, buf, sizeof buf), -1);
    EXPECT_EQ(lib().error(), "unknown stream -1");
    wait_exit(lib(), child);
    EXPECT_EQ(lib().error(), "unknown stream -1");
    lib().child_free(child);
}

TEST(ExportedFunctionsTest, RefusedAndDowngradedPathsReachTheLog) {
    ASSERT_EQ(lib().init("/opt/tarn/helper"), TARN_SANDBOX_OK);
    GameFixture game;
    const std::string ssh = std::string(getenv("HOME")) + "/.ssh";
    // /usr is kept with read access only, and the known_hosts path is dropped altogether. Neither
    // stops the launch; the log is where the launcher learns of them.
    std::string request =
        game.request("[]", ",\"readWritePaths\":[\"/usr\",\"" + ssh + "/known_hosts\"]");
    GameChild* child = nullptr;
    ASSERT_EQ(lib().spawn(request.c_str(), &child), TARN_SANDBOX_OK) << lib().error();
    wait_exit(lib(), child);
    lib().child_free(child);

    const size_t len = lib().take_log(nullptr, 0);
    ASSERT_GT(len, 0u);
    EXPECT_EQ(lib().take_log(nullptr, 0), len);  // asking for the length keeps the lines
    std::string log(len, '\0');
    // The extra byte makes room for the terminating zero, which lands on the string's own
    // terminator. With only len, the last character would be lost.
    EXPECT_EQ(lib().take_log(log.data(), len + 1), len);
    EXPECT_THAT(log,
                HasSubstr("WARN norrow_sandbox::minecraft: only granting read access to /usr"));
    EXPECT_THAT(
        log,
        HasSubstr("WARN norrow_sandbox::minecraft: ignoring read-write path: refusing to expose " +
                  ssh + "/known_hosts since it's blocked: HardBlock("));
    // The call with a real buffer removed the lines; the two that only asked for the length did
    // not.
    EXPECT_EQ(lib().take_log(nullptr, 0), 0u);
}

TEST(ExportedFunctionsTest, SpawnWorksWithoutInit) {
    GameFixture game;
    GameChild* child = nullptr;
    // A refused path makes a WARN line, which a collector would keep.
    const std::string ssh = std::string(getenv("HOME")) + "/.ssh";
    std::string request = game.request("[]", ",\"readWritePaths\":[\"" + ssh + "/known_hosts\"]");
    ASSERT_EQ(lib().spawn(request.c_str(), &child), TARN_SANDBOX_OK) << lib().error();
    EXPECT_EQ(wait_exit(lib(), child), 0);
    lib().child_free(child);
    EXPECT_EQ(lib().take_log(nullptr, 0), 0u);  // no collector was installed
}

// A fresh folder as the user's temporary folder, where a spawn that allows elevation makes its
// helper result file.
class ResultFileFolder {
  public:
    // TMPDIR applies to the whole process, so this object must exist before the spawns it is meant
    // for and before other threads start.
    explicit ResultFileFolder(const GameFixture& game) : dir_(game.path("tmp")) {
        std::filesystem::create_directory(dir_);
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~ResultFileFolder() { unsetenv("TMPDIR"); }
    const std::string& path() const { return dir_; }
    bool empty() const { return std::filesystem::is_empty(dir_); }
    // The name of the process's result file number n.
    static std::string name(int n) {
        // The library runs inside the test process, so getpid() here gives the number it puts into
        // the name.
        return "tarn-sandbox-helper-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".txt";
    }

  private:
    std::string dir_;
};

constexpr char kAllowElevation[] = ",\"allowElevation\":true";

TEST(ExportedFunctionsTest, ElevationResultFilesAreNumberedMadeOneAtATimeAndDeleted) {
    GameFixture game;
    ASSERT_EQ(lib().init("/opt/tarn/helper"), TARN_SANDBOX_OK);
    ResultFileFolder tmp(game);
    // The watch needs an existing folder and reports only what happens after it is set, so it
    // comes after the folder and before the first spawn.
    FolderEvents events(tmp.path());
    // The refusing spawn in the middle would show a wasted number: the third launch must use 1,
    // not 2.
    for (bool allow : {true, false, true}) {
        GameChild* child = nullptr;
        ASSERT_EQ(lib().spawn(game.request("[]", allow ? kAllowElevation : "").c_str(), &child),
                  TARN_SANDBOX_OK)
            << lib().error();
        // The file is already gone when spawn returns, while the game may still be running; it
        // does not wait for child_free.
        EXPECT_TRUE(tmp.empty()) << "after a spawn with allowElevation " << allow;
        wait_exit(lib(), child);
        lib().child_free(child);
    }
    // A spawn without elevation makes no file and uses no number.
    EXPECT_THAT(events.pending(), ::testing::ElementsAre("+" + tmp.name(0), "-" + tmp.name(0),
                                                         "+" + tmp.name(1), "-" + tmp.name(1)));
}

TEST(ExportedFunctionsTest, TwoThreadsSpawnAtOnce) {
    GameFixture game;
    ASSERT_EQ(lib().init("/opt/tarn/helper"), TARN_SANDBOX_OK);
    ResultFileFolder tmp(game);
    FolderEvents events(tmp.path());
    // Runs wholly on the new thread, statistics included, because another thread would read its
    // own record. Results go out through pointers and are compared after the joins.
    auto launch = [&](const std::string& request, std::string* out, int32_t* code,
                      std::string* stats) {
        GameChild* child = nullptr;
        *code = lib().spawn(request.c_str(), &child);
        *stats = lib().stats();
        // A failed launch has no child to read, wait for or free.
        if (*code != TARN_SANDBOX_OK) return;
        *out = read_all(lib(), child, TARN_SANDBOX_STREAM_STDOUT);
        wait_exit(lib(), child);
        lib().child_free(child);
    };
    // The first launch takes long over its paths; the second starts once the first holds the
    // spawn lock (its result file is there) and must wait until the first is done.
    std::string paths;
    // Builds a comma-separated list of 4000 quoted paths, with no comma before the first.
    for (int i = 0; i < 4000; ++i)
        paths += (i ? ",\"" : "\"") + game.path("instance/f" + std::to_string(i)) + "\"";
    const std::string slow =
        game.request("[]", std::string(kAllowElevation) + ",\"readOnlyPaths\":[" + paths + "]");
    const std::string quick = game.request("[]", kAllowElevation);
    std::string out1, out2, stats1, stats2;
    // -1 is no result code, so a launch that never reported cannot pass for a success.
    int32_t code1 = -1, code2 = -1;
    std::thread a(launch, slow, &out1, &code1, &stats1);
    // Holds back the second thread until the first launch has made its file, which fixes who gets
    // number 0. Starting both at once would leave the order to chance.
    const std::string first_made = events.next();
    std::thread b(launch, quick, &out2, &code2, &stats2);
    a.join();
    b.join();
    EXPECT_EQ(code1, TARN_SANDBOX_OK) << stats1;
    EXPECT_EQ(code2, TARN_SANDBOX_OK) << stats2;
    EXPECT_THAT(out1, HasSubstr("stdin: end of file"));
    EXPECT_THAT(out2, HasSubstr("stdin: end of file"));
    // Each thread sees only its own statistics; this thread never spawned.
    EXPECT_EQ(lib().stats(), kZeroStats);
    // One launch at a time: the second's file is made only after the first's is gone.
    EXPECT_EQ(first_made, "+" + tmp.name(0));
    // Had the launches overlapped, "+" of file 1 could appear before "-" of file 0. The first
    // creation is missing here because next() already took it.
    EXPECT_THAT(events.pending(),
                ::testing::ElementsAre("-" + tmp.name(0), "+" + tmp.name(1), "-" + tmp.name(1)));
}

}  // namespace
}  // namespace tarn::testing
