/*
 * Checks the platform and the no-sandbox creator by their result, handle, last error and effect on
 * the process's open descriptors. The descriptor tests compare snapshots taken around creating and
 * freeing, so nothing else in the process may open or close a descriptor in between. A platform
 * environment holds one descriptor on /dev/null; the other kind holds none.
 */
#include <filesystem>

#include "ffi_fixture.h"

namespace norrow::ffi_testing {
namespace {

using EnvCreationTest = FfiTest;

TEST_F(EnvCreationTest, ANullOutParameterFailsForBothCreators) {
    for (auto create : {lib.create_env, lib.create_noop_env}) {
        EXPECT_FALSE(create(nullptr));
        EXPECT_EQ(lib.last_error(), "out parameter value must not be null");
    }
}

TEST_F(EnvCreationTest, ASuccessfulCreationLeavesNoLastError) {
    for (auto create : {lib.create_env, lib.create_noop_env}) {
        // Fails on purpose first, so that there is a last error for the successful call to clear.
        ASSERT_FALSE(create(nullptr));
        EnvHandle* env = sentinel<EnvHandle>();
        ASSERT_TRUE(create(&env)) << error();
        EXPECT_NE(env, nullptr);
        EXPECT_NE(env, sentinel<EnvHandle>());
        EXPECT_EQ(lib.last_error(), std::nullopt);
        lib.env_free(env);
    }
}

TEST_F(EnvCreationTest, EachPlatformEnvironmentHoldsItsOwnNullDeviceUntilFreed) {
    std::set<int> before = own_descriptors();
    EnvHandle* first = nullptr;
    EnvHandle* second = nullptr;
    ASSERT_TRUE(lib.create_env(&first)) << error();
    std::set<int> with_first = own_descriptors();
    ASSERT_TRUE(lib.create_env(&second)) << error();
    std::set<int> with_both = own_descriptors();
    ASSERT_EQ(with_first.size(), before.size() + 1);
    // Finds the descriptor that came with the first environment. If 0 to 2 were open and 3 and 4
    // are added, freeing the first must close 3 and leave 4.
    int first_fd = -1;
    for (int fd : with_first)
        if (before.count(fd) == 0) first_fd = fd;
    ASSERT_EQ(with_both.size(), before.size() + 2);
    for (int fd : with_both) {
        if (before.count(fd) != 0) continue;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)),
                  "/dev/null");
    }
    lib.env_free(first);
    std::set<int> with_second = own_descriptors();
    EXPECT_EQ(with_second.size(), before.size() + 1);
    EXPECT_EQ(with_second.count(first_fd), 0u);
    lib.env_free(second);
    EXPECT_EQ(own_descriptors(), before);
}

TEST_F(EnvCreationTest, TheEnvironmentWithoutSandboxHoldsNoDescriptor) {
    std::set<int> before = own_descriptors();
    EnvHandle* env = nullptr;
    ASSERT_TRUE(lib.create_noop_env(&env)) << error();
    EXPECT_EQ(own_descriptors(), before);
    lib.env_free(env);
    EXPECT_EQ(own_descriptors(), before);
}

}  // namespace
}  // namespace norrow::ffi_testing
