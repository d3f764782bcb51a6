/*
 * Checks the two platform calls the backend relies on when it runs on Linux: the one that accepts
 * or rejects a sandbox profile, and the lookup of per-user folders. Profile cases feed text and a
 * fixed parameter list through one call and compare the verdict and message. The folder tests
 * share process-wide settings, so a test that changes them has to restore the defaults before it
 * ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/confstr.h"
#include "platform/seatbelt.h"

namespace norrow {
namespace {

struct ProfileCase {
    const char* name;
    std::string profile;
    const char* error;  // null: accepted
};

class SeatbeltStandInTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(SeatbeltStandInTest, ChecksFormsStringsAndParameterBindings) {
    // Names and values alternate up to the closing null. The value "/a b" is also asked for as a
    // name by one case, which must fail, so values are not searched as names.
    const char* parameters[] = {"HOME", "/home/u", "PATH_1", "/a b", nullptr};
    char* error = nullptr;
    int result =
        platform::sandbox_init_with_parameters(GetParam().profile.c_str(), 0, parameters, &error);
    if (GetParam().error == nullptr) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, nullptr);
    } else {
        EXPECT_EQ(result, -1);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, GetParam().error);
        // On failure the message belongs to the caller and goes back through its matching free
        // function.
        platform::sandbox_free_error(error);
    }
}

// BoundParams hides a parenthesis and a quote in a comment and an escaped quote in a string, none
// of which may affect the nesting. Unclosed opens two forms after the version and closes one. In
// OpenString the closing parentheses are part of the string, so the string is reported and not the
// form.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SeatbeltStandInTest,
    ::testing::Values(
        ProfileCase{"Minimal", "\n(version 1)\n(deny default)\n", nullptr},
        ProfileCase{"BoundParams",
                    "(version 1)\n; a comment with ) and \"\n(define (home p) (string-append "
                    "(param \"HOME\") "
                    "p))\n(allow file-read* (subpath (param \"PATH_1\")))\n(allow file-read* "
                    "(literal \"a\\\")\"))\n",
                    nullptr},
        // Names come back in any order and more than once.
        ProfileCase{"ParamsOutOfOrderAndRepeated",
                    "(version 1)\n(allow file-read* (subpath (param \"PATH_1\")) (subpath (param "
                    "\"HOME\")) (subpath (param \"PATH_1\")) (literal (param \"HOME\")))\n",
                    nullptr},
        ProfileCase{"Empty", " ; only a comment\n", "empty profile"},
        ProfileCase{"NoVersion", "(deny default)\n", "profile must begin with (version 1)"},
        ProfileCase{"OtherVersion", "(version 2)\n", "profile must begin with (version 1)"},
        ProfileCase{"Unclosed", "(version 1)\n(allow file-read* (subpath \"/a\")\n",
                    "unclosed form"},
        ProfileCase{"ExtraClose", "(version 1))\n", "unbalanced closing parenthesis"},
        ProfileCase{"OpenString", "(version 1)\n(allow file-read* (literal \"/a))\n",
                    "unterminated string"},
        ProfileCase{"AtomOutside", "(version 1)\nallow\n", "expression outside of a form"},
        ProfileCase{"UnboundParam",
                    "(version 1)\n(allow file-read* (subpath (param \"PATH_2\")))\n",
                    "unbound parameter"},
        ProfileCase{"ParamValueIsNoName",
                    "(version 1)\n(allow file-read* (subpath (param \"/a b\")))\n",
                    "unbound parameter"},
        ProfileCase{"ParamWithoutString",
                    "(version 1)\n(allow file-read* (subpath (param PATH_1)))\n",
                    "param expects a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeatbeltStandInTest, ParameterArrayNeedsAValueForEveryName) {
    // The null arrives where the value of HOME belongs. The profile text is valid, so the
    // parameter list alone causes the failure.
    const char* parameters[] = {"HOME", nullptr};
    char* error = nullptr;
    EXPECT_EQ(platform::sandbox_init_with_parameters("(version 1)", 0, parameters, &error), -1);
    EXPECT_STREQ(error, "parameter without a value");
}

TEST(ConfstrStandInTest, DarwinSelectorsNameLinuxFoldersWithTrailingSeparator) {
    EXPECT_EQ(darwin_user_dir(platform::kCsDarwinUserTempDir), "/tmp/");
    EXPECT_EQ(darwin_user_dir(platform::kCsDarwinUserCacheDir), "/var/tmp/");
    char small[4];
    // The return value is the size needed, not the size written: nine characters of /var/tmp/ plus
    // the NUL make 10. The four-byte buffer receives three characters and its own NUL.
    EXPECT_EQ(platform::confstr(platform::kCsDarwinUserCacheDir, small, sizeof small), 10u);
    EXPECT_STREQ(small, "/va");
}

TEST(ConfstrStandInTest, OtherSelectorsGoToTheCLibrary) {
    char expected[256];
    size_t n = ::confstr(_CS_PATH, expected, sizeof expected);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(darwin_user_dir(_CS_PATH), std::string(expected));
}

TEST(ConfstrStandInTest, AnEmptyFolderIsUnavailable) {
    platform::set_darwin_user_dirs("", "/c/");
    EXPECT_EQ(darwin_user_dir(platform::kCsDarwinUserTempDir), std::nullopt);
    // The two folders are looked up independently, so losing one leaves the other usable.
    EXPECT_EQ(darwin_user_dir(platform::kCsDarwinUserCacheDir), "/c/");
    // Puts back the defaults that the selector test expects. The checks above are EXPECTs, so a
    // failed one still reaches this line.
    platform::set_darwin_user_dirs("/tmp/", "/var/tmp/");
}

}  // namespace
}  // namespace norrow
