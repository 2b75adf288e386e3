/*
 * Formats trace messages with a time of day and writes them to standard error, and renders bytes
 * as hex for such messages.
 */
#include "zmodem/trace.hpp"

#include <chrono>
#include <cstdio>

namespace marvolt::zmodem {

std::atomic<bool> ZMODEM_DEBUG{false};

void write_trace_line(bool warning, std::string_view message) {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  // The remainder of a day in milliseconds: 3,661,001 prints as 01:01:01.001. A clock before the
  // epoch prints as midnight, avoiding negative fields.
  const auto ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count() % 86'400'000;
  const std::string line = fmt::format("[ZMODEM {}{:02}:{:02}:{:02}.{:03}] {}\n", warning ? "WARN " : "", ms / 3'600'000,
                                       ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string hex_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{:02X}", bytes[i]);
  }
  out += ']';
  return out;
}

}  // namespace marvolt::zmodem
