/*
 * Turns an error text into a record of code and message. A bracketed word at the very start
 * decides first; only when there is none, or it is blank, are the phrases in the text searched.
 * The number in a remote error is read last of all, after no phrase has matched. The helpers work
 * on views into the caller's text, so that text may be moved into the record only once the code
 * has been settled.
 */
#include "session/sftp/error_model.hpp"

#include "runtime/logging.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>

namespace marvolt::session::sftp {

namespace {

// Compared byte for byte with the bracketed word. SFTP_ERROR is not in the list, so a text that
// begins with "[SFTP_ERROR]" ends with that same code but also logs the warning.
constexpr std::array<std::string_view, 11> kApiCodes = {
    "CANCELLED",   "TIMEOUT",       "CHANNEL_CLOSED", "IO_ERROR",    "PROTOCOL_ERROR",    "NOT_FOUND",
    "PERMISSION_DENIED", "REMOTE_ERROR", "SEND_FAILED", "RECV_FAILED", "SESSION_NOT_FOUND"};

// The length of the white space (Unicode White_Space) at the front of `s`.
std::size_t leading_space(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    // U8_NEXT moves `i` past the character it reads, so its start is kept here: the first
    // character that is not white space must stay in the text.
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    // An ill-formed sequence makes `c` negative and counts as text, so broken bytes are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) return static_cast<std::size_t>(at);
  }
  return s.size();
}

// Where the white space at the end of `s` begins.
std::size_t trailing_space_start(std::string_view s) {
  std::int32_t i = static_cast<std::int32_t>(s.size());
  while (i > 0) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return static_cast<std::size_t>(at);
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  s.remove_prefix(leading_space(s));
  return s.substr(0, trailing_space_start(s));
}

// "远端返回错误(" followed by an unsigned 32-bit number and ")": 2 and 3 are the SFTP statuses
// "no such file" and "permission denied".
std::string_view remote_status_code(std::string_view text) {
  // The caller must have found the marker already; the offset below is computed without a check
  // for npos.
  constexpr std::string_view kMarker = "远端返回错误(";
  const auto at = text.find(kMarker);
  const auto rest = text.substr(at + kMarker.size());
  const auto close = rest.find(')');
  if (close == std::string_view::npos) return "REMOTE_ERROR";
  std::string_view digits = rest.substr(0, close);
  // std::from_chars takes no plus sign, so one is removed: "+3" reads as 3, while "++3" still
  // fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return "REMOTE_ERROR";
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: 4294967296 overflows and sets `ec`, while "2x" parses as 2 but stops
  // before the end.
  if (ec != std::errc() || end != digits.data() + digits.size()) return "REMOTE_ERROR";
  if (value == 2) return "NOT_FOUND";
  if (value == 3) return "PERMISSION_DENIED";
  return "REMOTE_ERROR";
}

std::string_view code_from_wording(std::string_view text) {
  struct Rule {
    std::string_view contains;
    std::string_view code;
  };
  // The first match wins, so the order ranks the codes: "超时: 本地文件" is a TIMEOUT although it also
  // names a local file. The search is case-sensitive.
  static constexpr Rule kRules[] = {
      {"传输已取消", "CANCELLED"},       {"超时", "TIMEOUT"},
      {"通道已关闭", "CHANNEL_CLOSED"},  {"通道 EOF", "CHANNEL_CLOSED"},
      {"channel closed", "CHANNEL_CLOSED"}, {"本地文件", "IO_ERROR"},
      {"读取本地", "IO_ERROR"},          {"写入本地", "IO_ERROR"},
      {"响应类型不匹配", "PROTOCOL_ERROR"}, {"解析", "PROTOCOL_ERROR"},
      {"初始化失败", "PROTOCOL_ERROR"},
  };
  for (const auto& r : kRules)
    if (text.find(r.contains) != std::string_view::npos) return r.code;
  if (text.find("远端返回错误(") != std::string_view::npos) return remote_status_code(text);
  return "SFTP_ERROR";
}

}  // namespace

models::SftpApiError sftp_error_from_message(std::string text) {
  const std::string_view t = text;
  const auto close = t.find(']');
  if (t.starts_with('[') && close != std::string_view::npos) {
    const std::string_view word = trim(t.substr(1, close - 1));
    if (!word.empty()) {
      std::string code = "SFTP_ERROR";
      bool known = false;
      for (auto c : kApiCodes) known = known || c == word;
      if (known) {
        code = std::string(word);
      } else {
        logging::get(kRoutingLogTarget)->warn("[sftp] unknown error code prefix: {}", word);
      }
      std::string_view rest = t.substr(close + 1);
      rest.remove_prefix(leading_space(rest));
      // A code with nothing after it keeps the whole text, so "[TIMEOUT]" does not give an empty
      // message.
      if (rest.empty()) return {std::move(code), std::move(text)};
      return {std::move(code), std::string(rest)};
    }
  }
  std::string code(code_from_wording(t));
  return {std::move(code), std::move(text)};
}

std::string debug_form(const models::SftpApiError& e) {
  return fmt::format("SftpApiError {{ code: {:?}, message: {:?} }}", e.code, e.message);
}

}  // namespace marvolt::session::sftp
