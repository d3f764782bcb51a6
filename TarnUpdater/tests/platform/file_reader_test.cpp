// The one reader of whole files: the plain form reads the files the program keeps itself as a
// stream would, the bounded form refuses what others may have put in a file's place.
#include "platform/file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/fixtures.h"

namespace tarn::testing {
namespace {

// The content read, or the error as its domain, code and text.
std::string outcome(const mac::PlatformResult<std::string>& read) {
    if (read) return "content:" + *read;
    return "error " + read.error().domain + " " + std::to_string(read.error().code) + " " +
           read.error().text;
}

struct ReadCase {
    const char* name;
    std::function<void(const fs::path& entry)> make;
    std::optional<mac::BoundedRead> bounds;
    std::string expected;
};

void PrintTo(const ReadCase& read, std::ostream* out) { *out << read.name; }

class FileReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FileReaderTest, ReadsOrFailsExactly) {
    TempFolder root;
    GetParam().make(root / "entry");
    EXPECT_EQ(outcome(mac::readWholeFile(AT_FDCWD, (root / "entry").native(), GetParam().bounds)),
              GetParam().expected);
}

const std::string bytesWithNul("a\0b\n", 4);
const mac::BoundedRead refusingLinks{mac::FinalLink::Refuse};
const mac::BoundedRead fourBytes{mac::FinalLink::Follow, 4};

void linkToFile(const fs::path& entry) {
    writeFile(entry.parent_path() / "target", "linked");
    fs::create_symlink("target", entry);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FileReaderTest,
    ::testing::Values(
        ReadCase{"PlainFile", [](const fs::path& entry) { writeFile(entry, bytesWithNul); },
                 std::nullopt, "content:" + bytesWithNul},
        ReadCase{"PlainMissing", [](const fs::path&) {}, std::nullopt,
                 "error NSPOSIXErrorDomain 2 No such file or directory"},
        // A folder opens, and its failed read ends the content at once.
        ReadCase{"PlainFolder", [](const fs::path& entry) { fs::create_directory(entry); },
                 std::nullopt, "content:"},
        ReadCase{"PlainFollowsALink", linkToFile, std::nullopt, "content:linked"},
        ReadCase{"BoundedFollowsALink", linkToFile, mac::BoundedRead{}, "content:linked"},
        ReadCase{"BoundedRefusesALink", linkToFile, refusingLinks,
                 "error NSPOSIXErrorDomain 40 Too many levels of symbolic links"},
        ReadCase{"BoundedFolder", [](const fs::path& entry) { fs::create_directory(entry); },
                 mac::BoundedRead{}, "error NSPOSIXErrorDomain 21 Is a directory"},
        ReadCase{"BoundedNamedPipe",
                 [](const fs::path& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); },
                 mac::BoundedRead{},
                 "error NSPOSIXErrorDomain 79 Inappropriate file type or format"},
        ReadCase{"BoundedAtTheLimit", [](const fs::path& entry) { writeFile(entry, "1234"); },
                 fourBytes, "content:1234"},
        ReadCase{"BoundedPastTheLimit", [](const fs::path& entry) { writeFile(entry, "12345"); },
                 fourBytes, "error NSPOSIXErrorDomain 27 File too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// Relative to an open folder, both forms read the file in that folder whatever its name becomes.
TEST(FileReaderFolderTest, ReadsThroughTheOpenFolderNotItsName) {
    TempFolder root;
    writeFile(root / "held/file", "held");
    base::UniqueFd folder(::open((root / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    fs::rename(root / "held", root / "moved");
    writeFile(root / "held/file", "other");
    EXPECT_EQ(outcome(mac::readWholeFile(folder.get(), "file")), "content:held");
    EXPECT_EQ(outcome(mac::readWholeFile(folder.get(), "file", mac::BoundedRead{})),
              "content:held");
}

}  // namespace
}  // namespace tarn::testing
