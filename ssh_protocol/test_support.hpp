#pragma once
// Helpers shared by the transport's unit tests.

#include "ssh_protocol/secure_buffer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vaska::testing {

inline std::vector<std::uint8_t> hex(std::string_view s) {
  std::vector<std::uint8_t> out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : s) {
    const int v = nib(c);
    if (v < 0) continue;  // spaces and separators
    if (hi < 0) hi = v;
    else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex");
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The payloads of an outgoing queue (each behind its 4-byte big-endian length).
inline std::vector<std::vector<std::uint8_t>> payloads(std::span<const std::uint8_t> queue) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t i = 0;
  while (i + 4 <= queue.size()) {
    const std::size_t n = (std::size_t{queue[i]} << 24) | (std::size_t{queue[i + 1]} << 16) |
                          (std::size_t{queue[i + 2]} << 8) | queue[i + 3];
    out.emplace_back(queue.begin() + static_cast<std::ptrdiff_t>(i + 4),
                     queue.begin() + static_cast<std::ptrdiff_t>(i + 4 + n));
    i += 4 + n;
  }
  return out;
}

// The payloads of packets sealed without protection (before the first key exchange, or by
// the clear sealer): each is length, padding length, payload, padding.
inline std::vector<std::vector<std::uint8_t>> clear_packet_payloads(std::span<const std::uint8_t> wire) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t i = 0;
  while (i + 5 <= wire.size()) {
    const std::size_t n = (std::size_t{wire[i]} << 24) | (std::size_t{wire[i + 1]} << 16) |
                          (std::size_t{wire[i + 2]} << 8) | wire[i + 3];
    const std::size_t padding = wire[i + 4];
    if (n < 1 + padding || i + 4 + n > wire.size()) throw std::invalid_argument("broken packet");
    const auto start = wire.begin() + static_cast<std::ptrdiff_t>(i + 5);
    out.emplace_back(start, start + static_cast<std::ptrdiff_t>(n - 1 - padding));
    i += 4 + n;
  }
  return out;
}

// Runs a coroutine to its end on a private io_context (unit tests of single steps).
template <class T>
T run_sync(boost::asio::awaitable<T> a) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) out.emplace(std::move(v));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace vaska::testing
