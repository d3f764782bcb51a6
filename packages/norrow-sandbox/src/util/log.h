#pragma once
// Levelled, targeted logging with one process-wide default sink.
//
// An event carries a level, a target (a module path such as "norrow_sandbox::backend") and named
// fields. The first sink installed stays for the life of the process; later installations are
// dropped. Each call site asks the sink for its interest once and remembers the answer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norrow::log {

enum class Level : uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level);

struct Metadata {
    Level level;
    std::string_view target;
};

enum class Interest : uint8_t { Never, Sometimes, Always };

// Field values, each with its own debug form (see the sink that renders them).
struct Bytes {
    std::vector<unsigned char> bytes;
};
struct ErrorValue {
    std::string outermost;  // an error is shown by its outermost text alone
};
struct Formatted {
    std::string text;  // a formatted message; its debug form is the text itself
};
using Value = std::variant<int64_t, uint64_t, __int128, unsigned __int128, bool, double,
                           std::string, Bytes, ErrorValue, Formatted>;

struct Field {
    std::string name;
    Value value;
};

struct Event {
    const Metadata& metadata;
    const std::vector<Field>& fields;
};

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void on_install() {}
    virtual Interest register_callsite(const Metadata& metadata) = 0;
    virtual bool enabled(const Metadata& metadata) = 0;
    // The most verbose level this sink may want; events more verbose are dropped unasked.
    virtual std::optional<Level> max_level_hint() { return std::nullopt; }
    virtual void event(const Event& event) = 0;
};

// Installs the process-wide default sink; false (and the sink dropped) when one is already
// installed.
bool set_global_default(std::shared_ptr<Sink> sink);

// The installed sink, or null.
Sink* global_sink();

// One place in the code that emits events; judged once by the installed sink.
class Callsite {
  public:
    constexpr Callsite(Level level, std::string_view target) : metadata_{level, target} {}
    const Metadata& metadata() const { return metadata_; }
    // Whether an event from here would reach the sink (asks the sink once per call site).
    bool enabled();

  private:
    static constexpr uint8_t kUnjudged = 0xFF;
    Metadata metadata_;
    std::atomic<uint8_t> interest_{kUnjudged};
};

void dispatch(Callsite& callsite, const std::vector<Field>& fields);

inline Field message(std::string text) { return Field{"message", Formatted{std::move(text)}}; }
template <class T>
Field field(std::string name, T value) {
    return Field{std::move(name), Value(std::move(value))};
}

}  // namespace norrow::log

// NORROW_LOG(Warn, "norrow_sandbox::backend", norrow::log::message("..."), ...)
#define NORROW_LOG(LEVEL, TARGET, ...)                                                            \
    do {                                                                                          \
        static ::norrow::log::Callsite norrow_callsite_{::norrow::log::Level::LEVEL, TARGET};     \
        if (norrow_callsite_.enabled()) ::norrow::log::dispatch(norrow_callsite_, {__VA_ARGS__}); \
    } while (0)

// The engine's usual event: WARN with the single field `message`.
#define NORROW_WARN(TARGET, TEXT) NORROW_LOG(Warn, TARGET, ::norrow::log::message(TEXT))
