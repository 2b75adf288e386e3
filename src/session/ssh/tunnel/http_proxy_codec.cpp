#include "session/ssh/tunnel/http_proxy_codec.hpp"

#include "runtime/utf8.hpp"

#include <algorithm>

namespace marvolt::session::ssh::tunnel {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// A CR not followed by LF, or an LF not preceded by CR.
bool has_bare_line_break(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return true;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return true;
  }
  return false;
}

std::vector<std::string_view> split_crlf(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find("\r\n", start);
    if (at == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, at - start));
    start = at + 2;
  }
}

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::expected<BodyFraming, std::string> body_framing(const std::vector<HttpHeader>& headers) {
  std::vector<std::string_view> codings, lengths;
  for (const auto& h : headers) {
    if (iequals(h.name, "transfer-encoding")) codings.push_back(h.value);
    else if (iequals(h.name, "content-length")) lengths.push_back(h.value);
  }
  const auto unclear = std::unexpected(std::string(kUnclearBodyLength));
  if (!codings.empty()) {
    if (!lengths.empty() || codings.size() > 1 || !iequals(codings.front(), "chunked")) return unclear;
    return BodyFraming{BodyFraming::Kind::Chunked, 0};
  }
  if (lengths.empty()) return BodyFraming{};
  std::optional<std::uint64_t> length;
  for (auto v : lengths) {
    const auto n = parse_content_length(v);
    if (!n || (length && *length != *n)) return unclear;
    length = n;
  }
  return BodyFraming{BodyFraming::Kind::Length, *length};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(lower(c) - 'a' + 10);
}

}  // namespace

// ---- head ------------------------------------------------------------------------------------

HttpHeadReader::Status HttpHeadReader::feed(std::span<const std::uint8_t> bytes) {
  if (status_ != Status::NeedMore) return status_;
  buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only new bytes can complete a terminator: look from three bytes before them.
  const std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
  scanned_ = buffer_.size();
  const std::string_view b(buffer_);
  std::size_t end = std::string_view::npos;
  if (const auto crlf = b.find("\r\n\r\n", from); crlf != std::string_view::npos) end = crlf + 4;
  if (const auto lf = b.find("\n\n", from); lf != std::string_view::npos) end = std::min(end, lf + 2);
  if (end != std::string_view::npos) {
    if (end > kMaxHttpHead) return status_ = Status::TooLarge;
    head_size_ = end;
    return status_ = Status::Complete;
  }
  if (buffer_.size() >= kMaxHttpHead) return status_ = Status::TooLarge;
  return status_;
}

std::span<const std::uint8_t> HttpHeadReader::leftover() const {
  if (status_ != Status::Complete) return {};
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size())
      .subspan(head_size_);
}

// ---- parsing ---------------------------------------------------------------------------------

std::expected<RequestLine, std::string> parse_request_line(std::string_view line) {
  const std::u32string cps = utf8::code_points(line);
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t c : cps) {
    if (utf8::is_white_space(c)) {
      if (!piece.empty()) pieces.push_back(utf8::from_code_points(std::exchange(piece, {})));
      if (pieces.size() == 3) break;
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty() && pieces.size() < 3) pieces.push_back(utf8::from_code_points(piece));
  if (pieces.size() < 3) return std::unexpected(std::string(kInvalidRequestLine));
  return RequestLine{std::move(pieces[0]), std::move(pieces[1]), std::move(pieces[2])};
}

std::optional<AbsoluteUri> parse_absolute_uri(std::string_view target) {
  std::uint16_t default_port = 0;
  std::string_view rest;
  if (istarts_with(target, "http://")) {
    rest = target.substr(7);
    default_port = 80;
  } else if (istarts_with(target, "https://")) {
    rest = target.substr(8);
    default_port = 443;
  } else {
    return std::nullopt;
  }
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string path;
  if (end == std::string_view::npos || rest[end] == '#') path = "/";
  else if (rest[end] == '?') path = "/" + std::string(rest.substr(end));
  else path = std::string(rest.substr(end));
  auto address = parse_target_address(strip_userinfo(authority), default_port);
  if (!address) return std::nullopt;
  return AbsoluteUri{std::move(*address), std::move(path)};
}

