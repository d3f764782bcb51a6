/*
 * Drives child processes through the library's exported functions, with most tests run for both
 * kinds of environment. A test prepares a command, spawns it, takes the piped streams it needs,
 * waits or polls for the exit and frees what it holds. Two ownership rules shape the cleanup: a
 * spawn that gets as far as taking the command clears the caller's pointer, and a taken pipe is a
 * separate handle with its own free call. A false return leaves its reason in last_error. The last
 * tests cover the helper check, which must leave an ordinary process alone whatever arguments it
 * sees.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "ffi_fixture.h"

namespace norrow::ffi_testing {
namespace {

using Bytes = std::array<uint8_t, 8>;
// Byte 0 says the child has ended, byte 1 that it succeeded, byte 2 that an exit code is present;
// the code starts at byte 4, lowest byte first. A running child has none of these set.
constexpr Bytes kRunning{0, 0, 0, 0, 0, 0, 0, 0};
// Ended by a signal: byte 0 alone is set, so the zero code bytes must not be read as exit code 0.
constexpr Bytes kSignalled{1, 0, 0, 0, 0, 0, 0, 0};

using ChildTest = EnvTest;

// A missing out pointer is refused before ownership moves, so the caller still has to free the
// command. Compare ABackendFailureReleasesTheCommand, where the failure comes after the command
// was taken.
TEST_P(ChildTest, ANullOutChildLeavesTheCommandToTheCaller) {
    SandboxCommandHandle* command = prepare(s.shell("exit 0"));
    SandboxCommandHandle* const kept = command;
    EXPECT_FALSE(lib.spawn(env, &command, nullptr));
    EXPECT_EQ(lib.last_error(), "out parameter value must not be null");
    EXPECT_EQ(command, kept);
    lib.command_free(command);
}

TEST_P(ChildTest, NullEnvOrCommandFailsBeforeTheCommandIsTaken) {
    SandboxCommandHandle* command = prepare(s.shell("exit 0"));
    SandboxCommandHandle* const kept = command;
    // Starts as a sentinel so that the null seen afterwards shows the call cleared it, even though
    // it failed on another argument.
    ChildHandle* child = sentinel<ChildHandle>();
    EXPECT_FALSE(lib.spawn(nullptr, &command, &child));
    EXPECT_EQ(lib.last_error(), "`env` must not be null");
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(command, kept);

    child = sentinel<ChildHandle>();
    // Here the address of the command pointer is null. A valid address that holds a null pointer
    // gets a different text, "`*command` must not be null".
    EXPECT_FALSE(lib.spawn(env, nullptr, &child));
    EXPECT_EQ(lib.last_error(), "`command` must not be null");
    EXPECT_EQ(child, nullptr);
    lib.command_free(command);
}

// After a successful spawn there is no command_free: the library has taken the command and nulled
// the variable. That null is what turns a second spawn with the same variable into a clean error
// instead of a use of a consumed handle.
TEST_P(ChildTest, ASpawnConsumesTheCommand) {
    SandboxCommandHandle* command = prepare(s.shell("exit 0"));
    ChildHandle* child = nullptr;
    ASSERT_TRUE(lib.spawn(env, &command, &child)) << error();
    EXPECT_EQ(command, nullptr);
    EXPECT_NE(child, nullptr);
    EXPECT_EQ(lib.last_error(), std::nullopt);

    ChildHandle* again = sentinel<ChildHandle>();
    EXPECT_FALSE(lib.spawn(env, &command, &again));
    EXPECT_EQ(lib.last_error(), "`*command` must not be null");
    EXPECT_EQ(again, nullptr);

    ChildExitStatus status = poisoned_status();
    ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    lib.child_free(child);
}

TEST_P(ChildTest, ABackendFailureReleasesTheCommand) {
    // Three piped streams give the failing spawn pipes to open, so the descriptor comparison at
    // the end would show one left behind.
    CommandDescription d = s.shell("exit 0", NORROW_SANDBOX_STDIO_PIPED, NORROW_SANDBOX_STDIO_PIPED,
                                   NORROW_SANDBOX_STDIO_PIPED);
    d.executable = s.str("/nonexistent/program");
    SandboxCommandHandle* command = prepare(d);
    // Taken after prepare, so the comparison covers the spawn alone.
    std::set<int> before = own_descriptors();
    ChildHandle* child = sentinel<ChildHandle>();
    EXPECT_FALSE(lib.spawn(env, &command, &child));
    // The command is gone although the spawn failed; freeing it here as well would be wrong.
    EXPECT_EQ(command, nullptr);
    EXPECT_EQ(child, nullptr);
    // Without a sandbox the error comes from starting the process; on the platform backend it
    // names the executable that does not exist. Both end in the same system error, and the
    // outermost context comes first.
    EXPECT_EQ(lib.last_error(),
              GetParam() == EnvKind::NoSandbox
                  ? "spawning sandboxed child: spawning unsandboxed process: No such file or "
                    "directory (os error 2)"
                  : "spawning sandboxed child: executable file /nonexistent/program doesn't "
                    "exist: No such file or directory (os error 2)");
    EXPECT_EQ(own_descriptors(), before);
}

TEST_P(ChildTest, ExitStatusesAreEncodedInEightBytes) {
    struct Case {
        const char* script;
        Bytes bytes;
    };
    // "exit 3" gives 1,0,1,0,3: ended, no success, code present, code 3. "exit 255" fills one code
    // byte and leaves the next three at zero, so the code is 255 and not -1. In the last script
    // the shell sends the signal to itself.
    const Case cases[] = {
        {"exit 0", {1, 1, 1, 0, 0, 0, 0, 0}},
        {"exit 3", {1, 0, 1, 0, 3, 0, 0, 0}},
        {"exit 255", {1, 0, 1, 0, 255, 0, 0, 0}},
        {"kill -TERM $$", kSignalled},
    };
    for (const Case& c : cases) {
        ChildHandle* child = spawn(s.shell(c.script));
        ChildExitStatus status = poisoned_status();
        ASSERT_TRUE(lib.child_wait(child, &status)) << error();
        EXPECT_EQ(bytes_of(status), c.bytes) << c.script;
        // The status is kept: a poll and a second wait report it at once.
        status = poisoned_status();
        // The process was already collected by the wait above, so this answer can come only from
        // the status the handle keeps.
        ASSERT_TRUE(lib.child_try_wait(child, &status)) << error();
        EXPECT_EQ(bytes_of(status), c.bytes) << c.script;
        status = poisoned_status();
        ASSERT_TRUE(lib.child_wait(child, &status)) << error();
        EXPECT_EQ(bytes_of(status), c.bytes) << c.script;
        lib.child_free(child);
    }
}

TEST_P(ChildTest, TheIdIsTheProcessUntilItsExitIsSeen) {
    // The script blocks on its piped input, which keeps the child running for the checks below
    // without any timing.
    ChildHandle* child = spawn(s.shell("read line", NORROW_SANDBOX_STDIO_PIPED));
    uint32_t id = 0;
    ASSERT_TRUE(lib.child_id(child, &id)) << error();
    EXPECT_NE(id, 0u);
    // The id is a direct child of this process, in the sandboxed environment too.
    EXPECT_EQ(own_children().count(static_cast<pid_t>(id)), 1u);

    ChildExitStatus status = poisoned_status();
    // True means only that the poll worked; whether the child has ended is in the status bytes.
    ASSERT_TRUE(lib.child_try_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), kRunning);
    ASSERT_TRUE(lib.child_id(child, &id));
    EXPECT_NE(id, 0u);

    PipeWriter* input = nullptr;
    // Taking the writer out of the child is what lets the test close it. With the input still
    // open, the wait below would never return.
    ASSERT_TRUE(lib.child_take_stdin(child, &input));
    lib.pipe_writer_free(input);  // end of file: the program ends with status 1
    ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), (Bytes{1, 0, 1, 0, 1, 0, 0, 0}));
    // A value other than 0, so that the 0 below must have been written by the call. An id of 0
    // means the exit has been collected.
    id = 77;
    ASSERT_TRUE(lib.child_id(child, &id)) << error();
    EXPECT_EQ(id, 0u);
    lib.child_free(child);
}

TEST_P(ChildTest, AKilledChildIsReportedAsEndedWithoutCode) {
    // With exec the sleep replaces the shell, so the kill reaches the sleeping process itself and
    // leaves no orphan behind.
    ChildHandle* child =
        spawn(s.shell("exec sleep 30", NORROW_SANDBOX_STDIO_NULL, NORROW_SANDBOX_STDIO_NULL));
    ASSERT_TRUE(lib.child_kill(child)) << error();
    EXPECT_EQ(lib.last_error(), std::nullopt);
    ChildExitStatus status = poisoned_status();
    // The kill alone does not report the end; the wait collects it, and only then does the id
    // become 0.
    ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), kSignalled);
    uint32_t id = 77;
    ASSERT_TRUE(lib.child_id(child, &id));
    EXPECT_EQ(id, 0u);
    // Once it has ended there is nothing to kill.
    EXPECT_TRUE(lib.child_kill(child)) << error();
    lib.child_free(child);
}

// The pointer is checked after the wait, so the failed call has already collected the exit.
// Nothing is lost: a second wait with a real pointer still gets code 3.
TEST_P(ChildTest, AWaitWithoutAStatusPointerStillCollectsTheExit) {
    ChildHandle* child = spawn(s.shell("exit 3"));
    EXPECT_FALSE(lib.child_wait(child, nullptr));
    EXPECT_EQ(lib.last_error(), "`out_status` must not be null");
    uint32_t id = 77;
    ASSERT_TRUE(lib.child_id(child, &id));
    EXPECT_EQ(id, 0u);
    ChildExitStatus status = poisoned_status();
    ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), (Bytes{1, 0, 1, 0, 3, 0, 0, 0}));
    lib.child_free(child);
}

TEST_P(ChildTest, APollWithoutAStatusPointerFails) {
    ChildHandle* child = spawn(s.shell("exit 0"));
    uint32_t id = 0;
    ASSERT_TRUE(lib.child_id(child, &id));
    // Ended but not reaped, so the poll below is the one that sees the exit.
    siginfo_t info{};
    // WEXITED blocks until the exit and WNOWAIT leaves the process to be collected again. A plain
    // waitpid would take the exit away from the library.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT), 0);

    EXPECT_FALSE(lib.child_try_wait(child, nullptr));
    EXPECT_EQ(lib.last_error(), "`out_status` must not be null");
    // The status was collected all the same, and the child keeps it.
    EXPECT_EQ(own_children().count(static_cast<pid_t>(id)), 0u);
    ASSERT_TRUE(lib.child_id(child, &id));
    EXPECT_EQ(id, 0u);
    ChildExitStatus status = poisoned_status();
    ASSERT_TRUE(lib.child_try_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), (Bytes{1, 1, 1, 0, 0, 0, 0, 0}));
    status = poisoned_status();
    ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), (Bytes{1, 1, 1, 0, 0, 0, 0, 0}));
    lib.child_free(child);
}

// A stream that was not piped, or was already taken, is no error: the call succeeds and hands out
// null. Callers have to test the pointer as well as the return value.
TEST_P(ChildTest, OnlyAPipedStreamIsHandedOutAndOnlyOnce) {
    ChildHandle* child = spawn(s.shell("exit 0", NORROW_SANDBOX_STDIO_NULL,
                                       NORROW_SANDBOX_STDIO_PIPED, NORROW_SANDBOX_STDIO_INHERIT));
    PipeWriter* writer = sentinel<PipeWriter>();
    ASSERT_TRUE(lib.child_take_stdin(child, &writer)) << error();
    EXPECT_EQ(writer, nullptr);
    PipeReader* reader = sentinel<PipeReader>();
    ASSERT_TRUE(lib.child_take_stderr(child, &reader)) << error();
    EXPECT_EQ(reader, nullptr);

    PipeReader* first = nullptr;
    ASSERT_TRUE(lib.child_take_stdout(child, &first)) << error();
    EXPECT_NE(first, nullptr);
    PipeReader* second = sentinel<PipeReader>();
    ASSERT_TRUE(lib.child_take_stdout(child, &second)) << error();
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(lib.last_error(), std::nullopt);

    ChildExitStatus status{};
    ASSERT_TRUE(lib.child_wait(child, &status));
    lib.child_free(child);
    // The reader is freed after the child, since a taken pipe does not depend on the child handle.
    lib.pipe_reader_free(first);
}

TEST_P(ChildTest, NullArgumentsAreNamed) {
    ChildHandle* child = spawn(s.shell("exit 0"));
    ChildExitStatus status{};
    uint32_t id = 0;
    PipeReader* reader = sentinel<PipeReader>();
    PipeWriter* writer = sentinel<PipeWriter>();
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::string text;
    };
    // With both arguments null the out parameter is the one named, so it is checked before the
    // child.
    const std::vector<Case> cases = {
        {"id", [&] { return lib.child_id(nullptr, &id); }, "`child` must not be null"},
        {"id out", [&] { return lib.child_id(child, nullptr); }, "`out_id` must not be null"},
        {"try-wait", [&] { return lib.child_try_wait(nullptr, &status); },
         "`child` must not be null"},
        {"wait", [&] { return lib.child_wait(nullptr, &status); }, "`child` must not be null"},
        {"kill", [&] { return lib.child_kill(nullptr); }, "`child` must not be null"},
        {"take stdin", [&] { return lib.child_take_stdin(nullptr, &writer); },
         "`child` must not be null"},
        {"take stdout", [&] { return lib.child_take_stdout(nullptr, &reader); },
         "`child` must not be null"},
        {"take stderr", [&] { return lib.child_take_stderr(nullptr, &reader); },
         "`child` must not be null"},
        {"take stdout, both NULL", [&] { return lib.child_take_stdout(nullptr, nullptr); },
         "out parameter value must not be null"},
        {"take stdin, out NULL", [&] { return lib.child_take_stdin(child, nullptr); },
         "out parameter value must not be null"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(lib.last_error(), c.text) << c.name;
    }
    // The takes with a null child failed, yet they cleared their out pointers first.
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(writer, nullptr);
    lib.child_free(nullptr);
    // Freeing null does nothing, not even to the error: the text is still the one from the last
    // case.
    EXPECT_EQ(lib.last_error(), "out parameter value must not be null");

    // The refused take left the pipe in the child.
    PipeReader* out = nullptr;
    ASSERT_TRUE(lib.child_take_stdout(child, &out));
    EXPECT_NE(out, nullptr);
    lib.pipe_reader_free(out);
    ASSERT_TRUE(lib.child_wait(child, &status));
    lib.child_free(child);
}

TEST_P(ChildTest, FailuresOfTheChildOperationsCarryTheirContexts) {
    ChildHandle* child = spawn(s.shell("exit 0"));
    uint32_t id = 0;
    ASSERT_TRUE(lib.child_id(child, &id));
    // Reaped behind the library's back, the process is no longer there to ask about.
    int raw = 0;
    // Collecting the exit here makes the library's own wait calls fail with error 10, "No child
    // processes".
    ASSERT_EQ(::waitpid(static_cast<pid_t>(id), &raw, 0), static_cast<pid_t>(id));

    // Without a sandbox one more context stands between the outer text and the system error.
    bool unsandboxed = GetParam() == EnvKind::NoSandbox;
    ChildExitStatus status = poisoned_status();
    EXPECT_FALSE(lib.child_try_wait(child, &status));
    EXPECT_EQ(lib.last_error(),
              unsandboxed ? "checking sandboxed child status: checking unsandboxed child status: "
                            "No child processes (os error 10)"
                          : "checking sandboxed child status: No child processes (os error 10)");
    EXPECT_FALSE(lib.child_wait(child, &status));
    EXPECT_EQ(lib.last_error(),
              unsandboxed ? "waiting for sandboxed child: waiting for unsandboxed child: No child "
                            "processes (os error 10)"
                          : "waiting for sandboxed child: No child processes (os error 10)");
    // Gone for good: the pid is not signalled any more, and every check reports the same.
    EXPECT_TRUE(lib.child_kill(child));
    EXPECT_EQ(lib.last_error(), std::nullopt);
    // The failed checks gave up the pid, which the system may hand to another process, so the id
    // reads 0 as after a normal exit.
    ASSERT_TRUE(lib.child_id(child, &id));
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(lib.child_try_wait(child, &status));
    EXPECT_EQ(lib.last_error(),
              "checking sandboxed child status: " +
                  std::string(unsandboxed ? "checking unsandboxed child status: " : "") +
                  "No child processes (os error 10)");
    // None of the failed calls wrote to the status.
    EXPECT_EQ(bytes_of(status), bytes_of(poisoned_status()));
    lib.child_free(child);
}

TEST_P(ChildTest, TheEnvironmentMayBeFreedBeforeItsChildren) {
    ChildHandle* child =
        spawn(s.shell("read line; printf 'after %s' \"$line\"", NORROW_SANDBOX_STDIO_PIPED));
    lib.env_free(env);
    // Keeps the freed environment from being used again through the fixture.
    env = nullptr;
    PipeWriter* input = nullptr;
    PipeReader* output = nullptr;
    ASSERT_TRUE(lib.child_take_stdin(child, &input));
    ASSERT_TRUE(lib.child_take_stdout(child, &output));
    uint64_t written = 0;
    // The newline completes the script's read, so the writer can stay open until the end. The
    // shell drops it from the variable, which is why the output is "after free".
    ASSERT_TRUE(
        lib.pipe_writer_write(input, reinterpret_cast<const uint8_t*>("free\n"), 5, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(read_all(output), "after free");
    ChildExitStatus status = poisoned_status();
    ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    EXPECT_EQ(bytes_of(status), (Bytes{1, 1, 1, 0, 0, 0, 0, 0}));
    lib.child_free(child);
    lib.pipe_writer_free(input);
    lib.pipe_reader_free(output);
}

TEST_P(ChildTest, SpawnsFromSeveralThreadsOnOneEnvironment) {
    constexpr int kThreads = 4;
    // Sized up front: each thread writes only its own element, so no lock is needed and nothing is
    // reallocated.
    std::vector<std::string> outputs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // The strings, command, child and pipe belong to the thread; the environment and the
            // library are what the threads share.
            Strings own;
            CommandDescription d = own.shell("printf %s " + std::to_string(i));
            SandboxCommandHandle* command = nullptr;
            ChildHandle* child = nullptr;
            PipeReader* out = nullptr;
            ChildExitStatus status{};
            // Stops at the first call that fails, so no later call gets a handle that was never
            // made.
            if (!lib.prepare_command(&command, d) || !lib.spawn(env, &command, &child) ||
                !lib.child_take_stdout(child, &out)) {
                // A failure is recorded as text that cannot equal the expected number, and is
                // compared after the join.
                outputs[i] = "failed";
                return;
            }
            outputs[i] = read_all(out);
            if (!lib.child_wait(child, &status) || status.code != 0) outputs[i] += " wait failed";
            lib.pipe_reader_free(out);
            lib.child_free(child);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(outputs[i], std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(BothEnvironments, ChildTest,
                         ::testing::Values(EnvKind::NoSandbox, EnvKind::Platform), env_kind_name);

using HelperCheckTest = FfiTest;

TEST_F(HelperCheckTest, TheDefaultCheckNeverHandlesTheProcess) {
    // Starts true, so the false below must have been written by the call.
    bool handled = true;
    ASSERT_TRUE(lib.helper_run_default(&handled)) << error();
    EXPECT_FALSE(handled);
    EXPECT_FALSE(lib.helper_run_default(nullptr));
    EXPECT_EQ(lib.last_error(), "`out_handled` must not be null");
}

// The default check takes no arguments from its caller, so the switch has to be on a real command
// line. The filter keeps the second process from running this test again and starting a third.
TEST_F(HelperCheckTest, TheDefaultCheckIgnoresTheHelperSwitchAsTheProcesssOwnArgument) {
    // This program again, started as a helper would be, running only the check above.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: both copies must exist before the original pipe
    // ends are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string program = "norrow_ffi_tests";
    std::string helper_switch = "--norrow-sandbox-helper";
    std::string filter = "--gtest_filter=HelperCheckTest.TheDefaultCheckNeverHandlesTheProcess";
    char* argv[] = {program.data(), helper_switch.data(), filter.data(), nullptr};
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    // Reading ends only because this process has closed its own write end. It comes before
    // waitpid, since a child blocked on a full pipe would never exit.
    const std::string output = norrow::testing::read_to_end(out[0]);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0) << output;
    // A zero exit status is not enough: a filter that matches no test also succeeds. The two texts
    // show that the one test really ran.
    EXPECT_NE(output.find("[       OK ] HelperCheckTest.TheDefaultCheckNeverHandlesTheProcess"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST_F(HelperCheckTest, TheCheckWithArgumentsConvertsThemAndNeverHandles) {
    struct Case {
        const char* name;
        const CountedString* args;
        uint64_t len;
        std::optional<std::string> error;
    };
    auto& valid = s.elements({"--norrow-sandbox-helper", "x"});
    // 0xC0 can never start a valid sequence, so the fault is one byte long and at index 0 of the
    // second argument.
    auto& invalid = s.elements({"--norrow-sandbox-helper", "\xc0\xaf"});
    // Null with a count of 0 is an empty list; null with a count of 2 is refused.
    const Case cases[] = {
        {"NULL and 0", nullptr, 0, std::nullopt},
        {"valid", valid.data(), valid.size(), std::nullopt},
        {"element 1 not UTF-8", invalid.data(), invalid.size(),
         "reading string at index 1: string is not UTF-8: invalid utf-8 sequence of 1 bytes from "
         "index 0"},
        {"NULL with a count", nullptr, 2, "expected a non-null string slice"},
    };
    for (const Case& c : cases) {
        bool handled = true;
        // The call must succeed exactly in the cases that expect no error. The flag is set to
        // false in the failing ones too.
        EXPECT_EQ(lib.helper_run_with_args(c.args, c.len, &handled), !c.error) << c.name;
        EXPECT_FALSE(handled) << c.name;
        EXPECT_EQ(lib.last_error(), c.error) << c.name;
    }
    EXPECT_FALSE(lib.helper_run_with_args(valid.data(), valid.size(), nullptr));
    EXPECT_EQ(lib.last_error(), "`out_handled` must not be null");
}

}  // namespace
}  // namespace norrow::ffi_testing
