/*
 * Checks path keys, direct path comparisons, the plain-path test and the sort against a slower
 * reference that works on path components. Keys are strings that can stand in for paths: comparing
 * two keys must give the same order, equality and containment as comparing the paths they came
 * from. A plain path is already its own key, so a wrong answer from is_plain_path would let an
 * unnormalised path pass as a key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/pathset/path.h"
#include "backend/pathset/path_set.h"
#include "support/reference_paths.h"

namespace norrow {
namespace {

namespace reference = testing::reference;
using namespace std::string_literals;

// Comparison functions promise only the sign of their result, so both sides are reduced to -1, 0
// or 1 first.
int sign(int v) { return (v > 0) - (v < 0); }

// Paths whose order, equality and containment hinge on the separators, dots, the root and bytes
// below or above the separator.
const std::vector<std::string> kPaths = {
    "",
    "/",
    "//",
    ".",
    "./",
    "..",
    "../x",
    "./a",
    "a",
    "a/",
    "a/.",
    "a/..",
    "a/../b",
    "a-b",
    "a/b",
    "a.b",
    "a/.b",
    "a/..b",
    "a/...",
    "a/.././c",
    "/a",
    "/a/",
    "/a//b",
    "/a/./b",
    "/a/b",
    "/a/b/",
    "/a/b/c",
    "/a/bc",
    "/a-b",
    "/a.b",
    "/a/..",
    "/a/../b",
    "/a/.b",
    "/a/..b",
    "/A/b",
    "/a/\xff",
    "/a/\x01",
    "/a/b\0c"s,
    "/a/b\0"s,
    "/.",
    "/..",
    "/../a",
    "/tmp/x/folder-1",
    "/tmp/x/folder-10",
    "/tmp/x/folder-9",
    "/tmp/x/folder-1/sub",
};

TEST(PathKeyTest, KeysOrderContainAndMatchAsTheComponentsDo) {
    // Every ordered pair is tried, a path with itself included, so both directions of containment
    // are covered.
    for (const auto& a : kPaths) {
        for (const auto& b : kPaths) {
            SCOPED_TRACE("'" + a + "' against '" + b + "'");
            const int order = sign(reference::compare(a, b));
            const std::string ka = path_key(a);
            const std::string kb = path_key(b);
            EXPECT_EQ(sign(key_compare(ka, kb)), order);
            // Different spellings share a key: "/a/" and "/a" are equal by components, so their
            // keys must match exactly.
            EXPECT_EQ(ka == kb, order == 0);
            EXPECT_EQ(key_inside(ka, kb), reference::inside(a, b));
            EXPECT_EQ(sign(path_compare(a, b)), order);
            EXPECT_EQ(path_equal(a, b), order == 0);
            EXPECT_EQ(path_inside(a, b), reference::inside(a, b));
        }
        if (is_plain_path(a)) {
            EXPECT_EQ(path_key(a), a);
        }
    }
    for (const char* plain : {"/", "/a", "/a/b", "/a/.b", "/a/..b", "/a/...", "/a/b\xff"})
        EXPECT_TRUE(is_plain_path(plain)) << plain;
    for (const char* other : {"", "a", "//", "/a/", "/a//b", "/a/.", "/a/./b", "/..", "/a/../b"}) {
        EXPECT_FALSE(is_plain_path(other)) << other;
    }
}

TEST(PathKeyTest, PlainPathsAreFoundWhereverTheirFaultSits) {
    // Each fault at every place in paths long enough to be read many bytes at a time.
    for (const std::string fault : {"//", "/./", "/../", "/.", "/..", "/"}) {
        // The run of n shifts the fault one byte at a time, so it meets each offset within a block
        // and also straddles block borders.
        for (size_t at = 1; at < 40; ++at) {
            std::string path = "/" + std::string(at, 'n') + fault;
            // These are faults only at the end of a path. With text behind it "/." would become
            // "/.mmm", an ordinary name.
            bool at_end = fault == "/." || fault == "/.." || fault == "/";
            if (!at_end) path += std::string(40 - at, 'm');
            EXPECT_FALSE(is_plain_path(path)) << path;
        }
    }
    for (const std::string fine : {"/.x", "/..x", "/x.", "/x..", "/...", "/x/y"}) {
        for (size_t at = 1; at < 40; ++at) {
            std::string path = "/" + std::string(at, 'n') + fine + "/" + std::string(40 - at, 'm');
            EXPECT_TRUE(is_plain_path(path)) << path;
        }
    }
}

TEST(PathKeyTest, SortingKeepsTheOrderTheSortWouldGiveThePaths) {
    // Equal paths in different spellings: which one survives is the sort's own choice.
    std::vector<std::string> paths;
    // Each path occurs three times, the middle one with an added slash: "/a", "/a/", "/a". The
    // sort thus meets exact repeats as well as other spellings.
    for (int round = 0; round < 3; ++round) {
        for (const auto& p : kPaths) paths.push_back(round == 1 ? p + "/" : p);
    }
    for (bool stable : {true, false}) {
        std::vector<std::string> got = paths;
        std::vector<std::string> expected = paths;
        sort_unique_paths(got, stable);
        reference::sort_unique(expected, stable);
        // The comparison is by exact text, so the surviving spelling has to match too, not just
        // the path it names.
        EXPECT_EQ(got, expected) << (stable ? "stable" : "std::sort");
    }
}

}  // namespace
}  // namespace norrow
