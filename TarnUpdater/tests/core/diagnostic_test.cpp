// The reduction of diagnostic texts: paths hidden, white space folded, the tail kept.
#include "src/core/diagnostic.h"

#include <gtest/gtest.h>

#include "platform/unicode_text.h"

namespace tarn::updater {
namespace {

struct DetailCase {
    std::string text;
    std::size_t limit;
    std::string expected;
};

class DiagnosticDetailTest : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DiagnosticDetailTest, ReducesExactly) {
    EXPECT_EQ(diagnosticDetail(GetParam().text, GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DiagnosticDetailTest,
    ::testing::Values(
        DetailCase{
            "chmod: Failed to clear ACL on file /Users/someone/x.app: No such file\nnext\tline",
            240, "chmod: Failed to clear ACL on file <path>: No such file next line"},
        DetailCase{"", 240, ""}, DetailCase{"a/b c", 240, "a<path> c"},
        DetailCase{"  lead\r\n\r\ntrail \x0b\x0c end  ", 240, "lead trail end"},
        DetailCase{"x\xc2\x85y\xe2\x80\xa8z\xe2\x80\xa9w", 240, "x y z w"},
        DetailCase{"open '/a b/c': \"/d\" /e:f", 240, "open '<path> b<path>': \"<path>\" <path>:f"},
        DetailCase{"0123456789", 4, "6789"},
        // A cluster of a letter and a combining accent counts as one character.
        DetailCase{"ae\xcc\x81z", 2, "e\xcc\x81z"}));

TEST(DiagnosticDetailTest, KeepsTheLast240CharactersOf500) {
    std::string text(500, 'x');
    text.replace(0, 1, "y");
    std::string detail = diagnosticDetail(text);
    EXPECT_EQ(mac::characterCount(detail), 240u);
    EXPECT_EQ(detail, std::string(240, 'x'));
}

}  // namespace
}  // namespace tarn::updater
