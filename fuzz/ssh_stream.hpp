#pragma once
// Reading an SSH packet stream as the connection's run loop does, for the packet targets:
// bytes cut into reads, each read either copied into the reader (feed), received into its
// buffer (prepare and commit), or, when a whole packet lies in it, opened where it lies.

#include "ssh_protocol/packet.hpp"

#include "cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

enum class Road { Feed, PrepareCommit, InPlace };

// One event a packet ("P" and the payload), then the failure ("E" and its text) that ended
// the stream, or "end" when it ended cleanly.
inline std::vector<std::string> read_packets(std::span<const std::uint8_t> stream, vaska::PacketOpener& opener,
                                             unsigned seed, Road road, bool whole) {
  using namespace vaska;
  std::vector<std::string> events;
  PacketBuffer buffer;
  PacketReader reader;
  std::vector<std::uint8_t> copy(stream.begin(), stream.end());  // in place: opened where it lies
  Cuts cuts(copy, seed, whole);
  auto emit = [&] {
    const auto p = reader.payload(buffer);
    if (reader.packet_size() < 5 || p.size() > kMaxPacketLength) __builtin_trap();
    events.push_back("P" + std::string(p.begin(), p.end()));
    reader.next(buffer);
  };
  auto fail = [&](const TransportError& e) {
    events.push_back("E" + std::string(e.text()));
    return events;
  };
  while (auto piece = cuts.next()) {
    std::span<std::uint8_t> in(const_cast<std::uint8_t*>(piece->data()), piece->size());
    while (!in.empty()) {
      if (road == Road::InPlace && !reader.mid_packet()) {
        auto n = reader.open_in_place(in, buffer, opener);
        if (!n) return fail(n.error());
        if (*n > 0) {
          in = in.subspan(*n);
          emit();
          continue;
        }
      }
      if (road == Road::PrepareCommit) {
        auto room = reader.prepare(buffer, opener);
        if (room.empty()) __builtin_trap();  // never empty while no packet is ready
        const std::size_t n = std::min(room.size(), in.size());
        std::copy_n(in.begin(), n, room.begin());
        in = in.subspan(n);
        auto r = reader.commit(n, buffer, opener);
        if (!r) return fail(r.error());
      } else {
        auto n = reader.feed(in, buffer, opener);
        if (!n) return fail(n.error());
        if (*n == 0 && !reader.packet_ready()) __builtin_trap();  // took nothing, gave nothing
        in = in.subspan(*n);
      }
      if (reader.packet_ready()) emit();
    }
  }
  // A failure at the end of the stream reads like one inside it: where a bad length is
  // answered only after a random number of bytes, the two may trade places.
  auto end = reader.end_of_stream();
  events.push_back(end ? "end" : "E" + std::string(end.error().text()));
  return events;
}

}  // namespace fuzzing
