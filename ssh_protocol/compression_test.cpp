/*
 * Checks the packet compression functions by round trips and by hand-made zlib streams. Each test
 * owns its slots and buffers, so no stream state passes between tests. The cases cover the empty
 * slot, history kept across packets, the limit on inflated size, the error texts and the mapping
 * from names.
 */
#include "ssh_protocol/compression.hpp"
#include "ssh_protocol/test_support.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

namespace vaska {
namespace {

using testing::to_hex;

// The buffer is filled beforehand to show that it is left alone, and the data pointers are
// compared to show that the payload comes back as the same memory, not as a copy.
TEST(Compression, NoStreamPassesPayloadsThrough) {
  CompressorSlot c;
  DecompressorSlot d;
  SecureBuffer out;
  out.append(std::string_view("untouched"));
  for (auto payload : {std::string_view(""), std::string_view("abc")}) {
    auto r = compress_packet(c, testing::bytes(payload), out);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(r->data()), r->size()), payload);
    auto back = decompress_packet(d, testing::bytes(payload), out);
    EXPECT_EQ(back->data(), testing::bytes(payload).data());
  }
  EXPECT_EQ(out.view(), "untouched");
  init_compress(CompressionKind::None, c);
  EXPECT_FALSE(c);
}

// The two sides use different kinds on purpose: both give the same stream format, and the kind
// matters only for when a stream starts. The empty payload must survive between others without
// upsetting the shared history.
TEST(Compression, OneContinuousStreamPerDirection) {
  CompressorSlot c;
  DecompressorSlot d;
  init_compress(CompressionKind::DelayedZlib, c);
  init_decompress(CompressionKind::Zlib, d);
  SecureBuffer cbuf, dbuf;
  std::vector<std::string> payloads = {std::string(1000, 'a'), "short", "", std::string(100000, 'x'),
                                       "the same words, the same words, the same words"};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    auto z = compress_packet(c, testing::bytes(payloads[i]), cbuf);
    ASSERT_TRUE(z.has_value());
    // Only the first piece carries the zlib header (78 01 for level 1).
    if (i == 0) {
      EXPECT_EQ(to_hex(z->subspan(0, 2)), "7801");
    }
    // The piece views cbuf, which the next compress_packet overwrites, so it is copied first.
    SecureBuffer copy(*z);
    auto plain = decompress_packet(d, copy.span(), dbuf);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()), payloads[i]);
  }
  // Re-initialising starts a fresh stream with a new header.
  init_compress(CompressionKind::Zlib, c);
  auto z = compress_packet(c, testing::bytes("again"), cbuf);
  EXPECT_EQ(to_hex(z->subspan(0, 2)), "7801");
}

// 600000 zero bytes exceed the cap of 524288 although their packet is tiny, so only a check on the
// output can stop them. The second half uses exactly 524288 bytes, which must still pass.
TEST(Compression, InflatedOutputIsCappedPerPacket) {
  CompressorSlot c;
  DecompressorSlot d;
  init_compress(CompressionKind::Zlib, c);
  init_decompress(CompressionKind::Zlib, d);
  SecureBuffer cbuf, dbuf;
  const std::string big(600000, 0);  // squeezes to a few kilobytes
  auto z = compress_packet(c, testing::bytes(big), cbuf);
  ASSERT_TRUE(z.has_value());
  EXPECT_LT(z->size(), 4000u);
  SecureBuffer copy(*z);
  auto r = decompress_packet(d, copy.span(), dbuf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, TransportErrc::Decompress);
  // Within the cap it inflates fully, growing the output by doubling.
  CompressorSlot c2;
  DecompressorSlot d2;
  init_compress(CompressionKind::Zlib, c2);
  init_decompress(CompressionKind::Zlib, d2);
  const std::string fits(kMaxInflatedPayload, 'q');
  SecureBuffer copy2(*compress_packet(c2, testing::bytes(fits), cbuf));
  auto ok = decompress_packet(d2, copy2.span(), dbuf);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), fits.size());
}

TEST(Compression, BrokenStreamsFail) {
  SecureBuffer out;
  DecompressorSlot d2;
  init_decompress(CompressionKind::Zlib, d2);
  // The header is valid, but the low three bits of ff announce a final block of the reserved type
  // 3, which inflate rejects.
  const auto garbage = testing::hex("78 01 ff ff ff ff ff");
  auto bad = decompress_packet(d2, garbage, out);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "deflate decompression error");
  // A stream that asks for a preset dictionary.
  z_stream z{};
  deflateInit(&z, 1);
  const unsigned char dict[] = "dictionary";
  // The dictionary has to be set before the first deflate call, so that the header announces it.
  deflateSetDictionary(&z, dict, sizeof dict);
  unsigned char in[] = "data", zout[64];
  z.next_in = in;
  z.avail_in = 4;
  z.next_out = zout;
  z.avail_out = sizeof zout;
  deflate(&z, Z_SYNC_FLUSH);
  const std::size_t n = sizeof zout - z.avail_out;
  deflateEnd(&z);
  DecompressorSlot d3;
  init_decompress(CompressionKind::Zlib, d3);
  auto needs = decompress_packet(d3, std::span<const std::uint8_t>(zout, n), out);
  ASSERT_FALSE(needs.has_value());
  EXPECT_EQ(needs.error().text(), "deflate decompression error: requires a dictionary");
}

// Matching is case-sensitive, and an unknown name falls back to None without an error.
TEST(Compression, KindsFromNames) {
  EXPECT_EQ(compression_from_name("zlib"), CompressionKind::Zlib);
  EXPECT_EQ(compression_from_name("zlib@openssh.com"), CompressionKind::DelayedZlib);
  EXPECT_EQ(compression_from_name("none"), CompressionKind::None);
  EXPECT_EQ(compression_from_name("ZLIB"), CompressionKind::None);
}

}  // namespace
}  // namespace vaska
