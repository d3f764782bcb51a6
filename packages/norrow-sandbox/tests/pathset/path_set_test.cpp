/*
 * Checks a PathSet through two free functions: path_set_insert adds a path while keeping the set
 * free of nesting, and path_set_covers asks whether a path is listed or lies inside a listed one.
 * In the table tests set_of inserts the starting paths one by one, a further insertion or a query
 * follows, and the outcome is compared with the row. The rows require comparison by path
 * components, not raw text, while stored paths keep their given spelling.
 */
#include "backend/pathset/path_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norrow {
namespace {

PathSet set_of(const std::vector<std::string>& paths) {
    PathSet set;
    for (const auto& p : paths) path_set_insert(set, p);
    return set;
}

struct InsertCase {
    std::vector<std::string> initial;
    std::string inserted;
    std::vector<std::string> result;
};

TEST(PathSetTest, InsertKeepsTheSetSortedAndFreeOfNesting) {
    // Order goes by component, so "/a/b" comes before "/a-b" although '-' is a smaller byte than
    // '/'. ".." counts as a plain name: "/a/.." is not folded to "/", so it does not swallow
    // "/a/b".
    const std::vector<InsertCase> cases = {
        {{"/a/b"}, "/a/b/c", {"/a/b"}},
        {{"/a/b", "/a/c", "/b"}, "/a", {"/a", "/b"}},
        {{"/a/b"}, "/a/b", {"/a/b"}},
        {{"/a/b"}, "/a//b/", {"/a/b"}},
        {{"/a/b"}, "/a/bc", {"/a/b", "/a/bc"}},
        {{"/a/b", "/a-b"}, "/a/a", {"/a/a", "/a/b", "/a-b"}},
        {{"/a/x", "/a/y/z", "/ab"}, "/a", {"/a", "/ab"}},
        {{"/c", "/b"}, "/a", {"/a", "/b", "/c"}},
        {{"/a", "/b"}, "/", {"/"}},
        {{"/a/.."}, "/a/b", {"/a/..", "/a/b"}},
    };
    for (const auto& c : cases) {
        PathSet set = set_of(c.initial);
        path_set_insert(set, c.inserted);
        EXPECT_EQ(set.paths(), c.result) << c.inserted;
    }
}

TEST(PathSetTest, InsertedPathIsKeptAsGiven) {
    PathSet set;
    path_set_insert(set, "/a//b/");
    EXPECT_EQ(set.paths(), std::vector<std::string>{"/a//b/"});
}

struct CoversCase {
    std::string path;
    bool covered;
};

TEST(PathSetTest, CoversListedPathsAndWhatLiesInsideThem) {
    PathSet set = set_of({"/a/b", "/c", "/e/f/g"});
    // "/a/bc" starts with the text of "/a/b" but differs in its second component, so it is not
    // covered. A listed path does not cover its parents either, as "/e/f" shows.
    const std::vector<CoversCase> cases = {
        {"/a/b", true},  {"/a/b/x/y", true}, {"/a/bc", false}, {"/a", false},
        {"/c/", true},   {"/b", false},      {"/e/f", false},  {"/e/f/g/h", true},
        {"/A/b", false}, {"", false},        {"/", false},     {"/d", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_set_covers(set, c.path), c.covered) << c.path;
}

TEST(PathSetTest, AFirstPathNotInPlainFormIsFoundByItsComponents) {
    // The first path of a set is compared as the components it names, like every later one.
    const std::vector<InsertCase> cases = {
        {{"/x//"}, "/x", {"/x//"}},         {{"/x/./y"}, "/x/y", {"/x/./y"}},
        {{"/x/./y"}, "/x/y/z", {"/x/./y"}}, {{"//x"}, "/x/y", {"//x"}},
        {{"/x//"}, "/w", {"/w", "/x//"}},   {{"/x/y//"}, "/x", {"/x"}},
    };
    // Between two spellings of one path the earlier stays: "/x" after "/x//" changes nothing.
    for (const auto& c : cases) {
        PathSet set = set_of(c.initial);
        path_set_insert(set, c.inserted);
        EXPECT_EQ(set.paths(), c.result) << c.initial.front() << " then " << c.inserted;
    }
    const std::vector<CoversCase> covers = {
        {"/x", true}, {"/x/y", true}, {"/x/./y/", true}, {"/xy", false}, {"/w", false}};
    PathSet set = set_of({"/x//"});
    for (const auto& c : covers) EXPECT_EQ(path_set_covers(set, c.path), c.covered) << c.path;
}

TEST(PathSetTest, EmptySetCoversNothing) {
    PathSet set;
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(path_set_covers(set, "/"));
    path_set_insert(set, "/");
    EXPECT_TRUE(path_set_covers(set, "/anything/at/all"));
}

}  // namespace
}  // namespace norrow
