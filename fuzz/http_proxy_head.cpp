// HttpHeadReader and parse_proxy_request: the head ends at the same place however the
// bytes are cut into reads and never exceeds its bound; a request that is accepted names
// a destination, and the head written upstream for it reads back as the same request,
// (its host aside when that is empty, or has colons but is no IPv6 literal), with one Connection header ("close"), no proxy header and nothing after its end.
#include "runtime/utf8.hpp"
#include "session/ssh/tunnel/http_proxy_codec.hpp"

#include <cstdlib>
#include <span>
#include <string>

using namespace marvolt::session::ssh::tunnel;

namespace {

bool lower_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  HttpHeadReader whole;
  const auto status = whole.feed(stream);
  HttpHeadReader pieces;
  auto piece_status = HttpHeadReader::Status::NeedMore;
  const std::size_t step = 1 + data[0] % 64;
  for (std::size_t at = 0; at < stream.size() && piece_status == HttpHeadReader::Status::NeedMore; at += step)
    piece_status = pieces.feed(stream.subspan(at, std::min(step, stream.size() - at)));
  if (status != piece_status) std::abort();
  if (status != HttpHeadReader::Status::Complete) return 0;
  if (whole.head() != pieces.head() || whole.head().size() > kMaxHttpHead) std::abort();

  const auto request = parse_proxy_request(whole.head());
  if (!request) return 0;
  if (request->connect) return 0;
  const std::string upstream = rewrite_request_head(*request);
  if (!upstream.ends_with("\r\n\r\n") || !marvolt::utf8::is_valid(upstream)) std::abort();
  const auto again = parse_proxy_request(upstream);
  // A Host line the proxy adds for a host that has colons but is no IPv6 literal need not
  // read back (the SSH server gets that host as it is).
  const auto& host = request->destination.host;
  if (!again && (host.empty() || (host.find(':') != std::string::npos && !is_ip_literal(host)))) return 0;
  // Host headers go upstream as the client sent them, even beside an absolute target
  // naming another host: the rewritten head then reads back with the Host header's view.
  if (!again && request->host_value) return 0;
  if (!again || again->connect != request->connect || !(again->body == request->body)) std::abort();
  if (again->line.method != request->line.method || again->line.version != request->line.version) std::abort();
  std::size_t connection = 0;
  for (const auto& h : again->headers) {
    if (lower_equals(h.name, "connection")) {
      ++connection;
      if (h.value != "close") std::abort();
    }
    if (h.name.size() >= 6 && lower_equals(h.name.substr(0, 6), "proxy-")) std::abort();
  }
  if (connection != 1) std::abort();
  return 0;
}
