/*
 * Runs the file reading functions against real directory entries and compares either the bytes or
 * the errno they give. The fixture builds one entry of each kind in a temporary folder, and
 * outcome() folds success and failure into one string so that a table row can state what is
 * expected. Tests that touch the FIFO arm an alarm first, since opening a FIFO can wait for a
 * writer.
 */
#include "base/file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarn::base {
namespace {

// A fresh folder with a file of known bytes, a link to it, a FIFO and a folder, removed afterwards.
class FileReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/tarn-base-read.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::ofstream(root_ + "/file", std::ios::binary) << kBytes;
        // The link's target is relative and is looked up from the folder holding the link, so it
        // reaches root_/file.
        ASSERT_EQ(::symlink("file", (root_ + "/link").c_str()), 0);
        ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
        ASSERT_EQ(::mkdir((root_ + "/folder").c_str(), 0700), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The bytes read, or "errno N".
    std::string outcome(const std::string& name, const FileReadOptions& options) const {
        // The path is absolute, so AT_FDCWD plays no part here.
        auto read = read_file(AT_FDCWD, root_ + "/" + name, options);
        return read ? *read : "errno " + std::to_string(read.error());
    }

    // The explicit length keeps the zero byte: 3 letters, a zero, 3 letters and a newline make 8,
    // where a C string would stop after 3.
    static constexpr std::string_view kBytes{"one\0two\n", 8};
    std::string root_;
};

// An open that would block on the FIFO is cut short by an alarm (it then fails with EINTR) instead
// of holding the test up.
class AlarmAfter {
  public:
    explicit AlarmAfter(unsigned seconds) {
        struct sigaction action {};
        // The handler does nothing but must be there: the default action of SIGALRM would end the
        // test program.
        action.sa_handler = [](int) {};
        ::sigaction(SIGALRM, &action, &previous_);  // no SA_RESTART
        ::alarm(seconds);
    }
    // The alarm is cancelled before the old action returns; otherwise a late signal could meet the
    // default action.
    ~AlarmAfter() {
        ::alarm(0);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }

  private:
    struct sigaction previous_ {};
};

constexpr FileReadOptions kPlain{};
constexpr FileReadOptions kGuarded{FinalLink::Refuse, true, kNoSizeLimit};

TEST_F(FileReaderTest, PlainAndGuardedReadsOfEachKindOfEntry) {
    struct Case {
        std::string name;
        FileReadOptions options;
        std::string outcome;
    };
    const std::string bytes(kBytes);
    const std::string not_regular = "errno " + std::to_string(kNotRegularFile);
    // The two mixed link rows show that FinalLink alone decides whether a link is followed,
    // whatever the second field says.
    const Case cases[] = {
        {"file", kPlain, bytes},
        {"file", kGuarded, bytes},
        {"link", kPlain, bytes},
        {"link", kGuarded, "errno " + std::to_string(ELOOP)},
        {"link", {FinalLink::Follow, true, kNoSizeLimit}, bytes},
        {"link", {FinalLink::Refuse, false, kNoSizeLimit}, "errno " + std::to_string(ELOOP)},
        {"fifo", kGuarded, not_regular},  // the open does not wait for a writer
        {"folder", kGuarded, "errno " + std::to_string(EISDIR)},
        {"folder", kPlain, "errno " + std::to_string(EISDIR)},
        {"missing", kGuarded, "errno " + std::to_string(ENOENT)},
        {"missing", kPlain, "errno " + std::to_string(ENOENT)},
    };
    AlarmAfter alarm(5);
    for (const Case& c : cases) EXPECT_EQ(outcome(c.name, c.options), c.outcome) << c.name;
}

TEST_F(FileReaderTest, AFileLongerThanTheLimitFails) {
    // The limit is inclusive: 8 bytes pass with a limit of 8 and fail with 7.
    EXPECT_EQ(outcome("file", {FinalLink::Refuse, true, kBytes.size()}), std::string(kBytes));
    EXPECT_EQ(outcome("file", {FinalLink::Refuse, true, kBytes.size() - 1}),
              "errno " + std::to_string(EFBIG));
    // Zero is a real limit, distinct from kNoSizeLimit.
    EXPECT_EQ(outcome("file", {FinalLink::Follow, false, 0}), "errno " + std::to_string(EFBIG));
}

TEST_F(FileReaderTest, RelativeToAFolderAndFromAnOpenDescriptor) {
    UniqueFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    auto whole = read_file(folder.get(), "file");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, kBytes);

    auto fd = open_regular_file(folder.get(), "file", FinalLink::Refuse);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd->get(), 4, SEEK_SET), 4);
    // The limit counts from the current offset, not from the start: 4 of the 8 bytes are left,
    // which just fits.
    auto rest = read_to_end(fd->get(), 4);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, std::string("two\n"));
    EXPECT_EQ(read_to_end(fd->get(), 0), std::string());  // at the end already
    AlarmAfter alarm(5);
    EXPECT_EQ(open_regular_file(folder.get(), "fifo", FinalLink::Follow).error(), kNotRegularFile);
}

}  // namespace
}  // namespace tarn::base
