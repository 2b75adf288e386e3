/*
 * Carries out both directions of a one-file SCP transfer as plain functions and small state
 * machines over bytes the caller supplies. For an upload, the remote path is split into a
 * directory for the command and a name for the header line, and the peer's answers go through
 * AckReader. For a download, DownloadReader gathers the header line, has it parsed, counts the
 * data down and then reads the closing status. The readers keep their state between calls, so
 * input may be cut at any byte. When the stream ends, end_of_stream() picks the error that fits
 * the point reached.
 */
#include "ssh_protocol/sftp/scp.hpp"

#include "ssh_protocol/errors.hpp"

#include <algorithm>

namespace vaska::scp {

namespace {

std::string lossy(ByteView b) { return utf8_lossy(b); }

// One code point of valid UTF-8 at `i` (the texts here come from the lossy decoder).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The lead byte alone gives the length: 0xC2 means 2 bytes, 0xE3 means 3, 0xF0 means 4. This
  // holds only for valid UTF-8, which is why callers decode with lossy() first.
  len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // Example: for 0xC2 0x85 the lead byte leaves 2, shifting gives 0x80, and the low bits of 0x85
  // add 5, so the result is U+0085.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// The Unicode White_Space characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t len = 0;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Trailing: find the last code point that is not white space.
  std::size_t last_end = begin;
  // Scans forward because code points are decoded from their first byte. In "  fatal \r\n" `begin`
  // is 2 and `last_end` stops at 7, leaving "fatal". Text of white space alone leaves both at the
  // end, so the result is empty.
  for (std::size_t i = begin; i < end;) {
    std::size_t len = 0;
    const bool space = is_space(decode_at(s, i, len));
    i += len;
    if (!space) last_end = i;
  }
  return std::string(s.substr(begin, last_end - begin));
}

// Pieces of the text between runs of white space, with where each ends.
std::vector<std::pair<std::string_view, std::size_t>> split_ws(std::string_view s) {
  // The pieces are views into `s`, so the text behind it must outlive the result.
  std::vector<std::pair<std::string_view, std::size_t>> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 0;
    const bool space = is_space(decode_at(s, i, len));
    if (space && start != std::string_view::npos) {
      out.emplace_back(s.substr(start, i - start), i);
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A piece that runs to the end of the text has no white space behind it to close it in the loop.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start), s.size());
  return out;
}

// Digits with an optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `v` can't wrap. With v = 1844674407370955161, a digit 5 gives
    // exactly the largest 64-bit value and passes, while a digit 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// "/" or a control character (C0, DEL, C1).
