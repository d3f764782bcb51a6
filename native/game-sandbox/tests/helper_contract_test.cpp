// The helper command, the helper result file and the result code of a failed launch.

#include "lib/helper_contract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/confstr.h"
#include "tarn_game_sandbox.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder that TMPDIR points to for the test's life; both are undone after.
class TempDirFixture : public ::testing::Test {
  protected:
    // The old TMPDIR is saved first because the last step overwrites it, and the new folder is
    // made under it, since temp_directory_path reads the same variable. If mkdtemp fails, the
    // assertion returns before TMPDIR is changed.
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a
        // string of our own that can be modified; afterwards it holds the real path.
        std::string pattern = (fs::temp_directory_path() / "tarn-helper-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    // An unset TMPDIR is unset again and not set to "", because the two differ for the code under
    // test: user_temp_dir returns an empty value unchanged but goes on to other folders when there
    // is none.
    void TearDown() override {
        if (old_tmpdir_) {
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        fs::remove_all(dir_);
    }
    // The name expected for result file number n: this process's id, then the counter of the
    // HelperState that creates it. For process 1234 and n = 7 it ends in
    // tarn-sandbox-helper-1234-7.txt.
    std::string file_in_dir(uint64_t n) const {
        return dir_ + "/tarn-sandbox-helper-" + std::to_string(::getpid()) + "-" +
               std::to_string(n) + ".txt";
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // next line of a test already sees the bytes on disk.
    static void write_file(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string dir_;
    // Empty when TMPDIR was not set before the test, which TearDown must tell apart from a value
    // of "".
    std::optional<std::string> old_tmpdir_;
};

struct MarkerCase {
    const char* helper_path;
    const char* marker_path;
};

// The marker takes the place of the last path component only if that is a real name: "D/H" becomes
// "D/" plus the marker. A path that ends in a slash, "." or ".." has no such name, so the marker
// is appended to all of it, as in "D/../" plus the marker, and "/" does not get a second slash.
TEST(ElevationMarkerTest, ReplacesOnlyAnOrdinaryFinalName) {
    const MarkerCase cases[] = {
        {"/opt/tarn/tarn-sandbox-helper", "/opt/tarn/tarn-sandbox-elevation-not-allowed"},
        {"D/H", "D/tarn-sandbox-elevation-not-allowed"},
        {"D/", "D/tarn-sandbox-elevation-not-allowed"},
        {"/", "/tarn-sandbox-elevation-not-allowed"},
        {"H", "tarn-sandbox-elevation-not-allowed"},
        {"", "tarn-sandbox-elevation-not-allowed"},
        {"D/.", "D/./tarn-sandbox-elevation-not-allowed"},
        {"D/..", "D/../tarn-sandbox-elevation-not-allowed"},
        {"..", "../tarn-sandbox-elevation-not-allowed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elevation_marker_path(c.helper_path), c.marker_path) << c.helper_path;
    }
}

// With elevation allowed the stored path is used exactly as given. The fixed switch comes first
// and the result file follows it, joined to its option by "=" in a single argument.
TEST(HelperCommandTest, AllowedElevationNamesTheHelperAndTheResultFile) {
    HelperState state;
    ASSERT_TRUE(state.store_helper_path("D/H"));
    state.allow_elevation = true;
    state.set_result_path("/tmp/P.txt");
    const auto command = helper_command(state);
    EXPECT_EQ(command.program, "D/H");
    EXPECT_EQ(command.args, (std::vector<std::string>{"--norrow-sandbox-helper",
                                                      "--tarn-helper-result=/tmp/P.txt"}));
    EXPECT_FALSE(state.elevation_refused);
}

// allow_elevation is not touched here, so this also pins its default: a new state refuses. The
// arguments stay the same as for an allowed launch; just the program changes, and
// elevation_refused records the reason for failed_launch_code to report later.
TEST(HelperCommandTest, RefusedElevationNamesTheMarkerAndSetsTheFlag) {
    HelperState state;
    state.store_helper_path("D/H");
    state.set_result_path("/tmp/P.txt");
    const auto command = helper_command(state);
    EXPECT_EQ(command.program, "D/tarn-sandbox-elevation-not-allowed");
    EXPECT_EQ(command.args, (std::vector<std::string>{"--norrow-sandbox-helper",
                                                      "--tarn-helper-result=/tmp/P.txt"}));
    EXPECT_TRUE(state.elevation_refused);
}

// Cutting at the last component must not eat the folder here: "D/" has no final name, so "D" stays
// in the marker's path.
TEST(HelperCommandTest, HelperPathEndingInSlashKeepsAllOfIt) {
    HelperState state;
    state.store_helper_path("D/");
    EXPECT_EQ(helper_command(state).program, "D/tarn-sandbox-elevation-not-allowed");
}

// Without a stored path the program is empty when allowed, and the bare marker name, with no
// folder, when refused. Without a result file its option is left out entirely; it is not passed
// with an empty value.
TEST(HelperCommandTest, WithoutStoredPathOrResultFile) {
    HelperState state;
    state.allow_elevation = true;
    auto allowed = helper_command(state);
    EXPECT_EQ(allowed.program, "");
    EXPECT_EQ(allowed.args, (std::vector<std::string>{"--norrow-sandbox-helper"}));
    state.allow_elevation = false;
    EXPECT_EQ(helper_command(state).program, "tarn-sandbox-elevation-not-allowed");
}

// The return value tells whether this call stored the path; a later call gets false and leaves the
// first path in place.
TEST(HelperCommandTest, FirstStoredHelperPathWins) {
    HelperState state;
    EXPECT_TRUE(state.store_helper_path("/first/helper"));
    EXPECT_FALSE(state.store_helper_path("/second/helper"));
    EXPECT_EQ(state.helper_path(), "/first/helper");
}

// This state outlives the test and is shared with the rest of the process, so both flags are set
// here and not assumed to have their defaults. Only the first argument is compared, which holds
// whatever path or result file the state has.
TEST(HelperCommandTest, ProcessWideProviderUsesTheProcessWideState) {
    HelperState& state = helper_state();
    EXPECT_EQ(&state, &helper_state());
    state.allow_elevation = false;
    state.elevation_refused = false;
    const auto command = launcher_helper_command();
    EXPECT_EQ(command.args.front(), "--norrow-sandbox-helper");
    // Reads and clears the flag in one step, so the shared state does not carry a refusal into
    // later tests.
    EXPECT_TRUE(state.elevation_refused.exchange(false));
}

using HelperResultFileTest = TempDirFixture;

// Each round creates a file, checks it and takes it back. Taking deletes the file and clears the
// path but does not turn the counter back, so the three rounds use the numbers 0, 1 and 2 and the
// counter ends at 3.
TEST_F(HelperResultFileTest, FilesAreNumberedFromZeroInTmpdirAndGoneAfterReading) {
    HelperState state;
    for (uint64_t n = 0; n < 3; ++n) {
        create_helper_result_file(state);
        // The path is held in a local because take_helper_text empties the slot, and the check
        // that the file is gone still needs the name.
        const auto path = state.result_path();
        ASSERT_EQ(path, file_in_dir(n));
        struct stat info {};
        ASSERT_EQ(::stat(path->c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, 0);
        // An empty file yields no text, yet it is deleted and the slot cleared just as if the
        // helper had written something.
        EXPECT_EQ(take_helper_text(state), std::nullopt);
        EXPECT_FALSE(fs::exists(*path));
        EXPECT_EQ(state.result_path(), std::nullopt);
    }
    EXPECT_EQ(state.result_file_counter, 3u);
    EXPECT_EQ(helper_result_file_name(1234, 7), "tarn-sandbox-helper-1234-7.txt");
}

// Two halves: a file already under the name is emptied and reused, then a file made from nothing
// shows the mode asked for. The umask belongs to the whole process, so it is put back straight
// after each creation.
TEST_F(HelperResultFileTest, CreationEmptiesAnExistingFileWithMode0666BeforeTheMask) {
    HelperState state;
    write_file(file_in_dir(0), "old text");
    const mode_t old_mask = ::umask(022);
    create_helper_result_file(state);
    ::umask(old_mask);
    EXPECT_EQ(fs::file_size(file_in_dir(0)), 0u);
    // The mode passed on creation has no effect on a file that exists, so the old one must go
    // before the mode can be tested.
    fs::remove(file_in_dir(0));
    // A new state counts from 0 and so reuses the name just removed; the first state would go on
    // to number 1.
    HelperState fresh;
    ::umask(027);
    create_helper_result_file(fresh);
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(file_in_dir(0).c_str(), &info), 0);
    // 0666 with the bits of 027 cleared: the owner keeps 6, the group loses write and has 4,
    // others have 0.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The text comes back trimmed and without the helper's prefix, so the caller gets the bare reason.
// A second take finds an empty slot and returns nothing.
TEST_F(HelperResultFileTest, HelperTextIsReadBackAndTheFileDeleted) {
    HelperState state;
    create_helper_result_file(state);
    write_file(*state.result_path(), "  running sandbox helper: access denied\n");
    EXPECT_EQ(take_helper_text(state), "access denied");
    EXPECT_FALSE(fs::exists(file_in_dir(0)));
    EXPECT_EQ(take_helper_text(state), std::nullopt);  // the slot is empty now
}

// A failed creation still uses up its number, and it must clear the earlier path: if "stale"
// stayed in the slot, the command would send the helper to a file that does not belong to this
// launch.
TEST_F(HelperResultFileTest, TmpdirPointingNowhereLeavesTheSlotEmptyAndAdvancesTheCounter) {
    ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
    HelperState state;
    state.set_result_path("stale");
    create_helper_result_file(state);
    EXPECT_EQ(state.result_path(), std::nullopt);
    EXPECT_EQ(state.result_file_counter, 1u);
    EXPECT_EQ(take_helper_text(state), std::nullopt);
    state.allow_elevation = true;
    EXPECT_EQ(helper_command(state).args, (std::vector<std::string>{"--norrow-sandbox-helper"}));
}

// The link has the exact name that a new state tries first. Creation has to fail on it, leaving
// the slot empty, since opening through the link would empty the file it points to.
TEST_F(HelperResultFileTest, ALinkPlantedUnderTheNameIsNotFollowed) {
    const std::string victim = dir_ + "/victim";
    write_file(victim, "keep me");
    fs::create_symlink(victim, file_in_dir(0));
    HelperState state;
    create_helper_result_file(state);
    EXPECT_EQ(state.result_path(), std::nullopt);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

// Opening a FIFO for reading normally waits until a writer opens it, and here none ever does, so a
// plain open would hang this test. The FIFO is still removed afterwards, like an ordinary result
// file.
TEST_F(HelperResultFileTest, AFifoInPlaceOfTheFileNeitherBlocksNorYieldsText) {
    HelperState state;
    create_helper_result_file(state);
    const std::string path = *state.result_path();
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(take_helper_text(state), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
}

// Walks down the order of choice: TMPDIR if it is set at all, then the per-user folder, then /tmp
// when that folder is empty as well.
TEST(UserTempDirTest, TmpdirThenThePerUserFolderThenSlashTmp) {
    const char* old = std::getenv("TMPDIR");
    // The value is copied at once, because the pointer from getenv may no longer be valid after
    // the setenv calls below.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(user_temp_dir(), "");  // used unchanged even when empty
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(user_temp_dir(), "/var/tmp/x");
    ::unsetenv("TMPDIR");
    norrow::platform::set_darwin_user_dirs("/per-user/T/", "/per-user/C/");
    EXPECT_EQ(user_temp_dir(), "/per-user/T/");
    norrow::platform::set_darwin_user_dirs("", "");  // the system reports no folder
    EXPECT_EQ(user_temp_dir(), "/tmp");
    norrow::platform::set_darwin_user_dirs("/tmp/", "/var/tmp/");
    // TMPDIR is unset at this point, so nothing is left to undo if it was not set at the start.
    if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
};

// The order of the steps decides the results: invalid bytes are repaired, white space is trimmed,
// one prefix is dropped, then the length is limited. The limit counts characters and not bytes:
// 1500 e-acutes are 3000 bytes, and the 1000 that are kept take up 2000.
TEST(HelperTextTest, RepairsTrimsDropsThePrefixAndKeepsAThousandCharacters) {
    std::string e_acute_1500;
    for (int i = 0; i < 1500; ++i) e_acute_1500 += "\xC3\xA9";
    const TextCase cases[] = {
        {"prefix and white space", "  running sandbox helper: access denied\n", "access denied"},
        {"only white space", " \t\r\n\v\f", std::nullopt},
        {"empty", "", std::nullopt},
        {"trimming comes first, so a bare prefix loses its blank and stays",
         "running sandbox helper: ", "running sandbox helper:"},
        {"prefix removed once", "running sandbox helper: running sandbox helper: x",
         "running sandbox helper: x"},
        {"unicode white space", "\xC2\x85\xC2\xA0\xE3\x80\x80 text\xE2\x80\xA8\xE2\x80\xAF",
         "text"},
        {"invalid bytes repaired", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"1500 e-acute", e_acute_1500, e_acute_1500.substr(0, 2000)},
        {"no prefix", "spawn failed", "spawn failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helper_text_from_bytes(c.bytes), c.text);
    }
}

// Both conditions are needed: the error has to speak of the failed elevated helper, and there has
// to be a helper text. Otherwise the error passes through unchanged.
TEST(HelperTextTest, AppendedOnlyWhenTheElevatedHelperFailed) {
    EXPECT_EQ(with_helper_text("spawning the sandboxed game: elevated helper failed with status 1",
                               std::string("x")),
              "spawning the sandboxed game: elevated helper failed with status 1 (helper: x)");
    EXPECT_EQ(with_helper_text("spawning the sandboxed game: no such file", std::string("x")),
              "spawning the sandboxed game: no such file");
    EXPECT_EQ(with_helper_text("elevated helper failed with status 1", std::nullopt),
              "elevated helper failed with status 1");
}

struct CodeCase {
    const char* name;
    bool refused;
    norrow::Error error;
    int32_t code;
};

// The refused flag is looked at first, whatever the error says. Next, an OS error 1223 anywhere in
// the chain counts as cancelled. Cancel wording in the text counts only if the chain also has the
// "spawning elevated helper" step, so the same words from another source stay an ordinary failure.
// The code 0x800704C7 carries the same number in its low half: 0x4C7 is 1223.
TEST(FailedLaunchCodeTest, RefusedThenCancelledThenOther) {
    // Wraps a root cause the way a failed elevated launch does, innermost step first, so the text
    // starts with "spawning the sandboxed game" and ends with the root.
    auto chain = [](norrow::Error root) {
        return std::move(root)
            .context("spawning elevated helper")
            .context("spawning the sandboxed game");
    };
    const CodeCase cases[] = {
        {"refused wins over everything", true, chain(norrow::Error::os(1223)),
         TARN_SANDBOX_ELEVATION_REFUSED},
        {"refused with a plain failure", true, norrow::Error::msg("boom"),
         TARN_SANDBOX_ELEVATION_REFUSED},
        {"OS error 1223 in the chain", false,
         norrow::Error::os(1223).context("spawning the sandboxed game"),
         TARN_SANDBOX_ELEVATION_CANCELLED},
        {"cancel text from the helper", false, chain(norrow::Error::msg("canceled by the user")),
         TARN_SANDBOX_ELEVATION_CANCELLED},
        {"cancel code from the helper", false, chain(norrow::Error::msg("failed (0x800704C7)")),
         TARN_SANDBOX_ELEVATION_CANCELLED},
        {"cancel text without the helper step", false,
         norrow::Error::msg("canceled by the user").context("spawning the sandboxed game"),
         TARN_SANDBOX_LAUNCH_FAILED},
        {"helper step without cancel text", false, chain(norrow::Error::os(13)),
         TARN_SANDBOX_LAUNCH_FAILED},
        {"any other failure", false, norrow::Error::msg("Instance path could not be canonicalized"),
         TARN_SANDBOX_LAUNCH_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failed_launch_code(c.refused, c.error, c.error.text()), c.code);
    }
}

// The search goes through the added contexts to the error's number. A message that merely spells
// out "os error 1223" has no such number and does not match.
TEST(ElevationCanceledTest, LooksForTheOsError1223) {
    EXPECT_TRUE(elevation_canceled(norrow::Error::os(1223).context("a").context("b")));
    EXPECT_FALSE(elevation_canceled(norrow::Error::os(13).context("a")));
    EXPECT_FALSE(elevation_canceled(norrow::Error::msg("os error 1223")));
}

}  // namespace
}  // namespace tarn
