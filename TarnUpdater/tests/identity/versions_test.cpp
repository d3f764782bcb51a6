// Launcher versions, bundle versions and the swap rule.
#include "src/identity/versions.h"

#include <gtest/gtest.h>

namespace tarn::updater {
namespace {

// Runs tables of version texts through the mapping from launcher to bundle versions, the
// comparison of two versions and the rule for replacing an image. The mapping is strict and gives
// no value for a malformed text. The comparison is lenient: it passes over pieces that are no
// numbers and answers false unless three numbers remain. The replacement rule answers whether to
// swap, or fails when the version does not advance.
struct PackagedCase {
    std::string launcher;
    std::optional<std::string> bundle;
};

class PackagedVersionTest : public ::testing::TestWithParam<PackagedCase> {};

TEST_P(PackagedVersionTest, MapsLauncherVersions) {
    EXPECT_EQ(packagedVersion(GetParam().launcher), GetParam().bundle) << GetParam().launcher;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PackagedVersionTest,
    ::testing::Values(PackagedCase{"0.2.0.394", "1.2.394"}, PackagedCase{"1.2.3", "1.2.3"},
                      PackagedCase{"2.5.0.17", "2.5.17"}, PackagedCase{"1.2.394", "1.2.394"},
                      PackagedCase{"05.2.3", "5.2.3"}, PackagedCase{"1.02.3", "1.2.3"},
                      PackagedCase{"0.0.0", "1.0.0"}, PackagedCase{"0.2..394", std::nullopt},
                      PackagedCase{"1.2", std::nullopt}, PackagedCase{"1.2.3.4.5", std::nullopt},
                      PackagedCase{"0.2.0.394;touch bad", std::nullopt},
                      PackagedCase{"", std::nullopt}, PackagedCase{"1.-2.3", std::nullopt},
                      PackagedCase{"1.+2.3", std::nullopt}, PackagedCase{"1.2.3 ", std::nullopt},
                      PackagedCase{"1.2.99999999999999999999", std::nullopt},
                      // Arabic-Indic three, in each piece in turn.
                      PackagedCase{"\xd9\xa3.2.3", std::nullopt},
                      PackagedCase{"1.\xd9\xa3.3", std::nullopt},
                      PackagedCase{"1.2.\xd9\xa3", std::nullopt},
                      PackagedCase{"0.2.\xd9\xa3.394", std::nullopt}));

struct NewerCase {
    std::string a;
    std::string than;
    // False stands both for a version that is not newer and for a text that does not yield three
    // numbers.
    bool newer;
};

class IsNewerVersionTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(IsNewerVersionTest, ComparesThreeNumbers) {
    EXPECT_EQ(isNewerVersion(GetParam().a, GetParam().than), GetParam().newer)
        << GetParam().a << " than " << GetParam().than;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, IsNewerVersionTest,
    ::testing::Values(NewerCase{"1.2.394", "1.2.393", true}, NewerCase{"1.2.393", "1.2.393", false},
                      NewerCase{"1.2.392", "1.2.393", false}, NewerCase{"1.2.10", "1.2.9", true},
                      NewerCase{"1.2.3.4", "1.2.3", false}, NewerCase{"1.x.2.3", "1.1.1", true},
                      NewerCase{"2.0.0", "1.99.99", true}, NewerCase{"1.2", "1.1", false},
                      NewerCase{"1..2.4", "1.2.3", true}, NewerCase{"+1.2.4", "1.2.3", true},
                      NewerCase{"1.2.-1", "1.2.-2", true}));

TEST(ImageReplacementNeedsExchangeTest, FollowsTheVersionRule) {
    // Equal versions need the same image and then no swap; a higher version swaps whether or not
    // the image is the same.
    for (auto [actual, previous, same, swap] : {std::tuple{"1.2.394", "1.2.394", true, false},
                                                std::tuple{"1.2.394", "1.2.393", false, true},
                                                std::tuple{"1.2.394", "1.2.393", true, true}}) {
        auto answer = imageReplacementNeedsExchange(actual, previous, same);
        ASSERT_TRUE(answer) << actual << " over " << previous;
        EXPECT_EQ(*answer, swap) << actual << " over " << previous;
    }
    // Refused are an equal version with a different image and a lower version, which a matching
    // image does not excuse.
    for (auto [actual, previous, same] :
         {std::tuple{"1.2.394", "1.2.394", false}, std::tuple{"1.2.393", "1.2.394", true},
          std::tuple{"1.2.393", "1.2.394", false}, std::tuple{"1.2.394", "1.2.395", false}}) {
        auto answer = imageReplacementNeedsExchange(actual, previous, same);
        ASSERT_FALSE(answer) << actual << " over " << previous;
        EXPECT_TRUE(isImageUpdateError(answer.error(),
                                       "Update version does not advance installed version"));
    }
}

}  // namespace
}  // namespace tarn::updater
