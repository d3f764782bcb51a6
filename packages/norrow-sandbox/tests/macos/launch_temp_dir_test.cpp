/*
 * Checks how the per-launch folder is named, retried and removed, first with the default name
 * source and then with caller-supplied ones that make collisions and failures repeatable. Each
 * folder test works inside its own FreshDir, so the names already taken are exactly those it
 * creates there. The returned object owns the folder: while it lives the folder exists, and
 * dropping it deletes the folder.
 */
#include "backend/macos/launch_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "macos_test_support.h"

namespace norrow {
namespace {

TEST(LaunchTempDirTest, MakesANewFolderNamedWithSixLettersOrDigitsAndRemovesItWhenDropped) {
    testing::FreshDir root;
    std::string path;
    {
        auto dir = make_launch_temp_dir(root.path());
        ASSERT_TRUE(dir) << dir.error().text();
        path = dir->path();
        EXPECT_TRUE(
            std::regex_match(path, std::regex(root.path() + "/norrow-sandbox-[A-Za-z0-9]{6}")));
        EXPECT_TRUE(std::filesystem::is_directory(path));
        // A file two levels down makes the removal recursive; a plain rmdir would fail on the
        // non-empty folder.
        root.make_file(path.substr(root.path().size() + 1) + "/inner/file", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LaunchTempDirTest, ExistingNamesAreRetriedWithNewOnes) {
    testing::FreshDir root;
    root.make_dir("norrow-sandbox-AAAAAA");
    int calls = 0;
    // Two calls hit the taken name and the third is free, so a count of 3 also shows that no name
    // is drawn after success.
    auto dir = make_launch_temp_dir(root.path(), [&] { return ++calls < 3 ? "AAAAAA" : "BBBBBB"; });
    ASSERT_TRUE(dir);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(dir->path(), root / "norrow-sandbox-BBBBBB");
}

TEST(LaunchTempDirTest, GivesUpAfter65536TakenNames) {
    testing::FreshDir root;
    root.make_dir("norrow-sandbox-AAAAAA");
    size_t calls = 0;
    auto dir = make_launch_temp_dir(root.path(), [&] {
        ++calls;
        return std::string("AAAAAA");
    });
    ASSERT_FALSE(dir);
    EXPECT_EQ(calls, 65536u);
    EXPECT_EQ(dir.error().text(), root.path() + ": too many temporary files exist");
}

TEST(LaunchTempDirTest, OtherFailuresNameThePath) {
    testing::FreshDir root;
    auto dir = make_launch_temp_dir(root / "missing", [] { return std::string("CCCCCC"); });
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(),
              root / "missing/norrow-sandbox-CCCCCC" + ": No such file or directory (os error 2)");
    EXPECT_EQ(dir.error().os_errno(), ENOENT);
}

TEST(LaunchTempDirTest, RandomSuffixesUseTheWholeAlphabet) {
    std::set<char> seen;
    // 2000 rounds draw 12000 characters, about 190 for each of the 62 symbols, so an even draw
    // practically cannot miss one.
    for (int i = 0; i < 2000; ++i) {
        std::string s = random_launch_suffix();
        ASSERT_EQ(s.size(), 6u);
        seen.insert(s.begin(), s.end());
    }
    EXPECT_EQ(seen.size(), 62u);
    EXPECT_EQ(*seen.begin(), '0');
    EXPECT_EQ(*seen.rbegin(), 'z');
}

}  // namespace
}  // namespace norrow
