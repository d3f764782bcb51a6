/*
 * Tests the spawn attributes, file actions and posix_spawnp of the platform layer by their return
 * codes and by what a started program reports. A successful call with the setexec flag replaces
 * the calling process, so those tests run in a forked child through in_child and read the outcome
 * from its exit code. Where a started program has a status of its own, the child returns 100 plus
 * the error if posix_spawnp comes back, which keeps the two apart.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/darwin_spawn.h"

namespace norrow {
namespace {

using namespace norrow::platform;

// Runs `body` in a forked child and returns its exit code (the body's result when it returns).
int in_child(int (*body)()) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio flushing inherited from the test runner. The parent
    // sees just the low eight bits, so a body has to return 0 to 255; -1 stands for a child that
    // did not exit normally.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DarwinSpawnStandInTest, AttributesAcceptOnlyTheTwoFlags) {
    posix_spawnattr_t attr;
    ASSERT_EQ(posix_spawnattr_init(&attr), 0);
    EXPECT_EQ(posix_spawnattr_setflags(&attr, kPosixSpawnSetexec | kPosixSpawnCloexecDefault), 0);
    EXPECT_EQ(attr.flags, 0x4040);
    EXPECT_EQ(posix_spawnattr_setflags(&attr, 0x0002), EINVAL);
    EXPECT_EQ(posix_spawnattr_destroy(&attr), 0);
}

TEST(DarwinSpawnStandInTest, FileActionsHaveAFixedCapacityAndRejectNegativeDescriptors) {
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    // The refused action must not use up a slot, as the loop below still has to fit kCapacity
    // actions.
    EXPECT_EQ(posix_spawn_file_actions_adddup2(&actions, -1, 0), EBADF);
    for (size_t i = 0; i < posix_spawn_file_actions_t::kCapacity; ++i)
        ASSERT_EQ(posix_spawn_file_actions_addinherit_np(&actions, static_cast<int>(i)), 0);
    EXPECT_EQ(posix_spawn_file_actions_adddup2(&actions, 5, 1), ENOMEM);
    EXPECT_EQ(posix_spawn_file_actions_destroy(&actions), 0);
}

TEST(DarwinSpawnStandInTest, WithoutSetexecNothingIsStarted) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    char* argv[] = {const_cast<char*>("true"), nullptr};
    // Called without a fork, so it has to return for the runner to go on. argv + 1 points at the
    // closing NULL and serves as an empty environment.
    EXPECT_EQ(posix_spawnp(nullptr, "/usr/bin/true", nullptr, &attr, argv, argv + 1), ENOTSUP);
}

TEST(DarwinSpawnStandInTest, SetexecReplacesTheProcessAndSearchesPath) {
    EXPECT_EQ(in_child([] {
                  posix_spawnattr_t attr;
                  posix_spawnattr_init(&attr);
                  posix_spawnattr_setflags(&attr, kPosixSpawnSetexec);
                  char* argv[] = {const_cast<char*>("false"), nullptr};
                  char* envp[] = {nullptr};
                  // "false" has no slash, so it has to be found by a path search. If it were not
                  // found, the result would be 100 plus ENOENT instead of 1.
                  return 100 + posix_spawnp(nullptr, "false", nullptr, &attr, argv, envp);
              }),
              1);  // the exit status of false, so the image was replaced
}

TEST(DarwinSpawnStandInTest, MissingProgramReturnsTheErrorAndKeepsTheProcess) {
    EXPECT_EQ(in_child([] {
                  posix_spawnattr_t attr;
                  posix_spawnattr_init(&attr);
                  posix_spawnattr_setflags(&attr, kPosixSpawnSetexec);
                  char* argv[] = {nullptr};
                  // The single NULL serves as both an empty argument list and an empty
                  // environment. No program starts, so the bare error can be the exit code.
                  return posix_spawnp(nullptr, "/nonexistent/program", nullptr, &attr, argv, argv);
              }),
              ENOENT);
}

TEST(DarwinSpawnStandInTest, CloexecDefaultKeepsOnlyNamedDescriptors) {
    // The shell reports whether descriptors 40 (named by an action) and 41 (not named) reached it.
    EXPECT_EQ(in_child([] {
                  // dup2 leaves both without close-on-exec.
                  if (::dup2(::open("/dev/null", O_RDONLY), 40) != 40) return 90;
                  if (::dup2(::open("/dev/null", O_RDONLY), 41) != 41) return 91;
                  posix_spawnattr_t attr;
                  posix_spawnattr_init(&attr);
                  posix_spawnattr_setflags(&attr, kPosixSpawnSetexec | kPosixSpawnCloexecDefault);
                  posix_spawn_file_actions_t actions;
                  posix_spawn_file_actions_init(&actions);
                  // Descriptor 41 is open in the same way but not named, so the flag alone decides
                  // that it is closed.
                  posix_spawn_file_actions_addinherit_np(&actions, 40);
                  char* argv[] = {
                      const_cast<char*>("sh"), const_cast<char*>("-c"),
                      const_cast<char*>(
                          "[ -e /proc/self/fd/40 ] && [ ! -e /proc/self/fd/41 ] && exit 7; exit 8"),
                      nullptr};
                  char* envp[] = {nullptr};
                  // Exit code 7 means 40 arrived and 41 did not, and 8 any other mix. 90 and 91
                  // mean the setup failed, and 100 or more that the shell never started.
                  return 100 + posix_spawnp(nullptr, "/bin/sh", &actions, &attr, argv, envp);
              }),
              7);
}

}  // namespace
}  // namespace norrow
