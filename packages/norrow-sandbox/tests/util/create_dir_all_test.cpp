/*
 * Runs `create_dir_all` on a fresh temporary folder per test and compares both the folders left on
 * disk and the exact error texts. Each test puts a regular file named `file` into that folder to
 * stand in the way, and removes the tree at the end.
 */
#include "util/create_dir_all.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace norrow {
namespace {

using namespace std::string_literals;

TEST(CreateDirAllTest, MakesMissingParentsAndAcceptsWhatExists) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char folder[] = "/tmp/norrow-create-dir.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // calls below.
    std::ofstream(root + "/file") << "x";

    EXPECT_TRUE(create_dir_all(root + "/a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/a/b/c"));
    EXPECT_TRUE(create_dir_all(root + "/a/b"));  // already there
    EXPECT_TRUE(create_dir_all(""));             // the current folder
    auto in_the_way = create_dir_all(root + "/file/sub");
    ASSERT_FALSE(in_the_way);
    EXPECT_EQ(in_the_way.error().text(), "Not a directory (os error 20)");

    std::filesystem::remove_all(root);
}

TEST(CreateDirAllTest, FailuresAreTheSystemsOwnMkdirErrors) {
    char folder[] = "/tmp/norrow-create-dir.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    std::ofstream(root + "/file") << "x";
    struct Case {
        std::string path;
        std::string outcome;  // "made" or the error text
    };
    // Something that exists passes only if it is a folder: `/` and `/.` are "made", a file is not,
    // even with a trailing slash.
    const Case cases[] = {
        {root + "/file", "File exists (os error 17)"},
        {root + "/file/", "File exists (os error 17)"},
        {root + "/file/sub/deeper", "Not a directory (os error 20)"},
        {root + "/cut"s + '\0' + "off/x", "Invalid argument (os error 22)"},
        {root + "/trailing//", "made"},
        {root + "/a/./b/../c", "made"},
        {root + "/.", "made"},
        {"/", "made"},
    };
    for (const Case& c : cases) {
        auto made = create_dir_all(c.path);
        EXPECT_EQ(made ? "made" : made.error().text(), c.outcome) << c.path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(root + "/trailing"));
    // `..` takes back `b`, so `c` lands directly under `a`.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/a/c"));
    EXPECT_FALSE(std::filesystem::exists(root + "/cut"));  // nothing at the cut-off path

    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace norrow
