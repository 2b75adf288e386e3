#pragma once
// SipHash-1-3 with 128-bit output: the keyed hash of the embedded asset table's perfect-hash
// index. The build-time generator and the run-time lookup must agree on it bit for bit.

#include <cstdint>
#include <string_view>

namespace marvolt::context {

struct SipHash128 {
    std::uint64_t h1 = 0;  // first 64-bit half of the output
    std::uint64_t h2 = 0;  // second 64-bit half
    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// SipHash-1-3 (one compression round, three finalisation rounds), 128-bit output, over the
// bytes of `data` with the 128-bit key (k0, k1).
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

// SipHash-2-4 with 64-bit and 128-bit output. Not used by the table; they share its round
// function and finalisation, and let the tests check those against the published vectors.
std::uint64_t siphash24_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;
SipHash128 siphash24_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

}  // namespace marvolt::context
