// The log collector, fed through the logging facade as the library's events reach it.

#include "lib/log_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace tarn {
namespace {

using norrow::log::field;
using norrow::log::Level;
using norrow::log::message;

// The one target in these tests whose Info events are admitted; they drive the elevation timing
// and add no line to the log.
constexpr const char* kAppContainer = "norrow_sandbox::backend::windows::appcontainer";

// The collector is the process's one sink; every test starts with no lines and no elevation timing.
class LogCollectorTest : public ::testing::Test {
  protected:
    // The static local installs the collector in the first test that runs and keeps the result for
    // the later ones, as they all share the one sink.
    void SetUp() override {
        static const bool installed =
            norrow::log::set_global_default(std::make_shared<LogCollector>());
        ASSERT_TRUE(installed);
        // A finish event uses up a start that an earlier test may have left open. It can add to
        // the counter, so it has to come before the counter is set to zero.
        NORROW_LOG(Info, kAppContainer, message("elevated helper command finished"));
        elevated_ms_counter().store(0);
        drain();
    }
    // Asks for the length first, which takes nothing, then takes the text into a buffer with one
    // more byte for the zero; the resize drops that byte again. It relies on no other thread
    // logging between the two calls: a line arriving there would be cut off and lost.
    static std::string drain() {
        std::string text(take_log(nullptr, 0) + 1, '\0');
        text.resize(take_log(text.data(), text.size()));
        return text;
    }
};

TEST_F(LogCollectorTest, WarnLineIsLevelTargetAndMessage) {
    NORROW_WARN("norrow_sandbox::backend", "x");
    EXPECT_EQ(drain(), "WARN norrow_sandbox::backend: x");
}

// The message stands bare and the fields follow in the order given as name=value. Texts are
// quoted; numbers and booleans are not.
TEST_F(LogCollectorTest, ErrorLineWithFieldsQuotesOnlyTheText) {
    NORROW_LOG(Error, "norrow_sandbox::minecraft", message("started"), field("count", int64_t{3}),
               field("name", std::string("a")), field("ok", true));
    EXPECT_EQ(drain(), "ERROR norrow_sandbox::minecraft: started count=3 name=\"a\" ok=true");
}

// A field named "message" that holds a plain string differs from message(): it loses its name but
// is rendered as a quoted text.
TEST_F(LogCollectorTest, PlainTextMessageFieldIsQuotedWithoutItsName) {
    NORROW_LOG(Warn, "tarn_game_sandbox", field("message", std::string("plain")),
               field("path", std::string("/a b")));
    EXPECT_EQ(drain(), "WARN tarn_game_sandbox: \"plain\" path=\"/a b\"");
}

// The Info event passes the filter for its target, yet only warnings and errors become lines.
// Lines are joined by a line feed, with none after the last.
TEST_F(LogCollectorTest, EveryTargetKeepsWarnAndError) {
    NORROW_WARN("norrow_sandbox::minecraft", "one");
    NORROW_LOG(Error, "some::other::target", message("two"));
    NORROW_LOG(Info, kAppContainer, message("three"));
    EXPECT_EQ(drain(), "WARN norrow_sandbox::minecraft: one\nERROR some::other::target: two");
}

TEST_F(LogCollectorTest, TwoHundredAndOneEventsKeepTheLastTwoHundred) {
    for (int i = 1; i <= 201; ++i)
        NORROW_WARN("norrow_sandbox::backend", "line " + std::to_string(i));
    std::string expected;
    for (int i = 2; i <= 201; ++i) {
        if (i > 2) expected += '\n';
        expected += "WARN norrow_sandbox::backend: line " + std::to_string(i);
    }
    EXPECT_EQ(take_log(nullptr, 0), expected.size());
    EXPECT_EQ(drain(), expected);
    EXPECT_EQ(take_log(nullptr, 0), 0u);
}

// A NULL buffer or a length of 0 only reports the size. Any other call empties the log, even if
// the text did not fit: two bytes receive "W" and the zero, and the rest of the 17 is lost.
// Callers therefore have to ask for the length first or bring a buffer that is large enough.
TEST_F(LogCollectorTest, TakeWithoutBufferKeepsLinesAndShortBufferDropsThemAll) {
    NORROW_LOG(Warn, "a", field("message", norrow::log::Formatted{""}));
    NORROW_LOG(Warn, "b", field("message", norrow::log::Formatted{""}));
    // "WARN a: " and "WARN b: " joined by one line feed.
    EXPECT_EQ(take_log(nullptr, 0), 17u);
    char probe[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(take_log(probe, 0), 17u);
    EXPECT_EQ(probe[0], '#');
    char two[2] = {'#', '#'};
    EXPECT_EQ(take_log(two, sizeof two), 17u);
    EXPECT_EQ(std::string(two, 2), std::string("W\0", 2));
    EXPECT_EQ(take_log(nullptr, 0), 0u);
    // With nothing to take, the zero is still written, so the buffer is a valid empty string.
    char empty[1] = {'#'};
    EXPECT_EQ(take_log(empty, 1), 0u);
    EXPECT_EQ(empty[0], '\0');
}

// Three of the four events carry the exact start message, but with the wrong level or target. The
// target has to match in full: one more letter at its end is enough to be ignored.
TEST_F(LogCollectorTest, DebugTraceAndOtherInfoTargetsLeaveNoTrace) {
    NORROW_LOG(Debug, "norrow_sandbox::backend", message("debug"));
    NORROW_LOG(Trace, kAppContainer, message("spawning elevated helper command"));
    NORROW_LOG(Info, "norrow_sandbox::backend", message("spawning elevated helper command"));
    NORROW_LOG(Info, "norrow_sandbox::backend::windows::appcontainerX",
               message("spawning elevated helper command"));
    // Gives a wrongly accepted start some milliseconds to show; without the pause the finish could
    // add 0 and hide it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    NORROW_LOG(Info, kAppContainer, message("elevated helper command finished"));
    EXPECT_EQ(take_log(nullptr, 0), 0u);
    EXPECT_EQ(elevated_ms_counter().load(), 0u);
}

// Both queries must give the same answer, since register_callsite settles a call site with Always
// or Never. The hint is Info because one target needs that level; Debug and Trace are admitted for
// none.
TEST_F(LogCollectorTest, AdmissionAndLevelHint) {
    // Asked directly and never installed, so these checks leave the process's sink alone.
    LogCollector collector;
    struct {
        Level level;
        const char* target;
        bool admitted;
    } cases[] = {
        {Level::Error, "x", true},
        {Level::Warn, "norrow_sandbox::backend", true},
        {Level::Info, kAppContainer, true},
        {Level::Info, "norrow_sandbox::backend", false},
        {Level::Debug, kAppContainer, false},
        {Level::Trace, "x", false},
    };
    for (const auto& c : cases) {
        const norrow::log::Metadata metadata{c.level, c.target};
        EXPECT_EQ(collector.enabled(metadata), c.admitted) << c.target;
        EXPECT_EQ(collector.register_callsite(metadata),
                  c.admitted ? norrow::log::Interest::Always : norrow::log::Interest::Never);
    }
    EXPECT_EQ(collector.max_level_hint(), Level::Info);
}

// The elapsed time is added to what the counter holds: 7 plus at least 1500 gives 1507 or more.
// Further fields on the start, or more words after the finish message, do not stop the two from
// being recognised.
TEST_F(LogCollectorTest, StartAndFinishOneAndAHalfSecondsApartAddAbout1500) {
    elevated_ms_counter().store(7);
    NORROW_LOG(Info, kAppContainer, message("spawning elevated helper command"),
               field("pid", int64_t{1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    NORROW_LOG(Info, kAppContainer, message("elevated helper command finished with status 0"));
    const uint64_t total = elevated_ms_counter().load();
    EXPECT_GE(total, 7u + 1500u);
    // The wide margin allows for a slow machine; only the lower bound is exact, because sleep_for
    // never sleeps for less than it was told.
    EXPECT_LT(total, 7u + 4000u);
    EXPECT_EQ(take_log(nullptr, 0), 0u);
    // The start was taken: a second finish adds nothing.
    NORROW_LOG(Info, kAppContainer, message("elevated helper command finished"));
    EXPECT_EQ(elevated_ms_counter().load(), total);
}

// A start needs the full 32-byte message, made with message(). The shorter text and the plain
// string field both fail that, so the last finish has no start to measure from.
TEST_F(LogCollectorTest, FinishWithoutStartAndOtherMessagesChangeNothing) {
    NORROW_LOG(Info, kAppContainer, message("elevated helper command finished"));
    NORROW_LOG(Info, kAppContainer, message("spawning elevated helper"));  // shorter than 32 bytes
    NORROW_LOG(Info, kAppContainer,
               field("message", std::string("spawning elevated helper command")));
    NORROW_LOG(Info, kAppContainer, message("elevated helper command finished"));
    EXPECT_EQ(elevated_ms_counter().load(), 0u);
    EXPECT_EQ(take_log(nullptr, 0), 0u);
}

// The finish measures from the latest start. Had the first one been kept, the counter would be at
// least 1200 after the pause.
TEST_F(LogCollectorTest, SecondStartReplacesTheFirst) {
    NORROW_LOG(Info, kAppContainer, message("spawning elevated helper command"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    NORROW_LOG(Info, kAppContainer, message("spawning elevated helper command"));
    NORROW_LOG(Info, kAppContainer, message("elevated helper command finished"));
    EXPECT_LT(elevated_ms_counter().load(), 1200u);
}

TEST_F(LogCollectorTest, LinesFromManyThreadsArriveWholeWhileTakesRun) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;  // 200 in all, so the ring drops none
    // Atomic because the taker reads it in its loop while this thread writes it.
    std::atomic<bool> logging{true};
    std::vector<std::string> taken;
    // One buffer large enough for every line, so no take loses a line that arrived in between.
    std::vector<char> buffer(1 << 16);
    auto take_all = [&] {
        // The returned length is also the number of bytes in the buffer, as the text always fits:
        // a line has at most 45 bytes and a line feed, so 200 of them need under 9200 of the
        // 65536.
        const size_t n = take_log(buffer.data(), buffer.size());
        if (n > 0) taken.emplace_back(buffer.data(), n);
    };
    std::thread taker([&] {
        while (logging) take_all();
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                NORROW_LOG(Warn, "norrow_sandbox::backend", message("thread"),
                           field("t", int64_t{t}), field("i", int64_t{i}));
            }
        });
    }
    // The order matters: the loggers finish first, then the taker is stopped and joined, and only
    // then does this thread take what arrived after the last round. From the join on, this thread
    // alone uses `taken` and the buffer.
    for (auto& logger : loggers) logger.join();
    logging = false;
    taker.join();
    take_all();

    // next[t] is the number expected in thread t's next line. It advances with each line read, so
    // a lost, doubled or swapped line breaks the comparison.
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : taken) {
        size_t start = 0;
        while (start < text.size()) {
            // The last line of a take has no line feed; find then returns npos, and the minimum
            // turns that into the end of the text.
            const size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            int t = -1;
            int i = -1;
            ASSERT_EQ(
                std::sscanf(line.c_str(), "WARN norrow_sandbox::backend: thread t=%d i=%d", &t, &i),
                2)
                << line;
            ASSERT_GE(t, 0);
            ASSERT_LT(t, kThreads);
            EXPECT_EQ(i, next[t]++);  // each thread's lines stay in order
            start = end + 1;
        }
    }
    // Each thread has reached 50, so no line was lost between two takes.
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

struct RenderCase {
    const char* name;
    std::vector<norrow::log::Field> fields;
    std::string text;
};

// Floats are written with the fewest digits that read back as the same value. From 1e-4 up to just
// below 1e16 they are written out, whole numbers with ".0"; beyond that range an exponent is used,
// without a plus sign. So 9999999999999998.0 stays plain and 1e16 does not. Negative zero keeps
// its sign.
TEST(LogFieldRenderingTest, DebugFormsOfEachKindOfValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // There are no 128-bit literals, so the large integers are built from parts: a product and a
    // difference, all bits set, and bit 127 alone, which as a signed number is the smallest value.
    // In the escaped text the zero is added as a char, because a string made from a literal ends
    // at its first zero byte, and the hex escapes are kept in separate literals so that none takes
    // in following characters.
    const std::vector<RenderCase> cases = {
        {"integers",
         {field("a", std::numeric_limits<int64_t>::min()),
          field("b", std::numeric_limits<uint64_t>::max()),
          field("c", static_cast<__int128>(-170141183460469231) * 1000000000000000000 -
                         731687303715884105),
          field("d", ~static_cast<unsigned __int128>(0)),
          field("e", static_cast<__int128>(static_cast<unsigned __int128>(1) << 127))},
         "a=-9223372036854775808 b=18446744073709551615 c=-170141183460469231731687303715884105 "
         "d=340282366920938463463374607431768211455 e=-170141183460469231731687303715884105728"},
        {"booleans", {field("t", true), field("f", false)}, "t=true f=false"},
        {"plain floats",
         {field("a", 1.0), field("b", 0.25), field("c", 0.1), field("d", -2.5), field("e", 0.0),
          field("f", -0.0), field("g", 1e-4), field("h", 1e15), field("i", 9999999999999998.0),
          field("j", 123456.789)},
         "a=1.0 b=0.25 c=0.1 d=-2.5 e=0.0 f=-0.0 g=0.0001 h=1000000000000000.0 "
         "i=9999999999999998.0 j=123456.789"},
        {"exponent floats",
         {field("a", 1e16), field("b", 1.5e-7), field("c", -1e16), field("d", 9.99e-5),
          field("e", 1.7976931348623157e308), field("f", 5e-324), field("g", 1.25e20)},
         "a=1e16 b=1.5e-7 c=-1e16 d=9.99e-5 e=1.7976931348623157e308 f=5e-324 g=1.25e20"},
        {"floats that are not finite",
         {field("a", nan), field("b", inf), field("c", -inf)},
         "a=NaN b=inf c=-inf"},
        {"escaped texts",
         {field("t", std::string("q\"b\\t\tr\rn\n0") + '\0' + "\x07" + "\xE2\x80\x8B" + "\xC2\xA0" +
                         "\xE2\x80\xA8" + "\x7F")},
         "t=\"q\\\"b\\\\t\\tr\\rn\\n0\\0\\u{7}\\u{200b}\\u{a0}\\u{2028}\\u{7f}\""},
        {"printable texts",
         {field("t", std::string("caf\xC3\xA9 \xF0\x9F\x8E\xAE '"))},
         "t=\"caf\xC3\xA9 \xF0\x9F\x8E\xAE '\""},
        {"invalid UTF-8 in a text", {field("t", std::string("a\xFF"))}, "t=\"a\xEF\xBF\xBD\""},
        {"byte strings",
         {field("b", norrow::log::Bytes{{0x00, 0xAB, 0x10}}), field("e", norrow::log::Bytes{})},
         "b=[00 ab 10] e=[]"},
        {"error value shows its outermost text",
         {field("error", norrow::log::ErrorValue{"creating sandbox temporary directory"})},
         "error=creating sandbox temporary directory"},
        {"formatted message bare", {message("spawn \"x\"")}, "spawn \"x\""},
        {"empty first field is followed without a blank",
         {message(""), field("n", int64_t{1}), message(""), field("m", int64_t{2})},
         "n=1  m=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A blank goes before a field only if something has been written already. An empty message
        // at the start thus leaves no leading blank, while one in the middle leaves two in a row,
        // as in "n=1  m=2".
        EXPECT_EQ(render_log_fields(c.fields), c.text);
    }
}

}  // namespace
}  // namespace tarn
