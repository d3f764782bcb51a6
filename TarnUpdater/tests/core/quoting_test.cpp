// The two quoting rules: exact shell words and AppleScript literals.
#include "src/core/quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::updater {
namespace {

// A text with its expected form under each rule; both include the surrounding quotes.
struct QuoteCase {
    std::string text;
    std::string shell;
    std::string appleScript;
};

class QuotingTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotingTest, QuotesExactly) {
    EXPECT_EQ(shellQuote(GetParam().text), GetParam().shell);
    EXPECT_EQ(appleScriptQuote(GetParam().text), GetParam().appleScript);
}

// Inside single quotes a shell takes everything literally except the single quote, so that one
// becomes '\'' : close, an escaped quote, open again. AppleScript literals need a backslash only
// before a backslash or a double quote, so $( and backticks stay as they are.
INSTANTIATE_TEST_SUITE_P(Texts, QuotingTest,
                         ::testing::Values(QuoteCase{"", "''", "\"\""},
                                           QuoteCase{"a'b$(touch x)", "'a'\\''b$(touch x)'",
                                                     "\"a'b$(touch x)\""},
                                           QuoteCase{"a\\\"b", "'a\\\"b'", "\"a\\\\\\\"b\""},
                                           QuoteCase{"x `y` z", "'x `y` z'", "\"x `y` z\""},
                                           QuoteCase{"''", "''\\'''\\'''", "\"''\""}));

// The input is a, backslash, double quote, b. Two plain letters, two escaped pairs and the two
// outer quotes make 2 + 4 + 2 = 8.
TEST(QuotingTest, AppleScriptQuoteOfFourCharactersIsEightCharacters) {
    EXPECT_EQ(appleScriptQuote("a\\\"b"), std::string("\"a\\\\\\\"b\""));
    EXPECT_EQ(appleScriptQuote("a\\\"b").size(), 8u);
}

}  // namespace
}  // namespace tarn::updater
