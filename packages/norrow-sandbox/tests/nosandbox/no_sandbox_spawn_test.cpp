#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "nosandbox_fixture.h"

namespace norrow::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(NoSandboxTest, DebugNameIsNoSandbox) { EXPECT_EQ(env.debug_name(), "NoSandbox"); }

TEST_F(NoSandboxTest, RunsTheProgramWithItsArgumentsInOrder) {
    SandboxCommand command;
    command.executable = "/usr/bin/printf";
    // printf reuses its format for each remaining argument, so every one lands in its own
    // brackets. The repeated "b" and the empty last argument would reveal sorting, merging or
    // dropping.
    command.args = {"<%s>", "b", "a", "b", ""};
    command.child_stdin = StdioMode::Null;
    command.child_stdout = StdioMode::Piped;
    EXPECT_EQ(output_of(std::move(command)), "<b><a><b><>");
}

TEST_F(NoSandboxTest, CreatesEveryFolderWithItsParents) {
    SandboxCommand command = shell("exit 0");
    // The deeper folder comes first, so /x/a already exists when its own turn comes; an existing
    // folder has to count as success.
    command.ensure_dirs_exist = {dir + "/x/a/b", dir + "/x/a"};
    EXPECT_EQ(output_of(std::move(command)), "");
    EXPECT_TRUE(fs::is_directory(dir + "/x/a/b"));
    EXPECT_TRUE(fs::is_directory(dir + "/x/a"));
}

TEST_F(NoSandboxTest, AFolderThatCannotBeMadeStopsTheSpawnAndKeepsEarlierFolders) {
    // A regular file used as a parent makes /file/sub fail with ENOTDIR. It sits between a folder
    // that can be made and one that must not be reached, so the test sees both sides of the stop.
    std::ofstream(dir + "/file") << "x";
    SandboxCommand command = shell("exit 0");
    command.ensure_dirs_exist = {dir + "/first", dir + "/file/sub", dir + "/never"};
    auto before = own_descriptors();
    auto child = spawn(std::move(command));
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text(),
              "creating directory " + dir + "/file/sub: Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_directory(dir + "/first"));
    EXPECT_FALSE(fs::exists(dir + "/never"));
    EXPECT_EQ(own_descriptors(), before);
}

TEST_F(NoSandboxTest, SandboxOnlyFieldsAreIgnored) {
    SandboxCommand command = shell("echo ran");
    command.read_only_paths = {dir + "/missing"};
    command.read_write_paths = {"/"};
    // This blocks the same folder that is used as the working directory below, so a rule that was
    // applied would collide with the start.
    command.path_rules = {PathAccess{PathAccessKind::HardBlock, dir}};
    command.registry_keys = {"HKEY_CURRENT_USER"};
    command.allow_network = true;
    command.jvm_temp_dir = true;
    command.reserved_switch = true;
    command.app_container_name = "name";
    command.app_container_description = "description";
    command.working_directory = dir;
    EXPECT_EQ(output_of(std::move(command)), "ran\n");
}

TEST_F(NoSandboxTest, RunsInTheWorkingFolder) {
    SandboxCommand command = shell("pwd");
    command.working_directory = dir;
    // The fixture stores dir in canonical form, so the text from pwd can be compared literally
    // even where /tmp is a symbolic link.
    EXPECT_EQ(output_of(std::move(command)), dir + "\n");
}

TEST_F(NoSandboxTest, TheEnvironmentIsExactlyTheCollectedOne) {
    ::setenv("NORROW_NOSANDBOX_PASSED", "from-host", 1);
    ::setenv("NORROW_NOSANDBOX_HIDDEN", "never", 1);
    SandboxCommand command;
    // A shell may add variables of its own, such as PWD; env prints just what it was handed.
    command.executable = "/usr/bin/env";
    command.child_stdout = StdioMode::Piped;
    // The second name is not set in the host, and it must yield no line at all rather than an
    // empty value. NORROW_NOSANDBOX_HIDDEN is set but not listed here, so it must not appear
    // either.
    command.passthrough_environment = {"NORROW_NOSANDBOX_PASSED", "NORROW_NOSANDBOX_UNSET"};
    // B_EXTRA is given before A_EXTRA, yet the expected text is ordered by name. The value "1 =
    // one" has an equals sign of its own, which must survive.
    command.extra_environment = {{"B_EXTRA", "2"}, {"A_EXTRA", "1 = one"}};
    EXPECT_EQ(output_of(std::move(command)),
              "A_EXTRA=1 = one\nB_EXTRA=2\nNORROW_NOSANDBOX_PASSED=from-host\n");
    ::unsetenv("NORROW_NOSANDBOX_PASSED");
    ::unsetenv("NORROW_NOSANDBOX_HIDDEN");
}

