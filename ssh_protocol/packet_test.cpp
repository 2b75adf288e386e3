#include "ssh_protocol/cipher.hpp"
#include "ssh_protocol/packet.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vaska {
namespace {

using testing::to_hex;

struct Pair {
  std::unique_ptr<PacketSealer> sealer;
  std::unique_ptr<PacketOpener> opener;
};

// Both ends of one direction, keyed alike.
Pair make_pair(std::string_view cipher, std::string_view mac) {
  const CipherMethod* c = find_cipher(cipher);
  const MacMethod* m = find_mac(mac);
  std::vector<std::uint8_t> key(c->key_length(), 0x11), iv(c->iv_length(), 0x22), mk(m->key_length(), 0x33);
  return {c->new_sealer(key, iv, mk, m), c->new_opener(key, iv, mk, m)};
}

TEST(Framing, PaddingPerCipherFamily) {
  struct Case {
    const char* cipher;
    const char* mac;
    std::size_t payload;
    std::size_t padding;
  };
  const Case cases[] = {
      // clear: 4..11 bytes to a multiple of 8
      {"clear", "none", 0, 11}, {"clear", "none", 3, 8}, {"clear", "none", 4, 7}, {"clear", "none", 7, 4},
      {"clear", "none", 8, 11},
      // block ciphers: a multiple of 16 over the encrypted part (without the length for -etm)
      {"aes128-ctr", "hmac-sha1", 11, 16}, {"aes128-ctr", "hmac-sha1", 12, 15},
      {"aes128-ctr", "hmac-sha1-etm@openssh.com", 11, 4}, {"aes128-ctr", "hmac-sha1-etm@openssh.com", 12, 19},
      {"3des-cbc", "hmac-sha1", 11, 16},
      // AEAD: the packet length field is at least 16 and a multiple of the block
      {"chacha20-poly1305@openssh.com", "none", 0, 15}, {"chacha20-poly1305@openssh.com", "none", 11, 4},
      {"chacha20-poly1305@openssh.com", "none", 12, 11}, {"chacha20-poly1305@openssh.com", "none", 15, 8},
      {"chacha20-poly1305@openssh.com", "none", 19, 4}, {"chacha20-poly1305@openssh.com", "none", 20, 11},
      {"aes256-gcm@openssh.com", "none", 0, 15}, {"aes256-gcm@openssh.com", "none", 11, 4},
      {"aes256-gcm@openssh.com", "none", 12, 19}, {"aes256-gcm@openssh.com", "none", 14, 17},
      {"aes256-gcm@openssh.com", "none", 15, 16}, {"aes256-gcm@openssh.com", "none", 27, 4},
  };
  for (const auto& c : cases) {
    auto p = make_pair(c.cipher, c.mac);
    EXPECT_EQ(p.sealer->padding_length_for(c.payload), c.padding) << c.cipher << " " << c.mac << " " << c.payload;
  }
}

// Every cipher with every MAC it can take: sealed packets of many sizes open again, in
// order, with the sequence numbers and byte counts advancing.
TEST(Framing, RoundTripEveryCipherAndMac) {
  const char* ciphers[] = {"clear", "3des-cbc", "aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc",
                           "aes256-cbc", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"};
  const char* macs[] = {"none", "hmac-sha1", "hmac-sha2-256", "hmac-sha2-512", "hmac-sha1-etm@openssh.com",
                        "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com"};
  for (auto cipher : ciphers) {
    for (auto mac : macs) {
      if (!find_cipher(cipher)->uses_mac() && std::string_view(mac) != "none") continue;
      SCOPED_TRACE(std::string(cipher) + " " + mac);
      auto p = make_pair(cipher, mac);
      PacketBuffer out, in;
      std::vector<std::vector<std::uint8_t>> sent;
      for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 4096u, 32768u}) {
        std::vector<std::uint8_t> payload(n);
        for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + n);
        p.sealer->write_packet(payload, out);
        sent.push_back(payload);
      }
      EXPECT_EQ(out.sequence_number, sent.size());
      PacketReader reader;
      std::span<const std::uint8_t> wire = out.packet_data.span();
      for (const auto& expect : sent) {
        // Feed in odd-sized pieces to cross every stage boundary.
        while (!reader.packet_ready()) {
          ASSERT_FALSE(wire.empty());
          auto took = reader.feed(wire.subspan(0, std::min<std::size_t>(wire.size(), 7)), in, *p.opener);
          ASSERT_TRUE(took.has_value()) << took.error().text();
          wire = wire.subspan(*took);
        }
        EXPECT_EQ(to_hex(reader.payload(in)), to_hex(expect));
        EXPECT_EQ(reader.packet_size(), expect.size() + 5);
        reader.next(in);
      }
      EXPECT_TRUE(wire.empty());
      EXPECT_EQ(in.sequence_number, sent.size());
    }
  }
}

