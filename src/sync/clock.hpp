#pragma once
// The small facts a backup records: UTC timestamps, record identifiers, the device identifier.

#include <chrono>
#include <string>
#include <string_view>

namespace marvolt::sync {

// What backups name as their platform. The summary, the snapshot and the device identifier say
// "linux": they tell where a backup was made, and this is where it was made.
inline constexpr std::string_view kPlatform = "linux";

// RFC 3339 in UTC: seconds always, a fraction only when not zero (3, 6 or 9 digits, the fewest
// that show it exactly), and the offset "+00:00".
std::string sync_timestamp(std::chrono::system_clock::time_point at);
std::string sync_timestamp_now();

// A random version-4 UUID in its 36-character lower-case form; empty when the system has no
// random bytes to give.
std::string new_record_id();

// The machine's host name as UTF-8 (ill-formed bytes replaced), or "unknown".
std::string host_name();

// 16 lower-case hex digits: the first 8 bytes of SHA-256(host name followed by the platform).
std::string device_id(std::string_view host, std::string_view platform);

}  // namespace marvolt::sync