TEST_F(NoSandboxTest, ABareProgramNameIsFoundInThePathTheProgramGets) {
    fs::create_directories(dir + "/tools");
    // The script prints its own PATH, so one line of output proves both that the lookup used this
    // PATH and that the program received it.
    std::ofstream(dir + "/tools/norrow-probe-tool") << "#!/bin/sh\necho found in $PATH\n";
    fs::permissions(dir + "/tools/norrow-probe-tool", fs::perms(0755));
    SandboxCommand command;
    command.executable = "norrow-probe-tool";
    command.child_stdout = StdioMode::Piped;
    // The first entry does not exist, so the lookup has to carry on to the next one.
    command.extra_environment = {{"PATH", "/nowhere:" + dir + "/tools"}};
    EXPECT_EQ(output_of(std::move(command)), "found in /nowhere:" + dir + "/tools\n");

    SandboxCommand missing;
    missing.executable = "norrow-probe-tool";  // not on the caller's own PATH
    auto child = env.spawn(std::move(missing), *runtime);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text(),
              "spawning unsandboxed process: No such file or directory (os error 2)");
}

TEST_F(NoSandboxTest, TheProgramStartsWithSignalsAtTheirDefaults) {
    // A host that ignores SIGPIPE and blocks SIGUSR1 hands neither on.
    struct sigaction ignore {
    }, previous{};
    // Ignored signals and the blocked mask both survive exec, so the child would inherit them
    // unless the start resets them.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    SandboxCommand command;
    command.executable = "/usr/bin/grep";
    // grep reads its own status entry, with no shell in between that might alter signal handling.
    // SigBlk comes before SigIgn in that file, and the offsets below depend on this order.
    command.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
    command.child_stdout = StdioMode::Piped;
    std::string status = output_of(std::move(command));
    // The mask and the handler are restored before the first ASSERT, because a failing ASSERT
    // leaves the function at once and later tests would run with the changed signals.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(status.substr(0, 24), "SigBlk:\t0000000000000000");
    // "SigBlk:" with its tab takes 8 characters and the mask 16, so the newline is at 24, the next
    // label at 25 and its digits at 33.
    ASSERT_EQ(status.substr(25, 8), "SigIgn:\t");
    const unsigned long long ignored = std::stoull(status.substr(33, 16), nullptr, 16);
    // Signal n is bit n - 1: SIGPIPE is 13 on Linux, which gives the mask 0x1000. Other bits are
    // left alone, since the test process may itself have been started with further signals
    // ignored.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST_F(NoSandboxTest, OnlyPipedStreamsLeaveAnEndInTheChild) {
    struct Case {
        StdioMode in, out, err;
        bool has_in, has_out, has_err;
    };
    // A has_ flag is true exactly where the mode beside it is Piped; Null and Inherit both leave
    // the descriptor invalid.
    const Case cases[] = {
        {StdioMode::Null, StdioMode::Piped, StdioMode::Inherit, false, true, false},
        {StdioMode::Piped, StdioMode::Null, StdioMode::Piped, true, false, true},
        {StdioMode::Null, StdioMode::Null, StdioMode::Null, false, false, false},
        {StdioMode::Piped, StdioMode::Piped, StdioMode::Piped, true, true, true},
        {StdioMode::Inherit, StdioMode::Inherit, StdioMode::Inherit, false, false, false},
    };
    for (const Case& c : cases) {
        auto child = spawn(shell("exit 0", c.in, c.out, c.err));
        ASSERT_TRUE(child) << child.error().text();
        EXPECT_EQ(child->stdin_fd.valid(), c.has_in);
        EXPECT_EQ(child->stdout_fd.valid(), c.has_out);
        EXPECT_EQ(child->stderr_fd.valid(), c.has_err);
        for (const tarn::base::UniqueFd* end :
             {&child->stdin_fd, &child->stdout_fd, &child->stderr_fd}) {
            if (!end->valid()) continue;
            // Without close-on-exec a later child would inherit this end, and a stray copy of a
            // write end keeps the reader from ever seeing end of file.
            EXPECT_EQ(::fcntl(end->get(), F_GETFD), FD_CLOEXEC);
            // The caller's ends stay blocking, so a plain read waits for data instead of failing
            // with EAGAIN.
            EXPECT_EQ(::fcntl(end->get(), F_GETFL) & O_NONBLOCK, 0);
        }
        ASSERT_TRUE(wait_child(*child, *runtime));
    }
}

