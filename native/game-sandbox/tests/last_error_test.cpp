// The per-thread last error, the zero-terminated argument check and the caller-buffer rule.

#include "lib/last_error.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "lib/caller_buffer.h"

namespace tarn {
namespace {

// A null pointer is reported as an error before it is read, with the argument's name in backquotes
// so that the caller knows which one was wrong.
TEST(CStrArgTest, NullPointerNamesTheArgument) {
    const auto checked = c_str_arg("request_json", nullptr);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), "`request_json` must not be null");
}

// The chain runs from the outer context to the inner cause, and text() joins the two with ": ".
// The index counts bytes from zero, so 0xFF after "ab" is at 2.
TEST(CStrArgTest, InvalidUtf8GivesTheContextOverTheDecoderText) {
    // The cast is needed where char is signed: 0xFF does not fit, and a braced list rejects the
    // narrowing.
    const char bytes[] = {0x61, 0x62, static_cast<char>(0xFF), 0x00};
    const auto checked = c_str_arg("request_json", bytes);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().chain(),
              (std::vector<std::string>{"`request_json` is not UTF-8",
                                        "invalid utf-8 sequence of 1 bytes from index 2"}));
    EXPECT_EQ(checked.error().text(),
              "`request_json` is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
}

// 0xC3 opens a two-byte sequence, but the terminating zero comes next. That is reported as
// incomplete, and the index is that of the opening byte.
TEST(CStrArgTest, IncompleteSequenceAtTheEnd) {
    const char bytes[] = {0x61, static_cast<char>(0xC3), 0x00};
    const auto checked = c_str_arg("helper_path", bytes);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(),
              "`helper_path` is not UTF-8: incomplete utf-8 byte sequence from index 1");
}

TEST(CStrArgTest, ValidTextIsReturnedUpToTheZero) {
    const char bytes[] = "/opt/tarn/h\xC3\xA9lper";
    const auto checked = c_str_arg("helper_path", bytes);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, "/opt/tarn/h\xC3\xA9lper");
    // The result points into the caller's own bytes and is no copy, so it must not be used after
    // the caller's string is gone.
    EXPECT_EQ(checked->data(), bytes);
}

// This thread sets its error before the second thread starts, so an empty reading there shows that
// the text is not shared. The second thread's own failure must then leave this thread's text
// alone. Each join comes before the captured strings are read, so they need no lock.
TEST(LastErrorTest, ThreadThatNeverFailedReadsEmptyWhileAnotherThreadFails) {
    std::string seen_before = "unset";
    std::string seen_after = "unset";
    std::thread quiet([&] { seen_before = last_error(); });
    quiet.join();
    set_last_error("`out_child` must not be null");
    std::thread other([&] {
        seen_after = last_error();
        set_last_error("unknown stream 3");
    });
    other.join();
    EXPECT_EQ(seen_before, "");
    EXPECT_EQ(seen_after, "");
    EXPECT_EQ(last_error(), "`out_child` must not be null");
}

TEST(LastErrorTest, EachFailureReplacesTheText) {
    set_last_error("first");
    set_last_error("second");
    EXPECT_EQ(last_error(), "second");
    set_last_error("");
    EXPECT_EQ(last_error(), "");
}

struct BufferCase {
    const char* name;
    bool null_buffer;
    size_t length;
    std::string written;  // bytes expected at the start of the buffer, zero included
};

// The length given includes room for the zero, while the length returned never does. A text of 46
// bytes needs a buffer of 47; with 46 it loses its last byte to the zero. A caller detects the cut
// by a returned value that is not smaller than its length.
TEST(CallerBufferTest, CopiesAZeroTerminatedPrefixAndReturnsTheFullLength) {
    const std::string text = "parsing the spawn request: trailing characters";  // 46 bytes
    const size_t n = text.size();
    const std::vector<BufferCase> cases = {
        {"NULL buffer", true, 100, ""},
        {"length 0", false, 0, ""},
        {"length 1", false, 1, std::string(1, '\0')},
        {"length n + 1", false, n + 1, text + '\0'},
        {"length n + 10", false, n + 10, text + '\0'},
        {"length n", false, n, text.substr(0, n - 1) + '\0'},
        {"length 20", false, 20, text.substr(0, 19) + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<char, 128> buffer;
        // The filler shows which bytes were written; the largest length passed, 56, stays well
        // inside the 128.
        buffer.fill('#');
        const size_t returned =
            write_caller_buffer(text, c.null_buffer ? nullptr : buffer.data(), c.length);
        EXPECT_EQ(returned, n);
        EXPECT_EQ(std::string(buffer.data(), c.written.size()), c.written);
        // Nothing beyond the zero byte is touched.
        for (size_t i = c.written.size(); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
}

// The return value is 0 although one byte is written, so a caller can read the buffer as a string
// even when there is no text.
TEST(CallerBufferTest, EmptyTextWritesOnlyTheZero) {
    std::array<char, 4> buffer{'#', '#', '#', '#'};
    EXPECT_EQ(write_caller_buffer("", buffer.data(), buffer.size()), 0u);
    EXPECT_EQ(buffer, (std::array<char, 4>{'\0', '#', '#', '#'}));
}

}  // namespace
}  // namespace tarn