// A packet that lies whole in the received bytes is opened there; a packet cut short, or a
// cipher that must decrypt the length in place, takes the copying path; both give the same.
TEST(Framing, OpenInPlaceMatchesTheCopyingPath) {
  for (auto [cipher, mac] : {std::pair{"chacha20-poly1305@openssh.com", "none"}, std::pair{"aes256-gcm@openssh.com", "none"},
                             std::pair{"aes128-ctr", "hmac-sha2-256-etm@openssh.com"}, std::pair{"clear", "none"},
                             std::pair{"aes128-ctr", "hmac-sha2-256"}, std::pair{"aes256-cbc", "hmac-sha1"}}) {
    SCOPED_TRACE(std::string(cipher) + " " + mac);
    auto p = make_pair(cipher, mac);
    const bool in_place = !p.opener->decrypts_prefix();
    PacketBuffer out, in;
    std::vector<std::string> sent;
    for (std::size_t n : {0u, 5u, 100u, 32768u, 7u}) {
      sent.emplace_back(n, static_cast<char>('a' + n % 26));
      p.sealer->write_packet(testing::bytes(sent.back()), out);
    }
    std::vector<std::uint8_t> wire(out.packet_data.data(), out.packet_data.data() + out.packet_data.size());
    PacketReader reader;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // The last packet arrives in two pieces: the first piece is not enough.
      const bool last = i + 1 == sent.size();
      std::span<std::uint8_t> here(wire.data() + pos, wire.size() - pos - (last ? 3 : 0));
      auto took = reader.open_in_place(here, in, *p.opener);
      ASSERT_TRUE(took.has_value()) << took.error().text();
      if (in_place && !last) {
        ASSERT_GT(*took, 0u);
        if (!sent[i].empty()) EXPECT_EQ(reader.payload(in).data(), here.data() + 5);  // no copy
        pos += *took;
      } else {
        EXPECT_EQ(*took, 0u);
        auto fed = reader.feed({wire.data() + pos, wire.size() - pos}, in, *p.opener);
        ASSERT_TRUE(fed.has_value()) << fed.error().text();
        pos += *fed;
      }
      ASSERT_TRUE(reader.packet_ready());
      EXPECT_EQ(as_text(reader.payload(in)), sent[i]);
      reader.next(in);
    }
    EXPECT_EQ(pos, wire.size());
    EXPECT_EQ(in.sequence_number, sent.size());
  }
}

TEST(Framing, PrepareCommitReadsStraightIntoTheBuffer) {
  auto p = make_pair("aes256-gcm@openssh.com", "none");
  PacketBuffer out, in;
  p.sealer->write_packet(testing::bytes("hello"), out);
  p.sealer->write_packet(testing::bytes("world"), out);
  PacketReader reader;
  std::size_t pos = 0;
  std::vector<std::string> got;
  while (got.size() < 2) {
    auto dst = reader.prepare(in, *p.opener);
    const std::size_t n = std::min(dst.size(), out.packet_data.size() - pos);
    std::memcpy(dst.data(), out.packet_data.data() + pos, n);
    pos += n;
    auto r = reader.commit(n, in, *p.opener);
    ASSERT_TRUE(r.has_value());
    if (*r) {
      got.emplace_back(as_text(reader.payload(in)));
      reader.next(in);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"hello", "world"}));
}

// A clear packet built by hand: length field, padding length, payload, padding.
std::vector<std::uint8_t> clear_packet(std::uint32_t length, std::uint8_t padding, std::size_t body_bytes) {
  std::vector<std::uint8_t> b(4 + body_bytes, 0);
  store_u32(b.data(), length);
  if (body_bytes > 0) b[4] = padding;
  return b;
}