TEST_F(NoSandboxTest, NullStreamsReadEndOfFileAndSwallowOutput) {
    std::string report = dir + "/report";
    // The redirection covers the if statement alone, so the last two echoes go to the null
    // streams. With no stream piped, the report file is the one way to see what read returned.
    auto child = spawn(shell("if read line; then echo data; else echo eof; fi > " + report +
                                 "; echo lost; echo lost >&2",
                             StdioMode::Null, StdioMode::Null, StdioMode::Null));
    ASSERT_TRUE(child) << child.error().text();
    auto status = wait_child(*child, *runtime);
    ASSERT_TRUE(status);
    // The status is that of the last echo, so zero also shows that writing to the null error
    // stream succeeds; a closed descriptor would make it fail.
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_file(report), "eof\n");
}

TEST_F(NoSandboxTest, PipedInputReachesTheProgramAndItsOutputComesBack) {
    auto child =
        spawn(shell("cat; echo to-err >&2", StdioMode::Piped, StdioMode::Piped, StdioMode::Piped));
    ASSERT_TRUE(child) << child.error().text();
    ASSERT_EQ(::write(child->stdin_fd.get(), "hello\n", 6), 6);
    // cat runs until its input ends, so this end must be closed before the reads below or they
    // would wait forever.
    child->stdin_fd.reset();
    EXPECT_EQ(read_to_end(child->stdout_fd.get()), "hello\n");
    EXPECT_EQ(read_to_end(child->stderr_fd.get()), "to-err\n");
    EXPECT_EQ(*wait_child(*child, *runtime), 0);
}

TEST_F(NoSandboxTest, PipesStayApartWhenTheCallerHasClosedStandardDescriptors) {
    // With descriptors 0 and 1 closed a new pipe would take both numbers, and redirecting the
    // output to the null device would then replace the error stream's pipe.
    int saved_in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    // Numbers from 10 up keep the copies out of the slots about to be closed, and close-on-exec
    // keeps them out of the child.
    int saved_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved_in, 0);
    ASSERT_GE(saved_out, 0);
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    // No assertion may run until both descriptors are back: its message would have no standard
    // output, and an early return would leave them closed. The result is therefore kept as text
    // and judged afterwards.
    auto child =
        spawn(shell("echo through >&2", StdioMode::Null, StdioMode::Null, StdioMode::Piped));
    std::string err = child ? read_to_end(child->stderr_fd.get()) : child.error().text();
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    EXPECT_EQ(err, "through\n");
    if (child) {
        EXPECT_EQ(*wait_child(*child, *runtime), 0);
    }
}

