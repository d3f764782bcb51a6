/*
 * Checks how a failed spawn is reduced to one number and how the figures of a spawn are written
 * out. os_error_code gets an error and a message text and tries its sources in turn, with 0 as the
 * result when none applies. The statistics tests pin the exact JSON text, the extremes of its
 * integers and the rounding of elapsed time.
 */
#include "lib/spawn.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "lib/spawn_stats.h"

namespace tarn {
namespace {

struct OsErrorCase {
    const char* what;
    norrow::Error error;
    std::string message;
    int64_t code;
};

TEST(OsErrorCodeTest, FirstRuleThatApplies) {
    // The OS cause is found beneath its added context. A parenthesised code needs exactly eight
    // hex digits and stays positive: 0x80070000 + 0x4C7 = 2147942400 + 1223 = 2147943623.
    const OsErrorCase cases[] = {
        {"OS cause", norrow::Error::os(EACCES).context("spawning the sandboxed game"), "", 13},
        {"eight hex digits", norrow::Error::msg("x"), "elevation failed (0x800704C7) here",
         2147943623},
        {"four hex digits fall through", norrow::Error::msg("x"), "failed (0x04C7) os error -5",
         -5},
        {"negative os error", norrow::Error::msg("x"), "helper: os error -5", -5},
        {"os error at the end", norrow::Error::msg("x"), "helper: os error ", 0},
        {"minus alone", norrow::Error::msg("x"), "os error -x", 0},
        {"overflow", norrow::Error::msg("x"), "os error 99999999999999999999", 0},
        {"neither pattern", norrow::Error::msg("x"), "something else", 0},
        {"nine hex digits", norrow::Error::msg("x"), "(0x800704C70)", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(os_error_code(c.error, c.message), c.code) << c.what;
}

TEST(SpawnStatsTest, JsonIsCompactWithSignedErrorCode) {
    EXPECT_EQ(spawn_stats_json({}),
              "{\"prepareMs\":0,\"spawnMs\":0,\"elevatedMs\":0,\"errorCode\":0}");
    EXPECT_EQ(spawn_stats_json({}).size(), 56u);
    EXPECT_EQ(spawn_stats_json({12, 3, 0, -5}),
              "{\"prepareMs\":12,\"spawnMs\":3,\"elevatedMs\":0,\"errorCode\":-5}");
    EXPECT_EQ(spawn_stats_json({UINT64_MAX, 0, 0, INT64_MIN}),
              "{\"prepareMs\":18446744073709551615,\"spawnMs\":0,\"elevatedMs\":0,"
              "\"errorCode\":-9223372036854775808}");
}

TEST(SpawnStatsTest, ElapsedMillisecondsTruncateAndNeverGoNegative) {
    EXPECT_EQ(elapsed_ms(1'000'000'000, 2'500'999'999), 1500u);
    // A clock reading that goes backwards gives 0 instead of wrapping to a huge unsigned number.
    EXPECT_EQ(elapsed_ms(5, 4), 0u);
    EXPECT_EQ(elapsed_ms(0, 999'999), 0u);
}

}  // namespace
}  // namespace tarn
