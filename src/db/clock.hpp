#pragma once
// Time texts the store writes: local RFC 3339 stamps (version rows, known-host sightings),
// the clock of start-up log lines and the suffix of backup names.

#include <chrono>
#include <cstdint>
#include <string>

namespace marvolt::db {

// "2024-05-01T13:04:05.123+02:00": the fraction left out when zero, otherwise 3, 6 or 9
// digits, the fewest that hold it exactly; the offset is the local one, never "Z".
std::string local_rfc3339(std::chrono::system_clock::time_point t);
std::string local_rfc3339_now();

// "13:04:05.123"
std::string local_clock_millis(std::chrono::system_clock::time_point t);
// "20240501_130405"
std::string local_compact_stamp(std::chrono::system_clock::time_point t);

// Milliseconds since the Unix epoch.
std::int64_t now_millis();

}  // namespace marvolt::db
