// The answer of an HTTP CONNECT proxy, read one byte at a time up to the blank line, and the
// check of its status line. The reader never keeps more than 8193 bytes, stops exactly at
// the first blank line (not a byte later, so nothing of the tunnelled stream is taken), and
// the status check either gives a 2xx status or a message; nothing crashes.
#include "session/ssh/proxy_codec.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace marvolt::session::ssh;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConnectResponseReader reader;
  std::size_t fed = 0;
  while (fed < size && reader.feed(data[fed]) == ConnectResponseReader::State::NeedMore) ++fed;
  if (reader.state() != ConnectResponseReader::State::NeedMore) ++fed;
  const auto& header = reader.header();
  if (header.size() != std::min(fed, size) || header.size() > kMaxConnectHeaderBytes + 1) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
  if (reader.state() == ConnectResponseReader::State::Complete) {
    // The first blank line ends it, and only there.
    if (text.find("\r\n\r\n") != text.size() - 4) std::abort();
    auto status = check_connect_status(header);
    if (status ? (*status < 200 || *status > 299) : status.error().empty()) std::abort();
  } else if (reader.state() == ConnectResponseReader::State::Failed) {
    if (header.size() != kMaxConnectHeaderBytes + 1 || reader.error().empty()) std::abort();
  } else if (text.find("\r\n\r\n") != std::string_view::npos) {
    std::abort();
  }
  // The status token reader on its own: a number comes back as the digits it was written with.
  const std::string_view token(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8));
  if (auto code = parse_status_code(token)) {
    std::string_view digits = token.starts_with('+') ? token.substr(1) : token;
    std::uint32_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value != *code) std::abort();
  }
  return 0;
}
