/*
 * Compares PathSnapshot's resolve, canonical and canonical_entry with reference functions that are
 * asked about the same paths. The fixture tests walk a tree of difficult paths with one view per
 * pass, so later answers may draw on what earlier lookups left in the view. The change tests fill
 * a view first, then swap a folder on disk and require the answers that hold after the swap.
 * Failures are compared through errno, which has to be read before another call can overwrite it.
 */
#include "backend/pathset/path_snapshot.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/pathset/path.h"
#include "scratch_folder.h"
#include "support/path_fixture.h"
#include "support/reference_paths.h"

namespace norrow {
namespace {

namespace reference = testing::reference;
using testing::PathFixture;
using testing::ScratchFolder;

// What realpath says of a path: the canonical form, or the errno text.
std::string realpath_outcome(const std::optional<std::string>& canonical) {
    // With no canonical form the result depends on errno, so this must run directly after the
    // lookup that failed.
    return canonical ? *canonical : std::string("errno ") + std::strerror(errno);
}

// Shortens trace output only: a path of 4097 bytes prints as its first 120 bytes followed by
// "...(4097)".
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
    // Runs before the tree member is destroyed, so the process is not left in a deleted folder,
    // where the next SetUp's getcwd would fail.
    void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_), 0); }

    // Every tricky path through one view in the given order, against the reference.
    void expect_view_matches_reference(const std::vector<std::string>& paths) {
        // One view serves the whole list, which makes the order of the paths part of what is
        // tested.
        PathSnapshot view;
        for (const std::string& path : paths) {
            SCOPED_TRACE(printable(path));
            EXPECT_EQ(view.resolve(path), reference::resolve(path));

            auto expected = reference::canonicalize(path);
            // Turned into text at once, because the view's own lookup below may change errno.
            std::string expected_outcome = realpath_outcome(expected);
            EXPECT_EQ(realpath_outcome(view.canonical(path)), expected_outcome);

            auto found = view.canonical_entry(path);
            // Stops this helper on a mismatch, so *expected below is read only when it holds a
            // value. The caller still goes on.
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
    // This call builds a new view, so the reversed list is not answered from the first pass.
    expect_view_matches_reference(twice);
}

TEST_F(PathSnapshotTest, FolderPermissionsGiveTheReferenceAnswersWithoutRootsOverride) {
    std::vector<std::string> paths = tree.tricky_paths();
    // The work runs on another thread, but the working folder belongs to the whole process, so
    // relative paths still land in the tree. A false result means the work never ran and nothing
    // was compared.
    bool ran = testing::without_permission_override([&] { expect_view_matches_reference(paths); });
    EXPECT_TRUE(ran);
    // The locked folder is where the two kinds of run differ.
    testing::without_permission_override([&] {
        PathSnapshot view;
        // "locked" has mode 0, so looking up "inner" in it needs a search permission this thread
        // lacks. canonical fails with EACCES, while resolve still returns the path, unchanged.
        EXPECT_EQ(view.canonical(tree.at("locked/inner")), std::nullopt);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(view.resolve(tree.at("locked/inner/x")), tree.at("locked/inner/x"));
    });
}

TEST(PathSnapshotLinkTest, LongLinkTargetsAreReadWhole) {
    ScratchFolder r;
    r.make_dir("real");
    r.make_dir("real/sub");
    r.make_dir("links");
    // Absolute targets padded with separators to the length each row names.
    const std::vector<size_t> lengths = {1022, 1023, 1024, 1025, 2047, 2048, 3000, 4095};
    // The lengths lie on both sides of 1024 and 2048, where a read into a buffer of such a size
    // would cut the target, and end at 4095, the longest target Linux accepts.
    for (size_t length : lengths) {
        std::string target = r / "real";
        // Repeated leading separators do not change the target, but a cut one would lose its end.
        // The unpadded path must not exceed the row's length, or the subtraction wraps around.
        target.insert(0, length - target.size(), '/');
        ASSERT_EQ(target.size(), length);
        r.make_link(target, "links/" + std::to_string(length));
    }
    PathSnapshot view;
    for (size_t length : lengths) {
        const std::string link = r / ("links/" + std::to_string(length));
        SCOPED_TRACE(length);
        EXPECT_EQ(view.canonical(link), r / "real");
        // For the 4095-byte target, the target and "/sub" together make 4099 bytes, more than
        // PATH_MAX, yet the path must still resolve.
        EXPECT_EQ(view.canonical(link + "/sub"), r / "real/sub");
        EXPECT_EQ(view.resolve(link + "/missing/x"), r / "real/missing/x");
        auto found = view.canonical_entry(link);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, r / "real");
        EXPECT_TRUE(found->folder);
    }
}

// A folder the view has looked into, replaced before the view looks into it again.
struct ChangedFolderCase {
    std::string name;
    // These must exist and contain no links, since each has to be its own canonical form before
    // the change.
    std::vector<std::string> seen_before;  // looked up before the change
    std::function<void(const ScratchFolder&)> change;
    // Asked after the change, each with realpath's answer then.
    std::vector<std::pair<std::string, std::optional<std::string>>> asked;
};

