/*
 * Exercises the pipes between the host and a spawned child: reads, writes, end of file, null
 * arguments and interrupted calls. Most tests begin with start, which fills the fixture's child,
 * writer and reader, and TearDown releases whatever is still set. A test that frees one of these
 * itself must therefore set the field to null. Several scripts wait in `read line`, which lets the
 * test decide when the child goes on.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <thread>

#include "ffi_fixture.h"

namespace norrow::ffi_testing {
namespace {

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

class PipeTest : public EnvTest {
  protected:
    // The kill comes before the wait, so a script still blocked on its input cannot hang the
    // teardown. Results are ignored because the child may have ended already.
    void TearDown() override {
        lib.pipe_reader_free(reader);
        lib.pipe_writer_free(writer);
        if (child != nullptr) {
            ChildExitStatus status{};
            lib.child_kill(child);
            lib.child_wait(child, &status);
            lib.child_free(child);
        }
        EnvTest::TearDown();
    }

    // Spawns the script with piped input and output and takes both ends.
    void start(const std::string& script) {
        child = spawn(s.shell(script, NORROW_SANDBOX_STDIO_PIPED, NORROW_SANDBOX_STDIO_PIPED));
        ASSERT_NE(child, nullptr);
        ASSERT_TRUE(lib.child_take_stdin(child, &writer)) << error();
        ASSERT_TRUE(lib.child_take_stdout(child, &reader)) << error();
        ASSERT_NE(writer, nullptr);
        ASSERT_NE(reader, nullptr);
    }

    // Meant for scripts with a few bytes of output: nothing reads the pipe during the wait, so a
    // script that filled it would never exit.
    void wait_for_exit() {
        ChildExitStatus status{};
        ASSERT_TRUE(lib.child_wait(child, &status)) << error();
    }

    ChildHandle* child = nullptr;
    PipeReader* reader = nullptr;
    PipeWriter* writer = nullptr;
};

TEST_P(PipeTest, ThreeBytesThenEndOfFileOnEveryFurtherRead) {
    start("printf abc");
    wait_for_exit();
    uint8_t buffer[64];
    // The odd starting value shows that the count was written by the library and not left over.
    uint64_t n = 99;
    ASSERT_TRUE(lib.pipe_reader_read(reader, buffer, sizeof buffer, &n)) << error();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    // End of file is a successful read with a count of 0, and it must stay so however often it is
    // asked for.
    for (int i = 0; i < 3; ++i) {
        n = 99;
        ASSERT_TRUE(lib.pipe_reader_read(reader, buffer, sizeof buffer, &n)) << error();
        EXPECT_EQ(n, 0u);
    }
}

TEST_P(PipeTest, AnEmptyReadNeedsNoBuffer) {
    start("printf abc");
    // Length 0 makes the null buffer acceptable. The count of 0 is not end of file here, since
    // read_all below still gets all of abc.
    uint64_t n = 99;
    ASSERT_TRUE(lib.pipe_reader_read(reader, nullptr, 0, &n)) << error();
    EXPECT_EQ(n, 0u);
    uint64_t written = 99;
    ASSERT_TRUE(lib.pipe_writer_write(writer, nullptr, 0, &written)) << error();
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(read_all(reader), "abc");
}

// One page so near the top of the address space that the kernel takes a length of 2147483647
// bytes there but refuses one that runs past the top, such as 2^40.
class PageNearTheTop {
  public:
    PageNearTheTop() {
        // The higher limit is tried first, and each try doubles the distance below it, from 2^32
        // to 2^39. At 2^47 - 2^32, for example, a length of 2147483647, just under 2^31, still
        // ends below 2^47, while 2^40 would run past it even from 2^39 below.
        for (int top_bits : {56, 47}) {
            for (int below_bits = 32; below_bits < 40 && page_ == nullptr; ++below_bits) {
                const uintptr_t at = (uintptr_t{1} << top_bits) - (uintptr_t{1} << below_bits);
                void* p = ::mmap(reinterpret_cast<void*>(at), kSize, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
                // MAP_FIXED_NOREPLACE keeps an existing mapping intact, but a kernel that does not
                // know the flag takes the address as a hint and may map elsewhere. Such a page is
                // no use here and is given back.
                if (p == reinterpret_cast<void*>(at))
                    page_ = static_cast<uint8_t*>(p);
                else if (p != MAP_FAILED)
                    ::munmap(p, kSize);
            }
            if (page_ != nullptr) return;
        }
    }
    ~PageNearTheTop() {
        if (page_ != nullptr) ::munmap(page_, kSize);
    }
    // Null when none of the addresses could be mapped, so check it before use.
    uint8_t* get() const { return page_; }

  private:
    static constexpr size_t kSize = 4096;
    uint8_t* page_ = nullptr;
};

TEST_P(PipeTest, AHugeLengthAsksForAtMost2147483647Bytes) {
    // The script stops after abc until it gets a line, so the first read cannot pick up def as
    // well.
    start("printf abc; read line; printf def");
    // The kernel refuses a length that runs past the end of the address space, so only the
    // library's limit lets these reads succeed. A heap buffer lies far enough below that end for
    // 2147483647 bytes; a stack buffer may not.
    std::vector<uint8_t> buffer(16);
    // The length passed is far larger than the 16 bytes really there, so the test relies on the
    // script having printed just 3 bytes by then.
    uint64_t n = 0;
    ASSERT_TRUE(lib.pipe_reader_read(reader, buffer.data(), UINT64_MAX, &n)) << error();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "abc");

    // Near the top of the address space even a limit of 2^40 bytes would be refused.
    PageNearTheTop page;
    ASSERT_NE(page.get(), nullptr) << "no page could be mapped near the top";
    uint64_t written = 0;
    ASSERT_TRUE(lib.pipe_writer_write(writer, bytes("\n"), 1, &written)) << error();
    wait_for_exit();
    n = 0;
    ASSERT_TRUE(lib.pipe_reader_read(reader, page.get(), UINT64_MAX, &n)) << error();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::string(page.get(), page.get() + 3), "def");
}

TEST_P(PipeTest, AReadWithoutACountPointerConsumesTheBytes) {
    start("printf abcdef");
    wait_for_exit();
    // Half of the six bytes, to tell apart what the failing call took and what it left: abc has
    // gone from the pipe although the call returns false, and def is still to be read.
    uint8_t buffer[3];
    EXPECT_FALSE(lib.pipe_reader_read(reader, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(lib.last_error(), "`out_read` must not be null");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_EQ(read_all(reader), "def");
}

TEST_P(PipeTest, WritesReachTheChildAndFreeingTheWriterEndsItsInput) {
    start("cat; printf '<eof>'");
    uint64_t written = 0;
    ASSERT_TRUE(lib.pipe_writer_write(writer, bytes("one "), 4, &written)) << error();
    EXPECT_EQ(written, 4u);
    // The missing count pointer fails the call only after the bytes have gone out, which is why
    // "two" appears in the child's output below.
    EXPECT_FALSE(lib.pipe_writer_write(writer, bytes("two"), 3, nullptr));
    EXPECT_EQ(lib.last_error(), "`out_written` must not be null");
    ASSERT_TRUE(lib.pipe_writer_flush(writer)) << error();
    EXPECT_EQ(lib.last_error(), std::nullopt);
    // cat ends only when its input does, so the writer must be freed before read_all, which would
    // otherwise wait forever.
    lib.pipe_writer_free(writer);
    writer = nullptr;
    EXPECT_EQ(read_all(reader), "one two<eof>");
}

TEST_P(PipeTest, NullArgumentsAreNamed) {
    start("exit 0");
    uint8_t buffer[4];
    uint64_t n = 0;
    struct Case {
        const char* name;
        std::function<bool()> call;
        const char* text;
    };
    // Each case breaks one argument and keeps the length at 4, because a null buffer is an error
    // only with a nonzero length.
    const std::vector<Case> cases = {
        {"read, no reader", [&] { return lib.pipe_reader_read(nullptr, buffer, 4, &n); },
         "`reader` must not be null"},
        {"read, no buffer", [&] { return lib.pipe_reader_read(reader, nullptr, 4, &n); },
         "`buffer` must not be null when `buffer_len` is nonzero"},
        {"write, no writer", [&] { return lib.pipe_writer_write(nullptr, buffer, 4, &n); },
         "`writer` must not be null"},
        {"write, no buffer", [&] { return lib.pipe_writer_write(writer, nullptr, 4, &n); },
         "`buffer` must not be null when `buffer_len` is nonzero"},
        {"flush, no writer", [&] { return lib.pipe_writer_flush(nullptr); },
         "`writer` must not be null"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(lib.last_error(), c.text) << c.name;
    }
}

TEST_P(PipeTest, AReaderOutlivesItsChild) {
    start("read line; printf 'late %s' \"$line\"");
    uint32_t id = 0;
    // The id has to be fetched now, as the handle is gone after child_free and the waitpid at the
    // end needs it.
    ASSERT_TRUE(lib.child_id(child, &id));
    lib.child_free(child);
    // Null keeps TearDown from killing and freeing the child again. The script is still waiting
    // for its line at this point.
    child = nullptr;
    uint64_t written = 0;
    ASSERT_TRUE(lib.pipe_writer_write(writer, bytes("news\n"), 5, &written)) << error();
    EXPECT_EQ(read_all(reader), "late news");
    uint64_t n = 99;
    uint8_t buffer[8];
    ASSERT_TRUE(lib.pipe_reader_read(reader, buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);
    // A freed sandboxed child is not reaped by the library.
    if (GetParam() == EnvKind::Platform) ::waitpid(static_cast<pid_t>(id), nullptr, 0);
}

// A real handler is needed: with SIG_IGN the signal would not interrupt the read, and the default
// action of SIGUSR1 would end the test process.
void ignore_signal(int) {}

TEST_P(PipeTest, AnInterruptedReadFailsAndTheNextOneGoesOn) {
    start("read line; printf '%s' \"$line\"");
    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: the read returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::atomic<bool> done{false};
    bool read_ok = true;
    std::string text;
    std::thread blocked([&] {
        uint8_t buffer[16];
        uint64_t n = 0;
        read_ok = lib.pipe_reader_read(reader, buffer, sizeof buffer, &n);
        // Fetched on the thread that made the read, directly after it, so the text belongs to that
        // call.
        text = error();
        done = true;
    });
    pthread_t thread = blocked.native_handle();
    // One signal could arrive before the thread is blocked in the read, so they are repeated until
    // it returns. The child prints nothing before it gets a line, so no data can end the read. The
    // join comes after the loop, which keeps the thread's handle valid for pthread_kill.
    while (!done) {
        pthread_kill(thread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    blocked.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(read_ok);
    EXPECT_EQ(text, "reading child output pipe: Interrupted system call (os error 4)");

    uint64_t written = 0;
    ASSERT_TRUE(lib.pipe_writer_write(writer, bytes("still\n"), 6, &written));
    EXPECT_EQ(read_all(reader), "still");
}

TEST_P(PipeTest, StandardErrorHasItsOwnReader) {
    child = spawn(s.shell("printf out; printf err >&2", NORROW_SANDBOX_STDIO_NULL,
                          NORROW_SANDBOX_STDIO_PIPED, NORROW_SANDBOX_STDIO_PIPED));
    ASSERT_NE(child, nullptr);
    // A local and not a fixture field, so this test has to free it itself; writer stays null
    // because the child's input is not piped.
    PipeReader* err = nullptr;
    ASSERT_TRUE(lib.child_take_stderr(child, &err));
    ASSERT_TRUE(lib.child_take_stdout(child, &reader));
    EXPECT_EQ(read_all(err), "err");
    EXPECT_EQ(read_all(reader), "out");
    lib.pipe_reader_free(err);
}

INSTANTIATE_TEST_SUITE_P(BothEnvironments, PipeTest,
                         ::testing::Values(EnvKind::NoSandbox, EnvKind::Platform), env_kind_name);

using PipeFreeTest = FfiTest;

TEST_F(PipeFreeTest, TheTwoFreeFunctionsAreOneRoutine) {
    // Compares the addresses behind the two names, so two functions that merely behave alike would
    // not pass.
    EXPECT_EQ(dlsym(lib.handle, "norrow_sandbox_pipe_reader_free"),
              dlsym(lib.handle, "norrow_sandbox_pipe_writer_free"));
}

}  // namespace
}  // namespace norrow::ffi_testing