std::expected<HttpProxyRequest, std::string> parse_proxy_request(std::string_view raw_head) {
  const std::string head = utf8::lossy(raw_head);
  const auto lines = split_crlf(head);
  auto line = parse_request_line(lines.front());
  if (!line) return std::unexpected(line.error());

  HttpProxyRequest req;
  req.line = std::move(*line);
  req.connect = iequals(req.line.method, "connect");
  // CONNECT forwards nothing of its head, so only other requests need unambiguous lines.
  if (!req.connect && has_bare_line_break(head)) return std::unexpected(std::string(kUnclearBodyLength));

  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    HttpHeader h{std::string(utf8::trim(lines[i].substr(0, colon))), std::string(utf8::trim(lines[i].substr(colon + 1)))};
    if (iequals(h.name, "host")) req.host_value = h.value;
    req.headers.push_back(std::move(h));
  }

  if (req.connect) {
    auto dest = parse_target_address(req.line.target, 443);
    if (!dest) return std::unexpected(dest.error());
    req.destination = std::move(*dest);
    return req;
  }
  if (auto uri = parse_absolute_uri(req.line.target)) {
    req.destination = std::move(uri->address);
    req.path = std::move(uri->path);
  } else {
    if (!req.host_value) return std::unexpected(std::string(kMissingHost));
    auto dest = parse_target_address(*req.host_value, 80);
    if (!dest) return std::unexpected(dest.error());
    req.destination = std::move(*dest);
    req.path = req.line.target.empty() ? "/" : req.line.target;
  }
  auto framing = body_framing(req.headers);
  if (!framing) return std::unexpected(framing.error());
  req.body = *framing;
  return req;
}

std::string rewrite_request_head(const HttpProxyRequest& request) {
  std::string out;
  out.reserve(request.line.method.size() + request.path.size() + request.line.version.size() + 64 +
              request.headers.size() * 32);
  out += request.line.method;
  out += ' ';
  out += request.path.empty() ? "/" : request.path;
  out += ' ';
  out += request.line.version;
  out += "\r\n";
  bool has_host = false;
  for (const auto& h : request.headers) {
    if (iequals(h.name, "connection") || iequals(h.name, "keep-alive") || istarts_with(h.name, "proxy-")) continue;
    if (iequals(h.name, "host")) has_host = true;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (!has_host) {
    const std::string& host = request.destination.host;
    out += "Host: ";
    out += host.find(':') != std::string::npos && is_ip_literal(host) ? "[" + host + "]" : host;
    out += "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

// ---- body ------------------------------------------------------------------------------------

HttpBodyFramer::HttpBodyFramer(BodyFraming framing) {
  switch (framing.kind) {
    case BodyFraming::Kind::None:
      state_ = State::Done;
      break;
    case BodyFraming::Kind::Length:
      remaining_ = framing.length;
      state_ = remaining_ == 0 ? State::Done : State::Data;
      break;
    case BodyFraming::Kind::Chunked:
      state_ = State::SizeLine;
      break;
  }
  chunked_ = framing.kind == BodyFraming::Kind::Chunked;
}

HttpBodyFramer::Step HttpBodyFramer::fail(std::size_t forwarded) {
  state_ = State::Failed;
  return Step{forwarded, false, std::string(kBadChunk)};
}

// The size line just read: hex digits, optional blanks, an optional extension after ";".
bool HttpBodyFramer::finish_size_line() {
  std::size_t i = 0;
  std::uint64_t size = 0;
  while (i < line_.size() && is_hex(line_[i])) {
    if (i == 16) return false;
    size = (size << 4) | hex_value(line_[i]);
    ++i;
  }
  if (i == 0) return false;
  while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) ++i;
  if (i < line_.size() && line_[i] != ';') return false;
  for (; i < line_.size(); ++i) {
    const auto c = static_cast<unsigned char>(line_[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  remaining_ = size;
  state_ = size == 0 ? State::Trailer : State::Data;
  return true;
}

HttpBodyFramer::Step HttpBodyFramer::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    switch (state_) {
      case State::Done:
        return Step{i, true, std::nullopt};
      case State::Failed:
        return Step{i, false, std::string(kBadChunk)};
      case State::Data: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = chunked_ ? State::DataCr : State::Done;
        break;
      }
      case State::DataCr:
        if (bytes[i] != '\r') return fail(i);
        ++i;
        state_ = State::DataLf;
        break;
      case State::DataLf:
        if (bytes[i] != '\n') return fail(i);
        ++i;
        state_ = State::SizeLine;
        break;
      case State::SizeLine:
      case State::Trailer: {
        const char c = static_cast<char>(bytes[i]);
        if (line_cr_) {
          if (c != '\n') return fail(i);
          ++i;
          line_cr_ = false;
          if (state_ == State::SizeLine) {
            if (!finish_size_line()) return fail(i);
          } else if (line_.empty()) {
            state_ = State::Done;
          } else if (++trailers_ > kMaxTrailerLines || line_.find(':') == std::string::npos || line_.front() == ':') {
            return fail(i);
          }
          line_.clear();
          break;
        }
        if (c == '\n') return fail(i);
        if (c == '\r') {
          line_cr_ = true;
        } else {
          if (line_.size() + 2 >= kMaxChunkLine) return fail(i);
          line_.push_back(c);
        }
        ++i;
        break;
      }
    }
  }
  return Step{i, state_ == State::Done, state_ == State::Failed ? std::optional<std::string>(std::string(kBadChunk)) : std::nullopt};
}

}  // namespace marvolt::session::ssh::tunnel
