/*
 * Puts a child through its whole life by way of the exported functions, a thousand times over, and
 * compares the host's open descriptors and child processes before and after. One round runs ahead
 * of the snapshot, so that what the library sets up once counts as part of the baseline. Both
 * kinds of environment go through the same rounds.
 */
#include "ffi_fixture.h"

namespace norrow::ffi_testing {
namespace {

class LeakTest : public FfiTest, public ::testing::WithParamInterface<EnvKind> {};

// One full round: environment, command, child, pipe, wait, and every free.
std::string cycle(const FfiLibrary& lib, EnvKind kind, const CommandDescription& d) {
    EnvHandle* env = nullptr;
    bool made = kind == EnvKind::NoSandbox ? lib.create_noop_env(&env) : lib.create_env(&env);
    if (!made) return "create";
    SandboxCommandHandle* command = nullptr;
    ChildHandle* child = nullptr;
    PipeReader* out = nullptr;
    PipeWriter* in = nullptr;
    std::string result;
    // Echo prints x and a newline, so a good read fills 2 of these 8 bytes.
    uint8_t buffer[8];
    uint64_t n = 0;
    ChildExitStatus status{};
    // The chain stops at the first step that fails and keeps its name; an empty result means the
    // round passed.
    if (!lib.prepare_command(&command, d)) {
        result = "prepare";
    } else if (!lib.spawn(env, &command, &child)) {
        result = "spawn";
    } else if (!lib.child_take_stdout(child, &out) || !lib.child_take_stdin(child, &in)) {
        result = "take";
    } else if (!lib.pipe_reader_read(out, buffer, sizeof buffer, &n) || n != 2) {
        result = "read";
    } else if (!lib.child_wait(child, &status) || status.exited != 1 || status.success != 1) {
        result = "wait";
    }
    // Handles that no step filled are still null, which the free functions accept, so success and
    // failure share this exit.
    lib.pipe_reader_free(out);
    lib.pipe_writer_free(in);
    lib.child_free(child);
    lib.env_free(env);
    return result;
}

TEST_P(LeakTest, AThousandCyclesLeaveDescriptorsAndChildrenUnchanged) {
    CommandDescription d = s.shell("");
    d.executable = s.str("/bin/echo");
    d.args = s.list({"x"});
    d.child_stdin = NORROW_SANDBOX_STDIO_PIPED;
    d.child_stderr = NORROW_SANDBOX_STDIO_NULL;
    ASSERT_EQ(cycle(lib, GetParam(), d), "");  // first use starts the library's own threads

    std::set<int> descriptors = own_descriptors();
    std::set<pid_t> children = own_children();
    for (int i = 0; i < 1000; ++i) {
        std::string failed = cycle(lib, GetParam(), d);
        ASSERT_EQ(failed, "") << "cycle " << i << ": " << error();
    }
    EXPECT_EQ(own_descriptors(), descriptors);
    EXPECT_EQ(own_children(), children);
}

INSTANTIATE_TEST_SUITE_P(BothEnvironments, LeakTest,
                         ::testing::Values(EnvKind::NoSandbox, EnvKind::Platform), env_kind_name);

}  // namespace
}  // namespace norrow::ffi_testing
