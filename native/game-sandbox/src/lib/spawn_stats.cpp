/*
 * Keeps one statistics record per thread, formats a record as JSON and turns nanosecond readings
 * into milliseconds.
 */
#include "lib/spawn_stats.h"

namespace tarn {

SpawnStats& thread_spawn_stats() {
    thread_local SpawnStats stats;
    return stats;
}

std::string spawn_stats_json(const SpawnStats& s) {
    return "{\"prepareMs\":" + std::to_string(s.prepare_ms) +
           ",\"spawnMs\":" + std::to_string(s.spawn_ms) +
           ",\"elevatedMs\":" + std::to_string(s.elevated_ms) +
           ",\"errorCode\":" + std::to_string(s.error_code) + "}";
}

uint64_t elapsed_ms(uint64_t start_ns, uint64_t end_ns) {
    // Checked first, because the unsigned subtraction below would wrap round to a huge number.
    if (end_ns < start_ns) return 0;
    return (end_ns - start_ns) / 1000000u;
}

}  // namespace tarn
