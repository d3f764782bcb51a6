/*
 * Checks write_all over a real pipe and, with descriptor -1, for an empty buffer and a failing
 * write.
 */
#include "base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"

namespace tarn::base {
namespace {

TEST(WriteAllTest, WritesEveryByteOfTheBuffer) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const std::string text(1000, 'x');

    EXPECT_TRUE(write_all(writeEnd.get(), text));
    // The loop below ends at end of file, which a pipe gives only once no write end is open;
    // otherwise its last read would block.
    writeEnd.reset();

    std::string read;
    char chunk[256];
    ssize_t got;
    while ((got = ::read(readEnd.get(), chunk, sizeof chunk)) > 0) read.append(chunk, got);
    EXPECT_EQ(read, text);
}

TEST(WriteAllTest, AnEmptyBufferWritesNothingAndSucceeds) { EXPECT_TRUE(write_all(-1, "")); }

TEST(WriteAllTest, AFailedWriteEndsItWithFalse) {
    errno = 0;
    EXPECT_FALSE(write_all(-1, "text"));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace tarn::base