TEST(Framing, LengthLimitsAndPaddingBounds) {
  // Clear packets frame to 8 bytes with the length field: 4 + packet_length.
  struct Case {
    const char* what;
    std::uint32_t length;
    std::uint8_t padding;
    std::size_t body;       // bytes after the length field present on the wire
    const char* error;      // nullptr: accepted
    std::size_t ready = 0;  // packet_size() of an accepted complete packet (0: still waiting)
  } cases[] = {
      {"the largest length waits for its body", 524'284, 4, 0, nullptr},
      {"above the largest length", 524'292, 4, 0, "Bad packet size: 524292"},
      {"above and not a whole block", 524'289, 4, 0, "Bad packet size: 524289"},
      {"no room for the minimum padding", 4, 4, 4, "Bad packet size: 4"},
      {"not a whole number of blocks", 9, 4, 9, "Bad packet size: 9"},
      {"padding over everything: no padding-length byte", 12, 12, 12, "Inconsistent state of the protocol"},
      {"one byte less: an empty payload", 12, 11, 12, nullptr, 5},
      {"padding beyond the packet", 12, 13, 12, "Index out of bounds"},
      {"less than four bytes of padding", 12, 3, 12, "Inconsistent state of the protocol"},
      {"four bytes of padding", 12, 4, 12, nullptr, 12},
  };
  auto opener = clear_opener();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PacketBuffer in;
    PacketReader r;
    auto wire = clear_packet(c.length, c.padding, c.body);
    auto res = r.feed(wire, in, *opener);
    if (c.error) {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().text(), c.error);
      EXPECT_EQ(in.sequence_number, 0u);
      continue;
    }
    ASSERT_TRUE(res.has_value()) << res.error().text();
    if (c.ready == 0) {
      EXPECT_TRUE(r.mid_packet());
      EXPECT_EQ(in.pending_length, c.length);
      continue;
    }
    ASSERT_TRUE(r.packet_ready());
    EXPECT_EQ(r.packet_size(), c.ready);
    EXPECT_EQ(in.sequence_number, 1u);
  }
}

// A CBC length block can be any earlier ciphertext block, so how soon a bad length ends the
// connection must not depend on it: the reader swallows a random amount first.
TEST(Framing, BadCbcLengthIsAnsweredOnlyAfterARandomAmountOfBytes) {
  // The first block as the peer's cipher would encrypt it (same key and IV; no MAC here).
  auto p = make_pair("aes128-cbc", "none");
  std::vector<std::uint8_t> first(16, 0);
  store_u32(first.data(), 9);  // not a whole number of blocks
  p.sealer->seal_packet(0, first, {});
  std::vector<std::size_t> swallowed;
  for (int run = 0; run < 2; ++run) {
    auto opener = make_pair("aes128-cbc", "hmac-sha2-256").opener;
    PacketBuffer in;
    PacketReader r;
    auto res = r.feed(first, in, *opener);
    ASSERT_TRUE(res.has_value()) << "answered at once";
    EXPECT_EQ(*res, 16u);
    EXPECT_TRUE(r.mid_packet());
    const std::vector<std::uint8_t> more(4096, 0x5a);
    std::size_t total = 16;
    for (;;) {
      auto k = r.feed(more, in, *opener);
      if (!k) {
        EXPECT_EQ(k.error().text(), "Bad packet size: 9");
        break;
      }
      total += *k;
      ASSERT_LE(total, kMaxPacketLength) << "swallowed more than the largest packet";
    }
    swallowed.push_back(total);
    // Ending the stream while swallowing gives the same error, not "early eof".
    auto fresh = make_pair("aes128-cbc", "hmac-sha2-256").opener;
    PacketBuffer in2;
    PacketReader r2;
    ASSERT_TRUE(r2.feed(first, in2, *fresh).has_value());
    EXPECT_EQ(r2.end_of_stream().error().text(), "Bad packet size: 9");
  }
  EXPECT_NE(swallowed[0], swallowed[1]);
  // With encrypt-then-MAC the length is authenticated first: refused at once.
  auto etm = make_pair("aes128-cbc", "hmac-sha2-256-etm@openssh.com");
  std::vector<std::uint8_t> clear_length(4, 0);
  store_u32(clear_length.data(), 9);
  PacketBuffer in;
  PacketReader r;
  EXPECT_EQ(r.feed(clear_length, in, *etm.opener).error().text(), "Bad packet size: 9");
}

TEST(Framing, BlockCipherPacketEndingInsideTheFirstBlockIsRefused) {
  // 4 + packet_length below the 16 bytes read first cannot be framed.
  auto p = make_pair("aes128-ctr", "none");
  std::vector<std::uint8_t> wire(16, 0);
  store_u32(wire.data(), 8);
  p.sealer->seal_packet(0, wire, {});
  PacketBuffer in;
  PacketReader r;
  auto res = r.feed(wire, in, *p.opener);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().code, TransportErrc::PacketSize);
}

