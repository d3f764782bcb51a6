/*
 * Checks that the default helper command starts the running program again through /proc/self/exe,
 * with one flag selecting helper mode.
 */
#include "model/helper_provider.h"

#include <gtest/gtest.h>

namespace norrow {
namespace {

TEST(HelperProviderTest, DefaultCommandStartsThisProgramInHelperMode) {
    HelperProvider provider = default_helper_command;
    ProcessCommand command = provider();
    EXPECT_EQ(command.program, "/proc/self/exe");
    EXPECT_EQ(command.args, std::vector<std::string>{"--norrow-sandbox-helper"});
}

}  // namespace
}  // namespace norrow
