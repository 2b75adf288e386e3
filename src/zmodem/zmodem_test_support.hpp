#pragma once
// Test support: frames a remote sz or rz would send, built on our encoder (so that a test
// can send what no well-behaved peer would), a collector of handler outputs, a clock the
// test moves, and a throw-away folder.

#include "runtime/test_support.hpp"
#include "zmodem/handler.hpp"
#include "zmodem/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace marvolt::zmodem::testing_support {

namespace fs = std::filesystem;
using T = ZmodemFrameType;

using marvolt::test_support::bytes;
using marvolt::test_support::concat;
using marvolt::test_support::random_bytes;
using marvolt::test_support::str;
using marvolt::test_support::TempDir;

// What a remote sender puts on the line, frame by frame: binary CRC-32 headers and data
// subpackets, as lrzsz's sz does once the receiver offers CRC-32.
struct RemoteSender {
  bool escape_ctrl = false;

  static Bytes zrqinit() { return concat({bytes("rz\r"), encode_hex_header(ZmodemHeader::at(T::ZrqInit, 0))}); }
  Bytes header(T type, std::uint64_t position = 0) const {
    return encode_bin32_header(ZmodemHeader::at(type, position), escape_ctrl);
  }
  // ZFILE with a raw file-information payload (the name as given, unchecked).
  Bytes zfile(std::string_view name, std::uint64_t size) const {
    Bytes info = bytes(name);
    info.push_back(0);
    const std::string rest = std::to_string(size) + " 0 100644 0";
    info.insert(info.end(), rest.begin(), rest.end());
    info.push_back(0);
    ZmodemHeader h;
    h.frame_type = T::Zfile;
    h.flags = {0, 0, 0, ZCBIN};
    return concat({encode_bin32_header(h, escape_ctrl), encode_subpacket_crc32(info, SubpacketEnd::Zcrcw, escape_ctrl)});
  }
  Bytes data(std::span<const std::uint8_t> payload, SubpacketEnd end) const {
    return encode_subpacket_crc32(payload, end, escape_ctrl);
  }
  // ZDATA at `offset`, the content in subpackets of `chunk` bytes, ZCRCE last, then ZEOF.
  Bytes stream(std::span<const std::uint8_t> content, std::uint64_t offset = 0, std::size_t chunk = 1024) const {
    Bytes out = header(T::Zdata, offset);
    for (std::size_t at = offset; at < content.size(); at += chunk) {
      const auto piece = content.subspan(at, std::min(chunk, content.size() - at));
      const auto more = at + piece.size() < content.size();
      const Bytes sub = data(piece, more ? SubpacketEnd::Zcrcg : SubpacketEnd::Zcrce);
      out.insert(out.end(), sub.begin(), sub.end());
    }
    if (offset >= content.size()) {
      const Bytes sub = data({}, SubpacketEnd::Zcrce);
      out.insert(out.end(), sub.begin(), sub.end());
    }
    const Bytes eof = header(T::Zeof, content.size());
    out.insert(out.end(), eof.begin(), eof.end());
    return out;
  }
};

// The headers found, in order, in bytes a session or handler sent.
inline std::vector<ZmodemHeader> headers_in(const Bytes& sent) {
  std::vector<ZmodemHeader> out;
  std::size_t at = 0;
  for (;;) {
    const auto s = find_recv_header(sent, at);
    if (!s.found) return out;
    out.push_back(s.found->header);
    at = s.found->end;
  }
}
inline std::vector<T> types_in(const Bytes& sent) {
  std::vector<T> out;
  for (const auto& h : headers_in(sent)) out.push_back(h.frame_type);
  return out;
}

// Everything the outputs of a handler carried, gathered in order.
struct Collected {
  Bytes terminal;
  Bytes sent;
  std::vector<ZmodemEvent> events;
  int consumed = 0;
  int continues = 0;

  void add(const ZmodemOutputs& outputs) {
    for (const auto& o : outputs) {
      if (auto* t = std::get_if<output::TerminalData>(&o)) terminal.insert(terminal.end(), t->bytes.begin(), t->bytes.end());
      else if (auto* s = std::get_if<output::SendData>(&o)) sent.insert(sent.end(), s->bytes.begin(), s->bytes.end());
      else if (auto* e = std::get_if<output::Event>(&o)) events.push_back(e->event);
      else if (std::holds_alternative<output::Consumed>(o)) ++consumed;
      else ++continues;
    }
  }
  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  Bytes take_sent() { return std::exchange(sent, {}); }
};

struct FakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  ZmodemHandler::Now now() {
    return [this] { return t; };
  }
  void advance(std::chrono::milliseconds d) { t += d; }
};

inline std::string read_file(const fs::path& p) { return marvolt::test_support::read_bytes(p); }
inline void write_file(const fs::path& p, std::span<const std::uint8_t> data) { marvolt::test_support::write_bytes(p, data); }

}  // namespace marvolt::zmodem::testing_support
