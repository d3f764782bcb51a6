// What a spawn does before the program runs: the folders it makes and, without a sandbox, where a
// bare program name is found.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ffi_fixture.h"

namespace norrow::ffi_testing {
namespace {

using namespace std::string_literals;

// A fresh folder, removed with everything in it afterwards.
class Scratch {
  public:
    Scratch() {
        std::string pattern = "/tmp/norrow-ffi-setup-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string operator/(const std::string& rel) const { return root_ + "/" + rel; }

    void make_dir(const std::string& rel) const {
        std::filesystem::create_directories(*this / rel);
    }
    // An executable shell script that prints `text`.
    void make_program(const std::string& rel, const std::string& text) const {
        std::ofstream(*this / rel) << "#!/bin/sh\nprintf '" << text << "'\n";
        ::chmod((*this / rel).c_str(), 0755);
    }

  private:
    std::string root_;
};

// Runs the test body in another current folder, and puts the caller's own back.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentFolder() { std::filesystem::current_path(saved_); }

  private:
    std::filesystem::path saved_;
};

// Takes a variable out of this process's environment, and puts it back.
class UnsetVariable {
  public:
    explicit UnsetVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
        ::unsetenv(name);
    }
    ~UnsetVariable() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

using FolderCreationTest = EnvTest;

TEST_P(FolderCreationTest, AFolderThatCannotBeMadeFailsWithTheSystemsMkdirError) {
    Scratch dir;
    std::ofstream(dir / "file") << "x";
    struct Case {
        std::string folder;
        std::string error;
    };
    const Case cases[] = {
        {dir / "file", "File exists (os error 17)"},
        {dir / "file/sub", "Not a directory (os error 20)"},
        // No system call can name it: refused before anything is made at the cut-off path.
        {dir / "cut"s + '\0' + "off", "Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        CommandDescription d = s.shell("exit 0");
        d.ensure_dirs_exist = s.list({dir / "made", c.folder});
        EXPECT_EQ(output_of(env, d),
                  "<spawn failed: spawning sandboxed child: creating directory " + c.folder + ": " +
                      c.error + ">");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
    EXPECT_FALSE(std::filesystem::exists(dir / "cut"));
}

INSTANTIATE_TEST_SUITE_P(BothEnvironments, FolderCreationTest,
                         ::testing::Values(EnvKind::NoSandbox, EnvKind::Platform), env_kind_name);

class ProgramLookupTest : public FfiTest {
  protected:
    void SetUp() override { ASSERT_TRUE(lib.create_noop_env(&env)) << error(); }
    void TearDown() override { lib.env_free(env); }

    // A bare program name with its arguments; output piped, nothing else.
    CommandDescription bare(const std::string& program, const std::vector<std::string>& args) {
        CommandDescription d = s.shell("");
        d.executable = s.str(program);
        d.args = s.list(args);
        return d;
    }

    EnvHandle* env = nullptr;
};

TEST_F(ProgramLookupTest, WithoutAnyPathTheCLibrarysDefaultIsSearchedNotTheCurrentFolder) {
    Scratch dir;
    dir.make_program("printf", "the one in the current folder");
    CurrentFolder inside(dir / "");
    UnsetVariable no_path("PATH");
    EXPECT_EQ(output_of(env, bare("printf", {"%s", "the system's"})), "the system's");
}

TEST_F(ProgramLookupTest, EntriesThatAreNotAbsoluteCountFromTheWorkingFolder) {
    Scratch dir;
    dir.make_dir("caller/bin");
    dir.make_dir("work/lib");
    dir.make_program("caller/bin/norrow-probe", "caller bin");
    dir.make_program("work/lib/norrow-probe", "work lib");
    dir.make_program("work/norrow-probe", "work folder");
    CurrentFolder inside(dir / "caller");
    struct Case {
        std::string path;
        std::optional<std::string> working_folder;
        std::string output;
    };
    const std::string missing =
        "<spawn failed: spawning sandboxed child: spawning unsandboxed process: No such file or "
        "directory (os error 2)>";
    const Case cases[] = {
        {"bin:lib", dir / "work", "work lib"},
        {"", dir / "work", "work folder"},
        {"nowhere::lib", dir / "work", "work folder"},
        {"./lib", dir / "work", "work lib"},
        {"../caller/bin", dir / "work", "caller bin"},
        // A relative working folder itself counts from the caller's folder.
        {"../work", "../work", "work folder"},
        {dir / "caller/bin", dir / "work", "caller bin"},
        {"bin", std::nullopt, "caller bin"},  // no working folder: the caller's
        {"lib", std::nullopt, missing},
        {"nowhere", dir / "work", missing},
    };
    for (const Case& c : cases) {
        CommandDescription d = bare("norrow-probe", {});
        d.extra_environment = s.pairs({"PATH"}, {c.path});
        if (c.working_folder) d.working_directory = s.str(*c.working_folder);
        EXPECT_EQ(output_of(env, d), c.output) << "PATH=" << c.path;
    }
}

}  // namespace
}  // namespace norrow::ffi_testing