bool refused_name(std::string_view n) {
  for (std::size_t i = 0; i < n.size(); ++i) {
    const auto c = static_cast<unsigned char>(n[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) return true;
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F. The upper bound lets U+00A0,
    // encoded as 0xC2 0xA0, through.
    if (c == 0xC2 && i + 1 < n.size() && static_cast<unsigned char>(n[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(n[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

std::string_view without_trailing_separators(std::string_view s) {
  // Trailing "/" and "." components do not count; a root stays.
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s == ".") {
      return {};
    } else if (s.size() >= 2 && s.ends_with("/.")) {
      // Removes only the dot and leaves the slash to the next pass, so "/." ends as the root "/"
      // and "/a/./" shrinks through "/a/." and "/a/" to "/a".
      s.remove_suffix(1);
    } else {
      return s;
    }
  }
}

}  // namespace

std::string ScpError::text() const {
  switch (kind) {
    case ScpErrorKind::Remote: return "[SCP_ERROR] " + detail;
    case ScpErrorKind::Unexpected: return "[SCP_ERROR] SCP 响应异常: " + detail;
    case ScpErrorKind::BadHeader: return "[SCP_ERROR] SCP 文件头无效";
    case ScpErrorKind::BadName: return "[SCP_ERROR] SCP 文件名包含 \"/\" 或控制字符，已拒绝";
    case ScpErrorKind::ReadFailed: return "[CHANNEL_CLOSED] SCP 读取失败: " + detail;
    case ScpErrorKind::ResponseReadFailed: return "[CHANNEL_CLOSED] SCP 响应读取失败: " + detail;
    case ScpErrorKind::EndedEarly: return "[CHANNEL_CLOSED] SCP 提前结束";
    case ScpErrorKind::WriteFailed: return "[CHANNEL_CLOSED] SCP 写入失败: " + detail;
  }
  return "[SCP_ERROR]";
}

std::string quote_remote_path(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    // Closes the quoted part, adds an escaped quote and opens a new part. Everything else stays
    // literal, because a POSIX shell expands nothing between single quotes.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::expected<UploadTarget, ScpError> upload_target(std::string_view remote_path) {
  std::string_view p = without_trailing_separators(remote_path);
  UploadTarget t;
  if (p.empty() || p == "/") {
    t.directory = ".";
    t.name = "upload";
    return t;
  }
  const auto slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The parent keeps its slash until it is trimmed: for "/a.txt" it is "/", which stays, whereas
  // an empty parent would become ".". For "/home/u/a.txt" it is "/home/u/", trimmed to "/home/u".
  std::string_view parent = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
  parent = without_trailing_separators(parent);
  t.directory = parent.empty() ? "." : std::string(parent);
  t.name = last == ".." ? "upload" : std::string(last);
  // Only control characters can trigger this, since the name starts after the last slash. The
  // directory isn't tested, as it travels inside shell quotes.
  if (refused_name(t.name)) return std::unexpected(ScpError{ScpErrorKind::BadName, {}});
  return t;
}

std::string upload_command(const UploadTarget& t) { return "scp -t " + quote_remote_path(t.directory); }

std::string download_command(std::string_view remote_path) { return "scp -f " + quote_remote_path(remote_path); }

// Expects a name that upload_target() has accepted. The mode is always 0644, whatever the local
// file has.
std::string header_line(std::uint64_t size, std::string_view name) {
  return "C0644 " + std::to_string(size) + " " + std::string(name) + "\n";
}

std::expected<FileHeader, ScpError> parse_header(ByteView line) {
  const std::string text = lossy(line);
  // The type is judged on the raw first byte. A source that can't open the file sends an error
  // line in place of a header, and that whole line becomes the detail.
  if (line.empty() || line[0] != 'C') return std::unexpected(ScpError{ScpErrorKind::Unexpected, text});
  const auto pieces = split_ws(text);
  if (pieces.size() < 2) return std::unexpected(ScpError{ScpErrorKind::BadHeader, {}});
  const auto size = parse_u64(pieces[1].first);
  if (!size) return std::unexpected(ScpError{ScpErrorKind::BadHeader, {}});
  FileHeader h;
  h.size = *size;
  // The name is the rest of the line after the one blank behind the size.
  std::string_view rest = std::string_view(text).substr(pieces[1].second);
  // Only one byte goes, so further blanks belong to the name: "C0600 +12 with  two spaces" keeps
  // both inner blanks. In "C0644 12\n" the byte removed is the newline itself, and the empty name
  // is accepted.
  if (!rest.empty()) rest.remove_prefix(1);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  if (refused_name(rest)) return std::unexpected(ScpError{ScpErrorKind::BadName, {}});
  h.name = std::string(rest);
  return h;
}

std::size_t LineReader::feed(ByteView input) {
  std::size_t taken = 0;
  while (!complete_ && taken < input.size()) {
    const std::uint8_t c = input[taken++];
    line_.push_back(c);
    // The size is checked after the byte is added, so an overlong line completes with kMaxLine + 1
    // bytes. Once complete, the reader takes nothing more until reset().
    if (c == '\n' || line_.size() > kMaxLine) complete_ = true;
  }
  return taken;
}

std::size_t AckReader::feed(ByteView input) {
  // A finished reader takes nothing, so the bytes of a following acknowledgement stay with the
  // caller. There is no reset, so each acknowledgement needs a new reader.
  if (result_ || input.empty()) return 0;
  std::size_t taken = 0;
  if (!have_status_) {
    have_status_ = true;
    taken = 1;
    if (input[0] == kZero) {
      result_ = std::expected<void, ScpError>{};
      return taken;
    }
  }
  // The value of the status byte isn't kept: each non-zero one leads to the same Remote error,
  // told apart only by its message.
  taken += message_.feed(input.subspan(taken));
  if (message_.complete()) result_ = std::unexpected(ScpError{ScpErrorKind::Remote, trim(lossy(message_.line()))});
  return taken;
}

ScpError AckReader::end_of_stream() const {
  // A peer that refused and then ended before its message gives an empty message.
  if (have_status_) return ScpError{ScpErrorKind::Remote, {}};
  return ScpError{ScpErrorKind::ResponseReadFailed, std::string(kEarlyEof)};
}

// Moves through the states until there is an event to report or the input runs out. Call it again
// until it gives NeedMore, Done or an error; NeedMore means `input` has been used up. After an
// error the state is Done, so a further call returns Done and not the error again.
std::expected<DownloadReader::Event, ScpError> DownloadReader::next(ByteView& input) {
  for (;;) {
    switch (state_) {
      case State::Header: {
        input = input.subspan(line_.feed(input));
        if (!line_.complete()) return NeedMore{};
        auto h = parse_header(line_.line());
        // The same reader later collects the status message. Left complete, it would take no bytes
        // and the header line would be reported as the source's message.
        line_.reset();
        if (!h) {
          state_ = State::Done;
          return std::unexpected(h.error());
        }
        remaining_ = h->size;
        state_ = State::Data;
        return Header{std::move(*h)};
      }
      case State::Data: {
        // An empty file passes straight to the status without a Data event. The loop continues
        // because the status byte may already be in `input`.
        if (remaining_ == 0) {
          state_ = State::Status;
          continue;
        }
        if (input.empty()) return NeedMore{};
        // Compared in 64 bits so that a large remainder isn't cut down where size_t is narrower.
        // With 5 bytes remaining and "hello" plus a zero byte in `input`, k is 5 and the zero byte
        // is left for the status.
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
        const ByteView bytes = input.first(k);
        input = input.subspan(k);
        remaining_ -= k;
        return Data{bytes};
      }
      case State::Status: {
        if (input.empty()) return NeedMore{};
        const std::uint8_t status = input[0];
        input = input.subspan(1);
        if (status == kZero) {
          state_ = State::Done;
          return Done{};
        }
        state_ = State::StatusMessage;
        continue;
      }
      case State::StatusMessage: {
        input = input.subspan(line_.feed(input));
        if (!line_.complete()) return NeedMore{};
        state_ = State::Done;
        return std::unexpected(ScpError{ScpErrorKind::Remote, trim(lossy(line_.line()))});
      }
      case State::Done:
        return Done{};
    }
  }
}

ScpError DownloadReader::end_of_stream() const {
  switch (state_) {
    // The state leaves Data only on the next() call after the last data byte. A caller that stops
    // before NeedMore would get EndedEarly for a file whose data came in full.
    case State::Data: return ScpError{ScpErrorKind::EndedEarly, {}};
    // Shows whatever part of the message arrived, unlike AckReader, which reports an empty message
    // when cut short.
    case State::StatusMessage: return ScpError{ScpErrorKind::Remote, trim(lossy(line_.line()))};
    default: return ScpError{ScpErrorKind::ReadFailed, std::string(kEarlyEof)};
  }
}

}  // namespace vaska::scp
