/*
 * Checks ownership by asking the kernel, through fcntl, whether a descriptor number is still open
 * after its owner was dropped, released, moved or reset.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::base {
namespace {

// Whether the number names an open descriptor of this process.
bool open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int fresh_descriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesWhatItOwnsOnceDropped) {
    const int fd = fresh_descriptor();
    ASSERT_GE(fd, 0);
    { UniqueFd owner(fd); }
    // The kernel reuses freed numbers, so this check means something only because nothing is
    // opened in between.
    EXPECT_FALSE(open_descriptor(fd));
}

TEST(UniqueFdTest, ReleaseGivesTheDescriptorUpWithoutClosingIt) {
    UniqueFd owner(fresh_descriptor());
    const int fd = owner.release();
    EXPECT_FALSE(owner.valid());
    // The owner holds -1 by now, so this reset has nothing to close.
    owner.reset();
    EXPECT_TRUE(open_descriptor(fd));
    ::close(fd);
}

TEST(UniqueFdTest, MovingHandsOverOwnershipAndClosesTheOneReplaced) {
    const int first = fresh_descriptor();
    const int second = fresh_descriptor();
    UniqueFd a(first);
    UniqueFd b(second);
    a = std::move(b);
    // Assignment closes the old descriptor at once, not when b goes away.
    EXPECT_FALSE(open_descriptor(first));
    EXPECT_EQ(a.get(), second);
    EXPECT_EQ(b.get(), -1);
    UniqueFd c(std::move(a));
    EXPECT_EQ(c.get(), second);
    EXPECT_FALSE(static_cast<bool>(a));
    c.reset();
    EXPECT_FALSE(open_descriptor(second));
}

}  // namespace
}  // namespace tarn::base
