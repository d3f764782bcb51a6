/*
 * Checks a list of C strings that copies the pushed bytes and closes with a null entry, the shape
 * that exec-style calls expect. Strings are pushed first, finish() then adds the null entry and
 * hand_out() gives the array, while a push that fails must leave the list as it was.
 */
#include "util/raw_string_vec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace norrow {
namespace {

TEST(RawStringVecTest, PushCopiesBytesWithTerminatorAndFinishAddsOneNullEntry) {
    RawStringVec vec;
    ASSERT_TRUE(vec.push("HOME"));
    ASSERT_TRUE(vec.push(std::string("a\xff b", 4)));
    ASSERT_TRUE(vec.push(""));
    EXPECT_FALSE(vec.finished());
    vec.finish();
    // The second call must add nothing: three strings and one null entry make the size of 4
    // checked next.
    vec.finish();
    ASSERT_EQ(vec.size(), 4u);
    EXPECT_STREQ(vec[0], "HOME");
    // Five bytes cover the four pushed ones and the terminator, and the 0xff byte shows that the
    // text need not be valid UTF-8.
    EXPECT_EQ(std::memcmp(vec[1], "a\xff b\0", 5), 0);
    EXPECT_STREQ(vec[2], "");
    EXPECT_EQ(vec[3], nullptr);
    char* const* array = vec.hand_out();
    EXPECT_STREQ(array[0], "HOME");
    EXPECT_EQ(array[3], nullptr);
}

TEST(RawStringVecTest, EmptyListFinishesWithTheNullEntry) {
    RawStringVec vec;
    vec.finish();
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec.hand_out()[0], nullptr);
}

TEST(RawStringVecTest, InnerNulFailsAndLeavesTheListUnchanged) {
    RawStringVec vec;
    ASSERT_TRUE(vec.push("first"));
    auto pushed = vec.push(std::string("ab\0c", 4));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text(), "nul byte found in provided data at position: 2");
    EXPECT_EQ(vec.size(), 1u);
    EXPECT_STREQ(vec[0], "first");
}

TEST(RawStringVecTest, CStringCopyRejectsInnerNul) {
    EXPECT_EQ(*c_string_copy("/usr/bin/true"), "/usr/bin/true");
    auto copy = c_string_copy(std::string("\0x", 2));
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().text(), "nul byte found in provided data at position: 0");
}

TEST(RawStringVecTest, MovedListOwnsTheStrings) {
    RawStringVec a;
    ASSERT_TRUE(a.push("x"));
    RawStringVec b = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_STREQ(b[0], "x");
}

}  // namespace
}  // namespace norrow
