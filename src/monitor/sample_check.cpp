#include "monitor/sample_check.hpp"

#include "monitor/monitor_script.hpp"

namespace marvolt::monitor {

std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

bool is_valid_sample(std::string_view text) {
  return text.find(kSectionMarker) != std::string_view::npos && text.find(kEndMarker) != std::string_view::npos;
}

std::optional<std::string_view> invalid_reason(std::string_view text) {
  const bool marker = text.find(kSectionMarker) != std::string_view::npos;
  const bool end = text.find(kEndMarker) != std::string_view::npos;
  if (text.empty()) return "输出为空（可能与其他SSH命令冲突或超时）";
  if (!marker && !end) return "输出不包含标记（可能与SFTP等命令并发导致输出混乱）";
  if (marker && !end) return "输出被截断（可能与其他SSH操作冲突）";
  if (!marker) return "输出格式异常";
  return std::nullopt;
}

std::string sample_preview(std::string_view text) {
  const std::string_view head = text.substr(0, utf8_prefix_length(text, kPreviewBytes));
  std::string out;
  out.reserve(head.size() + 16);
  for (char c : head) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace marvolt::monitor
