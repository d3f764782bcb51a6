// Listing an open folder's entries for the walks by descriptor.
#include "src/image/folder_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

using testing::TempDir;
using testing::writeFile;

// Walks small temporary folders with forEachEntry through an open descriptor and checks which
// names the visitor gets, how errors come back and what becomes of the descriptors. The visitor
// steers the walk by its result: an empty one goes on, an error ends it and becomes the walk's own
// result. The UniqueFd from openFolder stays the owner of the descriptor throughout.
base::UniqueFd openFolder(const std::filesystem::path& path) {
    return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(FolderEntriesTest, VisitsEveryEntryIncludingHiddenOnesButNotTheDotEntries) {
    TempDir dir;
    writeFile(dir / "plain", "x");
    writeFile(dir / ".hidden", "x");
    std::filesystem::create_directory(dir / "sub");
    base::UniqueFd folder = openFolder(dir.path());
    ASSERT_TRUE(folder);

    std::vector<std::string> names;
    auto listed = forEachEntry(folder.get(), [&](const std::string& name) -> Result<> {
        names.push_back(name);
        return {};
    });

    ASSERT_TRUE(listed) << describe(listed.error());
    // Folders list their entries in no fixed order, so the names are sorted before comparing; the
    // dot sorts before the letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "plain", "sub"}));
}

TEST(FolderEntriesTest, TheFirstErrorOfTheVisitEndsTheWalk) {
    TempDir dir;
    writeFile(dir / "a", "x");
    writeFile(dir / "b", "x");
    base::UniqueFd folder = openFolder(dir.path());
    ASSERT_TRUE(folder);

    int visits = 0;
    auto listed = forEachEntry(folder.get(), [&](const std::string&) -> Result<> {
        ++visits;
        return updateFailure("stop");
    });

    ASSERT_FALSE(listed);
    EXPECT_TRUE(isImageUpdateError(listed.error(), "stop"));
    // The folder holds two entries, so a count of 1 proves the early end, whichever came first.
    EXPECT_EQ(visits, 1);
}

TEST(FolderEntriesTest, TheFolderDescriptorStaysOpen) {
    TempDir dir;
    writeFile(dir / "a", "x");
    base::UniqueFd folder = openFolder(dir.path());
    ASSERT_TRUE(folder);

    ASSERT_TRUE(forEachEntry(folder.get(), [](const std::string&) -> Result<> { return {}; }));

    // On a closed descriptor fcntl would give -1; this value shows that it is open with its
    // close-on-exec flag intact.
    EXPECT_EQ(::fcntl(folder.get(), F_GETFD), FD_CLOEXEC);
}

// The lowest descriptor number that is free: the next one open would return.
int lowestFreeDescriptor() {
    // dup takes the lowest free number, which is free again after the close.
    int probe = ::dup(STDIN_FILENO);
    ::close(probe);
    return probe;
}

TEST(FolderEntriesTest, ADescriptorThatIsNoFolderIsAPosixErrorAndLeavesNoCopyOpen) {
    TempDir dir;
    writeFile(dir / "file", "x");
    base::UniqueFd file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    // Measured with the file already open, so only a leaked copy can change it: if 4 is free now,
    // a leak would take 4 and the later probe would give 5.
    const int freeBefore = lowestFreeDescriptor();

    auto listed = forEachEntry(file.get(), [](const std::string&) -> Result<> { return {}; });

    ASSERT_FALSE(listed);
    EXPECT_TRUE(isPosixError(listed.error()));
    EXPECT_EQ(describe(listed.error()), describe(posixError(ENOTDIR)));
    EXPECT_EQ(lowestFreeDescriptor(), freeBefore);
}

}  // namespace
}  // namespace tarn::updater
