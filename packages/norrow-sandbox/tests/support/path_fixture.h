#pragma once
// A folder tree full of what makes path resolution hard (links absolute and relative, a link loop,
// links to missing targets and with trailing separators, a chain one link too long, folders that
// may not be searched, over-long names, case variants), the paths into it worth resolving, and a
// way to run code without root's override of file permissions.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norrow::testing {

class PathFixture {
  public:
    PathFixture() {
        std::string pattern = "/tmp/norrow-path-fixture-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = std::filesystem::canonical(pattern).string();
        for (const char* dir :
             {"real/sub", "real/Mixed", "Real/sub", "home/.ssh", "home/.config",
              "home/Library/Application Support/minecraft/saves", "home/Library/Keychains", "links",
              "locked/inner", "unsearchable/inner", "jre/bin", "natives", "assets", "instance",
              "launcher"}) {
            std::filesystem::create_directories(at(dir));
        }
        for (const char* file : {"real/file", "home/.ssh/id", "jre/bin/java", "real/Mixed/f"}) {
            std::ofstream(at(file)) << "x";
        }
        link(at("real"), "links/abs");
        link("../real", "links/rel");
        link("../real/sub/", "links/rel-sub");
        link("../real/file", "links/file");
        link("../real/file/", "links/file-slash");
        link("../real/file/.", "links/file-dot");
        link("../real/..", "links/dotdot");
        link("loop-b", "links/loop-a");
        link("loop-a", "links/loop-b");
        link("self", "links/self");
        link("../nowhere/at-all", "links/dangling");
        link("/", "links/root");
        link("../home/.ssh", "links/ssh");
        link("../home", "links/home");
        link("..", "links/up");
        link(".", "links/dot");
        link("../jre", "links/jre");
        link("../home", "real/away");
        link("../locked/inner", "links/locked");
        // chain-0 needs 41 links to reach a folder, one more than realpath follows.
        for (int i = 0; i < 40; ++i) {
            link("chain-" + std::to_string(i + 1), "links/chain-" + std::to_string(i));
        }
        link("../real", "links/chain-40");
        // Folders nested so deep that a name in the deepest makes a path of PATH_MAX bytes.
        deep_ = root_;
        while (deep_.size() < 3900) {
            deep_ += "/" + std::string(200, 'd');
            std::filesystem::create_directory(deep_);
        }
        ::chmod(at("locked").c_str(), 0);
        ::chmod(at("unsearchable").c_str(), 0644);
    }
    ~PathFixture() {
        ::chmod(at("locked").c_str(), 0755);
        ::chmod(at("unsearchable").c_str(), 0755);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PathFixture(const PathFixture&) = delete;
    PathFixture& operator=(const PathFixture&) = delete;

    const std::string& root() const { return root_; }
    std::string at(std::string_view tail) const { return root_ + "/" + std::string(tail); }

    // Paths into the tree (and a few beyond it) that resolution must get exactly right.
    std::vector<std::string> tricky_paths() const {
        using namespace std::string_literals;
        std::vector<std::string> tails = {
            "real",
            "real/",
            "real//sub/",
            "real/./sub",
            "real/../home",
            "real/sub/../../real",
            "real/file",
            "real/file/",
            "real/file/x",
            "real/file/..",
            "real/file/../sub",
            "real/missing",
            "real/missing/deeper/still",
            "real/missing/../x",
            "real/MIXED",
            "Real/mixed/new",
            "real/Mixed/f/..",
            "links/abs",
            "links/abs/sub/new",
            "links/abs/..",
            "links/abs/../home/.ssh",
            "links/rel/sub",
            "links/rel-sub",
            "links/rel-sub/x",
            "links/rel-sub/..",
            "links/file",
            "links/file/",
            "links/file/x",
            "links/file-slash",
            "links/file-slash/x",
            "links/file-slash/..",
            "links/file-dot",
            "links/file-dot/x",
            "links/dotdot",
            "links/dotdot/real/sub",
            "links/loop-a",
            "links/loop-a/x",
            "links/loop-a/..",
            "links/self/x",
            "links/dangling",
            "links/dangling/x",
            "links/dangling/..",
            "links/root",
            "links/root/tmp",
            "links/ssh/id",
            "links/ssh/new/file",
            "links/home/..",
            "links/chain-0",
            "links/chain-0/sub",
            "links/chain-1",
            "links/chain-1/sub/x",
            "links/up",
            "links/up/real",
            "links/up/..",
            "links/dot/abs/sub",
            "links/jre/bin/java",
            "links/locked",
            "links/locked/x",
            "locked",
            "locked/inner",
            "locked/inner/x",
            "locked/..",
            "locked/inner/..",
            "unsearchable",
            "unsearchable/inner",
            "unsearchable/inner/x",
            "unsearchable/..",
            "home/.SSH/id",
            "HOME/.ssh",
            "home/Library/Application Support/minecraft/saves/w",
            "home/Library/Application Support/Google/Chrome",
            "real/a\0b"s,
            "real/\xff\xfe",
            "real/" + std::string(300, 'n') + "/x",
            "real/" + std::string(255, 'n'),
        };
        std::vector<std::string> paths = {
            "", "/", "//", "/no-such-norrow/x", "/no-such-norrow/../etc", "/..", "/tmp/../tmp"};
        for (const auto& tail : tails) paths.push_back(at(tail));
        // Deeper than the system takes a path: 4096 bytes and more.
        std::string deep = root_ + "/real";
        while (deep.size() < 4200) deep += "/deep-component-of-some-length";
        paths.push_back(deep);
        paths.push_back(root_ + "/real/sub" + std::string(4096 - root_.size() - 9, '/'));
        // Names in the deepest folder that make paths of 4094, 4095, 4096 and 4097 bytes.
        for (size_t length : {4094, 4095, 4096, 4097}) {
            paths.push_back(deep_ + "/" + std::string(length - deep_.size() - 1, 'x'));
            paths.push_back(deep_ + "/" + std::string(length - deep_.size() - 1, 'y') + "/z");
        }
        // Relative paths, read against the working folder the caller sets.
        for (const char* relative : {".", "./real", "..", "real", "real/../links/abs", "./nope/x",
                                     "nope/x", "links/up/..", "../relative-missing"}) {
            paths.push_back(relative);
        }
        return paths;
    }

  private:
    void link(const std::string& target, const std::string& name) const {
        if (::symlink(target.c_str(), at(name).c_str()) != 0) throw std::runtime_error(name);
    }

    std::string root_;
    std::string deep_;
};

// Runs `work` on a thread of its own whose effective capabilities lack the override of file
// permissions (capabilities belong to a thread), so root meets EACCES like anyone else. Returns
// false when the capabilities could not be read or set.
inline bool without_permission_override(const std::function<void()>& work) {
    bool dropped = false;
    std::thread runner([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) return;
        dropped = true;
        work();
    });
    runner.join();
    return dropped;
}

}  // namespace norrow::testing
