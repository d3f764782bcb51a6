/*
 * Builds the disk layout and environment that a launch test starts from, and puts the environment
 * back when the test ends. The constructor makes the scratch root, derives the other paths from it
 * as text, sets HOME, unsets PATH and then creates the folders. Tests take a launch naming these
 * folders from base_launch() and change only the fields they are about.
 */
#pragma once
// Fixture folders for launch tests: a fresh canonical temporary folder holding a Java runtime,
// natives, assets, an instance folder and a home folder, with HOME and PATH pointed at them for the
// test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend/pathset/path.h"
#include "minecraft/minecraft_launch.h"
#include "util/temp_dir.h"

namespace norrow::testing {

// Sets or unsets one environment variable and puts the old value back when dropped.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        // The old value is copied before apply() runs, because setenv or unsetenv may invalidate
        // the pointer getenv returned. A variable that was not set leaves old_ empty, and the
        // destructor then unsets it again.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string make_scratch_root() {
    std::string pattern = "/tmp/norrow-minecraft-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // Tests compare paths as text, so a link on the way, such as a linked /tmp, must be resolved
    // here. mkdtemp has by now written the chosen name over the X's in pattern.
    return canonicalize(pattern).value_or(pattern);
}

class LaunchFixture : public ::testing::Test {
  protected:
    LaunchFixture()
        : owner_(make_scratch_root()),
          root(owner_.path()),
          home(root + "/home"),
          jre(root + "/jre"),
          natives(root + "/natives"),
          assets(root + "/assets"),
          instance(root + "/instance"),
          home_env_("HOME", home),
          path_env_("PATH", std::nullopt) {
        // mkdir creates one level only, so jre has to come before jre/bin and jre/lib.
        for (const auto& dir : {home, jre, jre + "/bin", jre + "/lib", natives, assets, instance}) {
            make_dir(dir);
        }
    }

    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    static void make_dir(const std::string& path) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    }
    static void make_link(const std::string& target, const std::string& link) {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    }
    static void write_file(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }
    // A file that cannot be opened reads as an empty string, not as a failure.
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    MinecraftLaunch base_launch() const {
        MinecraftLaunch launch;
        launch.jre_path = jre;
        launch.natives_path = natives;
        launch.assets_path = assets;
        launch.instance_path = instance;
        launch.main_class = "net.minecraft.client.main.Main";
        return launch;
    }

  private:
    // Declared ahead of root, which is read from owner_.path(): members are initialised in
    // declaration order, whatever order the constructor lists.
    TempDir owner_;

  protected:
    const std::string root;
    const std::string home;
    const std::string jre;
    const std::string natives;
    const std::string assets;
    const std::string instance;

  private:
    ScopedEnv home_env_;
    ScopedEnv path_env_;
};

}  // namespace norrow::testing
