#pragma once
// Cuts a stream into the reads a peer's data might arrive in: pieces of 1 to 64 bytes
// chosen by a seed, or the whole stream at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fuzzing {

class Cuts {
 public:
  Cuts(std::span<const std::uint8_t> stream, unsigned seed, bool whole)
      : stream_(stream), state_(seed * 2654435761u + 1), whole_(whole) {}

  std::optional<std::span<const std::uint8_t>> next() {
    if (at_ >= stream_.size()) return std::nullopt;
    std::size_t len = stream_.size() - at_;
    if (!whole_) {
      state_ = state_ * 1103515245u + 12345u;
      len = std::min<std::size_t>(len, 1 + (state_ >> 16) % 64);
    }
    auto piece = stream_.subspan(at_, len);
    at_ += len;
    return piece;
  }

 private:
  std::span<const std::uint8_t> stream_;
  std::size_t at_ = 0;
  unsigned state_;
  bool whole_;
};

}  // namespace fuzzing
