#include "session/optional_text.hpp"

#include "runtime/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marvolt::session {

std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> trim_trailing_newlines(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto end = text->find_last_not_of(std::string_view("\r\n\0", 3));
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text->substr(0, end + 1));
}

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

bool is_none_or_blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

std::optional<std::string> keep_non_blank(const std::optional<std::string>& text) {
  if (is_none_or_blank(text)) return std::nullopt;
  return text;
}

std::string format_option_preview(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return "None";
  const std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return "Some(<empty>)";
  // The first `limit` characters, counted as the lossy reading counts them.
  const std::u32string points = utf8::code_points(trimmed);
  const std::string preview = utf8::from_code_points(std::u32string_view(points).substr(0, limit));
  return fmt::format("Some(len={}, preview={})", trimmed.size(), preview);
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
