#include "backend/pathset/path_snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "backend/pathset/path.h"
#include "support/path_fixture.h"
#include "support/reference_paths.h"

namespace norrow {
namespace {

namespace reference = testing::reference;
using testing::PathFixture;

// What realpath says of a path: the canonical form, or the errno text.
std::string realpath_outcome(const std::optional<std::string>& canonical) {
    return canonical ? *canonical : std::string("errno ") + std::strerror(errno);
}

std::string printable(const std::string& path) {
    return path.size() > 200 ? path.substr(0, 120) + "...(" + std::to_string(path.size()) + ")"
                             : path;
}

// The working folder is the tree's root while a test runs, so relative paths land in the tree.
class PathSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(::getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_), 0); }

    // Every tricky path through one view in the given order, against the reference.
    void expect_view_matches_reference(const std::vector<std::string>& paths) {
        PathSnapshot view;
        for (const std::string& path : paths) {
            SCOPED_TRACE(printable(path));
            EXPECT_EQ(view.resolve(path), reference::resolve(path));

            auto expected = reference::canonicalize(path);
            std::string expected_outcome = realpath_outcome(expected);
            EXPECT_EQ(realpath_outcome(view.canonical(path)), expected_outcome);

            auto found = view.canonical_entry(path);
            ASSERT_EQ(found.has_value(), expected.has_value());
            if (found) {
                EXPECT_EQ(found->path, *expected);
                EXPECT_EQ(found->folder, reference::names_folder(*expected));
            }
        }
    }

    PathFixture tree;

  private:
    char saved_cwd_[4096];
};

TEST_F(PathSnapshotTest, ResolvesAndCanonicalisesTrickyPathsAsTheReferenceDoes) {
    std::vector<std::string> paths = tree.tricky_paths();
    expect_view_matches_reference(paths);
    // A view remembers answers: the same paths in the reverse order, and each one twice.
    std::reverse(paths.begin(), paths.end());
    std::vector<std::string> twice;
    for (const auto& p : paths) {
        twice.push_back(p);
        twice.push_back(p);
    }
    expect_view_matches_reference(twice);
}

TEST_F(PathSnapshotTest, FolderPermissionsGiveTheReferenceAnswersWithoutRootsOverride) {
    std::vector<std::string> paths = tree.tricky_paths();
    bool ran = testing::without_permission_override([&] { expect_view_matches_reference(paths); });
    EXPECT_TRUE(ran);
    // The locked folder is where the two kinds of run differ.
    testing::without_permission_override([&] {
        PathSnapshot view;
        EXPECT_EQ(view.canonical(tree.at("locked/inner")), std::nullopt);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(view.resolve(tree.at("locked/inner/x")), tree.at("locked/inner/x"));
    });
}

}  // namespace
}  // namespace norrow
