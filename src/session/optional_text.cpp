#include "session/optional_text.hpp"

#include "runtime/utf8.hpp"

#include <algorithm>

namespace marvolt::session {

std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> sanitize_clone_cwd(const std::optional<std::string>& cwd) {
  auto trimmed = non_empty_trimmed(cwd);
  if (!trimmed || trimmed->size() > 4096) return std::nullopt;
  const bool control = std::any_of(trimmed->begin(), trimmed->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  if (control) return std::nullopt;
  return trimmed;
}

}  // namespace marvolt::session