// With encrypt-then-MAC the length is in the clear, so a 3DES packet may be 4 + one 8-byte
// block, as OpenSSH sends it; the first read must not ask for 16 bytes.
TEST(Framing, ShortEtmBlockPacketFromAPeerIsRead) {
  const std::vector<std::uint8_t> key(24, 0x11), iv(8, 0x22), mac_key(20, 0x33);
  const std::uint8_t plain[8] = {4, 'a', 'b', 'c', 0, 0, 0, 0};  // padding length, payload, padding
  std::vector<std::uint8_t> wire(4 + 8);
  store_u32(wire.data(), 8);
  {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, wire.data() + 4, &n, plain, 8), 1);
    EVP_CIPHER_CTX_free(ctx);
  }
  std::vector<std::uint8_t> mac_input(4 + wire.size(), 0);  // sequence number 0, then the packet
  std::copy(wire.begin(), wire.end(), mac_input.begin() + 4);
  unsigned int mac_len = 0;
  std::uint8_t mac[EVP_MAX_MD_SIZE];
  HMAC(EVP_sha1(), mac_key.data(), static_cast<int>(mac_key.size()), mac_input.data(), mac_input.size(), mac,
       &mac_len);
  wire.insert(wire.end(), mac, mac + mac_len);

  const CipherMethod* c = find_cipher("3des-cbc");
  const MacMethod* m = find_mac("hmac-sha1-etm@openssh.com");
  auto opener = c->new_opener(key, iv, mac_key, m);
  PacketBuffer in;
  PacketReader r;
  auto res = r.feed(wire, in, *opener);
  ASSERT_TRUE(res.has_value()) << res.error().text();
  ASSERT_TRUE(r.packet_ready());
  EXPECT_EQ(to_hex(r.payload(in)), "616263");
}

TEST(Framing, MacFailureEndsTheRead) {
  for (auto mac : {"hmac-sha2-256", "hmac-sha2-256-etm@openssh.com"}) {
    SCOPED_TRACE(mac);
    auto p = make_pair("aes128-ctr", mac);
    PacketBuffer out, in;
    p.sealer->write_packet(testing::bytes("some payload"), out);
    out.packet_data[out.packet_data.size() - 1] ^= 0x80;  // last tag byte
    PacketReader r;
    auto res = r.feed(out.packet_data.span(), in, *p.opener);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().text(), "Wrong packet authentication code");
    EXPECT_EQ(in.sequence_number, 0u);
  }
}

TEST(Framing, EtmRefusesBeforeDecryptingSoTheOpenerStaysInStep) {
  auto p = make_pair("aes128-ctr", "hmac-sha1-etm@openssh.com");
  PacketBuffer out;
  p.sealer->write_packet(testing::bytes("first"), out);
  std::vector<std::uint8_t> good(out.packet_data.data(), out.packet_data.data() + out.packet_data.size());
  auto bad = good;
  bad[8] ^= 1;
  const std::size_t tag = p.opener->tag_length();
  auto r1 = p.opener->open_packet(0, {bad.data(), bad.size() - tag}, {bad.data() + bad.size() - tag, tag});
  ASSERT_FALSE(r1.has_value());
  auto r2 = p.opener->open_packet(0, {good.data(), good.size() - tag}, {good.data() + good.size() - tag, tag});
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(as_text(r2->subspan(1, 5)), "first");
}

TEST(Framing, SequenceNumbersWrap) {
  auto p = make_pair("chacha20-poly1305@openssh.com", "none");
  PacketBuffer out, in;
  out.sequence_number = in.sequence_number = 4294967295u;
  p.sealer->write_packet(testing::bytes("a"), out);
  p.sealer->write_packet(testing::bytes("b"), out);
  EXPECT_EQ(out.sequence_number, 1u);
  PacketReader r;
  auto wire = out.packet_data.span();
  for (char expect : {'a', 'b'}) {
    auto took = r.feed(wire, in, *p.opener);
    ASSERT_TRUE(took.has_value());
    wire = wire.subspan(*took);
    ASSERT_TRUE(r.packet_ready());
    EXPECT_EQ(r.payload(in)[0], expect);
    r.next(in);
  }
  EXPECT_EQ(in.sequence_number, 1u);
}

TEST(Identification, WriteForms) {
  SecureBuffer out;
  write_ssh_id({SshId::Form::AppendCrLf, "SSH-2.0-marvolt"}, out);
  write_ssh_id({SshId::Form::Verbatim, "SSH-2.0-raw\n"}, out);
  EXPECT_EQ(out.view(), "SSH-2.0-marvolt\r\nSSH-2.0-raw\n");
}