TEST(PathSnapshotChangeTest, AFolderChangedUnderTheViewGivesRealpathsAnswers) {
    // Moves x/d aside and puts a link in its place, or, when no link target is given, a new folder
    // whose entry "a" links to secret.
    auto replace_d = [](const ScratchFolder& r, const std::string& with_link_to) {
        ASSERT_EQ(::rename((r / "x/d").c_str(), (r / "x/d-away").c_str()), 0);
        if (with_link_to.empty()) {
            r.make_dir("x/d");
            r.make_link(r / "secret", "x/d/a");
        } else {
            r.make_link(with_link_to, "x/d");
        }
    };
    // At first x/d holds "a" but no "s", and secret holds "s" but no "a", which tells old contents
    // from new. Once x/d links to secret, x/d/s must give secret/s and the remembered x/d/a must
    // be missing.
    const std::vector<ChangedFolderCase> cases = {
        {"replaced by a link, the folder above looked into once",
         {"x/d/a"},
         [&](const ScratchFolder& r) { replace_d(r, r / "secret"); },
         {{"x/d/s", "secret/s"}, {"x/d/a", std::nullopt}, {"x/d", "secret"}}},
        {"replaced by a link, the folder above looked into twice",
         {"x/e", "x/d/a"},
         [&](const ScratchFolder& r) { replace_d(r, r / "secret"); },
         {{"x/d/s", "secret/s"}, {"x/d/a", std::nullopt}}},
        {"replaced by a relative link",
         {"x/d/a"},
         [&](const ScratchFolder& r) { replace_d(r, "../secret"); },
         {{"x/d/s/", "secret/s"}, {"x/d/a", std::nullopt}}},
        {"replaced by another folder whose entry is a link",
         {"x/d/a"},
         [&](const ScratchFolder& r) { replace_d(r, ""); },
         {{"x/d/s", std::nullopt}, {"x/d/a", "secret"}, {"x/d/a/s", "secret/s"}}},
        {"gone",
         {"x/d/a"},
         [](const ScratchFolder& r) {
             ASSERT_EQ(::rename((r / "x/d").c_str(), (r / "x/d-away").c_str()), 0);
         },
         {{"x/d/s", std::nullopt}, {"x/d/a", std::nullopt}, {"x/d-away/a", "x/d-away/a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder r;
        for (const char* dir : {"x", "x/d", "x/e", "secret", "secret/s"}) r.make_dir(dir);
        r.make_dir("x/d/a");
        PathSnapshot view;
        // Fills the view with the state before the change; without these lookups there would be
        // nothing outdated to answer from.
        for (const auto& p : c.seen_before) ASSERT_EQ(view.canonical(r / p), r / p);
        c.change(r);
        for (const auto& [asked, answer] : c.asked) {
            SCOPED_TRACE(asked);
            const std::optional<std::string> expected =
                answer ? std::optional<std::string>(r / *answer) : std::nullopt;
            // Confirms the row against the file system first, so a failure in the next check
            // points at the view.
            ASSERT_EQ(reference::canonicalize(r / asked), expected);
            EXPECT_EQ(view.canonical(r / asked), expected);
        }
    }
}

TEST(PathSnapshotChangeTest, EveryQueryOfAChangedFolderGivesTheAnswerOfTheFileSystemNow) {
    ScratchFolder r;
    for (const char* dir : {"x", "x/d", "x/d/a", "secret", "secret/s"}) r.make_dir(dir);
    // Needs x/d to be the real folder and x/d-away to be absent, so the first swap has to be
    // undone before this is called again.
    auto replace = [&] {
        ASSERT_EQ(::rename((r / "x/d").c_str(), (r / "x/d-away").c_str()), 0);
        r.make_link(r / "secret", "x/d");
    };
    {
        PathSnapshot view;
        ASSERT_EQ(view.resolve(r / "x/d/a"), r / "x/d/a");
        replace();
        // resolve keeps names that do not exist: secret has no "a", yet x/d/a/new becomes
        // secret/a/new, where canonical would give no answer.
        for (const auto& [asked, answer] : std::vector<std::pair<std::string, std::string>>{
                 {"x/d/s/new", "secret/s/new"}, {"x/d/a/new", "secret/a/new"}, {"x/d", "secret"}}) {
            ASSERT_EQ(reference::resolve(r / asked), r / answer);
            EXPECT_EQ(view.resolve(r / asked), r / answer);
        }
    }
    // Removes only the link, not secret, and then moves the real folder back for the second round.
    ASSERT_EQ(::unlink((r / "x/d").c_str()), 0);
    ASSERT_EQ(::rename((r / "x/d-away").c_str(), (r / "x/d").c_str()), 0);
    {
        PathSnapshot view;
        ASSERT_EQ(view.canonical(r / "x/d/a"), r / "x/d/a");
        replace();
        // The first query after the swap, so canonical_entry has to notice the change itself,
        // without an earlier call having refreshed the view.
        auto found = view.canonical_entry(r / "x/d/s");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, r / "secret/s");
        EXPECT_TRUE(found->folder);
    }
}

}  // namespace
}  // namespace norrow
