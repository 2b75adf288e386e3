#include "context/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace marvolt::context {
namespace {

constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::string counting_bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
    return s;
}

TEST(SipHash, PublishedSipHash24Vectors) {
    // The paper's example (15 bytes 00..0e) and the first 128-bit reference vector (empty input).
    EXPECT_EQ(siphash24_64(kK0, kK1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
    const SipHash128 empty = siphash24_128(kK0, kK1, "");
    EXPECT_EQ(empty.h1, 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(empty.h2, 0x930255c71472f66dULL);
}

// Expected values from an independent implementation of the published algorithm.
TEST(SipHash, SipHash13With128BitOutput) {
    struct Case {
        std::size_t length;
        std::uint64_t h1, h2;
    };
    const Case cases[] = {
        {0, 0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL},  {1, 0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL},
        {7, 0xc3e0aaf223b98410ULL, 0x77ab4808c82e2fa6ULL},  {8, 0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL},
        {9, 0x9439f32c04b8dd81ULL, 0x427c1394000e72f4ULL},  {15, 0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL},
        {16, 0xeb8e511557d9a8d0ULL, 0x93179e3df8b013b5ULL}, {63, 0x6f42fe4ee300584cULL, 0xad6052a70a6b9f07ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const SipHash128 h = siphash13_128(kK0, kK1, counting_bytes(c.length));
        EXPECT_EQ(h.h1, c.h1);
        EXPECT_EQ(h.h2, c.h2);
    }
    // Keyed as the asset table keys it: k0 = 0, k1 = the table's hash key.
    const SipHash128 h = siphash13_128(0, 0x0123456789abcdefULL, "/assets/App-CbOp6XO8.js");
    EXPECT_EQ(h.h1, 0x3aaea043f1934309ULL);
    EXPECT_EQ(h.h2, 0xe886bbd568c79008ULL);
}

}  // namespace
}  // namespace marvolt::context
