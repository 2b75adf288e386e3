// A ZMODEM download fed whatever a hostile sz sends, in pieces: nothing is created outside
// the chosen folder, nothing there but regular files, and no more bytes are written than
// came in, and what the session holds of a frame still arriving stays within the bound of a
// data subpacket (the large seeds send a file information and a subpacket that never end).
// The time steps on at each piece, so the retry and silence rules run too.
#include "zmodem/handler.hpp"
#include "zmodem/subpacket.hpp"

#include "cuts.hpp"
#include "save_folder.hpp"

#include <cstdlib>
#include <optional>
#include <span>

using namespace marvolt::zmodem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzing::SaveFolder folder("zmodem-receiver-fuzz");
  if (size < 1) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ZmodemHandler h([&t] { return t; });
  const Bytes start = encode_hex_header(ZmodemHeader::at(ZmodemFrameType::ZrqInit, 0));
  h.handle_incoming_data(start);
  if (h.state() != ZmodemHandlerState::WaitingForSaveDir) std::abort();
  h.provide_save_dir(folder.save());
  // Small reads first; past them the reads of a flood (so a large input takes seconds, not
  // minutes, in pieces).
  constexpr std::size_t kSmallReads = 16 * 1024, kFloodRead = 64 * 1024;
  const auto head = stream.first(std::min(stream.size(), kSmallReads));
  fuzzing::Cuts cuts(head, data[0], data[0] & 1);
  std::size_t flood_at = head.size();
  const auto next = [&]() -> std::optional<std::span<const std::uint8_t>> {
    if (auto piece = cuts.next()) return piece;
    if (flood_at >= stream.size()) return std::nullopt;
    const auto piece = stream.subspan(flood_at, std::min(kFloodRead, stream.size() - flood_at));
    flood_at += piece.size();
    return piece;
  };
  while (auto piece = next()) {
    h.handle_incoming_data(*piece);
    if (h.buffered_bytes() > kSubpacketGiveUpBytes + piece->size() + 64) std::abort();
    t += std::chrono::milliseconds((*piece)[0] * 64);
    h.check_peer_timeouts();
    h.check_cancel_timeout();
    if (h.state() == ZmodemHandlerState::Idle) break;
  }
  h.reset_handler();  // flushes and closes a file still open
  folder.check_and_empty(stream.size());
  return 0;
}
