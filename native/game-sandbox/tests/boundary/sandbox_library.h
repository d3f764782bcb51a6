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
#include "support/library_functions.h"
#include "tarn_game_sandbox.h"

namespace tarn::testing {

struct SandboxLibrary : norrow::testing::GameSandboxFunctions {
    static const SandboxLibrary& get() {
        static SandboxLibrary lib = load();
        return lib;
    }

    // A caller-buffer text read in full: length first, then the text.
    std::string text(size_t (*reader)(char*, size_t)) const {
        return norrow::testing::caller_buffer_text(reader);
    }
    std::string error() const { return text(last_error); }
    std::string stats() const { return text(last_spawn_stats); }

  private:
    static SandboxLibrary load() {
        void* h = dlopen(TARN_SANDBOX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
        SandboxLibrary s{};
        if (auto missing = norrow::testing::bind_functions(h, s)) {
            throw std::runtime_error("missing symbol " + *missing);
        }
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
            std::filesystem::remove_all(root_,
                                        ignored);  // no destructor runs for a failed constructor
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
    std::string request(
        const std::string& args_json = "[\"-cp\",\"game.jar\",\"net.example.Main\"]",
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
