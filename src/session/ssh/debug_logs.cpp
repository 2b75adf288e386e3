#include "session/ssh/debug_logs.hpp"

#include <cstdlib>
#include <strings.h>

namespace marvolt::session::ssh {

std::optional<bool> parse_bool_flag(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (*text == "1") return true;
  return text->size() == 4 && ::strncasecmp(text->data(), "true", 4) == 0;
}

bool debug_logs_enabled() {
  const char* v = std::getenv("CALVEX_DEBUG_LOGS");
  return parse_bool_flag(v ? std::optional<std::string_view>(v) : std::nullopt).value_or(false);
}

}  // namespace marvolt::session::ssh
