#pragma once
// Shared steps of the boundary tests: prepare, spawn, read and wait through the exported functions.

#include <cstdint>
#include <functional>
#include <string>

#include "ffi_library.h"

namespace norrow::ffi_testing {

template <class T>
T* sentinel() {
    return reinterpret_cast<T*>(uintptr_t{0x1});
}

class FfiTest : public ::testing::Test {
  protected:
    SandboxCommandHandle* prepare(const CommandDescription& description) {
        SandboxCommandHandle* command = nullptr;
        EXPECT_TRUE(lib.prepare_command(&command, description)) << lib.last_error().value_or("");
        return command;
    }

    // Everything the reader delivers until end of file.
    std::string read_all(PipeReader* reader) {
        std::string out;
        uint8_t buffer[4096];
        for (;;) {
            uint64_t n = 0;
            if (!lib.pipe_reader_read(reader, buffer, sizeof buffer, &n)) {
                return out + "<read failed: " + lib.last_error().value_or("") + ">";
            }
            if (n == 0) return out;
            out.append(reinterpret_cast<const char*>(buffer), n);
        }
    }

    // Spawns the description in `env`, reads its standard output to the end, waits and frees; the
    // output, or the failing step's last error.
    std::string output_of(EnvHandle* env, const CommandDescription& description) {
        SandboxCommandHandle* command = prepare(description);
        if (command == nullptr) return "<prepare failed>";
        ChildHandle* child = nullptr;
        if (!lib.spawn(env, &command, &child)) return "<spawn failed: " + error() + ">";
        PipeReader* out = nullptr;
        std::string text;
        if (lib.child_take_stdout(child, &out) && out != nullptr) text = read_all(out);
        lib.pipe_reader_free(out);
        ChildExitStatus status{};
        if (!lib.child_wait(child, &status)) text += "<wait failed: " + error() + ">";
        lib.child_free(child);
        return text;
    }

    std::string error() { return lib.last_error().value_or("<no last error>"); }

    const FfiLibrary& lib = FfiLibrary::get();
    Strings s;
};

// The same scenarios with the environment without sandbox and with the platform environment.
enum class EnvKind { NoSandbox, Platform };

inline std::string env_kind_name(const ::testing::TestParamInfo<EnvKind>& info) {
    return info.param == EnvKind::NoSandbox ? "NoopEnv" : "PlatformEnv";
}

class EnvTest : public FfiTest, public ::testing::WithParamInterface<EnvKind> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(create(&env)) << error();
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override { lib.env_free(env); }

    bool create(EnvHandle** out) {
        return GetParam() == EnvKind::NoSandbox ? lib.create_noop_env(out) : lib.create_env(out);
    }

    // Prepares and spawns; the child or NULL.
    ChildHandle* spawn(const CommandDescription& description) {
        SandboxCommandHandle* command = prepare(description);
        ChildHandle* child = nullptr;
        EXPECT_TRUE(lib.spawn(env, &command, &child)) << error();
        EXPECT_EQ(command, nullptr);
        return child;
    }

    EnvHandle* env = nullptr;
};

}  // namespace norrow::ffi_testing
