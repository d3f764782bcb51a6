// Command preparation from arbitrary counted strings, lists and pairs: every outcome is either a
// command with no last error, or no command with a conversion text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "norrow_sandbox.h"

namespace {

// Keeps every byte string and element array the record points to alive for one input.
class Record {
  public:
    explicit Record(FuzzedDataProvider& data) : data_(data) {}

    // Two of the eight draws give a NULL pointer: one with length 0, one with a length of 1 to 64
    // that has no bytes behind it. The other six point at text kept in texts_.
    CountedString string() {
        switch (data_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                return CountedString{nullptr, 0};
            case 1:
                return CountedString{nullptr, data_.ConsumeIntegralInRange<uint64_t>(1, 64)};
            default: {
                const std::string& kept = texts_.emplace_back(data_.ConsumeRandomLengthString(48));
                // A non-NULL pointer even for the empty text.
                return CountedString{reinterpret_cast<const uint8_t*>(kept.c_str()), kept.size()};
            }
        }
    }

    // The pointer and count of a list; the count may belong to a NULL pointer.
    std::pair<const CountedString*, uint64_t> elements() {
        // The count is drawn before the NULL decision, so a NULL pointer can come with a count of
        // 0 to 6.
        uint64_t count = data_.ConsumeIntegralInRange<uint64_t>(0, 6);
        if (data_.ConsumeIntegralInRange<int>(0, 9) == 0) return {nullptr, count};
        // The list is filled completely before data() is taken below, since push_back may move its
        // elements. string() appends to texts_ alone, so this reference stays valid during the
        // loop.
        auto& list = lists_.emplace_back();
        for (uint64_t i = 0; i < count; ++i) list.push_back(string());
        return {list.empty() ? nullptr : list.data(), count};
    }

    CountedStringList list() {
        auto [ptr, len] = elements();
        return CountedStringList{ptr, len};
    }

    // Keys and values are drawn separately, so their counts can differ, such as 3 keys with 5
    // values.
    CountedStringPairs pairs() {
        auto [keys, keys_len] = elements();
        auto [values, values_len] = elements();
        return CountedStringPairs{keys, keys_len, values, values_len};
    }

    // Half of the draws stay within 0 to 3 and the rest take any 32-bit value, so unknown codes
    // are tried as well.
    uint32_t stdio_code() {
        return data_.ConsumeBool() ? data_.ConsumeIntegralInRange<uint32_t>(0, 3)
                                   : data_.ConsumeIntegral<uint32_t>();
    }

    CommandDescription description() {
        CommandDescription d{};
        d.executable = string();
        d.args = list();
        d.ensure_dirs_exist = list();
        d.read_only_paths = list();
        d.read_write_paths = list();
        d.working_directory = string();
        d.passthrough_environment = list();
        d.extra_environment = pairs();
        d.allow_network = data_.ConsumeIntegral<uint8_t>();
        d.jvm_temp_dir = data_.ConsumeIntegral<uint8_t>();
        d.reserved_switch = data_.ConsumeIntegral<uint8_t>();
        d.padding = data_.ConsumeIntegral<uint8_t>();
        d.child_stdin = stdio_code();
        d.child_stdout = stdio_code();
        d.child_stderr = stdio_code();
        d.app_container_name = string();
        d.app_container_description = string();
        return d;
    }

  private:
    FuzzedDataProvider& data_;
    // A deque, because appending at its end leaves earlier elements where they are. In a vector,
    // growth would move the strings, and pointers into short texts stored inside the string object
    // would dangle.
    std::deque<std::string> texts_;
    std::deque<std::vector<CountedString>> lists_;
};

std::string_view last_error() {
    const uint8_t* ptr = nullptr;
    size_t len = 0;
    norrow_sandbox_get_last_error(&ptr, &len);
    if (ptr == nullptr) {
        if (len != 0) std::abort();
        return {};
    }
    return std::string_view(reinterpret_cast<const char*>(ptr), len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    bool null_out = data.ConsumeIntegralInRange<int>(0, 31) == 0;
    Record record(data);
    CommandDescription description = record.description();

    // Starts as non-NULL so that a failing call which leaves the out parameter untouched is caught
    // by the check below.
    SandboxCommandHandle* command = reinterpret_cast<SandboxCommandHandle*>(uintptr_t{1});
    bool ok = norrow_sandbox_prepare_command(null_out ? nullptr : &command, description);
    std::string_view error = last_error();
    if (null_out) {
        if (ok || error != "out parameter value must not be null") std::abort();
        return 0;
    }
    // A failure must have stored NULL, and its text must begin with twelve fixed characters: the
    // word, a space and a backtick. substr(0, 12) of a shorter text is just that text, so an empty
    // error aborts too.
    if (ok) {
        if (command == nullptr || !error.empty()) std::abort();
        norrow_sandbox_command_free(command);
    } else if (command != nullptr || error.substr(0, 12) != "converting `") {
        std::abort();
    }
    return 0;
}
