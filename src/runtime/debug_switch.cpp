/*
 * Reads the debug switch from the environment and writes whole lines straight to the standard
 * error descriptor.
 */
#include "runtime/debug_switch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace marvolt::runtime {

bool debug_logs_enabled() {
  const char* v = std::getenv("CALVEX_DEBUG_LOGS");
  if (!v) return false;
  const std::string_view s(v);
  if (s == "1") return true;
  // Checked before the loop, which reads exactly four characters; "true " with a trailing space is
  // refused here.
  if (s.size() != 4) return false;
  constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Pushes out text still buffered in stdio first, since the direct write below would overtake it.
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace marvolt::runtime