TEST(Identification, BannerLinesDroppedAndLeftoverHandedOutFirst) {
  IdLineReader id;
  const std::string stream = "Welcome\r\nSSH-1.99x\r\nSSH-2.0-OpenSSH_9.2p1 Debian\r\n0123456789";
  std::size_t pos = 0;
  // Arrives in three pieces.
  for (std::size_t piece : {5u, 20u, 1000u}) {
    auto took = id.feed(testing::bytes(std::string_view(stream).substr(pos, piece)));
    ASSERT_TRUE(took.has_value());
    pos += *took;
    if (id.found()) break;
  }
  ASSERT_TRUE(id.found());
  EXPECT_EQ(id.server_id(), "SSH-2.0-OpenSSH_9.2p1 Debian");
  IdLeftover left = id.take_leftover();
  EXPECT_EQ(left.id_line_length, 28u);
  EXPECT_EQ(left.held_count - left.read_position, 10u);
  std::uint8_t dst[4];
  std::string got;
  for (std::size_t expect : {4u, 4u, 2u, 0u}) {
    const std::size_t n = left.read_some(dst);
    EXPECT_EQ(n, expect);
    got.append(reinterpret_cast<char*>(dst), n);
  }
  EXPECT_EQ(got, "0123456789");
  EXPECT_TRUE(left.leftover_bytes.empty());  // released once used up
}

TEST(Identification, OldVersionMarkerAndOverlongLine) {
  IdLineReader a;
  ASSERT_TRUE(a.feed(testing::bytes("SSH-1.99-old\n")).has_value());
  EXPECT_EQ(a.server_id(), "SSH-1.99-old");
  IdLineReader b;
  std::string junk(300, 'x');
  auto r = b.feed(testing::bytes(junk));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "invalid SSH version string");
}

// A scripted peer on a socketpair: it sends its identification, one packet and half of a
// second one, then closes. The reader, driven by blocking reads, must deliver the first
// packet and then report the early end of the stream.
TEST(Framing, ScriptedPeerEndsTheStreamInsideAPacket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread peer([fd = fds[1]] {
    auto sealer = clear_sealer();
    PacketBuffer out;
    sealer->write_packet(testing::bytes("complete"), out);
    sealer->write_packet(testing::bytes("cut off here"), out);
    std::string wire = "SSH-2.0-scripted\r\n";
    wire.append(out.packet_data.view().substr(0, out.packet_data.size() - 6));
    for (std::size_t off = 0; off < wire.size();) {  // in small writes
      const std::size_t n = std::min<std::size_t>(9, wire.size() - off);
      ASSERT_EQ(::write(fd, wire.data() + off, n), static_cast<ssize_t>(n));
      off += n;
    }
    ::close(fd);
  });
  const int fd = fds[0];
  IdLineReader id;
  while (!id.found()) {
    auto dst = id.prepare();
    const ssize_t n = ::read(fd, dst.data(), dst.size());
    ASSERT_GT(n, 0);
    ASSERT_TRUE(id.commit(static_cast<std::size_t>(n)).has_value());
  }
  EXPECT_EQ(id.server_id(), "SSH-2.0-scripted");
  IdLeftover left = id.take_leftover();
  auto opener = clear_opener();
  PacketBuffer in;
  PacketReader reader;
  std::vector<std::string> packets;
  std::optional<TransportError> end;
  for (;;) {
    auto dst = reader.prepare(in, *opener);
    std::size_t n = left.read_some(dst);
    if (n == 0) {
      const ssize_t k = ::read(fd, dst.data(), dst.size());
      ASSERT_GE(k, 0);
      if (k == 0) {
        auto eof = reader.end_of_stream();
        if (!eof) end = eof.error();
        break;
      }
      n = static_cast<std::size_t>(k);
    }
    auto r = reader.commit(n, in, *opener);
    ASSERT_TRUE(r.has_value());
    if (*r) {
      packets.emplace_back(as_text(reader.payload(in)));
      reader.next(in);
    }
  }
  peer.join();
  ::close(fd);
  EXPECT_EQ(packets, std::vector<std::string>{"complete"});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, TransportErrc::IO);
  EXPECT_EQ(end->text(), "early eof");
  EXPECT_EQ(in.sequence_number, 1u);
}

}  // namespace
}  // namespace vaska
