/*
 * Checks how the client settles algorithms with a server and how it writes its own KEXINIT. The
 * default server offer and client preferences agree with each other, so a case edits only the
 * lists it is about, passes the encoded offer to negotiate_algorithms and looks at the error code
 * or the chosen names. Further tests cut the encoded message short, call select_algorithm on small
 * lists, and read back what write_kexinit wrote, field by field.
 */
#include "ssh_protocol/negotiation.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

namespace vaska {
namespace {

using List = std::vector<std::string>;

// A server KEXINIT with the given lists (each joined by commas as written).
struct ServerInit {
  // Holds the server's strict-kex marker, so strict_kex comes out true unless a case replaces this
  // list or the client drops its own marker.
  std::string kex = "curve25519-sha256,kex-strict-s-v00@openssh.com";
  std::string key = "ssh-ed25519";
  std::string cipher_cs = "aes256-ctr";
  std::string cipher_sc = "aes256-ctr";
  std::string mac_cs = "hmac-sha2-256";
  std::string mac_sc = "hmac-sha2-256";
  std::string comp_cs = "none";
  std::string comp_sc = "none";
  bool guess = false;

  // Fields are positional on the wire: message number, 16 cookie bytes, eight algorithm lists, two
  // empty language lists, the guess flag and a reserved zero. Another order here would make the
  // parser take one list for another.
  SecureBuffer payload() const {
    SecureBuffer b;
    put_message(b, MessageNumber::KexInit);
    b.append(std::string(16, 'c'));
    for (const auto* s : {&kex, &key, &cipher_cs, &cipher_sc, &mac_cs, &mac_sc, &comp_cs, &comp_sc})
      put_string(b, std::string_view(*s));
    put_u32(b, 0);
    put_u32(b, 0);
    put_bool(b, guess);
    put_u32(b, 0);
    return b;
  }
};

// Order matters, because the first of these entries that the server also offers wins. The kex list
// holds the markers of both sides, so a case can show that a marker shared with the server is
// still not picked as a method.
PreferredAlgorithms prefs() {
  PreferredAlgorithms p;
  p.kex = {"curve25519-sha256", "diffie-hellman-group14-sha256", "ext-info-c", "ext-info-s",
           "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"};
  p.key = {"ssh-ed25519", "rsa-sha2-256"};
  p.cipher = {"chacha20-poly1305@openssh.com", "aes256-ctr", "aes128-ctr"};
  p.mac = {"hmac-sha2-256", "hmac-sha1"};
  p.compression = {"none", "zlib", "zlib@openssh.com"};
  return p;
}

TEST(Negotiation, TableOfCases) {
  // A null server or ours leaves the defaults alone. An empty error means negotiation must
  // succeed, and check, unless null, then looks at the result. The lambdas capture nothing, which
  // lets them convert to these plain function pointers.
  struct Case {
    const char* what;
    void (*server)(ServerInit&);
    void (*ours)(PreferredAlgorithms&);
    std::optional<TransportErrc> error;
    void (*check)(const Names&);
  };
  const Case cases[] = {
      {"our order decides the cipher",
       [](ServerInit& s) { s.cipher_cs = s.cipher_sc = "aes256-ctr,chacha20-poly1305@openssh.com"; }, nullptr, {},
       [](const Names& n) {
         // The server puts aes256-ctr first, yet chacha20 comes first in prefs() and wins. It
         // authenticates packets itself, so the MAC is none although both sides share
         // hmac-sha2-256.
         EXPECT_EQ(n.client_cipher, "chacha20-poly1305@openssh.com");
         EXPECT_EQ(n.client_mac, "none");
         EXPECT_EQ(n.server_mac, "none");
       }},
      {"each direction's cipher from its own list",
       [](ServerInit& s) {
         // aes128-ctr is last in our preferences but the only cipher offered for this direction,
         // so it is taken. The empty mac_sc does no harm, because that direction gets an AEAD
         // cipher.
         s.cipher_cs = "aes128-ctr";
         s.cipher_sc = "chacha20-poly1305@openssh.com";
         s.mac_sc = "";
       },
       nullptr, {},
       [](const Names& n) {
         EXPECT_EQ(n.client_cipher, "aes128-ctr");
         EXPECT_EQ(n.server_cipher, "chacha20-poly1305@openssh.com");
         EXPECT_EQ(n.client_mac, "hmac-sha2-256");
         EXPECT_EQ(n.server_mac, "none");
       }},
      {"MACs per direction",
       [](ServerInit& s) {
         s.mac_cs = "hmac-sha2-256";
         s.mac_sc = "hmac-sha1";
       },
       nullptr, {},
       [](const Names& n) {
         EXPECT_EQ(n.client_mac, "hmac-sha2-256");
         EXPECT_EQ(n.server_mac, "hmac-sha1");
       }},
      {"no MAC with a cipher that needs one", [](ServerInit& s) { s.mac_cs = "hmac-md5"; }, nullptr,
       TransportErrc::NoCommonMac, nullptr},
      {"no MAC with AEAD is fine",
       [](ServerInit& s) {
         s.cipher_cs = s.cipher_sc = "chacha20-poly1305@openssh.com";
         s.mac_cs = s.mac_sc = "umac-64@openssh.com";
       },
       nullptr, {}, [](const Names& n) { EXPECT_EQ(n.client_mac, "none"); }},
      {"no kex", [](ServerInit& s) { s.kex = "diffie-hellman-group-exchange-sha256"; }, nullptr,
       TransportErrc::NoCommonKexAlgo, nullptr},
      {"markers are never a method", [](ServerInit& s) { s.kex = "ext-info-c,kex-strict-c-v00@openssh.com"; }, nullptr,
       TransportErrc::NoCommonKexAlgo, nullptr},
      {"no host key", [](ServerInit& s) { s.key = "ssh-dss"; }, nullptr, TransportErrc::NoCommonKeyAlgo, nullptr},
      {"no cipher", [](ServerInit& s) { s.cipher_cs = "aes128-gcm@openssh.com"; }, nullptr,
       TransportErrc::NoCommonCipher, nullptr},
      {"no compression", [](ServerInit& s) { s.comp_sc = "zlib"; },
       [](PreferredAlgorithms& p) { p.compression = {"none"}; }, TransportErrc::NoCommonCompression, nullptr},
      {"zlib kinds keep their timing apart",
       [](ServerInit& s) {
         s.comp_cs = "zlib@openssh.com";
         s.comp_sc = "zlib";
       },
       [](PreferredAlgorithms& p) { p.compression = {"zlib", "zlib@openssh.com"}; }, {},
       [](const Names& n) {
         EXPECT_EQ(n.client_compression, CompressionKind::DelayedZlib);
         EXPECT_EQ(n.server_compression, CompressionKind::Zlib);
       }},
      {"strict kex needs the server marker", [](ServerInit& s) { s.kex = "curve25519-sha256,kex-strict-c-v00@openssh.com"; },
       nullptr, {}, [](const Names& n) { EXPECT_FALSE(n.strict_kex); }},
      {"strict kex on", nullptr, nullptr, {}, [](const Names& n) { EXPECT_TRUE(n.strict_kex); }},
      {"strict kex not requested", nullptr,
       [](PreferredAlgorithms& p) { p.kex = {"curve25519-sha256"}; }, {},
       [](const Names& n) { EXPECT_FALSE(n.strict_kex); }},
      {"guess right: nothing to ignore", [](ServerInit& s) { s.guess = true; }, nullptr, {},
       [](const Names& n) { EXPECT_FALSE(n.ignore_guessed); }},
      {"guess wrong kex: ignore one packet",
       [](ServerInit& s) {
         // The server's first method is group14 and the client's is curve25519-sha256, so the
         // guess fails and the packet sent on it must be dropped. In the case before, the first
         // entries match on both sides.
         s.guess = true;
         s.kex = "diffie-hellman-group14-sha256,curve25519-sha256";
       },
       nullptr, {},
       [](const Names& n) {
         EXPECT_EQ(n.kex, "curve25519-sha256");
         EXPECT_TRUE(n.ignore_guessed);
       }},
      {"empty server list", [](ServerInit& s) { s.key = ""; }, nullptr, TransportErrc::NoCommonKeyAlgo, nullptr},
      {"trailing comma piece is just empty", [](ServerInit& s) { s.key = ",,ssh-ed25519,"; }, nullptr, {},
       [](const Names& n) { EXPECT_EQ(n.key, "ssh-ed25519"); }},
  };
  // A failing ASSERT leaves the whole test, so later cases do not run; the trace names the case
  // that stopped it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerInit s;
    if (c.server) c.server(s);
    auto p = prefs();
    if (c.ours) c.ours(p);
    // The encoded payload is a temporary that is gone after this statement, while names is read
    // below, so the result must not point into it.
    auto names = negotiate_algorithms(s.payload().span(), p);
    if (c.error) {
      ASSERT_FALSE(names.has_value());
      EXPECT_EQ(names.error().code, *c.error);
    } else {
      ASSERT_TRUE(names.has_value()) << names.error().text();
      if (c.check) c.check(*names);
    }
  }
}

TEST(Negotiation, TruncatedMessagesFailWithIndexOutOfBounds) {
  ServerInit s;
  SecureBuffer full = s.payload();
  // Cut after the host-key list, and shorter than the first list.
  const std::size_t after_key = 17 + 4 + s.kex.size() + 4 + s.key.size();
  // With the default lists after_key is 17 + 4 + 46 + 4 + 11 = 82, where 17 is the message number
  // plus the cookie. A cut at 20 leaves three of the first list's four length bytes, and a cut at
  // 0 not even the message number.
  for (std::size_t cut : {after_key, std::size_t{20}, std::size_t{0}}) {
    auto r = negotiate_algorithms(full.span().subspan(0, cut), prefs());
    ASSERT_FALSE(r.has_value()) << cut;
    EXPECT_EQ(r.error().text(), "Index out of bounds");
  }
}

TEST(Negotiation, SelectAlgorithmComparesExactly) {
  const List ours = {"aes128-ctr"};
  EXPECT_FALSE(select_algorithm(ours, "AES128-CTR").has_value());
  EXPECT_FALSE(select_algorithm(ours, "aes128-ctr ").has_value());
  EXPECT_FALSE(select_algorithm({}, "aes128-ctr").has_value());
  auto both = select_algorithm(ours, "aes128-ctr,x");
  ASSERT_TRUE(both.has_value());
  // both_first needs the match to head both lists; a leading x on the server's side is enough to
  // clear it.
  EXPECT_TRUE(both->both_first);
  EXPECT_FALSE(select_algorithm(ours, "x,aes128-ctr")->both_first);
}

TEST(Kexinit, WrittenFromThePreferencesWithoutServerMarkers) {
  auto p = prefs();
  p.kex = {"curve25519-sha256", "ext-info-c", "ext-info-s", "kex-strict-c-v00@openssh.com",
           "kex-strict-s-v00@openssh.com"};
  p.mac = {};
  // Two messages from the same preferences: a is parsed in full, b only supplies a second cookie
  // to compare.
  SecureBuffer a, b;
  write_kexinit(p, a);
  write_kexinit(p, b);
  WireReader r(a.span());
  EXPECT_EQ(*r.read_u8(), number_of(MessageNumber::KexInit));
  ASSERT_TRUE(r.skip(16).has_value());
  EXPECT_EQ(*r.read_name_list(), "curve25519-sha256,ext-info-c,kex-strict-c-v00@openssh.com");
  EXPECT_EQ(*r.read_name_list(), "ssh-ed25519,rsa-sha2-256");
  EXPECT_EQ(*r.read_name_list(), "chacha20-poly1305@openssh.com,aes256-ctr,aes128-ctr");
  EXPECT_EQ(*r.read_name_list(), "chacha20-poly1305@openssh.com,aes256-ctr,aes128-ctr");
  EXPECT_EQ(*r.read_name_list(), "");  // an empty list is four zero bytes
  EXPECT_EQ(*r.read_name_list(), "");
  EXPECT_EQ(*r.read_name_list(), "none,zlib,zlib@openssh.com");
  EXPECT_EQ(*r.read_name_list(), "none,zlib,zlib@openssh.com");
  EXPECT_EQ(*r.read_name_list(), "");
  EXPECT_EQ(*r.read_name_list(), "");
  EXPECT_EQ(*r.read_bool(), false);
  EXPECT_EQ(*r.read_u32(), 0u);
  EXPECT_EQ(r.remaining(), 0u);
  // A fresh cookie every time.
  EXPECT_NE(testing::to_hex(a.span().subspan(1, 16)), testing::to_hex(b.span().subspan(1, 16)));
}

}  // namespace
}  // namespace vaska
