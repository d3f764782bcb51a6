#pragma once
// The test host's view of the engine's exported functions: libtarn_game_sandbox.so loaded with
// dlopen from the path in NORROW_SANDBOX_LIBRARY, records built by hand, and the host's own
// descriptors and children.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "norrow_sandbox.h"
#include "support/library_functions.h"
#include "support/process_probes.h"

namespace norrow::ffi_testing {

struct FfiLibrary : norrow::testing::EngineFunctions {
    void* handle;

    static const FfiLibrary& get() {
        static FfiLibrary lib = load();
        return lib;
    }

    // The last error as the host sees it: nothing when the library lends NULL and 0.
    std::optional<std::string> last_error() const {
        const uint8_t* ptr = reinterpret_cast<const uint8_t*>(1);
        size_t len = 99;
        get_last_error(&ptr, &len);
        if (ptr == nullptr) {
            if (len != 0) return "NULL pointer with length " + std::to_string(len);
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(ptr), len);
    }

  private:
    static FfiLibrary load() {
        const char* path = std::getenv("NORROW_SANDBOX_LIBRARY");
        if (path == nullptr) throw std::runtime_error("NORROW_SANDBOX_LIBRARY is not set");
        void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
        FfiLibrary s{};
        s.handle = h;
        if (auto missing = norrow::testing::bind_functions(h, s)) {
            throw std::runtime_error("missing symbol " + *missing);
        }
        return s;
    }
};

// Keeps the bytes that a hand-built record points to alive for the life of the test.
class Strings {
  public:
    CountedString str(std::string text) {
        const std::string& kept = texts_.emplace_back(std::move(text));
        return CountedString{reinterpret_cast<const uint8_t*>(kept.data()), kept.size()};
    }
    std::vector<CountedString>& elements(const std::vector<std::string>& texts) {
        auto& list = lists_.emplace_back();
        for (const auto& t : texts) list.push_back(str(t));
        return list;
    }
    CountedStringList list(const std::vector<std::string>& texts) {
        auto& list = elements(texts);
        return CountedStringList{list.empty() ? nullptr : list.data(), list.size()};
    }
    CountedStringPairs pairs(const std::vector<std::string>& keys,
                             const std::vector<std::string>& values) {
        auto& k = elements(keys);
        auto& v = elements(values);
        return CountedStringPairs{k.data(), k.size(), v.data(), v.size()};
    }

    // "/bin/sh -c <script>" with the given stream codes; every other list empty with NULL pointers.
    CommandDescription shell(const std::string& script, uint32_t in = NORROW_SANDBOX_STDIO_NULL,
                             uint32_t out = NORROW_SANDBOX_STDIO_PIPED,
                             uint32_t err = NORROW_SANDBOX_STDIO_NULL) {
        CommandDescription d{};
        d.executable = str("/bin/sh");
        d.args = list({"-c", script});
        d.app_container_name = str("");
        d.app_container_description = str("");
        d.child_stdin = in;
        d.child_stdout = out;
        d.child_stderr = err;
        return d;
    }

  private:
    std::deque<std::string> texts_;
    std::deque<std::vector<CountedString>> lists_;
};

inline std::array<uint8_t, 8> bytes_of(const ChildExitStatus& status) {
    std::array<uint8_t, 8> out;
    std::memcpy(out.data(), &status, 8);
    return out;
}

// A record full of 0xAA, so that every byte the library writes shows.
inline ChildExitStatus poisoned_status() {
    ChildExitStatus status;
    std::memset(&status, 0xAA, sizeof status);
    return status;
}

using norrow::testing::own_children;
using norrow::testing::own_descriptors;

}  // namespace norrow::ffi_testing
