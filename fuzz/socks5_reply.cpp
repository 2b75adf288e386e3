// The SOCKS5 client's reading of a proxy's replies (method choice, login result, connect
// reply with its bound address): however the replies are cut into reads, the client ends the
// same way (tunnel up, or the same error), asks for no byte past the last reply, and never
// crashes. The first input byte picks the credentials and the kind of target.
#include "session/ssh/proxy_codec.hpp"

#include "cuts.hpp"

#include <cstdlib>
#include <optional>
#include <string>

using namespace marvolt::session::ssh;

namespace {

struct End {
  bool done = false;
  std::optional<std::string> error;
  std::size_t consumed = 0;
  bool operator==(const End&) const = default;
};

Socks5Client make(std::uint8_t selector) {
  const bool credentials = selector & 1;
  const char* targets[] = {"10.0.0.1", "::1", "ssh.example", ""};
  auto c = Socks5Client::create(targets[(selector >> 1) % 4], 22,
                                credentials ? std::optional<std::string>("user") : std::nullopt,
                                credentials ? std::optional<std::string>("pass") : std::nullopt);
  if (!c) std::abort();
  return std::move(*c);
}

End run(std::uint8_t selector, std::span<const std::uint8_t> replies, unsigned seed, bool whole) {
  Socks5Client client = make(selector);
  fuzzing::Cuts cuts(replies, seed, whole);
  End end;
  std::span<const std::uint8_t> piece;
  std::size_t at = 0;
  while (!end.done && !end.error) {
    const std::size_t want = client.wanted();
    if (want == 0) std::abort();  // neither done nor failed, yet it wants nothing
    if (at == piece.size()) {
      auto next = cuts.next();
      if (!next) break;
      piece = *next;
      at = 0;
    }
    const std::size_t n = std::min(want, piece.size() - at);
    auto step = client.receive(piece.subspan(at, n));
    at += n;
    end.consumed += n;
    end.done = step.done;
    end.error = step.error;
  }
  if ((end.done || end.error) && client.wanted() != 0) std::abort();
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t selector = data[0];
  const auto replies = std::span(data + 2, size - 2);
  const End whole = run(selector, replies, 0, true);
  const End cut = run(selector, replies, data[1], false);
  if (!(whole == cut)) std::abort();
  if (whole.consumed > replies.size()) std::abort();
  return 0;
}
