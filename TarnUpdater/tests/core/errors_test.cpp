// The printed form of the updater's errors: one line, and inert in a terminal or a log.
#include <gtest/gtest.h>

#include "src/core/image_update_error.h"

namespace tarn::updater {
namespace {

// One raw message and its expected printed form. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct EscapeCase {
    const char* name;
    std::string message;
    std::string printed;  // between the quotes
};

class ErrorDescriptionTest : public ::testing::TestWithParam<EscapeCase> {};

// Puts the same message through both kinds of error, since each prints its text between quotes and
// must escape it alike.
TEST_P(ErrorDescriptionTest, EscapesEveryControlCharacter) {
    EXPECT_EQ(describe(ImageUpdateError{GetParam().message}),
              "ImageUpdateError(message: \"" + GetParam().printed + "\")");
    EXPECT_EQ(describe(SystemError{"NSPOSIXErrorDomain", 5, GetParam().message}),
              "Error Domain=NSPOSIXErrorDomain Code=5 \"" + GetParam().printed + "\"");
}

// The NUL case gives its length, because a string built from the bare literal would end at the
// NUL. Some literals are split because a \x escape takes in every hex digit after it: "\x85"
// followed directly by "b" would read as one number. The bytes C2 9B are the control character
// U+009B and print as an escape, while 9B alone is invalid UTF-8 and becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Characters, ErrorDescriptionTest,
    ::testing::Values(EscapeCase{"QuoteAndBackslash", "a\"b\\c", "a\\\"b\\\\c"},
                      EscapeCase{"LineBreaksAndTab", "a\nb\rc\td", "a\\nb\\rc\\td"},
                      EscapeCase{"Nul", std::string("a\0b", 3), "a\\0b"},
                      EscapeCase{"EscapeAndBell", "\x1b[31mred\x07", "\\u{1B}[31mred\\u{7}"},
                      EscapeCase{"VerticalTabAndFormFeed", "a\vb\fc", "a\\u{B}b\\u{C}c"},
                      EscapeCase{"Delete", "a\x7f", "a\\u{7F}"},
                      EscapeCase{"NextLineAndControlSequenceIntroducer",
                                 "a\xc2\x85"
                                 "b\xc2\x9b"
                                 "c",
                                 "a\\u{85}b\\u{9B}c"},
                      EscapeCase{"LineAndParagraphSeparators",
                                 "a\xe2\x80\xa8"
                                 "b\xe2\x80\xa9"
                                 "c",
                                 "a\\u{2028}b\\u{2029}c"},
                      EscapeCase{"InvalidUtf8IsRepaired",
                                 "a\x9b"
                                 "b",
                                 "a\xef\xbf\xbd"
                                 "b"},
                      EscapeCase{"PrintableTextStays",
                                 "Tarn (Gannet).app \xc3\xa9\xe2\x80\xa6 <path>",
                                 "Tarn (Gannet).app \xc3\xa9\xe2\x80\xa6 <path>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn::updater
