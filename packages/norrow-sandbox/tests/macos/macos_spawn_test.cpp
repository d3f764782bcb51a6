/*
 * Starts real programs through the macOS sandbox environment and checks what reaches them:
 * standard streams, environment, arguments, working folder and launch folder, along with error
 * texts, hooks and cleanup. A test fills a SandboxCommand, spawns it through the fixture's
 * environment, looks at the running child through its pipes or /proc, and then waits for it. A
 * look into /proc has to follow wait_for_exec, because before that the process may not yet be the
 * program. One group goes below the environment and calls posix_spawn_setup directly. The tests
 * depend on /proc and kcmp, so they run on a Linux host.
 */
#include "backend/macos/macos_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "backend/macos/macos_env.h"
#include "backend/macos/posix_spawn_setup.h"
#include "macos_test_support.h"

namespace norrow {

using tarn::base::UniqueFd;

namespace {

using testing::own_children;
using testing::own_descriptors;
using testing::read_to_end;

// The kcmp type that compares what two descriptors refer to. A result of 0 means both share one
// open file, which is more than having opened the same path.
constexpr int kKcmpFile = 0;

// Canonical paths, as the child reports them after exec. The tests expect /bin/cat to resolve to
// the first one, so the host's /bin has to lead to /usr/bin.
const std::string kCat = "/usr/bin/cat";
const std::string kSleep = "/usr/bin/sleep";
const std::string kTrue = "/usr/bin/true";

class MacosSpawnTest : public testing::UserDirsFixture {
  protected:
    void SetUp() override {
        UserDirsFixture::SetUp();
        auto made = create_default_env();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use env
        // without checking it.
        ASSERT_TRUE(made) << made.error().text();
        env = *made;
    }

    // All three slots default to the null device, which keeps program output out of the test's
    // own. A test changes just the slots it looks at.
    static SandboxCommand command(std::string executable, std::vector<std::string> args = {}) {
        SandboxCommand c;
        c.executable = std::move(executable);
        c.args = std::move(args);
        c.child_stdin = StdioMode::Null;
        c.child_stdout = StdioMode::Null;
        c.child_stderr = StdioMode::Null;
        return c;
    }

    Result<SandboxChild> spawn(SandboxCommand c) { return env->spawn(std::move(c), *runtime); }

    // std::get throws if the child holds another kind of process. The result refers into the
    // child, so a test that needs the path after the child is gone has to copy it.
    static const std::string& launch_dir(const SandboxChild& child) {
        return std::get<SandboxedProcess>(child.process()).temp_dir.path();
    }

