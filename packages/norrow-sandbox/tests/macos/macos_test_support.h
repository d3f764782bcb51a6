#pragma once
// Fresh folders for the macOS backend's tests, and views of a child's descriptors and state.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/confstr.h"
#include "support/process_probes.h"

namespace norrow::testing {

// A new folder under /tmp, canonical, removed with its contents when dropped.
class FreshDir {
  public:
    FreshDir() {
        std::string pattern = "/tmp/norrow-macos-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~FreshDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FreshDir(const FreshDir&) = delete;
    FreshDir& operator=(const FreshDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& tail) const { return path_ + "/" + tail; }

    std::string make_dir(const std::string& tail) const {
        std::filesystem::create_directories(*this / tail);
        return *this / tail;
    }
    std::string make_file(const std::string& tail, const std::string& content = "") const {
        std::filesystem::create_directories(std::filesystem::path(*this / tail).parent_path());
        std::ofstream(*this / tail) << content;
        return *this / tail;
    }

  private:
    std::string path_;
};

// Points the stand-in's per-user folders into a fresh folder for the life of the fixture.
class UserDirsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        user_temp = root.make_dir("user-temp");
        user_cache = root.make_dir("user-cache");
        platform::set_darwin_user_dirs(user_temp + "/", user_cache + "/");
    }
    void TearDown() override { platform::set_darwin_user_dirs("/tmp/", "/var/tmp/"); }

    // Names in the per-user temporary folder (the per-launch folders live there).
    std::set<std::string> user_temp_entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(user_temp))
            names.insert(e.path().filename());
        return names;
    }

    FreshDir root;
    std::string user_temp;
    std::string user_cache;
};

// Entries of a /proc descriptor folder, as numbers.
inline std::set<int> open_descriptors(const std::string& fd_dir) {
    std::set<int> fds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fd_dir, ec))
        fds.insert(std::stoi(e.path().filename()));
    return fds;
}

// Waits, up to five seconds, until the process runs the given program and sleeps in a system call
// (cat in read, sleep in nanosleep). Only then are its descriptors its own: the exec comes after
// the fork, and the dynamic loader briefly opens the libraries it maps.
inline bool wait_for_exec(pid_t pid, const std::string& program) {
    std::string proc = "/proc/" + std::to_string(pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
        std::string wchan = read_file(proc + "/wchan");
        bool blocked = !wchan.empty() && wchan != "0";
        if (!ec && exe == program && blocked &&
            read_file(proc + "/stat").find(") S ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace norrow::testing
