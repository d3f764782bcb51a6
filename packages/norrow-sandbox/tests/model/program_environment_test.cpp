/*
 * Checks how collect_environment merges a command's own variables with those passed through from
 * the process. The fixture sets three process variables and removes them afterwards. The call
 * empties the command's collections, so a second call on the same command would not give the same
 * result.
 */
#include "model/program_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace norrow {
namespace {

class CollectEnvironmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("NORROW_TEST_Mixed", "process-mixed", 1);
        ::setenv("NORROW_TEST_KEEP", "process-keep", 1);
        ::setenv("NORROW_TEST_OWN", "process-own", 1);
    }
    void TearDown() override {
        ::unsetenv("NORROW_TEST_Mixed");
        ::unsetenv("NORROW_TEST_KEEP");
        ::unsetenv("NORROW_TEST_OWN");
    }
};

// The fixture's variables are set in the process yet absent from the result: nothing is inherited
// unless it is named.
TEST_F(CollectEnvironmentTest, EmptyPassthroughYieldsExactlyTheCommandsVariables) {
    SandboxCommand command;
    command.extra_environment = {{"A", "1"}, {"TMPDIR", "/t"}};
    EXPECT_EQ(collect_environment(command), (EnvironmentMap{{"A", "1"}, {"TMPDIR", "/t"}}));
    EXPECT_TRUE(command.extra_environment.empty());
}

TEST_F(CollectEnvironmentTest, PassthroughMatchesAsciiCaseAndKeepsTheProcessSpelling) {
    SandboxCommand command;
    command.passthrough_environment = {"norrow_test_mixed", "Norrow_Test_Keep", "norrow_test_own",
                                       "NORROW_TEST_ABSENT"};
    command.extra_environment = {{"Norrow_Test_Own", "command-own"}};
    // The command's Norrow_Test_Own displaces the process's NORROW_TEST_OWN, as the two names
    // differ only in case. The absent name adds no entry.
    EXPECT_EQ(collect_environment(command), (EnvironmentMap{{"NORROW_TEST_KEEP", "process-keep"},
                                                            {"NORROW_TEST_Mixed", "process-mixed"},
                                                            {"Norrow_Test_Own", "command-own"}}));
    EXPECT_TRUE(command.passthrough_environment.empty());
    EXPECT_TRUE(command.extra_environment.empty());
}

TEST_F(CollectEnvironmentTest, OnlyAsciiLettersChangeCase) {
    ::setenv("NORROW_TEST_\xc3\xa9", "accent", 1);
    SandboxCommand command;
    // In UTF-8 the two letters end in 0x89 and 0xa9, which differ by 0x20 just as "A" and "a" do.
    // Folding bytes without checking for ASCII letters would match them.
    command.passthrough_environment = {"norrow_test_\xc3\x89"};  // É does not fold to é
    EXPECT_TRUE(collect_environment(command).empty());
    ::unsetenv("NORROW_TEST_\xc3\xa9");
}

}  // namespace
}  // namespace norrow
