/*
 * Checks how a hand-built command record becomes a command handle: which malformed fields are
 * refused and with what text, and what accepted fields do once the command runs. The failures come
 * from a table in which each case damages a fresh, otherwise usable record. The bytes behind a
 * record are kept by the fixture's s, since the record itself holds only pointers and lengths. The
 * tests that run a command create a no-op environment first and compare the child's output.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ffi_fixture.h"

namespace norrow::ffi_testing {
namespace {

using Mutation = std::function<void(CommandDescription&, Strings&)>;

// The mutation gets the record and the store that keeps its strings alive. The text is compared
// whole, so a change of wording in the library fails the case.
struct ConversionCase {
    const char* name;
    Mutation mutate;
    std::string text;
};

// With length 0 this is refused for a required string, but it is how the optional
// working_directory is left out. With a nonzero length it is refused for both.
CountedString null_string(uint64_t len) { return CountedString{nullptr, len}; }

const std::vector<ConversionCase>& conversion_cases() {
    // The index in a UTF-8 message is the offset of the first bad byte. In "/bin/\xc3(" the five
    // bytes of "/bin/" are good, and C3 at index 5 opens a two-byte sequence that "(" cannot
    // continue, so 1 byte is invalid from index 5.
    static const std::vector<ConversionCase> cases = {
        {"executable NULL, length 0",
         [](CommandDescription& d, Strings&) { d.executable = null_string(0); },
         "converting `executable`: expected a non-null string"},
        {"executable NULL, length 5",
         [](CommandDescription& d, Strings&) { d.executable = null_string(5); },
         "converting `executable`: expected a non-null string"},
        {"executable not UTF-8",
         [](CommandDescription& d, Strings& s) { d.executable = s.str("/bin/\xc3("); },
         "converting `executable`: string is not UTF-8: invalid utf-8 sequence of 1 bytes from "
         "index 5"},
        {"args element 1 not UTF-8",
         [](CommandDescription& d, Strings& s) {
             d.args = s.list({"-c", "ok\xff", "x"});
         },
         "converting `args`: reading string at index 1: string is not UTF-8: invalid utf-8 "
         "sequence of 1 bytes from index 2"},
        {"args element 1 incomplete",
         [](CommandDescription& d, Strings& s) {
             // E2 opens a three-byte sequence and the string ends after its second byte. That is
             // reported as incomplete, not invalid, from index 2, where E2 stands.
             d.args = s.list({"-c", "ab\xe2\x82"});
         },
         "converting `args`: reading string at index 1: string is not UTF-8: incomplete utf-8 "
         "byte sequence from index 2"},
        {"args element 0 NULL",
         [](CommandDescription& d, Strings& s) {
             // Taken as a vector and not through list, so that one element can be replaced before
             // the record points to it.
             auto& elements = s.elements({"x", "y"});
             elements[0] = null_string(3);
             d.args = CountedStringList{elements.data(), 2};
         },
         "converting `args`: reading string at index 0: expected a non-null string"},
        {"args NULL with a count",
         [](CommandDescription& d, Strings&) {
             // The count is what makes this an error: a null list with count 0 is an empty list.
             d.args = CountedStringList{nullptr, 2};
         },
         "converting `args`: expected a non-null string slice"},
        {"ensure_dirs_exist NULL with a count",
         [](CommandDescription& d, Strings&) {
             d.ensure_dirs_exist = CountedStringList{nullptr, 1};
         },
         "converting `ensure_dirs_exist`: expected a non-null string slice"},
        {"read_only_paths element 2 not UTF-8",
         [](CommandDescription& d, Strings& s) {
             // 80 can only continue a sequence, so it is already wrong at index 0.
             d.read_only_paths = s.list({"/a", "/b", "\x80"});
         },
         "converting `read_only_paths`: reading string at index 2: string is not UTF-8: invalid "
         "utf-8 sequence of 1 bytes from index 0"},
        {"read_write_paths NULL with a count",
         [](CommandDescription& d, Strings&) {
             d.read_write_paths = CountedStringList{nullptr, 7};
         },
         "converting `read_write_paths`: expected a non-null string slice"},
        {"working_directory NULL with length 5",
         [](CommandDescription& d, Strings&) { d.working_directory = null_string(5); },
         "converting `working_directory`: optional string has a null pointer with a nonzero "
         "length"},
        {"working_directory not UTF-8",
         [](CommandDescription& d, Strings& s) { d.working_directory = s.str("/tmp\xed\xa0\x80"); },
         "converting `working_directory`: string is not UTF-8: invalid utf-8 sequence of 1 bytes "
         "from index 4"},
        {"passthrough_environment NULL with a count",
         [](CommandDescription& d, Strings&) {
             d.passthrough_environment = CountedStringList{nullptr, 1};
         },
         "converting `passthrough_environment`: expected a non-null string slice"},
        {"extra_environment 2 keys and 3 values",
         [](CommandDescription& d, Strings& s) {
             // All five strings are valid, so the unequal counts alone cause the failure.
             d.extra_environment = s.pairs({"A", "B"}, {"1", "2", "3"});
         },
         "converting `extra_environment`: string pair slices have different lengths: 2 keys and 3 "
         "values"},
        {"extra_environment bad key",
         [](CommandDescription& d, Strings& s) {
             // A key and a value are both bad, and the message names the key: keys are read before
             // values.
             d.extra_environment = s.pairs({"\xfe", "B"}, {"1", "\xff"});
         },
         "converting `extra_environment`: reading string pair keys: reading string at index 0: "
         "string is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"extra_environment bad value",
         [](CommandDescription& d, Strings& s) {
             // Now the keys are good, so reading gets as far as the values and fails at their
             // second element.
             d.extra_environment = s.pairs({"A", "B"}, {"1", "\xff"});
         },
         "converting `extra_environment`: reading string pair values: reading string at index 1: "
         "string is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"extra_environment values NULL",
         [](CommandDescription& d, Strings& s) {
             d.extra_environment = s.pairs({"A"}, {"1"});
             // The counts still agree, 1 and 1, so the check of the lengths passes and the null
             // pointer itself is reported.
             d.extra_environment.values = nullptr;
         },
         "converting `extra_environment`: reading string pair values: expected a non-null string "
         "slice"},
        {"app_container_name NULL",
         [](CommandDescription& d, Strings&) { d.app_container_name = null_string(0); },
         "converting `app_container_name`: expected a non-null string"},
        {"app_container_description NULL",
         [](CommandDescription& d, Strings&) { d.app_container_description = null_string(0); },
         "converting `app_container_description`: expected a non-null string"},
        {"child_stdin 3", [](CommandDescription& d, Strings&) { d.child_stdin = 3; },
         "converting `child_stdin`: unknown sandbox stdio value 3"},
        {"child_stdout 3", [](CommandDescription& d, Strings&) { d.child_stdout = 3; },
         "converting `child_stdout`: unknown sandbox stdio value 3"},
        {"child_stderr 4294967295",
         [](CommandDescription& d, Strings&) { d.child_stderr = 0xFFFFFFFFu; },
         "converting `child_stderr`: unknown sandbox stdio value 4294967295"},
        {"the first failing field is reported",
         [](CommandDescription& d, Strings&) {
             // Three fields are bad and only working_directory is reported, so it must be
             // converted before app_container_name and child_stdout. Reordering the conversions
             // would change the message.
             d.child_stdout = 9;
             d.app_container_name = null_string(0);
             d.working_directory = null_string(1);
         },
         "converting `working_directory`: optional string has a null pointer with a nonzero "
         "length"},
    };
    return cases;
}

using PrepareCommandTest = FfiTest;

TEST_F(PrepareCommandTest, EveryConversionFailureStoresItsTextAndLeavesNoCommand) {
    for (const ConversionCase& c : conversion_cases()) {
        CommandDescription d = s.shell("exit 0");
        c.mutate(d, s);
        // Starts as a non-null marker, so the null expected below shows that the library cleared
        // the out parameter on failure.
        SandboxCommandHandle* command = sentinel<SandboxCommandHandle>();
        EXPECT_FALSE(lib.prepare_command(&command, d)) << c.name;
        EXPECT_EQ(command, nullptr) << c.name;
        EXPECT_EQ(lib.last_error(), c.text) << c.name;
    }
}

TEST_F(PrepareCommandTest, ANullOutParameterFails) {
    EXPECT_FALSE(lib.prepare_command(nullptr, s.shell("exit 0")));
    EXPECT_EQ(lib.last_error(), "out parameter value must not be null");
}

TEST_F(PrepareCommandTest, EmptyListsWithNullPointersAndAnEmptyExecutableAreAccepted) {
    // The zeroed record leaves the lists as null pointers with count 0. The three required strings
    // are set to empty ones, which have length 0 but a non-null pointer.
    CommandDescription d{};
    d.executable = s.str("");
    d.app_container_name = s.str("");
    d.app_container_description = s.str("");
    d.allow_network = 2;  // any nonzero switch byte is on
    // Shows that the padding byte is not checked: junk in it must not fail the call.
    d.padding = 0xEE;
    SandboxCommandHandle* command = nullptr;
    ASSERT_TRUE(lib.prepare_command(&command, d)) << error();
    EXPECT_NE(command, nullptr);
    EXPECT_EQ(lib.last_error(), std::nullopt);
    lib.command_free(command);
}

TEST_F(PrepareCommandTest, TheLastErrorIsLentUntilTheNextFallibleCall) {
    CommandDescription bad = s.shell("exit 0");
    bad.child_stdout = 3;
    SandboxCommandHandle* command = nullptr;
    ASSERT_FALSE(lib.prepare_command(&command, bad));

    // Asking twice must lend the same pointer and length, so reading the error neither clears nor
    // copies it anew.
    const uint8_t* first = nullptr;
    size_t first_len = 0;
    lib.get_last_error(&first, &first_len);
    const uint8_t* second = nullptr;
    size_t second_len = 0;
    lib.get_last_error(&second, &second_len);
    // Has to stop the test on null, because a string is built from this pointer below.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first_len, second_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), first_len),
              "converting `child_stdout`: unknown sandbox stdio value 3");

    // The free functions leave it alone.
    lib.command_free(nullptr);
    lib.env_free(nullptr);
    lib.child_free(nullptr);
    lib.pipe_reader_free(nullptr);
    lib.pipe_writer_free(nullptr);
    EXPECT_EQ(lib.last_error(), "converting `child_stdout`: unknown sandbox stdio value 3");

    // A fallible call that succeeds clears the stored text. That ends the loan, so first and
    // second must not be read after it.
    bool handled = true;
    ASSERT_TRUE(lib.helper_run_default(&handled));
    EXPECT_EQ(lib.last_error(), std::nullopt);
}

class PreparedCommandRunTest : public FfiTest {
  protected:
    void SetUp() override { ASSERT_TRUE(lib.create_noop_env(&env)) << error(); }
    // Also runs when SetUp has failed; env may then still be null, which env_free accepts.
    void TearDown() override { lib.env_free(env); }
    EnvHandle* env = nullptr;
};

TEST_F(PreparedCommandRunTest, ArgumentsKeepTheirOrderAndDuplicates) {
    CommandDescription d = s.shell("");
    d.executable = s.str("/usr/bin/printf");
    // printf repeats its format for each further argument, so every argument shows in its own
    // brackets. The empty one must arrive as [] and the repeated b twice.
    d.args = s.list({"[%s]", "b", "a", "b", "", "\xc3\xa9"});
    EXPECT_EQ(output_of(env, d),
              "[b][a][b][]["
              "\xc3\xa9"
              "]");
}

TEST_F(PreparedCommandRunTest, EnvironmentNamesAreASetAndTheLastPairOfANameWins) {
    ::setenv("NORROW_FFI_ONE", "one", 1);
    ::setenv("NORROW_FFI_TWO", "two", 1);
    ::setenv("NORROW_FFI_HIDDEN", "hidden", 1);
    CommandDescription d = s.shell("");
    d.executable = s.str("/usr/bin/env");
    d.args = s.list({});
    // NORROW_FFI_TWO is named twice and ahead of NORROW_FFI_ONE, yet the output has each once,
    // ordered by name.
    d.passthrough_environment = s.list({"NORROW_FFI_TWO", "NORROW_FFI_ONE", "NORROW_FFI_TWO"});
    // A is given as 1 and later as 3, so the child sees A=3.
    d.extra_environment = s.pairs({"A", "B", "A"}, {"1", "2", "3"});
    // The whole output is compared, so a host variable that was not named, such as
    // NORROW_FFI_HIDDEN, fails the test if it gets through.
    EXPECT_EQ(output_of(env, d), "A=3\nB=2\nNORROW_FFI_ONE=one\nNORROW_FFI_TWO=two\n");
    ::unsetenv("NORROW_FFI_ONE");
    ::unsetenv("NORROW_FFI_TWO");
    ::unsetenv("NORROW_FFI_HIDDEN");
}

TEST_F(PreparedCommandRunTest, AnAbsentWorkingFolderIsTheCallersAndFoldersAreMade) {
    EXPECT_EQ(output_of(env, s.shell("pwd")), std::filesystem::current_path().string() + "\n");

    // mkdtemp replaces the six X characters in place, so root holds the real folder name from the
    // next line on.
    std::string root = std::filesystem::temp_directory_path() / "norrow-ffi-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    CommandDescription d = s.shell("pwd");
    // This folder does not exist yet. The run can only succeed if the listed folders are made
    // before the child enters it.
    d.working_directory = s.str(root + "/made/deeper");
    // The deeper folder comes first, so its parent is made on the way, and the second entry then
    // meets a folder that already exists, which must not be an error.
    d.ensure_dirs_exist = s.list({root + "/made/deeper", root + "/made"});
    EXPECT_EQ(output_of(env, d), root + "/made/deeper\n");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace norrow::ffi_testing
