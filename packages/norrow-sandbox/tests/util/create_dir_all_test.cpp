#include "util/create_dir_all.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace norrow {
namespace {

TEST(CreateDirAllTest, MakesMissingParentsAndAcceptsWhatExists) {
    char folder[] = "/tmp/norrow-create-dir.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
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

}  // namespace
}  // namespace norrow
