/*
 * Filters log events by level and target, stores warnings and errors as text lines, and adds up
 * the time between paired INFO events. An event that passed log_admitted is rendered once by
 * render_log_fields; INFO text then goes to time_elevation and ends there, while other text
 * becomes a line through store_line. Everything is held in one process-wide LogState, which
 * take_log drains and elevated_ms_counter exposes.
 */
#include "lib/log_collector.h"

#include <deque>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/caller_buffer.h"
#include "lib/debug_form.h"
#include "lib/spawn_stats.h"
#include "platform/clock.h"

namespace tarn {
namespace {

using norrow::log::Level;

constexpr std::string_view kElevationStarted = "spawning elevated helper command";
constexpr std::string_view kElevationFinished = "elevated helper command finished";

// The two locks are independent and no function here holds both. elevated_ms is atomic instead,
// because elevated_ms_counter hands it out for use without a lock.
struct LogState {
    std::mutex lines_lock;
    std::deque<std::string> lines;
    std::mutex elevation_lock;
    std::optional<uint64_t> elevation_start_ns;
    std::atomic<uint64_t> elevated_ms{0};
};

LogState& log_state() {
    static LogState* state = new LogState;  // never destroyed: events may arrive during exit
    return *state;
}

// Appends a value's debug form.
struct log_field_visitor {
    std::string& out;

    void operator()(int64_t v) const { out += debug_integer(static_cast<__int128>(v)); }
    void operator()(uint64_t v) const { out += debug_integer(static_cast<unsigned __int128>(v)); }
    void operator()(__int128 v) const { out += debug_integer(v); }
    void operator()(unsigned __int128 v) const { out += debug_integer(v); }
    void operator()(bool v) const { out += v ? "true" : "false"; }
    void operator()(double v) const { out += debug_float(v); }
    void operator()(const std::string& v) const { out += debug_text(v); }
    void operator()(const norrow::log::Bytes& v) const {
        out += debug_bytes(v.bytes.data(), v.bytes.size());
    }
    void operator()(const norrow::log::ErrorValue& v) const { out += v.outermost; }
    void operator()(const norrow::log::Formatted& v) const { out += v.text; }
};

// Matches on the start of the rendered text, so the message has to be the first field. A second
// start event replaces the earlier start time, and a finish event with no start adds nothing.
void time_elevation(std::string_view fields) {
    auto& state = log_state();
    std::lock_guard guard(state.elevation_lock);
    if (fields.starts_with(kElevationStarted)) {
        state.elevation_start_ns = norrow::platform::uptime_raw_nanoseconds();
    } else if (fields.starts_with(kElevationFinished)) {
        // Taking the start time out clears it, so a repeated finish event cannot count the same
        // run twice.
        if (auto start = std::exchange(state.elevation_start_ns, std::nullopt)) {
            state.elevated_ms.fetch_add(
                elapsed_ms(*start, norrow::platform::uptime_raw_nanoseconds()));
        }
    }
}

void store_line(std::string line) {
    auto& state = log_state();
    std::lock_guard guard(state.lines_lock);
    // With 200 lines held, the oldest leaves before the new one enters, so the count stays at 200.
    if (state.lines.size() >= kMaxLogLines) state.lines.pop_front();
    state.lines.push_back(std::move(line));
}

}  // namespace

bool log_admitted(const norrow::log::Metadata& metadata) {
    switch (metadata.level) {
        case Level::Warn:
        case Level::Error:
            return true;
        case Level::Info:
            return metadata.target == kAppContainerTarget;
        case Level::Trace:
        case Level::Debug:
            return false;
    }
    return false;
}

norrow::log::Interest LogCollector::register_callsite(const norrow::log::Metadata& metadata) {
    return log_admitted(metadata) ? norrow::log::Interest::Always : norrow::log::Interest::Never;
}

bool LogCollector::enabled(const norrow::log::Metadata& metadata) { return log_admitted(metadata); }

// The hint must reach down to INFO although one target alone is admitted there, since the
// elevation timing lives on those events.
std::optional<Level> LogCollector::max_level_hint() { return Level::Info; }

void LogCollector::event(const norrow::log::Event& event) {
    std::string fields = render_log_fields(event.fields);
    // The target is not tested again here; INFO events are expected to have passed log_admitted
    // first.
    if (event.metadata.level == Level::Info) {
        time_elevation(fields);
        return;
    }
    std::string line(norrow::log::level_name(event.metadata.level));
    line += ' ';
    line += event.metadata.target;
    line += ": ";
    line += fields;
    store_line(std::move(line));
}

std::string render_log_fields(const std::vector<norrow::log::Field>& fields) {
    std::string out;
    for (const auto& field : fields) {
        // A Formatted message "denied" followed by a boolean field retry gives "denied
        // retry=true".
        if (!out.empty()) out += ' ';
        if (field.name != "message") out += field.name + "=";
        std::visit(log_field_visitor{out}, field.value);
    }
    return out;
}

size_t take_log(char* buffer, size_t length) {
    auto& state = log_state();
    std::lock_guard guard(state.lines_lock);
    std::string joined;
    for (size_t i = 0; i < state.lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += state.lines[i];
    }
    // Without a buffer this is a size query that keeps the lines. The lock is released between two
    // calls, so new events can change the length before the fetch.
    if (buffer == nullptr || length == 0) return joined.size();
    state.lines.clear();
    return write_caller_buffer(joined, buffer, length);
}

std::atomic<uint64_t>& elevated_ms_counter() { return log_state().elevated_ms; }

}  // namespace tarn
