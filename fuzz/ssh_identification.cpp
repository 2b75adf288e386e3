// The server's identification line as the client reads it, with the banner lines a server
// may send first. The first byte chooses how the stream is cut into reads. Checks: the cut
// stream gives what the whole does (the same line or the same refusal); the line found
// begins "SSH-2.0-" or "SSH-1.99-" and holds no line feed; the bytes after it come back,
// every one of them, in order, as the start of the packet stream.
#include "ssh_protocol/packet.hpp"

#include "cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using namespace vaska;

namespace {

struct Outcome {
  std::string line;    // or the error
  std::string after;   // every byte after the line: the leftover, then what was not fed
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome read(std::span<const std::uint8_t> stream, unsigned seed, bool whole) {
  IdLineReader reader;
  fuzzing::Cuts cuts(stream, seed, whole);
  Outcome out;
  std::size_t fed = 0;
  while (auto piece = cuts.next()) {
    if (whole) {
      auto taken = reader.feed(*piece);
      if (!taken) return {"error " + std::string(taken.error().text()), {}};
      fed += *taken;
    } else {
      // The zero-copy road: read into the reader's own buffer.
      std::span<const std::uint8_t> in = *piece;
      while (!in.empty() && !reader.found()) {
        auto room = reader.prepare();
        if (room.empty()) __builtin_trap();  // never empty before the line is found
        const std::size_t n = std::min(room.size(), in.size());
        std::copy_n(in.begin(), n, room.begin());
        in = in.subspan(n);
        fed += n;
        auto r = reader.commit(n);
        if (!r) return {"error " + std::string(r.error().text()), {}};
      }
    }
    if (reader.found()) break;
  }
  if (!reader.found()) {
    auto eof = reader.end_of_stream();
    if (eof) __builtin_trap();
    return {"eof " + std::string(eof.error().text()), {}};
  }
  out.line = std::string(reader.server_id());
  if (!out.line.starts_with("SSH-2.0-") && !out.line.starts_with("SSH-1.99-")) __builtin_trap();
  if (out.line.find('\n') != std::string::npos) __builtin_trap();
  IdLeftover leftover = reader.take_leftover();
  std::uint8_t chunk[7];
  while (std::size_t n = leftover.read_some(chunk)) out.after.append(chunk, chunk + n);
  if (!leftover.exhausted()) __builtin_trap();
  out.after.append(stream.begin() + fed, stream.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const Outcome whole = read(stream, data[0], true);
  if (whole != read(stream, data[0], false)) __builtin_trap();
  if (whole.line.starts_with("SSH-")) {
    // The line is the stream's first line that begins like one, and what follows is
    // everything after its line feed.
    const std::string text(stream.begin(), stream.end());
    for (std::size_t at = 0;;) {
      const std::size_t lf = text.find('\n', at);
      if (lf == std::string::npos) __builtin_trap();
      const std::string_view line = std::string_view(text).substr(at, lf - at);
      if (line.starts_with("SSH-2.0-") || line.starts_with("SSH-1.99-")) {
        if (!line.starts_with(whole.line) || whole.after != text.substr(lf + 1)) __builtin_trap();
        break;
      }
      at = lf + 1;
    }
  }
  return 0;
}
