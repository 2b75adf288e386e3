#include "session/ssh/debug_logs.hpp"

#include <strings.h>

namespace marvolt::session::ssh {

std::optional<bool> parse_bool_flag(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (*text == "1") return true;
  return text->size() == 4 && ::strncasecmp(text->data(), "true", 4) == 0;
}

}  // namespace marvolt::session::ssh