TEST_F(NoSandboxTest, StartFailuresNameTheStepAndLeaveNoDescriptor) {
    struct Case {
        const char* name;
        SandboxCommand command;
        std::string text;
    };
    std::vector<Case> cases;
    {
        // With all three streams piped, a failed start has the largest number of pipe ends to give
        // back.
        SandboxCommand c = shell("exit 0", StdioMode::Piped, StdioMode::Piped, StdioMode::Piped);
        c.executable = dir + "/does-not-exist";
        cases.push_back({"missing program", std::move(c),
                         "spawning unsandboxed process: No such file or directory (os error 2)"});
    }
    {
        SandboxCommand c = shell("exit 0", StdioMode::Piped, StdioMode::Piped, StdioMode::Piped);
        // The folder exists but cannot be executed, so exec reports EACCES instead of ENOENT.
        c.executable = dir;
        cases.push_back({"a folder as program", std::move(c),
                         "spawning unsandboxed process: Permission denied (os error 13)"});
    }
    {
        SandboxCommand c = shell("exit 0", StdioMode::Piped, StdioMode::Piped, StdioMode::Piped);
        // The text is the same as for a missing program, since both give ENOENT; the case name
        // tells them apart in a failure.
        c.working_directory = dir + "/no-such-folder";
        cases.push_back({"missing working folder", std::move(c),
                         "spawning unsandboxed process: No such file or directory (os error 2)"});
    }
    {
        // The explicit length keeps the bytes after the zero. "exit" fills positions 0 to 3, so
        // the zero is at 4.
        SandboxCommand c = shell(std::string("exit\0 0", 7));
        cases.push_back({"zero byte in an argument", std::move(c),
                         "spawning unsandboxed process: nul byte found in provided data at "
                         "position: 4"});
    }
    {
        SandboxCommand c = shell("exit 0");
        // The position counts through the joined "NAME=value" text: "NAME=" takes 0 to 4, "a" is 5
        // and the zero is 6.
        c.extra_environment = {{"NAME", std::string("a\0b", 3)}};
        cases.push_back({"zero byte in a variable", std::move(c),
                         "spawning unsandboxed process: nul byte found in provided data at "
                         "position: 6"});
    }
    {
        SandboxCommand c = shell("exit 0");
        c.working_directory = std::string("/tmp\0x", 6);
        cases.push_back({"zero byte in the working folder", std::move(c),
                         "spawning unsandboxed process: nul byte found in provided data at "
                         "position: 4"});
    }
    {
        SandboxCommand c = shell("exit 0");
        // Even a zero at the very end, position 7 of 8 bytes, is refused rather than taken as the
        // terminator.
        c.executable = std::string("/bin/sh\0", 8);
        cases.push_back({"zero byte in the program", std::move(c),
                         "spawning unsandboxed process: nul byte found in provided data at "
                         "position: 7"});
    }
    // The reference is not const because each command gains a hook and is then moved out, so a
    // case can be run once.
    for (Case& c : cases) {
        int hook_runs = 0;
        c.command.spawn_hooks.push_back([&](const SandboxChild&) { ++hook_runs; });
        auto before = own_descriptors();
        auto child = spawn(std::move(c.command));
        ASSERT_FALSE(child) << c.name;
        EXPECT_EQ(child.error().text(), c.text) << c.name;
        EXPECT_EQ(own_descriptors(), before) << c.name;
        EXPECT_EQ(hook_runs, 0) << c.name;
    }
}

TEST_F(NoSandboxTest, SpawnHooksSeeTheNewChildAndExitHooksMoveIntoIt) {
    std::vector<std::string> events;
    SandboxCommand command = shell("exit 4");
    command.spawn_hooks.push_back([&](const SandboxChild& c) {
        events.push_back("spawn 1 pid>0=" + std::to_string(c.pid() > 0));
    });
    command.spawn_hooks.push_back([&](const SandboxChild&) { events.push_back("spawn 2"); });
    command.exit_hooks.push_back([&] { events.push_back("exit"); });
    auto child = spawn(std::move(command));
    ASSERT_TRUE(child) << child.error().text();
    // Spawn hooks have run in the order they were added by the time spawn returns, while the exit
    // hook is still waiting in the child.
    EXPECT_EQ(events, (std::vector<std::string>{"spawn 1 pid>0=1", "spawn 2"}));
    EXPECT_EQ(child->exit_hooks.size(), 1u);
    // This is the raw wait status, with the exit code in the second byte: 4 becomes 1024.
    EXPECT_EQ(*wait_child(*child, *runtime), 4 << 8);
    EXPECT_EQ(events, (std::vector<std::string>{"spawn 1 pid>0=1", "spawn 2", "exit"}));
}

TEST_F(NoSandboxTest, KillReturnsOnlyAfterTheChildIsReaped) {
    auto child = spawn(shell("exec sleep 30", StdioMode::Null, StdioMode::Null));
    ASSERT_TRUE(child) << child.error().text();
    pid_t pid = child->pid();
    ASSERT_TRUE(unreaped(pid));
    Status killed = kill_child(*child);
    ASSERT_TRUE(killed) << killed.error().text();
    EXPECT_FALSE(unreaped(pid));
    auto status = try_wait_child(*child);
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE(WIFSIGNALED(**status));
    EXPECT_EQ(WTERMSIG(**status), SIGKILL);
    EXPECT_TRUE(std::get<UnsandboxedProcess>(child->process()).exited());
}

TEST_F(NoSandboxTest, AReleasedRunningChildIsReapedInTheBackground) {
    pid_t pid = 0;
    {
        auto child = spawn(shell("read line", StdioMode::Piped, StdioMode::Null));
        ASSERT_TRUE(child) << child.error().text();
        pid = child->pid();
        EXPECT_FALSE(std::get<UnsandboxedProcess>(child->process()).exited());
    }  // releasing closes its input, so the program ends
    bool gone = false;
    // Nothing signals the background reaping, so the test polls: 5000 tries, 1 ms apart, allow
    // about five seconds.
    for (int i = 0; i < 5000 && !gone; ++i) {
        gone = !unreaped(pid);
        if (!gone) ::usleep(1000);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace norrow::testing
