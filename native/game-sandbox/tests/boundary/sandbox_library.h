#pragma once
// The test host's view of libtarn_game_sandbox: loaded with dlopen from the build tree, exactly
// as the launcher loads it, plus a fixture game instance with the stand-in Java runtime.

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boundary_paths.h"
#include "tarn_game_sandbox.h"

namespace tarn::testing {

struct SandboxLibrary {
    decltype(&tarn_sandbox_abi_version) abi_version;
    decltype(&tarn_sandbox_backend) backend;
    decltype(&tarn_sandbox_build_info) build_info;
    decltype(&tarn_sandbox_init) init;
    decltype(&tarn_sandbox_spawn) spawn;
    decltype(&tarn_sandbox_last_error) last_error;
    decltype(&tarn_sandbox_last_spawn_stats) last_spawn_stats;
    decltype(&tarn_sandbox_take_log) take_log;
    decltype(&tarn_sandbox_child_pid) child_pid;
    decltype(&tarn_sandbox_child_read) child_read;
    decltype(&tarn_sandbox_child_try_wait) child_try_wait;
    decltype(&tarn_sandbox_child_kill) child_kill;
    decltype(&tarn_sandbox_child_free) child_free;

    static const SandboxLibrary& get() {
        static SandboxLibrary lib = load();
        return lib;
    }

    // A caller-buffer text read in full: length first, then the text.
    std::string text(size_t (*reader)(char*, size_t)) const {
        std::string out(reader(nullptr, 0), '\0');
        reader(out.data(), out.size() + 1);
        return out;
    }
    std::string error() const { return text(last_error); }
    std::string stats() const { return text(last_spawn_stats); }

private:
    template <class F>
    static void bind(void* handle, const char* name, F& out) {
        out = reinterpret_cast<F>(dlsym(handle, name));
        if (!out) throw std::runtime_error(std::string("missing symbol ") + name);
    }
    static SandboxLibrary load() {
        void* h = dlopen(TARN_SANDBOX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
        SandboxLibrary s{};
        bind(h, "tarn_sandbox_abi_version", s.abi_version);
        bind(h, "tarn_sandbox_backend", s.backend);
        bind(h, "tarn_sandbox_build_info", s.build_info);
        bind(h, "tarn_sandbox_init", s.init);
        bind(h, "tarn_sandbox_spawn", s.spawn);
        bind(h, "tarn_sandbox_last_error", s.last_error);
        bind(h, "tarn_sandbox_last_spawn_stats", s.last_spawn_stats);
        bind(h, "tarn_sandbox_take_log", s.take_log);
        bind(h, "tarn_sandbox_child_pid", s.child_pid);
        bind(h, "tarn_sandbox_child_read", s.child_read);
        bind(h, "tarn_sandbox_child_try_wait", s.child_try_wait);
        bind(h, "tarn_sandbox_child_kill", s.child_kill);
        bind(h, "tarn_sandbox_child_free", s.child_free);
        return s;
    }
};

// A game instance in a fresh temporary folder, with the stand-in Java runtime as <jre>/bin/java.
class GameFixture {
public:
    GameFixture() {
        char tmpl[] = "/tmp/tarn-boundary.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        try {
            for (const char* dir : {"instance", "jre/bin", "natives", "assets", "persistent"}) {
                std::filesystem::create_directories(root_ / dir);
            }
            std::filesystem::copy_file(TARN_FAKE_JAVA_PATH, root_ / "jre/bin/java");
            std::ofstream(root_ / "instance/options.txt") << "renderDistance:12\n";
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);  // no destructor runs for a failed constructor
            throw;
        }
    }
    ~GameFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string path(const std::string& rel = "") const { return (root_ / rel).string(); }
    std::string java() const { return path("jre/bin/java"); }

    // A complete request; `extra` is spliced in as further members (",\"key\":value...").
    std::string request(const std::string& args_json = "[\"-cp\",\"game.jar\",\"net.example.Main\"]",
                        const std::string& extra = "") const {
        return "{\"executable\":\"" + java() + "\",\"args\":" + args_json + ",\"instancePath\":\"" +
               path("instance") + "\",\"jrePath\":\"" + path("jre") + "\",\"nativesPath\":\"" +
               path("natives") + "\",\"assetsPath\":\"" + path("assets") +
               "\",\"allowNetwork\":false,\"appContainerName\":\"tarn-test\","
               "\"appContainerDescription\":\"Tarn test\"" +
               extra + "}";
    }

private:
    std::filesystem::path root_;
};

// Reads one stream of a child to its end.
inline std::string read_all(const SandboxLibrary& lib, GameChild* child, int32_t stream) {
    std::string out;
    uint8_t buf[512];
    for (;;) {
        intptr_t n = lib.child_read(child, stream, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
}

// Polls try-wait until the child has exited; returns its exit code.
inline int32_t wait_exit(const SandboxLibrary& lib, GameChild* child) {
    int32_t code = 0;
    while (lib.child_try_wait(child, &code) == 0) usleep(2000);
    return code;
}

}  // namespace tarn::testing
