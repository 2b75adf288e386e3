#pragma once
// The ZMODEM engine's trace: one line per message on standard error, not in the log file.
//   "[ZMODEM hh:mm:ss.mmm] message"       debug lines, only while ZMODEM_DEBUG is set
//   "[ZMODEM WARN hh:mm:ss.mmm] message"  warnings, always
// The time is the UTC time of day.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marvolt::zmodem {

// Set by the page command that switches the trace; false at start.
extern std::atomic<bool> ZMODEM_DEBUG;

void write_trace_line(bool warning, std::string_view message);

template <class... A>
void debug(fmt::format_string<A...> format, A&&... args) {
  if (ZMODEM_DEBUG.load(std::memory_order_relaxed)) write_trace_line(false, fmt::format(format, std::forward<A>(args)...));
}

template <class... A>
void warn(fmt::format_string<A...> format, A&&... args) {
  write_trace_line(true, fmt::format(format, std::forward<A>(args)...));
}

// "[00, 1A, FF]": the bytes as a bracketed list of two-digit upper-case hex numbers.
std::string hex_list(std::span<const std::uint8_t> bytes);

}  // namespace marvolt::zmodem
