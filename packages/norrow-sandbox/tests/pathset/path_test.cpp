/*
 * Pins down the two layers of path handling. Splitting, comparing, containment, lower-casing and
 * joining work on the text alone, so ".." stays a component there. Canonicalizing and resolving
 * consult the disk and follow links, so those tests build a scratch folder holding a real folder
 * and a link to it.
 */
#include "backend/pathset/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.h"

namespace norrow {
namespace {

using testing::ScratchFolder;
using namespace std::string_literals;

struct ComponentsCase {
    std::string path;
    std::vector<std::string> components;
};

TEST(PathTest, SplitsIntoComponents) {
    // A leading slash becomes a component of its own, which keeps "/a" apart from "a". A "." is
    // dropped unless it opens a relative path: "./a/./b/." gives ".", "a", "b".
    const std::vector<ComponentsCase> cases = {
        {"/a//b/", {"/", "a", "b"}},
        {"/", {"/"}},
        {"//", {"/"}},
        {"", {}},
        {"a/b", {"a", "b"}},
        {"./a/./b/.", {".", "a", "b"}},
        {"a/.", {"a"}},
        {".", {"."}},
        {"/a/../b", {"/", "a", "..", "b"}},
        {"/./a", {"/", "a"}},
        {"..", {".."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (std::string_view part : path_components(c.path)) got.emplace_back(part);
        EXPECT_EQ(got, c.components) << c.path;
    }
}

struct CompareCase {
    std::string a;
    std::string b;
    int order;  // sign of path_compare(a, b)
};

// Reduces a result to -1, 0 or 1, so the table does not depend on the size of the number
// path_compare returns.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(PathTest, ComparesComponentByComponent) {
    // The root component "/" sorts before "a", which puts "/z" ahead of the relative "a". A path
    // that runs out of components first comes first, so "" precedes "/".
    const std::vector<CompareCase> cases = {
        {"/a//b/", "/a/b", 0}, {"/a/./b", "/a/b", 0},
        {"/a/../b", "/b", -1},  // "a" sorts before "b"; ".." is not collapsed
        {"/a/b", "/a-b", -1},  {"/a", "/a/b", -1},
        {"/", "a", -1},        {"/z", "a", -1},
        {"/a/..", "/a/b", -1}, {"/a/..", "/a/.b", -1},
        {"/A", "/a", -1},      {"a", "./a", 1},
        {"", "/", -1},         {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(path_compare(c.a, c.b)), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(path_compare(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
        EXPECT_EQ(path_equal(c.a, c.b), c.order == 0) << c.a << " vs " << c.b;
    }
}

struct InsideCase {
    std::string path;
    std::string ancestor;
    bool inside;
};

TEST(PathTest, ContainmentIsAComponentPrefix) {
    // The answer concerns spelling, not where a path leads: "/a/../b" is inside "/a" because its
    // first two components are "/" and "a".
    const std::vector<InsideCase> cases = {
        {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b/", true}, {"/a//b/c", "/a/b", true},
        {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},     {"/anything", "/", true},
        {"relative", "/", false}, {"/a/../b", "/a", true},   {"/b", "/a/..", false},
        {"/A/b", "/a", false},    {"/x", "", true},  // no components: a prefix of every path
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_inside(c.path, c.ancestor), c.inside) << c.path << " in " << c.ancestor;
    }
}

TEST(PathTest, LowerCasesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("/Users/ZED/.SSH"), "/users/zed/.ssh");
    // "É" (C3 89) and a stray high byte stay as they are.
    EXPECT_EQ(ascii_lower("/A\xC3\x89\xFF@[Z]"), "/a\xC3\x89\xFF@[z]");
}

TEST(PathTest, JoinsWithOneSeparator) {
    EXPECT_EQ(path_join("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(path_join("/", "b"), "/b");
    EXPECT_EQ(path_join("/a/", "b"), "/a/b");
}

TEST(PathTest, CanonicalizeResolvesLinksOfExistingPathsOnly) {
    ScratchFolder dir;
    dir.make_dir("real");
    dir.make_link("real", "link");
    EXPECT_EQ(canonicalize(dir / "link"), dir / "real");
    EXPECT_EQ(canonicalize(dir / "real/../real/"), dir / "real");
    EXPECT_EQ(canonicalize(dir / "missing"), std::nullopt);
    EXPECT_EQ(canonicalize(""), std::nullopt);
    // The s suffix keeps the embedded NUL; a plain literal would be cut to "real", which exists.
    EXPECT_EQ(canonicalize(dir / "real\0x"s), std::nullopt);
}

struct ResolveCase {
    std::string path;                     // relative to the scratch folder unless absolute
    std::optional<std::string> resolved;  // likewise
};

TEST(PathTest, ResolvesTheLongestExistingPartAndAppendsTheRest) {
    ScratchFolder dir;
    dir.make_dir("real");
    dir.make_link("real", "link");
    // Empty and absolute paths pass through unchanged; others are placed under the scratch folder.
    auto in = [&](const std::string& p) { return p.empty() || p[0] == '/' ? p : dir / p; };
    // In "link/new/file" the existing part "link" becomes "real" and the missing "new/file" is
    // appended. A ".." after a missing name gives no result, as in "link/x/../y", while one after
    // an existing name is followed on disk.
    const std::vector<ResolveCase> cases = {
        {"real", "real"},
        {"link", "real"},
        {"link/new/file", "real/new/file"},
        {"link//new/./file/", "real/new/file"},
        {"link/x/../y", std::nullopt},
        {"real/..", ""},  // the scratch folder itself
        {"link/../real/new", "real/new"},
        {"real/a\0b"s, "real/a\0b"s},
        {"real/\xFF\xFE", "real/\xFF\xFE"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> expected;
        // An empty expected text stands for the scratch folder itself and needs its own branch,
        // since in("") returns "".
        if (c.resolved) expected = c.resolved->empty() ? dir.path() : in(*c.resolved);
        EXPECT_EQ(resolve_path(in(c.path)), expected) << c.path;
    }
}

TEST(PathTest, PathsWithoutAnExistingAncestorDoNotResolve) {
    EXPECT_EQ(resolve_path(""), std::nullopt);
    // Relies on the working folder having no entry of this name. The absolute path below does
    // resolve, because "/" exists and the rest is appended to it.
    EXPECT_EQ(resolve_path("no-such-folder-norrow/x"), std::nullopt);
    EXPECT_EQ(resolve_path("/no-such-folder-norrow/../etc"), std::nullopt);
    EXPECT_EQ(resolve_path("/no-such-folder-norrow/x"), "/no-such-folder-norrow/x");
}

}  // namespace
}  // namespace norrow