    std::shared_ptr<Runtime> runtime = Runtime::current_thread();
    SharedEnv env;
};

TEST_F(MacosSpawnTest, EnvironmentIsDebugNamedMacosEnv) {
    EXPECT_EQ(env->debug_name(), "MacosEnv");
}

TEST_F(MacosSpawnTest, ProgramRunsUnderItsCanonicalPathWithOnlyTheStandardSlots) {
    std::filesystem::create_symlink("/bin/cat", root / "cat-link");
    // Descriptors the parent leaves inheritable must not reach the program.
    std::vector<UniqueFd> leaky;
    // Opened without O_CLOEXEC, so an ordinary fork and exec would pass them on.
    for (int i = 0; i < 3; ++i) leaky.emplace_back(::open("/dev/zero", O_RDONLY));
    // With "-" cat reads its standard input, which is a pipe here. It keeps running until the test
    // closes its end, and that leaves time to inspect it.
    SandboxCommand c = command(root / "cat-link", {"-"});
    c.child_stdin = StdioMode::Piped;
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(testing::wait_for_exec(child->pid(), kCat));
    std::string proc = "/proc/" + std::to_string(child->pid());
    // The arguments in cmdline each end in a NUL. The explicit length 3 is needed because the
    // literal would otherwise stop at its first byte. The first argument is the resolved program,
    // not the link.
    EXPECT_EQ(testing::read_file(proc + "/cmdline"), kCat + std::string("\0-\0", 3));
    EXPECT_EQ(testing::open_descriptors(proc + "/fd"), (std::set<int>{0, 1, 2}));
    EXPECT_TRUE(child->stdin_fd.valid());
    EXPECT_FALSE(child->stdout_fd.valid());
    EXPECT_FALSE(child->stderr_fd.valid());
    // Ends cat's input so that it exits; the wait below would never return without this.
    child->stdin_fd.reset();
    auto status = wait_child(*child, *runtime);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST_F(MacosSpawnTest, EnvironmentIsTheCollectedMapWithTmpdirSetToTheLaunchFolder) {
    ::setenv("NORROW_TEST_PASSED", "from-process", 1);
    SandboxCommand c = command("/usr/bin/env");
    c.child_stdout = StdioMode::Piped;
    // Lower-case names for variables that are set in upper case: the expected output shows that
    // the lookup ignores case and keeps the real spelling.
    c.passthrough_environment = {"norrow_test_passed", "tmpdir"};
    // TMPDIR is named here and in the passthrough list, yet the launch folder has to win over
    // both.
    c.extra_environment = {{"A", "1"}, {"TMPDIR", "/command/value"}};
    auto child = spawn(std::move(c));
    ::unsetenv("NORROW_TEST_PASSED");
    ASSERT_TRUE(child) << child.error().text();
    const std::string& dir = launch_dir(*child);
    EXPECT_TRUE(std::regex_match(dir, std::regex(user_temp + "/norrow-sandbox-[A-Za-z0-9]{6}")));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // An exact match, so a variable nobody asked for, such as PATH, would fail the test as well.
    EXPECT_EQ(read_to_end(child->stdout_fd.get()),
              "A=1\nNORROW_TEST_PASSED=from-process\nTMPDIR=" + dir + "\n");
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
}

TEST_F(MacosSpawnTest, JvmTempDirPutsTheJavaOptionFirst) {
    SandboxCommand c = command("/bin/echo", {"one", "two"});
    c.child_stdout = StdioMode::Piped;
    c.jvm_temp_dir = true;
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(read_to_end(child->stdout_fd.get()),
              "-Djava.io.tmpdir=" + launch_dir(*child) + " one two\n");
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
    ASSERT_TRUE(child->path_policy);
    // With no paths in the command, the launch folder is the single writable path.
    EXPECT_EQ(child->path_policy->paths->writable_paths.paths(),
              (std::vector<std::string>{launch_dir(*child)}));
}

TEST_F(MacosSpawnTest, PipedOutputAndErrorReachEndOfFileAfterTheProgramExits) {
    SandboxCommand c =
        command("/bin/sh", {"-c", "echo out; echo err >&2; read line; echo \"got $line\""});
    c.child_stdin = StdioMode::Piped;
    c.child_stdout = StdioMode::Piped;
    c.child_stderr = StdioMode::Piped;
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_EQ(::write(child->stdin_fd.get(), "ping\n", 5), 5);
    child->stdin_fd.reset();
    // Returns once no process holds the write end any more. A copy of the child's end left open in
    // this process would make the read hang.
    EXPECT_EQ(read_to_end(child->stdout_fd.get()), "out\ngot ping\n");
    EXPECT_EQ(read_to_end(child->stderr_fd.get()), "err\n");
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
}

TEST_F(MacosSpawnTest, NullOnEverySlotIsTheEnvironmentsOneNullDevice) {
    auto child = spawn(command(kSleep, {"30"}));
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(testing::wait_for_exec(child->pid(), kSleep));
    int null_fd = std::static_pointer_cast<MacosEnv>(env)->null_fd();
    for (int slot = 0; slot < 3; ++slot) {
        // The same open file has to sit behind all three slots. Opening the null device anew for
        // each would give the same behavior but a nonzero result here.
        EXPECT_EQ(::syscall(SYS_kcmp, ::getpid(), child->pid(), kKcmpFile, null_fd, slot), 0)
            << slot;
    }
    ASSERT_TRUE(kill_child(*child));
    // The status is the raw wait value, which for a process ended by a signal without a core dump
    // is the signal number.
    EXPECT_EQ(*wait_child(*child, *runtime), SIGKILL);
}

TEST_F(MacosSpawnTest, InheritedSlotThatIsClosedInTheParentStaysClosed) {
    // The lowest number allowed is 3, so the saved copy can't land in a standard slot, and it is
    // closed on exec.
    UniqueFd saved_stdin(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    ::close(0);
    SandboxCommand c = command(kSleep, {"30"});
    c.child_stdin = StdioMode::Inherit;
    c.child_stdout = StdioMode::Piped;  // its parent end takes the free number 0
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(child->stdout_fd.get(), 0);
    // The pipe end sits on number 0, where the saved stdin goes back next. dup2 would close it
    // there, so it is moved to 3 or higher first.
    UniqueFd out(::fcntl(child->stdout_fd.get(), F_DUPFD_CLOEXEC, 3));
    child->stdout_fd.reset();
    ::dup2(saved_stdin.get(), 0);
    ASSERT_TRUE(testing::wait_for_exec(child->pid(), kSleep));
    // Slot 0 has to be missing in the child. If the parent's pipe end, which has that number, had
    // been passed on, 0 would show up here.
    EXPECT_EQ(testing::open_descriptors("/proc/" + std::to_string(child->pid()) + "/fd"),
              (std::set<int>{1, 2}));
    ASSERT_TRUE(kill_child(*child));
    EXPECT_EQ(*wait_child(*child, *runtime), SIGKILL);
    EXPECT_EQ(read_to_end(out.get()), "");
}

TEST_F(MacosSpawnTest, InheritedOpenSlotIsTheParentsOwnStream) {
    SandboxCommand c = command(kSleep, {"30"});
    c.child_stderr = StdioMode::Inherit;
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_TRUE(testing::wait_for_exec(child->pid(), kSleep));
    EXPECT_EQ(::syscall(SYS_kcmp, ::getpid(), child->pid(), kKcmpFile, 2, 2), 0);
    ASSERT_TRUE(kill_child(*child));
    EXPECT_EQ(*wait_child(*child, *runtime), SIGKILL);
}

TEST_F(MacosSpawnTest, MissingExecutableFailsBeforeAnyFolderIsMade) {
    auto child = spawn(command(root / "nope"));
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text(), "executable file " + root / "nope" +
                                        " doesn't exist: No such file or directory (os error 2)");
    // The executable is resolved before the launch folder is made, so a missing program leaves
    // nothing to clean up.
    EXPECT_TRUE(user_temp_entries().empty());
}

TEST_F(MacosSpawnTest, LauncherWithClosedStandardSlotsStillWiresEverySlot) {
    // The launcher runs with 0 and 1 closed: the null device and a new pipe end take those numbers.
    UniqueFd saved_in(::dup(0));
    UniqueFd saved_out(::dup(1));
    ::close(0);
    ::close(1);
    // The fixture's environment opened its null device earlier. A new one is needed for the device
    // to land on the freed number 0.
    auto made = create_macos_env(default_helper_command);
    // Results are collected in variables and asserted after 0 and 1 are restored. An early return
    // would leave the slots closed for the tests that follow, and GoogleTest reports to standard
    // output.
    Result<SandboxChild> child = fail("not spawned");
    std::string written;
    Result<int> status = fail("not waited for");
    if (made) {
        SandboxCommand c = command("/bin/sh", {"-c",
                                               "test -e /proc/self/fd/0 && test -e /proc/self/fd/1 "
                                               "&& echo through-the-pipe >&2"});
        c.child_stderr = StdioMode::Piped;
        child = (*made)->spawn(std::move(c), *runtime);
        if (child) {
            written = read_to_end(child->stderr_fd.get());
            status = wait_child(*child, *runtime);
            child->stderr_fd.reset();  // it may sit on slot 0 or 1, which are restored next
        }
    }
    ::dup2(saved_in.get(), 0);
    ::dup2(saved_out.get(), 1);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ((*made)->null_fd(), 0);
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(written, "through-the-pipe\n");
    EXPECT_EQ(status.value_or(-1), 0);
}

TEST_F(MacosSpawnTest, EmptyOrNulExecutableNamesItsOwnError) {
    errno = EACCES;  // whatever the thread saw last must not leak into the message
    auto empty = spawn(command(""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(),
              "executable file  doesn't exist: No such file or directory (os error 2)");
    // The length is given because of the NUL inside: seven bytes of "/bin/tr", the NUL and "ue"
    // make 10. In the expected text the 16 bytes of "executable file " are added, which gives 26.
    auto with_nul = spawn(command(std::string("/bin/tr\0ue", 10)));
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().text(), std::string("executable file /bin/tr\0ue", 26) +
                                           " doesn't exist: Invalid argument (os error 22)");
    EXPECT_TRUE(user_temp_entries().empty());
}

// A way to make a launch fail after the executable was found. expected is a function, because the
// texts contain the root folder, which is known only while the test runs.
struct LateFailure {
    const char* name;
    std::function<void(SandboxCommand&, const testing::FreshDir&)> arrange;
    std::function<std::string(const testing::FreshDir&)> expected;
};

class MacosSpawnLateFailureTest : public MacosSpawnTest,
                                  public ::testing::WithParamInterface<LateFailure> {};

TEST_P(MacosSpawnLateFailureTest, LeavesNoLaunchFolderBehind) {
    SandboxCommand c = command(kTrue);
    GetParam().arrange(c, root);
    std::string saved_home = std::getenv("HOME");
    // Tied to the case by its name, so renaming the case means changing this line too. HOME is put
    // back before the assertions, which may return early.
    if (std::string(GetParam().name) == "MissingHome") ::unsetenv("HOME");
    auto child = spawn(std::move(c));
    ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text(), GetParam().expected(root));
    EXPECT_TRUE(user_temp_entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MacosSpawnLateFailureTest,
    ::testing::Values(
        LateFailure{
            "MissingHome", [](SandboxCommand&, const testing::FreshDir&) {},
            [](const testing::FreshDir&) { return std::string("`HOME` not set in environment"); }},
        LateFailure{"FolderUnderAFile",
                    [](SandboxCommand& c, const testing::FreshDir& root) {
                        root.make_file("file");
                        // The first folder can be made and the second can't, since its parent is a
                        // plain file. The failure thus comes partway through the list.
                        c.ensure_dirs_exist = {root / "made/a", root / "file/sub"};
                    },
                    [](const testing::FreshDir& root) {
                        return "creating directory " + root / "file/sub" +
                               ": Not a directory (os error 20)";
                    }},
        LateFailure{
            "BlockedPath",
            [](SandboxCommand& c, const testing::FreshDir& root) {
                c.path_rules = {PathAccess{PathAccessKind::HardBlock, root.make_dir("secret")}};
                // The file x is never made, so a path below a blocked folder is refused even if it
                // doesn't exist.
                c.read_only_paths = {root / "secret/x"};
            },
            [](const testing::FreshDir& root) {
                return "refusing to expose " + root / "secret/x" +
                       " since it's blocked: HardBlock(\"" + root / "secret" + "\")";
            }},
        LateFailure{
            "NulInArgument",
            [](SandboxCommand& c, const testing::FreshDir&) { c.args = {std::string("a\0b", 3)}; },
            [](const testing::FreshDir&) {
                // In "a\0b" the NUL follows one byte, so its position counted from zero is 1.
                return std::string(
                    "spawning child: nul byte found in provided data at position: 1");
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacosSpawnTest, EnsuredFoldersAreMadeWithTheirParents) {
    SandboxCommand c = command(kTrue);
    // The second folder already exists once the first is made with its parents, so making it again
    // must not be an error.
    c.ensure_dirs_exist = {root / "x/a/b", root / "x/a"};
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(root / "x/a/b"));
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
}

TEST_F(MacosSpawnTest, MissingWorkingFolderGivesAChildThatExitsWithStatusOne) {
    SandboxCommand c = command(kTrue);
    c.working_directory = root / "missing";
    auto child = spawn(std::move(c));
    // The spawn itself succeeds. The missing folder is noticed in the child, and the parent learns
    // of it through the exit status.
    ASSERT_TRUE(child) << child.error().text();
    auto status = wait_child(*child, *runtime);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

TEST_F(MacosSpawnTest, WorkingFolderIsTheProgramsCurrentFolder) {
    SandboxCommand c = command("/bin/pwd");
    c.child_stdout = StdioMode::Piped;
    c.working_directory = root.make_dir("work");
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    // The newline is part of the joined text because pwd ends its output with one.
    EXPECT_EQ(read_to_end(child->stdout_fd.get()), root / "work\n");
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
}

struct ProfileVerdict {
    const char* name;
    std::string text;
    int exit_status;
};

// Needs no environment or user folders; the profile text and its parameters go straight to
// posix_spawn_setup.
class PosixSpawnSetupTest : public ::testing::TestWithParam<ProfileVerdict> {};

TEST_P(PosixSpawnSetupTest, RejectedProfileEndsTheChildWithStatusOne) {
    ProgramInvocation invocation;
    invocation.program = kTrue;
    invocation.stdio = {StdioMode::Inherit, StdioMode::Inherit, StdioMode::Inherit};
    ProfileCStrings profile{GetParam().text, RawStringVec()};
    // Parameters are a flat list of name and value in turn. HOME is the one bound name, so the
    // profile that asks for PATH_1 has to be rejected.
    ASSERT_TRUE(profile.parameters.push("HOME"));
    ASSERT_TRUE(profile.parameters.push("/h"));
    auto spawned = posix_spawn_setup(invocation, std::move(profile));
    // A rejected profile is no spawn error either: the child is started and ends with status 1
    // before the program runs.
    ASSERT_TRUE(spawned) << spawned.error().text();
    int status = 0;
    ASSERT_EQ(::waitpid(spawned->pid, &status, 0), spawned->pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_status);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, PosixSpawnSetupTest,
    ::testing::Values(ProfileVerdict{"Accepted", "(version 1)\n(allow (param \"HOME\"))\n", 0},
                      ProfileVerdict{"Unbound", "(version 1)\n(allow (param \"PATH_1\"))\n", 1},
                      ProfileVerdict{"Unbalanced", "(version 1)\n(allow\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacosSpawnTest, HooksRunOnceAndExitHooksMoveIntoTheChild) {
    std::vector<std::string> calls;
    SandboxCommand c = command(kTrue);
    c.spawn_hooks = {[&](const SandboxChild& child) {
        calls.push_back("spawn " + std::to_string(child.pid()));
    }};
    c.exit_hooks = {[&] { calls.push_back("exit"); }};
    auto child = spawn(std::move(c));
    ASSERT_TRUE(child) << child.error().text();
    // Checked before the wait: the spawn hook has run once, and the exit hook is still held by the
    // child.
    EXPECT_EQ(calls, (std::vector<std::string>{"spawn " + std::to_string(child->pid())}));
    EXPECT_EQ(child->exit_hooks.size(), 1u);
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
    EXPECT_EQ(calls.back(), "exit");
}

TEST_F(MacosSpawnTest, TwoSpawnsStartedTogetherAreForkedOneAfterTheOther) {
    std::mutex lock;
    std::vector<std::pair<pid_t, std::set<pid_t>>>
        seen;  // per hook: its child, and this process's children
    auto make = [&] {
        SandboxCommand c = command(kTrue);
        c.spawn_hooks = {[&](const SandboxChild& child) {
            // Holds the first job open long enough for a second fork to show up, if the two were
            // allowed to overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard guard(lock);
            // The hook notes all children this process has at that moment. The lock is there
            // because the two hooks could run on different threads.
            seen.emplace_back(child.pid(), own_children());
        }};
        return c;
    };
    std::optional<Result<SandboxChild>> first, second;
    std::thread a([&] { first.emplace(spawn(make())); });
    std::thread b([&] { second.emplace(spawn(make())); });
    a.join();
    b.join();
    ASSERT_TRUE(*first) << first->error().text();
    ASSERT_TRUE(*second) << second->error().text();
    ASSERT_EQ(seen.size(), 2u);
    pid_t earlier = seen[0].first;
    pid_t later = seen[1].first;
    EXPECT_EQ(seen[0].second.count(later),
              0u);  // not forked while the earlier job was still replying
    // Neither child has been waited for yet, so the earlier one still counts as a child even if
    // its program has ended.
    EXPECT_EQ(seen[1].second.count(earlier), 1u);
    EXPECT_EQ(*wait_child(**first, *runtime), 0);
    EXPECT_EQ(*wait_child(**second, *runtime), 0);
}

TEST_F(MacosSpawnTest, ReleasingARunningChildRemovesItsFolderAndLeavesItRunning) {
    pid_t pid;
    std::string dir;
    {
        // The inner scope destroys the child object while the program still sleeps. The process
        // number and a copy of the folder's path outlive it.
        auto child = spawn(command(kSleep, {"30"}));
        ASSERT_TRUE(child) << child.error().text();
        pid = child->pid();
        dir = launch_dir(*child);
        EXPECT_TRUE(std::filesystem::is_directory(dir));
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(user_temp_entries().empty());
    int status = 0;
    // A result of 0 means the process exists and hasn't changed state, so releasing the object
    // neither killed nor reaped it.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
    ::kill(pid, SIGKILL);
    // Reaps the process here, since no child object is left to do it and own_children in other
    // tests could still see it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(MacosSpawnTest, FiveHundredCyclesLeakNoDescriptorsAndNoChildren) {
    // One full cycle comes before the counts, so that whatever is set up on first use isn't taken
    // for a leak.
    auto warm = spawn(command(kTrue));
    ASSERT_TRUE(warm);
    ASSERT_EQ(*wait_child(*warm, *runtime), 0);
    // Replacing the result destroys the child and closes what it held before the counts are taken.
    warm = fail("released");

    std::set<int> fds_before = own_descriptors();
    std::set<pid_t> children_before = own_children();
    for (int i = 0; i < 500; ++i) {
        SandboxCommand c = command(kTrue);
        c.child_stdin = StdioMode::Piped;
        c.child_stdout = StdioMode::Piped;
        c.child_stderr = StdioMode::Piped;
        auto child = spawn(std::move(c));
        ASSERT_TRUE(child) << child.error().text();
        EXPECT_EQ(read_to_end(child->stdout_fd.get()), "");
        ASSERT_EQ(*wait_child(*child, *runtime), 0);
    }
    // The sets themselves are compared, not their sizes, so a descriptor that was swapped for
    // another one is noticed too.
    EXPECT_EQ(own_descriptors(), fds_before);
    EXPECT_EQ(own_children(), children_before);
    EXPECT_TRUE(user_temp_entries().empty());
}

}  // namespace
}  // namespace norrow

namespace norrow {
namespace {

// Every thread of this process whose (15-byte) name is the spawner's.
int spawner_threads() {
    int count = 0;
    // Linux cuts a thread name to 15 bytes and comm adds a newline. "Norrow Sandbox " with its
    // trailing space is exactly 15, so the space in the comparison has to stay.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (testing::read_file(task.path() / "comm") == "Norrow Sandbox \n") ++count;
    return count;
}

TEST_F(MacosSpawnTest, OneSpawnerThreadServesEveryEnvironment) {
    auto other = create_default_env();
    ASSERT_TRUE(other);
    // Spawns once through the fixture's environment and once through the new one, so both have
    // used a spawner by the time the threads are counted.
    for (SharedEnv* e : {&env, &*other}) {
        auto child = (*e)->spawn(command(kTrue), *runtime);
        ASSERT_TRUE(child) << child.error().text();
        EXPECT_EQ(*wait_child(*child, *runtime), 0);
    }
    EXPECT_EQ(spawner_threads(), 1);
}

}  // namespace
}  // namespace norrow
