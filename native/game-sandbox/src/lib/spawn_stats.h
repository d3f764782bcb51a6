#pragma once
// The calling thread's statistics of its last spawn.

#include <cstdint>
#include <string>

namespace tarn {

struct SpawnStats {
    uint64_t prepare_ms = 0;
    uint64_t spawn_ms = 0;
    uint64_t elevated_ms = 0;
    int64_t error_code = 0;
};

// This thread's record, zeroed on the thread's first use.
SpawnStats& thread_spawn_stats();

// {"prepareMs":..,"spawnMs":..,"elevatedMs":..,"errorCode":..}, compact.
std::string spawn_stats_json(const SpawnStats& stats);

// Whole milliseconds between two readings of the uptime clock; 0 when `end` lies before `start`.
uint64_t elapsed_ms(uint64_t start_ns, uint64_t end_ns);

}  // namespace tarn
