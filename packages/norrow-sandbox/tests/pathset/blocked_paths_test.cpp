/*
 * Pins the two tables of blocked paths: a few rows at fixed positions, then the form and
 * uniqueness of every row.
 */
#include "backend/pathset/blocked_paths.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

namespace norrow {
namespace {

TEST(BlockedPathsTest, TablesHoldTheirRowsInOrder) {
    EXPECT_EQ(kHomeBlockedPaths.front(), ".aws");
    // Positions inside the table are checked as well as its ends, so a row inserted or moved in
    // between shows up.
    EXPECT_EQ(kHomeBlockedPaths[8], ".cargo/credentials.toml");
    EXPECT_EQ(kHomeBlockedPaths[59],
              ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/accounts.json");
    EXPECT_EQ(kHomeBlockedPaths.back(), "snap/firefox");
    EXPECT_EQ(kLibraryBlockedPaths.front(), "Application Support/BraveSoftware");
    EXPECT_EQ(kLibraryBlockedPaths[22], "Application Support/LibreWolf");
    EXPECT_EQ(kLibraryBlockedPaths[23], "Application Support/librewolf");
    EXPECT_EQ(kLibraryBlockedPaths.back(), "Thunderbird");
}

TEST(BlockedPathsTest, RowsAreDistinctRelativePaths) {
    // One set serves both tables, so a row present in both fails just like a repeat within one.
    std::set<std::string_view> seen;
    for (auto table : {std::span<const std::string_view>(kHomeBlockedPaths),
                       std::span<const std::string_view>(kLibraryBlockedPaths)}) {
        for (std::string_view row : table) {
            EXPECT_FALSE(row.empty());
            EXPECT_NE(row.front(), '/') << row;
            EXPECT_NE(row.back(), '/') << row;
            EXPECT_TRUE(seen.insert(row).second) << row;
        }
    }
    // Adding or removing a row in either table means changing this total.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace norrow
