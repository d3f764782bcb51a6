#pragma once
// The library's process-wide log sink: keeps the WARN and ERROR events of every target as text
// lines (at most 200, oldest dropped first) for tarn_sandbox_take_log, and times the elevated
// helper command from two INFO events of one target into the elevated-milliseconds counter.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace tarn {

// The one INFO target whose events are admitted; they time the elevated helper and store no line.
inline constexpr std::string_view kAppContainerTarget =
    "norrow_sandbox::backend::windows::appcontainer";
inline constexpr size_t kMaxLogLines = 200;

// Stateless: every event lands in the process-wide line buffer and elevation timing.
class LogCollector final : public norrow::log::Sink {
  public:
    norrow::log::Interest register_callsite(const norrow::log::Metadata& metadata) override;
    bool enabled(const norrow::log::Metadata& metadata) override;
    std::optional<norrow::log::Level> max_level_hint() override;
    void event(const norrow::log::Event& event) override;
};

// WARN and ERROR of every target, INFO of the appcontainer target only.
bool log_admitted(const norrow::log::Metadata& metadata);

// The fields as a log line shows them: the message's debug form bare, other fields as name=value,
// one blank between.
std::string render_log_fields(const std::vector<norrow::log::Field>& fields);

// Under the line buffer's lock: joins the lines (oldest first, one line feed between); with a
// buffer (not NULL, length above 0) removes them all and copies by the caller-buffer rule; returns
// the joined length.
size_t take_log(char* buffer, size_t length);

// Milliseconds spent in elevated helper commands; a spawn sets it to 0 and exchanges it back.
std::atomic<uint64_t>& elevated_ms_counter();

}  // namespace tarn
