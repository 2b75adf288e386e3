/*
 * Turns system-clock instants into local time texts and millisecond counts. The text functions
 * share one step that splits an instant into local calendar fields and the nanoseconds within its
 * second, and differ only in what they print.
 */
#include "db/clock.hpp"

#include <fmt/format.h>

#include <ctime>

namespace marvolt::db {
namespace {

// Kept in the range 0 to 999,999,999, also for instants before the epoch.
struct Split {
  std::tm tm{};
  std::int64_t nanos = 0;  // within the second
};

Split split_local(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division truncates towards zero, so an instant 1 ns before the epoch gives second 0 and rest
  // -1. Borrowing a second turns that into second -1 and rest 999,999,999.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  Split s;
  const std::time_t tt = static_cast<std::time_t>(secs);
  localtime_r(&tt, &s.tm);
  s.nanos = rest;
  return s;
}

}  // namespace

std::string local_rfc3339(std::chrono::system_clock::time_point t) {
  const Split s = split_local(t);
  std::string fraction;
  if (s.nanos != 0) {
    // Tried from coarse to fine: 120,000,000 ns prints ".120", 123,456,000 prints ".123456" and
    // 1,500 prints ".000001500".
    if (s.nanos % 1'000'000 == 0) {
      fraction = fmt::format(".{:03}", s.nanos / 1'000'000);
    } else if (s.nanos % 1'000 == 0) {
      fraction = fmt::format(".{:06}", s.nanos / 1'000);
    } else {
      fraction = fmt::format(".{:09}", s.nanos);
    }
  }
  const long off = s.tm.tm_gmtoff;
  // The sign is printed on its own, so hours and minutes need the absolute value: -12600 seconds
  // becomes "-03:30". An offset of zero prints "+00:00".
  const long abs_off = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, fraction, off < 0 ? '-' : '+',
                     abs_off / 3600, (abs_off % 3600) / 60);
}

std::string local_rfc3339_now() { return local_rfc3339(std::chrono::system_clock::now()); }

std::string local_clock_millis(std::chrono::system_clock::time_point t) {
  const Split s = split_local(t);
  // Milliseconds are cut, not rounded, so the last nanosecond of a second prints .999 and never
  // 1000.
  return fmt::format("{:02}:{:02}:{:02}.{:03}", s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.nanos / 1'000'000);
}

std::string local_compact_stamp(std::chrono::system_clock::time_point t) {
  const Split s = split_local(t);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", s.tm.tm_year + 1900, s.tm.tm_mon + 1, s.tm.tm_mday,
                     s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec);
}

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace marvolt::db
