/*
 * Computes the keyed hash in its 64-bit and 128-bit forms from one shared state. Each public
 * function picks its round counts; the message is absorbed into the state first, and finalisation
 * then folds the state into one or two output words. The wide form marks the state both while it
 * is set up and in finalisation, so its first half is not the 64-bit result.
 */
#include "context/siphash.hpp"

#include <bit>

namespace marvolt::context {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void rounds(int n) noexcept {
        for (int i = 0; i < n; ++i) round();
    }

    std::uint64_t fold() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Built byte by byte, so the result depends neither on the host's byte order nor on alignment:
// bytes 00 to 07 give 0x0706050403020100.
std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Initialisation and compression of all message words, the length word included.
SipState absorb(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c_rounds,
                bool wide) noexcept {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
               k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    if (wide) s.v1 ^= 0xee;

    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    // The length rounded down to full words: 15 bytes give 8, leaving 7 for the last word.
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load_le64(p + i);
        s.v3 ^= m;
        s.rounds(c_rounds);
        s.v0 ^= m;
    }
    // Last word: the remaining bytes, and the length's low byte in the top byte.
    std::uint64_t b = static_cast<std::uint64_t>(n & 0xff) << 56;
    // At most seven bytes remain, so they fill bits 0 to 55 and never reach the length byte. With
    // 8 bytes of input nothing remains and the word holds only the length; empty input still
    // absorbs a zero word.
    for (std::size_t i = 0; i < n % 8; ++i) b |= static_cast<std::uint64_t>(p[whole + i]) << (8 * i);
    s.v3 ^= b;
    s.rounds(c_rounds);
    s.v0 ^= b;
    return s;
}

SipHash128 wide(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c_rounds,
                int d_rounds) noexcept {
    SipState s = absorb(k0, k1, data, c_rounds, true);
    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    SipHash128 out;
    out.h1 = s.fold();
    // The second half continues from the state that gave the first, so h1 has to be taken before
    // this change.
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    out.h2 = s.fold();
    return out;
}

}  // namespace

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
    return wide(k0, k1, data, 1, 3);
}

SipHash128 siphash24_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
    return wide(k0, k1, data, 2, 4);
}

std::uint64_t siphash24_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
    SipState s = absorb(k0, k1, data, 2, false);
    s.v2 ^= 0xff;
    s.rounds(4);
    return s.fold();
}

}  // namespace marvolt::context
