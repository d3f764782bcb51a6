/*
 * Checks how an error's message chain is rendered and what `check_utf8` and `utf8_lossy` make of
 * malformed bytes. The tests compare whole texts, so any change of wording or separator shows up
 * here.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "util/utf8.h"

namespace norrow {
namespace {

TEST(ErrorTest, ChainIsOutermostFirstJoinedByColons) {
    Error e = Error::msg("root cause").context("inner step").context("outer step");
    EXPECT_EQ(e.text(), "outer step: inner step: root cause");
    EXPECT_EQ(e.outermost(), "outer step");
    // This chain did not start from an errno value, so there is none to report.
    EXPECT_FALSE(e.os_errno());
}

TEST(ErrorTest, OsErrorRendersSystemMessageAndNumber) {
    Error e = Error::os(ENOENT).context("opening /dev/null");
    EXPECT_EQ(e.text(), "opening /dev/null: No such file or directory (os error 2)");
    // The number survives the added context.
    EXPECT_EQ(e.os_errno(), ENOENT);
}

TEST(ErrorTest, EmptyContextsStillSeparate) {
    EXPECT_EQ(Error::msg("").context("a").text(), "a: ");
}

TEST(ErrorTest, WithContextWrapsOnlyFailures) {
    Result<int> ok = 3;
    EXPECT_EQ(*with_context(ok, "x"), 3);
    Result<int> bad = fail("boom");
    EXPECT_EQ(with_context(bad, "step").error().text(), "step: boom");
}

// `lossy` is the expected output of `utf8_lossy`; for valid input it equals `bytes`.
struct Utf8Case {
    std::string bytes;
    std::string text;  // empty: valid
    std::string lossy;
};

TEST(Utf8Test, FaultsUseTheDecoderTexts) {
    // The count in a text is the length of the faulty start: in `\xE2\x82x` two bytes fit before
    // `x` breaks the sequence, giving one replacement character, while the three bytes of
    // `\xED\xA0\x80` are replaced one by one. A letter after a hex escape must not be a hex digit,
    // or it would join the escape.
    const Utf8Case cases[] = {
        {"plain", "", "plain"},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2", "ab\xEF\xBF\xBD"},
        {"\xC3", "incomplete utf-8 byte sequence from index 0", "\xEF\xBF\xBD"},
        {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1", "a\xEF\xBF\xBD"},
        {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0", "\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80!", "", "\xF0\x9F\x98\x80!"},
        {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0", "\xEF\xBF\xBDz"},
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto status = check_utf8(c.bytes);
        if (c.text.empty()) {
            EXPECT_TRUE(status) << c.bytes;
        } else {
            // ASSERT ends the test here, because `error()` below needs a failed status.
            ASSERT_FALSE(status) << c.bytes;
            EXPECT_EQ(status.error().text(), c.text);
        }
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    }
}

}  // namespace
}  // namespace norrow
