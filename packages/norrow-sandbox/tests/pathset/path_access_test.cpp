/*
 * Checks the text form of a path rule, kind name plus quoted path, which other tests match inside
 * error messages.
 */
#include "backend/pathset/path_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norrow {
namespace {

using namespace std::string_literals;

struct DebugCase {
    PathAccess rule;
    std::string text;
};

TEST(PathAccessTest, DebugTextNamesTheVariantAndQuotesThePath) {
    const std::vector<DebugCase> cases = {
        {{PathAccessKind::HardBlock, "/a/.ssh"}, R"(HardBlock("/a/.ssh"))"},
        {{PathAccessKind::HardBlockWrite, "/a"}, R"(HardBlockWrite("/a"))"},
        {{PathAccessKind::SoftBlock, "/a"}, R"(SoftBlock("/a"))"},
        {{PathAccessKind::SoftBlockWrite, "/usr/bin"}, R"(SoftBlockWrite("/usr/bin"))"},
        {{PathAccessKind::Unblock, "/a"}, R"(Unblock("/a"))"},
        {{PathAccessKind::UnblockRead, "/a"}, R"(UnblockRead("/a"))"},
        {{PathAccessKind::HardBlock, R"(/a "b"\c)"}, R"(HardBlock("/a \"b\"\\c"))"},
        {{PathAccessKind::HardBlock, "/a\nb\tc\r"}, R"(HardBlock("/a\nb\tc\r"))"},
        {{PathAccessKind::HardBlock, "/a\0b\x01\x7F"s}, R"(HardBlock("/a\0b\u{1}\u{7f}"))"},
        {{PathAccessKind::HardBlock, "/Library/Application Support/caf\xC3\xA9"},
         "HardBlock(\"/Library/Application Support/caf\xC3\xA9\")"},
        {{PathAccessKind::HardBlock, "/a\xFF\xC3"}, R"(HardBlock("/a\xFF\xC3"))"},
        {{PathAccessKind::HardBlock, "/\xE2\x82x"}, R"(HardBlock("/\xE2\x82x"))"},
        {{PathAccessKind::HardBlock, "/\xC2\x85"}, R"(HardBlock("/\u{85}"))"},
        {{PathAccessKind::HardBlock, ""}, R"(HardBlock(""))"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.rule), c.text);
}

}  // namespace
}  // namespace norrow
