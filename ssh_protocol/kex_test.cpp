/*
 * Checks SSH key exchange from the bottom up: key expansion and the hash transcript against fixed
 * byte strings, then the Diffie-Hellman and elliptic-curve methods with pinned private values,
 * then the client drivers against an in-process server. A method object goes through a fixed
 * order: optionally pin the secret, start the exchange, derive the shared secret from the peer's
 * value, hash the transcript. The driver tests pass KEXINIT and init payloads from the client's
 * sink to FakeServer, whose reply goes through host key reading and then signature verification.
 * Both ends build their transcripts separately, so a session id or packet that matches shows that
 * they hashed the same bytes.
 */
#include "ssh_protocol/kex.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

namespace vaska {
namespace {

using testing::hex;
using testing::to_hex;

// Reference values computed with an independent implementation (Python big integers,
// hashlib and the cryptography package) from the RFC 4253 / RFC 5656 descriptions.
namespace kat {
// Private exponents of the two sides, this one and kDHXB; kDHEA and kDHEB are the public values
// they lead to, and kDHK is the one secret that both sides must reach.
const char* kDHXA =
    "1f40fc92da241694750979ee6cf582f2d5d7d28e18335de05abc54d0560e0f5302860c652bf08d560252aa5e74210546f369"
    "fbbbce8c12cfc7957b2652fe9a751f40fc92da241694750979ee6cf582f2d5d7d28e18335de05abc54d0560e0f5302860c65"
    "2bf08d560252aa5e74210546f369fbbbce8c12cfc7957b2652fe9a75";
const char* kDHXB =
    "5267768822ee624d48fce15ec5ca79cbd602cb7f4c2157a516556991f22ef8c7b5ef7b18d1ff41c59370efb0858651d44a93"
    "6c11b7b144c48fe04df3c6a3e8da5267768822ee624d48fce15ec5ca79cbd602cb7f4c2157a516556991f22ef8c7b5ef7b18"
    "d1ff41c59370efb0858651d44a936c11b7b144c48fe04df3c6a3e8da";
// The public values are written as mpint contents. This one starts with fb, so its 256 bytes get a
// zero byte in front and become 257; kDHK starts with 59 and stays at 256.
const char* kDHEA =
    "00fb35512640561ce5e318a86a19c27a06a25d0f0750c3f20cd2a0a00746a4d2194859b18f34d48ba41cc9bc952e932abeb3"
    "ccdb41d7be1058f2b4fbc1a6eb5b854bcc8176b229b8b848326d9087caa7ae1417de3cd9ae56c152e011b87b1aa7947cae33"
    "c824ffd1c04e861d9309666ca4b518aa6bf7e983018a74aa5c99c75f1c25da00f555152f2199cb05e85a2cc54267b351bddf"
    "350491ea067e6b880218fbb87e1a8cd6acd6b10c395fd595f13b57358c839923516a1ead339ad16c3be4726790ee115aa00d"
    "f34701eda5b092d156aebff6e3dd4e5515cb39d185047e61cd7f4bbdf53e0145735b8fa22eeb088630cfc517c06f9eafe626"
    "0aaca361e2bec2";
const char* kDHEB =
    "00bfad5b1816e06038a1663e43a4098b3b7225956750595840ab2242c5fefee94e75286a595fc24b9e7634ed86182392c03e"
    "2cec58b516bdb9c994e090a59edfa55206495bd1fa00012a50823ee89ae3ce185c53ec448b2b4281413849bf1325d9b856d0"
    "53faaddd900f73e2b94d786bd8fa16bb53e5d6f89c805e921f07e4496b6c49cca2e6e0d9f7e2021a6990039f9cd8c6a3d651"
    "86f209dcbddc81dd5a772a1de451600be07d8db2e017cfdbb3cbcc4659cf273528a1476d94f5a82f1d76ab06d8204d0c0b58"
    "25830e918ab342a1bc70cdea66fbe1ddaa22887ac7755f7ed93d44f3b25ffe6490b0d732a8623bf6f7e4667e9c2082301951"
    "6e2c08b86001c6";
const char* kDHK =
    "59ce3afb279322984f05c375c6ea7e2256708e4aab91a8c819def9f5532b2fa3dbbeecb367776d3eafb0a47a9ee668c2fab1"
    "5821ba3f8ef316d71790f431660c86dab19281f79c72e70482d72fffed8492e3e60cb4bc27b33e4f99136bca1a54be30be34"
    "04d5025df1adb04935a3e416dab49e38c51a40334b957e10d2eb33fb240254ab74053b1502626be28caaf741159934ee6602"
    "3edc62c1f09ec5c69e5b135528b447c026bb557d9116d54849ef1ec8500377d2e294fbf550b3d3b1f25a1504cce7746e6bb1"
    "56bc462ff1f740c6b54139b9b623039206cfa0123a7ec3e7ffcd3cf06b54332cfba2ff44e7ef54683cab5415849f5af20151"
    "43403d1acb47";
// Transcript bytes in hashing order, each field behind a four-byte length: client id (0x14 = 20),
// server id (0x15), the two KEXINIT payloads (0x1f each), host key blob (0x33 = 51), the two
// ephemerals (0x20 each) and K as an mpint (0x21).
const char* kXHIN =
    "000000145353482d322e302d6d6172766f6c745f74657374000000155353482d322e302d4f70656e5353485f392e32703100"
    "00001f14000102030405060708090a0b0c0d0e0f636c69656e742d6b6578696e69740000001f14101112131415161718191a"
    "1b1c1d1e1f7365727665722d6b6578696e6974000000330000000b7373682d65643235353139000000206465666768696a6b"
    "6c6d6e6f707172737475767778797a7b7c7d7e7f8081828300000020000102030405060708090a0b0c0d0e0f101112131415"
    "161718191a1b1c1d1e1f00000020202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f00000021"
    "008001010101010101010101010101010101010101010101010101010101010101";
const char* kXH256 =
    "44d22fbe1a193d8ca9a339043f98e8615f483f84187be97fc323540c93b9debc";
const char* kKDF2 =
    "41fff8f355bdcabee851744530a30521ea022f9eff563957c18393562806c9963ea77a3c128fc459867b14a0635ff54555de"
    "22c0f55bf639ee1c7d92d616f729";
const char* kKDFNONE =
    "6b23c0d5f35d1b11f9b683f0b0a61735";
const char* kKDF1A =
    "1029951e6a9e95c3278a194d57652bd089dad46ee897958188492087a3a97abb";
const char* kKDF1B =
    "79b73b977e4cb5cf425ffc822c9848f4c2bce70d5fb2273b9245c5de483b94f9";
const char* kKDF1C =
    "8c0628610104c71f5b583c5c89900583f8d8f39ad0ec233f845d0639c3d0a182";
const char* kKDF1D =
    "c5f365d190b8ab3aa5ddfd4678b57cb2d316e93b6a401571b0837a6d2286c46a";
const char* kKDF1E =
    "ada7eca286130eeb414716706bacdbbe191097bcaab5be3bc118c3ebf32ebe94";
const char* kKDF1F =
    "c5fa44d66d845270b61b66a7540dd63a8681aa69d9c44fb766c61e9916dfbc66";
// Entries 2 and 3 are the same point: 04 is followed by x and y, while 02 is followed by x alone
// and says that y is even (here it ends in 4a). The scalar keeps its leading zero byte, because
// scalars are written at the full 32-byte width.
const char* kP256[5] = {
    "006a1aac34046684769296ebc22d4abb1ea7796c4d29bd2cc9f6b4e7595aae6e",
    "0475ebc56b3a2ba93eaa34d82b16dc4ffc11803e2ea07717abe5121e9c2dfdf2ab770d9d1250347eeddc4a1cf160159dafdf"
    "5e830cf430e7bfca4ba00c3f899e19",
    "04126b99abd09761e9b4988c913dd5177d60435710a3a15ec4b403f03f56055c39174f857ee2e4b1f9e5c2f6f023a698a62e"
    "a94e17645e7e331aa2221a67ea854a",
    "02126b99abd09761e9b4988c913dd5177d60435710a3a15ec4b403f03f56055c39",
    "99c767ed7ae07385493bedfa46209343a9eeb5a1d3a658448424cd639d9ed610"};
const char* kP384[5] = {
    "00236db4952bee03e3fccbb1c750ddff0258752e7ad2f180a0184b2697c8aefddbb395c2b2c712cdd014c6d9560a3db4",
    "04ec384581f8839244be46315bc82e585ee97c11f6f38c47596b296ec20776520550c84b07b85abb92f6c46da98c80da453e"
    "4ef8811471f1835ed73a42853c27eebe918976672c2bddf3a0d8526f4552c8362081f3834bf5b62f5b2f9fc859e8e6",
    "0420f1b9ec1afa44f8c20ac6f620e9fbb521121010fd732d56be24dc66ccfef583bea5970e38bffc443db8a95c2082087f2e"
    "7a877a33926793611ec25caac81a2079259431d20139a361ecdebeede55833cc4a02f294413c9fe0552b572416cf24",
    "0220f1b9ec1afa44f8c20ac6f620e9fbb521121010fd732d56be24dc66ccfef583bea5970e38bffc443db8a95c2082087f",
    "7db775f7d688723dbb4d49a541e459d4ae995b0658cbf84988561189620f320ac13f610fac35fd32eb20a211b2a8c444"};
// Coordinates of a 521-bit curve take 66 bytes, so a full point is 1 + 66 + 66 = 133 bytes. The
// top byte of a coordinate or scalar can only be 00 or 01, and K keeps that byte.
const char* kP521[5] = {
    "00008acc05db4be8e7a3d2c6e0f66bb534f6f4b2f5e999a0064fca65ee0e9d72bd0e3954fa6d4310b56baf2dc46d3891fba6"
    "43ecb5b04754f0f7bac0755b26afebbd",
    "0400e1e193394852896e7934b5710ec03354ced09cf7e764257c662a8c1a51e2cb03e133ba04728efe183e1a66dce398c3c6"
    "07b16b02203746520c6386b6462107236900e7c460dad5d146c58e843881e640f75d0060020c2afe99805e0c78363c8e01a4"
    "64915654aecadaeaf7c3af291775076c5a582b079d8297ddc3966a9151bd32e688",
    "040170ac904a531a4049ac373a862309ad7408425c2986ea1d5d300139399caab287b191b373c962131bb3c1ab46d94d2809"
    "f05e790864cea22f614a063bf493d6ff6e01d453f145020b8a2018fefe754caa5eab16e984ced20801a5087b450fcab3020e"
    "cb5fc69c9fc37b5fe77116d65f6d8799be6a8cd0be42b68ff422383fbce685b000",
    "020170ac904a531a4049ac373a862309ad7408425c2986ea1d5d300139399caab287b191b373c962131bb3c1ab46d94d2809"
    "f05e790864cea22f614a063bf493d6ff6e",
    "0134e2f08756125b22fcd13a187380d7cb4db5d550f811fb60e158e55472fcad7d8bcd56538b280794c6c3a7bbd3d03940e4"
    "b10b48e02f3a5367910e57ffb00275d5"};
}  // namespace kat

// Turns a missing secret into a text that no hex string can equal, so a comparison fails with a
// readable message instead of dereferencing an empty optional.
std::string secret_hex(const KexMethod& m) {
  auto k = m.shared_secret();
  return k ? to_hex(*k) : std::string("<none>");
}

TEST(KeyDerivation, KnownAnswers) {
  // K with a leading zero byte dropped and its top bit set (hashed as a 65-byte mpint).
  std::vector<std::uint8_t> K = {0x00};
  K.insert(K.end(), 31, 0x8f);
  K.insert(K.end(), 32, 0x11);
  auto sha1 = [](std::string_view s) { return digest(HashAlg::Sha1, testing::bytes(s)); };
  const SecureBuffer H = sha1("exchange hash"), sid = sha1("session");
  // Entry i belongs to letter 'A' + i. The letter is the only input that changes between the six
  // calls, so swapped entries or a letter left out of the hash would show up here.
  const char* expected[6] = {kat::kKDF1A, kat::kKDF1B, kat::kKDF1C, kat::kKDF1D, kat::kKDF1E, kat::kKDF1F};
  // One buffer serves every call in this test and is not cleared in between, so the comparisons
  // hold only if expand_key replaces the old contents instead of appending to them.
  SecureBuffer out;
  for (int i = 0; i < 6; ++i) {
    // 32 bytes from SHA-1 take two hash outputs (20 + 20, cut to 32).
    expand_key(HashAlg::Sha1, std::span<const std::uint8_t>(K), H.span(), sid.span(), static_cast<char>('A' + i), out, 32);
    EXPECT_EQ(to_hex(out.span()), expected[i]) << static_cast<char>('A' + i);
  }
  // 64 bytes (chacha20-poly1305) under SHA-256; K = 5 after its leading zeros.
  std::vector<std::uint8_t> K2(31, 0);
  // The vector is 32 bytes long, but as an mpint it shrinks to a length of 1 and the byte 05.
  // Hashing it at its fixed width would give different keys.
  K2.push_back(5);
  // The same digest is passed below as both exchange hash and session id, which is the situation
  // of a connection's first exchange.
  const SecureBuffer H2 = digest(HashAlg::Sha256, testing::bytes("h2"));
  expand_key(HashAlg::Sha256, std::span<const std::uint8_t>(K2), H2.span(), H2.span(), 'C', out, 64);
  // 64 bytes are two whole SHA-256 outputs, so this checks the chaining of the second block
  // without the cut that the SHA-1 cases have.
  EXPECT_EQ(to_hex(out.span()), kat::kKDF2);
  // The method "none": no mpint, empty H and session id: the input is the letter alone.
  expand_key(HashAlg::Sha256, std::nullopt, {}, {}, 'C', out, 16);
  // One 32-byte digest is enough here, and its first 16 bytes are the key.
  EXPECT_EQ(to_hex(out.span()), kat::kKDFNONE);
  expand_key(HashAlg::Sha256, std::nullopt, {}, {}, 'C', out, 0);
  // A length of zero must also drop the 16 bytes that the previous call left in the buffer.
  EXPECT_TRUE(out.empty());
}

TEST(KeyDerivation, UnknownNamesAndLetterAssignment) {
  Names n;
  n.client_cipher = n.server_cipher = "aes128-ctr";
  n.client_mac = "hmac-sha2-256";
  // This is the one name without an implementation. It belongs to the server's direction while the
  // keys are derived for the client, so the names of both directions have to be looked up before
  // anything is returned.
  n.server_mac = "hmac-md5";
  const SecureBuffer h = digest(HashAlg::Sha256, testing::bytes("h"));
  // The last argument tells whether the local end is the server; false derives the client's view.
  // K is absent here, as with the method \"none\", which is enough to test how names and letters
  // are assigned.
  auto r = derive_transport_keys(HashAlg::Sha256, std::nullopt, h.span(), h.span(), n, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Unknown algorithm");
  // Client sealer (C/A/E) talks to a server opener (C/A/E); and the other way round.
  n.server_mac = "hmac-sha1";
  auto client = derive_transport_keys(HashAlg::Sha256, std::nullopt, h.span(), h.span(), n, false);
  auto server = derive_transport_keys(HashAlg::Sha256, std::nullopt, h.span(), h.span(), n, true);
  ASSERT_TRUE(client && server);
  // The raw pointers only borrow the sealers and openers; client and server keep ownership and
  // must outlive the loop. The first pair carries packets from client to server, the second from
  // server to client.
  for (auto [sealer, opener] : {std::pair{client->local_to_remote.get(), server->remote_to_local.get()},
                                std::pair{server->local_to_remote.get(), client->remote_to_local.get()}}) {
    PacketBuffer out, in;
    sealer->write_packet(testing::bytes("ping"), out);
    PacketReader reader;
    ASSERT_TRUE(reader.feed(out.packet_data.span(), in, *opener).has_value());
    // Feeding the whole packet once must complete it; the payload may be read only after this
    // check.
    ASSERT_TRUE(reader.packet_ready());
    EXPECT_EQ(as_text(reader.payload(in)), "ping");
  }
  // With the key of letter C alone a sealer is reproducible.
  SecureBuffer kc, ia, me;
  // Sizes follow the negotiated names: 16 bytes of key for aes128, 16 bytes of IV for one CTR
  // counter block, and 32 bytes for the HMAC-SHA-256 key.
  expand_key(HashAlg::Sha256, std::nullopt, h.span(), h.span(), 'C', kc, 16);
  expand_key(HashAlg::Sha256, std::nullopt, h.span(), h.span(), 'A', ia, 16);
  expand_key(HashAlg::Sha256, std::nullopt, h.span(), h.span(), 'E', me, 32);
  // The loop above would also pass if both ends used the same wrong letters, since they would
  // still agree with each other. An opener built by hand from C, A and E pins the actual
  // assignment for the client's outgoing direction.
  auto manual = find_cipher("aes128-ctr")->new_opener(kc.span(), ia.span(), me.span(), find_mac("hmac-sha2-256"));
  // The sealer used in the loop has already written a packet, which moved its counter on. The
  // hand-made opener is at its starting state, so it needs a sealer that is at its own.
  auto fresh = derive_transport_keys(HashAlg::Sha256, std::nullopt, h.span(), h.span(), n, false);
  PacketBuffer out, in;
  fresh->local_to_remote->write_packet(testing::bytes("letters"), out);
  PacketReader reader;
  ASSERT_TRUE(reader.feed(out.packet_data.span(), in, *manual).has_value());
  EXPECT_EQ(as_text(reader.payload(in)), "letters");
}

TEST(ExchangeHash, KnownAnswer) {
  Exchange e;
  // The identification strings go into the hash without their line ending: 20 bytes here and 21
  // for the server.
  e.client_id.append(std::string_view("SSH-2.0-marvolt_test"));
  e.server_id.append(std::string_view("SSH-2.0-OpenSSH_9.2p1"));
  // A KEXINIT enters the transcript as its whole payload, starting with message number 20 (0x14)
  // and the 16-byte cookie. With the 14 characters of text that makes 1 + 16 + 14 = 31 bytes, the
  // 0x1f in the expected input.
  e.client_kex_init.push_back(0x14);
  for (int i = 0; i < 16; ++i) e.client_kex_init.push_back(static_cast<std::uint8_t>(i));
  e.client_kex_init.append(std::string_view("client-kexinit"));
  e.server_kex_init.push_back(0x14);
  for (int i = 16; i < 32; ++i) e.server_kex_init.push_back(static_cast<std::uint8_t>(i));
  e.server_kex_init.append(std::string_view("server-kexinit"));
  // The two ephemerals use separate runs of values, 0 to 31 and 32 to 63, so that exchanging the
  // two fields would change the transcript.
  for (int i = 0; i < 32; ++i) e.client_ephemeral.push_back(static_cast<std::uint8_t>(i));
  for (int i = 32; i < 64; ++i) e.server_ephemeral.push_back(static_cast<std::uint8_t>(i));
  SecureBuffer host;
  {
    // The blob is built in two layers: the inner one holds the type and the key, 4 + 11 + 4 + 32 =
    // 51 bytes, and the outer one adds its length.
    SecureBuffer inner;
    put_string(inner, std::string_view("ssh-ed25519"));
    std::vector<std::uint8_t> pk;
    for (int i = 100; i < 132; ++i) pk.push_back(static_cast<std::uint8_t>(i));
    put_string(inner, pk);
    // The host key is passed on with its length already in front, and the transcript must take it
    // as it is. Adding another length would make 00000033 appear behind a second prefix and change
    // the hash.
    put_string(host, inner.span());
  }
  // With its 31 further bytes K is 32 bytes long; the sign byte makes it 33, hence the length 0x21
  // in the expected input.
  std::vector<std::uint8_t> K = {0x80};
  K.insert(K.end(), 31, 0x01);  // top bit set: one zero byte in front
  SecureBuffer scratch;
  build_exchange_hash_input(scratch, host.span(), e, std::span<const std::uint8_t>(K));
  // The raw input is compared before its hash, so a wrong field can be located by its position; a
  // differing digest alone would tell nothing about the place.
  EXPECT_EQ(to_hex(scratch.span()), kat::kXHIN);
  EXPECT_EQ(to_hex(digest(HashAlg::Sha256, scratch.span()).span()), kat::kXH256);
  for (auto [h, n] : {std::pair{HashAlg::Sha1, 20u}, {HashAlg::Sha256, 32u}, {HashAlg::Sha384, 48u}, {HashAlg::Sha512, 64u}})
    EXPECT_EQ(digest(h, scratch.span()).size(), n);
}

TEST(DiffieHellman, FixedExponentsKnownAnswer) {
  auto a = new_dh_group14_sha256_kex();
  // The secret has to be pinned before start_exchange, because that call computes the public value
  // from it. Without a pinned secret the exchange uses a random one, and no fixed answer would be
  // possible.
  ASSERT_TRUE(a->set_fixed_secret(hex(kat::kDHXA)));
  SecureBuffer eph, out;
  ASSERT_TRUE(a->start_exchange(eph, out).has_value());
  EXPECT_EQ(to_hex(eph.span()), kat::kDHEA);
  // The init message is one byte of message number, a four-byte length and the public value. The
  // length is therefore read at offset 1 and must count the sign byte, 257 for this exponent.
  EXPECT_EQ(out[0], number_of(MessageNumber::KexEcdhInit));
  EXPECT_EQ(load_u32(out.data() + 1), eph.size());
  // The peer's value is handed over without its length field, just the mpint contents.
  ASSERT_TRUE(a->derive_shared_secret(hex(kat::kDHEB)).has_value());
  EXPECT_EQ(secret_hex(*a), kat::kDHK);
  // The peer's side of the same exchange.
  auto b = new_dh_group14_sha1_kex();
  ASSERT_TRUE(b->set_fixed_secret(hex(kat::kDHXB)));
  SecureBuffer eb, ob;
  ASSERT_TRUE(b->start_exchange(eb, ob).has_value());
  EXPECT_EQ(to_hex(eb.span()), kat::kDHEB);
  ASSERT_TRUE(b->derive_shared_secret(eph.span()).has_value());
  EXPECT_EQ(secret_hex(*b), kat::kDHK);
  // Same K, different hash: different H.
  Exchange ex;
  SecureBuffer s1, s2;
  // The host key and the transcript are left empty because only the digest lengths are compared:
  // 32 bytes for SHA-256 and 20 for SHA-1. K comes from the method object, so the derivation above
  // has to happen first.
  auto h1 = a->hash_exchange({}, ex, s1);
  auto h2 = b->hash_exchange({}, ex, s2);
  EXPECT_EQ(h1->size(), 32u);
  EXPECT_EQ(h2->size(), 20u);
}

// Every group's prime, checked through a known exchange: the reference recomputes the
// primes from their defining formula (2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) pi) + c),
// RFC 2409 / RFC 3526) with its own big integers.
TEST(DiffieHellman, EveryGroupKnownAnswer) {
  // One exchange per group: x is the pinned exponent, f the peer's public value, e the public
  // value expected from x, and k the secret. The numbers are mpint contents, so k of the group 14
  // row has a zero byte before f8, while the elliptic-curve secrets in this file are raw and have
  // none, even with the top bit set.
  struct Row {
    const char* name;
    const char* x;
    const char* f;
    const char* e;
    const char* k;
  };
  const Row rows[] = {
    {"diffie-hellman-group1-sha1",
     "ad01f82b7f46c07ccd05ecf3a45c403e02c31061ad7080e29abd62888bca22ea18bfd93777dbb5d0199e395f54de6e395116"
     "35bde2989c007fe04161532bfd30",
     "00db5e71c9305a1a1313cb235556e6ee26ca7ca2dad10c202f3d3cac41a6890169488191bf7c7f28dfef21473c885a319b93"
     "ef5bb71c8ca75f879170d1c8240e2bb206426af3af2a5ea428a522b6bb34bfc0c616ee96c1ef4b114c129018ccfa03247ef6"
     "1acadaa5ab9f03e2629815b92de8fbaa955cbcc7e1430e067a7e7626ec",
     "00f514a63c1d731f5f94178aa7f8e958a2193c98ff80022168a4611949357c5288e3f127e70653025a61b86b57ffe1aaeca8"
     "c69e6129210edfa528fad7d70306943b819b7b475fa0cd95a333b0035f1b458f255831f45d4b0353c1522ef7c448bdebd51f"
     "564c1be9f29578d5b7292e621d39d03b50bd3aa58f4136e38290b61296",
     "37b448a8ff358211bda8d877886ca29aa30d288b467511617fc92cc9cffab54678d87f0bc3119000ed241727d767e5c414f1"
     "233c84985aaa0c3cc24323f44479a6e455f2d11f85b1cd2544dcd1bcca55c946a1fe835c95fd52eb7b9c2e62ef4e3fa46814"
     "21c0288b3cbabc43c0c76175cc72dfdde276e7668c8d06731a2e912e"},
    {"diffie-hellman-group14-sha256",
     "51dd079683028195bf17e142e3bba66d5de9b1d26621a199ffb06f11bbf1983ac80d84abba2478effef68c185102b5ab45fa"
     "0d9a95815c415c776162bf98bce7",
     "5ef1580bc0b5dbf99ece3174d9ff934db0c1cc7d0e3eb972d65f5e7e24abe53df747f49b64169e503150029e8521a4300c44"
     "36e01a1e3cefe68157eb438258b64338e294318006e281a0119977b883799a7cc09dfaa8ad7403e1dd73a0d6df632ba3c0d2"
     "c06797c36f47f5761fd4243e2c03299c3ac1dabc57cbcc553ef865df383d74f2156027d6ddc2e21f1850dd5a4391f39d58df"
     "3ec3b3ff26553abcd08e667a2732f8f7f8b3b83ae2e224f57605fab9c9f5b33a804f5a2f351a6d040b9277aef4f67efff092"
     "a738de6d47a84c1ce44b7cc60331787d1305315798dccbf24916fcda691497b34b8262a292b8304cb6b87c302dc2ff6b4748"
     "0fe542a8c264",
     "00c04dd58a4f5aa4408d2eb8da09ba50a2fb81feb3eeb58187398b1f80f73fd40aea2ffe59cf6dc6d08e53e9ba94201f3822"
     "e806167109208a7f79c0dc9a5b5226fee15b00f26296fc0a1410d82800314be9d75345fd03a4b37d9a255f432cb920a13841"
     "5416da4b106e39c55042bdf4c061980d85f810744e8eed206f02968e03b3af956f52a57c4fe70c3c63cabe94b3f96bda7991"
     "13cf1acaa8aa0e15fec433ab8d4484db55edfb2828d33ea0b6793315ca5fe600b26fbe14c1dc31d0407bbec3c0f980d4f217"
     "7bd4f49cce5e904d68ab8deebfc340205ff5cceba20d5c5fa6174310c8d6e12e53b08bbf12a36211e2159032897550aa3271"
     "7ed4791c5ee99d",
     "00f85137fe1e58d6d4db0ad7c2881aaff240be28da798a3e9f0d8083b2a980724018a65cd6d69be1a3dc5227e75d4b89bf48"
     "ee5bc6ef58b9192dedf39396ef7f247680af1aea2ee728e155bb800a032e042404a0f56612e6362fd90ca19c9b7de38737bc"
     "7304c078c70e370284a88c28fdecd08f6adf4d8b6ef0569e3caf81528212b0ceb30dda27fbae4e7e484cc30664bca4fafae2"
     "c1226b5a7b8af60a91a2c8d1f23719d7036b711b20b12d97a8ca2279e54e9c7f0abd8995eb7a442cf6d55d8d62ce12cf2879"
     "9dd3e1cdd6e8794ff8dc9255884fcd8824d3de06c533097ef0a876973e1645f8c073b8bfae54a6b1b00b4c57ad7d17aa8402"
     "7991d8212ceb34"},
    {"diffie-hellman-group16-sha512",
     "4ae99d620aa58c202b2c06691013b3648127d0f45bc9c7a6710959f9c4c061c791db438ff93d2255eb33492fe17a65766c9a"
     "b766feba4ca881d37be7f447e696",
     "00c8c8f1d29a0690df1aa10181d08c0db16bd8494d69bf09efc4f9c1060ebce5baf3c1ddabd63d55155e6794b0f41586b7a9"
     "918c4df3f7d628e95ac6a8684e71ba313770449719e69c098484c6f5e5d62ebe4cdcd7234e05cd2ec9c7fbd906c86bca2c2e"
     "b360ee4466ce311a5a3cbeac076e7a4ce98d131ad99b8331749eaf3017af4be7ece599af2012da246ed36989e43a30e7a738"
     "f2212ea663230cfb310ec65b2c89f5c98956533d0dfacf1e7749bdfe6a343b6155e398991dc7cd6632306a225599d30cfad6"
     "25b2e9a532e9a948ab7b94fcdb60da08d1811bc184f2fe975bd8069ec32d0c7058e6506e77d5c650b06fd3d9deb3f71df8eb"
     "bddd7b3d0b9fd0ed53e7c2d890e0c118c71eb43e8f1ce2ee28763445e7f8a5d75f4975ab0897acee43f0dee8dff82d42dce5"
     "402a8bf6ada24d0eda9b500c6d07b7a8e79c6a5e59b37185f55def8c8e0ddc801ae923c88f5a16bb950c71d2fb2adc18780b"
     "34635068e524593da70ccadee82d4add4347eaf64e8e3edb73e3e60b438a4027f0f79c8b8444f56255c8cd868a7394e4f146"
     "d05936792d1214086a597b3c96b12c2ce3432bf62f4a47dafa45dec18747961cb834fce3d06627308a4b9146f83c67226158"
     "82ade0d16117c35376dc39fecd275f65f603ebc14aa2b7aeb790f779519e8366042c2fca7a95035d11304b8d069846d2c545"
     "7217a53f512b0a5c66153e33d7",
     "77347387d2991265baf760d2ab724a2d11624bd50f683544c6733db1e2aa0cbbddc5c7055904f5dac70a9214026ca6f4b8f5"
     "cef02e420262567e7d2ccb70cda0771b4ce3746b45adbd797575704335a6f66ed93568098f4d636eb63d018cffe744ce3c18"
     "6d874c779a2890c804b86410636711e6d79159314f89511f46ad93646c17915b879c284c1fe2d74ffda6f6ce5e84a02ee243"
     "8cc38883bcec0312b92918ab0bbeed6ee2275386d11460fef784bcfbf02aaab1f791466ab5596b3dd6ab657d896a02b33994"
     "141b4f66dfc65ff86bc6845ed08d6b6b5ad1e846465554c51096f04819fd42d9f8246fd3fee8bc26764851a5ddaec3fe41cf"
     "c65b1ab4b7ca65f40c9d20ce800639180dc0435df6790693f5e1f8bbd4699dfe1f1761c4be528b496aec5ae5d4d78a143f73"
     "2b8405b681e0498f5991a5a327a90386055e0a4f699e274ec3b01079ec5750ef719fe17e2b742591eb5822465739db7cc9a7"
     "40ecc9711e317b0097427e563ffd5aafa35893a3c3caa76445c836693ebe0069b8852ae046e0454f4ca99ea6a78c0eddb765"
     "1ec6131a426d415e14279e28a83b3a0d072bd6cfc911ad7816a7e73db920d355dfbb5ed0b67c084389a1e31730c2bc3bb028"
     "23f7023083e09630885d777c256a4aa69b9a0527764a6d8fa3416f9b9f28182a0918a8c56cc539419d1f4b3d00f337b6b602"
     "1599b7377d903c0404fcfe71",
     "0dc165df229ac861ae1d2e431d93c5dfd6a55a1503d758c06a341dbe1ccdf37e06ed7f50386ba51cd978fa3d9a07c0516f4e"
     "71ee305001c881715d02d3879415f37baa259de4a0d1fb36581818edf1bfd58670d0e6aad08920d87ec1868d1ba4bde99492"
     "aa37b807bae6043436fbda439bb2d3fde8ef6f7663064b9df5d86edeb1bbdae85a868db48ed95789abdc5cd426612c13b148"
     "5f46697869e08bfbc030678c7f150140f08e80dcc16e32e29d69aa8b44fc8b6f2257214d76e4c2c0a5a788b9087d3ee51faa"
     "177b657425577096a6d0753d7c386b9a90912e585910361bab2a7230b205ed610be0f06dd6efce6531e5ab768ee319ef8ec5"
     "f3616a365a2e2b8f24adb682c70a4b52e9e65736bb3fc3e5385d2e1a363432df309c626690a71cd9c01177395e8a7470bc21"
     "7f81b42430b4c981c65ea7d557893c7336d00029ceebc7c14f0be7a8bc97d7ee3edba04b8ec595556b663e0a50dfbe30c65e"
     "2dda3db28901f378716ac5d67176e11ae619796ee25893b038122c6b32ec965360c346a09f8e768be70ad9692b60793e43a9"
     "5d37ace2c502cff2d878ead09efd4937eedd1ab2f82ab2323db4defae572595e6cb788555618ca7c40cbfd1f34f9b6f23464"
     "01753dac059ff44faa6a72b8f863b310bd57158d36abcbaafb1f1abf51d1cd99d38dbeeb07b9901f722c6c262e8155aba8cb"
     "73cadfd2938049d0ac3a7eaf"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // find_kex returns a factory, and the second pair of parentheses makes a new method object, so
    // no row sees the state of an earlier one.
    auto m = find_kex(r.name)();
    ASSERT_TRUE(m->set_fixed_secret(hex(r.x)));
    SecureBuffer eph, out;
    ASSERT_TRUE(m->start_exchange(eph, out).has_value());
    EXPECT_EQ(to_hex(eph.span()), r.e);
    ASSERT_TRUE(m->derive_shared_secret(hex(r.f)).has_value());
    EXPECT_EQ(secret_hex(*m), r.k);
  }
}

// Tries both ends of the accepted range for the peer's value, which runs from 2 to p-2. The values
// 0, 1 and p-1 would force K to 0, 1 or p-1 whatever the exponent is, so the result would be no
// secret.
TEST(DiffieHellman, PeerValuesOutOfRangeAreRefused) {
  // p of group 1 (RFC 2409 second Oakley group).
  auto p = hex(
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B"
      "0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651"
      "ECE65381FFFFFFFFFFFFFFFF");
  auto pm1 = p, pm2 = p;
  // p ends in ff, so taking 1 or 2 from the last byte needs no borrow and gives fe and fd.
  pm1.back() -= 1;
  pm2.back() -= 2;
  // A 01 byte in front adds 2^1024, which gives a 129-byte value far above p. It has the length of
  // a legal value with a sign byte, so a check of the length alone would let it through.
  auto bigger = p;
  bigger.insert(bigger.begin(), 1);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> f;
    bool ok;
  };
  // The last entry, 00 02, is accepted because the range applies to the number and not to its
  // encoding; surplus leading zeros do not matter.
  const Case cases[] = {{"empty", {}, false},       {"0", {0}, false},          {"1", {1}, false},
                        {"p-1", pm1, false},        {"p", p, false},            {"above p", bigger, false},
                        {"2", {2}, true},           {"p-2", pm2, true},         {"leading zero", {0, 2}, true}};
  for (const auto& c : cases) {
    auto m = new_dh_group1_sha1_kex();
    // A fixed exponent: with a random one, e had a 1 in 512 chance of being one byte short
    // with its top bit set, which the old length-based check here took for a malformed mpint.
    ASSERT_TRUE(m->set_fixed_secret(hex("0123456789abcdef0123456789abcdef")));
    SecureBuffer eph, out;
    ASSERT_TRUE(m->start_exchange(eph, out).has_value());
    // 128 bytes for the 1024-bit group and at most one sign byte.
    ASSERT_LE(load_u32(out.data() + 1), 129u);
    // e is a minimal mpint: a zero byte in front exactly when the next one has its top bit set.
    EXPECT_EQ(out[5] == 0, (out[6] & 0x80) != 0);
    // The ephemeral kept for the transcript has to be the same bytes as those sent after the
    // number and the length. If one had the sign byte and the other not, the two ends would hash
    // different inputs.
    EXPECT_EQ(to_hex(eph.span()), to_hex(out.span().subspan(5)));
    auto r = m->derive_shared_secret(c.f);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!c.ok) {
      // Each refused value gives the same error, whether it is empty, too small or too large.
      EXPECT_EQ(r.error().text(), "Inconsistent state of the protocol");
    }
  }
  // Never started: x is zero, K = 1, refused.
  auto fresh = new_dh_group14_sha1_kex();
  // The value 5 lies within the range, so this refusal comes from the resulting K and not from the
  // check of the peer's value.
  EXPECT_FALSE(fresh->derive_shared_secret(std::vector<std::uint8_t>{5}).has_value());
}

TEST(Curve25519, Rfc7748KnownAnswer) {
  // Both names must lead to the same behaviour; they are two entries for one method.
  for (auto name : {"curve25519-sha256", "curve25519-sha256@libssh.org"}) {
    SCOPED_TRACE(name);
    KexFactory f = find_kex(name);
    ASSERT_NE(f, nullptr);
    auto m = f();
    ASSERT_TRUE(m->set_fixed_secret(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb")));
    SecureBuffer eph, out;
    // The buffer starts with three bytes to show that start_exchange appends its message and
    // leaves earlier contents alone. The offsets below therefore begin at 3.
    out.append(std::string_view("pre"));
    ASSERT_TRUE(m->start_exchange(eph, out).has_value());
    EXPECT_EQ(to_hex(eph.span()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    // 37 bytes are 1 for the message number, 4 for the length and 32 for the key. The key is a
    // plain string, so it never gets a sign byte, unlike the Diffie-Hellman values.
    EXPECT_EQ(out.size(), 3u + 37u);
    EXPECT_EQ(to_hex(out.span().subspan(3, 5)), "1e00000020");
    ASSERT_TRUE(
        m->derive_shared_secret(hex("de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5")).has_value());
    EXPECT_EQ(secret_hex(*m), "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");
    // The secret is taken by the first derivation.
    auto again = m->derive_shared_secret(hex("de984d9bffbc3688e13f943d2feb4fe154474fb68a278d97b211313d53a00ac5"));
    // A second derivation has to fail even with the same valid peer value, so one private key
    // cannot serve two exchanges. A caller that needs another exchange must take a new method
    // object.
    EXPECT_EQ(again.error().text(), "Key exchange init failed");
    EXPECT_EQ(m->hash(), HashAlg::Sha256);
  }
}

TEST(Curve25519, BadServerValuesEndTheExchange) {
  // Two values have the wrong length, 31 and 33 bytes. The third has the right length, but a peer
  // key of zeros gives a shared result of zeros for any private key, so it must be refused after
  // the computation.
  for (auto v : {std::vector<std::uint8_t>(31, 9), std::vector<std::uint8_t>(33, 9), std::vector<std::uint8_t>(32, 0)}) {
    auto m = new_curve25519_kex();
    SecureBuffer eph, out;
    ASSERT_TRUE(m->start_exchange(eph, out).has_value());
    EXPECT_FALSE(m->derive_shared_secret(v).has_value()) << v.size();
    // A failed derivation must leave no secret behind that later steps could pick up.
    EXPECT_FALSE(m->shared_secret().has_value());
  }
  auto never = new_curve25519_kex();
  // Without start_exchange there is no private key, so a peer value of acceptable length is still
  // refused, here with the error code for a failed init.
  EXPECT_EQ(never->derive_shared_secret(std::vector<std::uint8_t>(32, 9)).error().code, TransportErrc::KexInit);
}

TEST(NistEcdh, FixedScalarsKnownAnswerAndPointForms) {
  struct Curve {
    const char* name;
    const char* const* v;  // d, Q_C, Q_S, Q_S compressed, K
    // Expected size of the init message: 1 for the number, 4 for the length and 1 + 2n for an
    // uncompressed point. With n = 32, 48 and 66 this gives 70, 102 and 138.
    std::size_t init_bytes;
  };
  const Curve curves[] = {{"ecdh-sha2-nistp256", kat::kP256, 70},
                          {"ecdh-sha2-nistp384", kat::kP384, 102},
                          {"ecdh-sha2-nistp521", kat::kP521, 138}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.name);
    // The full and the compressed form of the same server point must give the same K. Each form
    // gets its own method object with the same scalar pinned again.
    for (const char* server : {c.v[2], c.v[3]}) {
      auto m = find_kex(c.name)();
      ASSERT_TRUE(m->set_fixed_secret(hex(c.v[0])));
      SecureBuffer eph, out;
      ASSERT_TRUE(m->start_exchange(eph, out).has_value());
      EXPECT_EQ(to_hex(eph.span()), c.v[1]);
      EXPECT_EQ(out.size(), c.init_bytes);
      ASSERT_TRUE(m->derive_shared_secret(hex(server)).has_value());
      EXPECT_EQ(secret_hex(*m), c.v[4]);
    }
    // The point at infinity, a short point, and a point off the curve.
    auto q = hex(c.v[2]);
    auto off = q;
    // Changing the lowest bit of y leaves x alone. The curve has just two y values for that x, and
    // the changed one is neither of them.
    off.back() ^= 1;
    // The three values fail for different reasons: a single zero byte is the encoding of infinity,
    // the second lacks its last byte, and the third is well formed but does not satisfy the curve
    // equation.
    for (auto bad : {std::vector<std::uint8_t>{0}, std::vector<std::uint8_t>(q.begin(), q.end() - 1), off}) {
      // No scalar is pinned here, since these points must be refused whatever the private value
      // is.
      auto m = find_kex(c.name)();
      SecureBuffer eph, out;
      ASSERT_TRUE(m->start_exchange(eph, out).has_value());
      auto r = m->derive_shared_secret(bad);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "Key exchange init failed");
    }
  }
  // Compact form (x only; y the smaller root), here with an odd smaller root.
  auto m = new_nistp256_kex();
  ASSERT_TRUE(m->set_fixed_secret(hex(kat::kP256[0])));
  SecureBuffer eph, out;
  ASSERT_TRUE(m->start_exchange(eph, out).has_value());
  // The value has a 05 byte in front of 32 bytes of x, where the compressed form would have 02 or
  // 03 to give the parity of y.
  ASSERT_TRUE(m->derive_shared_secret(hex("057f0a28cbae31ea574ce88f60ea1d5061c2364a83df0f655d681b0e8d759d0fc2")).has_value());
  // K is the x coordinate of the product, and a point and its negative share it, so the expected
  // value is the same for either root of y.
  EXPECT_EQ(secret_hex(*m), "569f574e078cd7fa5ee7d8052348a5411b99f34c8859bea47ce5ddd3c46e59b6");
}

TEST(KexTable, RowsAndMarkers) {
  EXPECT_EQ(kex_algorithm_names().size(), 10u);
  // The markers travel in the same name-list as the methods but stand for no method. The lookup
  // has to return null for them, or negotiation could choose one as if it were a key exchange.
  for (auto marker : {"ext-info-c", "ext-info-s", "kex-strict-c-v00@openssh.com", "kex-strict-s-v00@openssh.com"})
    EXPECT_EQ(find_kex(marker), nullptr);
  // exchange_skipped is what tells a caller that no init message and no reply will follow.
  EXPECT_TRUE(find_kex("none")()->exchange_skipped());
  EXPECT_FALSE(find_kex("ecdh-sha2-nistp256")()->exchange_skipped());
}

// ---- the drivers against a server written with the same primitives ----------------------

struct FakeServer {
  // Holds a single choice per category, plus the strict-kex marker, so the outcome of a
  // negotiation is fixed by the constructor arguments and not by the order of the client's
  // preferences.
  PreferredAlgorithms prefs;
  KeyPair host;
  // The client must be started with this same string as the server's id. It goes into both
  // transcripts, and a difference would show up as a wrong signature.
  std::string id = "SSH-2.0-FakeServer";
  SecureBuffer kexinit;

  // The result of key generation is dereferenced without a check, so a key kind that cannot be
  // generated is a precondition failure here and not a test failure.
  FakeServer(KeyKind kind, std::string kex, std::string cipher, std::string mac, std::string key_alg)
      : host(*KeyPair::generate(kind)) {
    prefs.kex = {std::move(kex), "kex-strict-s-v00@openssh.com"};
    prefs.key = {std::move(key_alg)};
    prefs.cipher = {std::move(cipher)};
    prefs.mac = {std::move(mac)};
    prefs.compression = {"none"};
    write_server_kexinit();
  }

  // The server's KEXINIT carries its own markers (our writer leaves those out).
  void write_server_kexinit() {
    // Clearing first lets the function be called again for a later exchange without appending a
    // second message to the old one.
    kexinit.clear();
    put_message(kexinit, MessageNumber::KexInit);
    // The cookie is 16 fixed characters instead of random bytes. That makes the message
    // repeatable; the client's side still varies.
    kexinit.append(std::string(16, 's'));
    put_name_list(kexinit, prefs.kex);
    put_name_list(kexinit, prefs.key);
    // Ciphers, MACs and compression are listed once for each direction, and this server offers the
    // same list for both.
    for (int i = 0; i < 2; ++i) put_name_list(kexinit, prefs.cipher);
    for (int i = 0; i < 2; ++i) put_name_list(kexinit, prefs.mac);
    for (int i = 0; i < 2; ++i) put_name_list(kexinit, prefs.compression);
    // The tail of the message: two empty language lists, written as a length of zero, then a zero
    // byte meaning that no guessed packet follows, then the reserved zero word.
    put_u32(kexinit, 0);
    put_u32(kexinit, 0);
    put_u8(kexinit, 0);
    put_u32(kexinit, 0);
  }

  // Answers the client's init message (30) with a reply (31), signing H.
  struct Answer {
    SecureBuffer reply;
    KexFinished keys;
  };
  // Plays the server's half for one init message: fills its own transcript, makes an ephemeral,
  // derives K, hashes, signs and derives keys. If signer is given, that key signs while the reply
  // still presents host as the server's key, which is how a wrong signature is made.
  Answer answer(std::span<const std::uint8_t> client_kexinit, std::span<const std::uint8_t> init, const Names& names,
                std::string_view client_id, const KeyPair* signer = nullptr) {
    auto method = find_kex(names.kex)();
    Exchange ex;
    ex.client_id.append(client_id);
    ex.server_id.append(std::string_view(id));
    ex.client_kex_init.append(client_kexinit);
    ex.server_kex_init.append(kexinit.span());
    // Offset 1 steps over the message number, so the first string read is the client's ephemeral.
    WireReader r(init, 1);
    auto e = *r.read_string();
    ex.client_ephemeral.append(e);
    SecureBuffer init_out;
    // The server uses this call only to create its key pair and public value. The init message
    // written along with it is dropped, because a server answers with a reply instead.
    EXPECT_TRUE(method->start_exchange(ex.server_ephemeral, init_out).has_value());
    EXPECT_TRUE(method->derive_shared_secret(e).has_value());
    SecureBuffer blob, scratch;
    write_public_key_blob(host.public_key(), blob);
    // The hash covers both ephemerals, the host key blob and K, so it can be taken only after
    // start_exchange and derive_shared_secret have supplied them.
    auto h = method->hash_exchange(blob.span(), ex, scratch);
    SecureBuffer sig;
    KeyPair s = signer ? *signer : host;
    // One RSA key can sign under ssh-rsa, rsa-sha2-256 or rsa-sha2-512. The negotiated name picks
    // the hash, and the client would refuse a signature made with another one.
    s.set_rsa_hash(rsa_hash_for_algorithm(names.key));
    EXPECT_TRUE(s.sign(h->span(), sig).has_value());
    SecureBuffer reply;
    put_message(reply, MessageNumber::KexEcdhReply);
    // The host key blob and the signature already begin with their own lengths and are appended
    // unchanged. The ephemeral is bare bytes and needs put_string to get one.
    reply.append(blob.span());
    put_string(reply, ex.server_ephemeral.span());
    reply.append(sig.span());
    SecureBuffer f = ex.server_ephemeral;
    // The transcript and the method move into pending, so the reply has to be finished before this
    // line. No earlier session id is passed, so this H becomes the session id; the returned keys
    // therefore fit a first exchange, and in a re-exchange they would not match the client's.
    KexPending pending{std::move(ex), names, std::move(method), std::nullopt};
    // The last argument puts the local end in the server role, so these keys mirror the client's:
    // its incoming direction is the client's outgoing one.
    auto finished = compute_new_keys(std::move(pending), h->span(), true);
    EXPECT_TRUE(finished.has_value());
    return {std::move(reply), std::move(*finished)};
  }
};

// Collects what the exchange sends, one payload per packet.
struct CollectingSink final : PayloadSink {
  std::vector<SecureBuffer> sent;
  void send_payload(std::span<const std::uint8_t> payload) override { sent.emplace_back(payload); }
  // Hands over the payloads and leaves the list empty, so a later count covers only what was sent
  // since the last call.
  std::vector<SecureBuffer> take() { return std::exchange(sent, {}); }
};

struct ClientSide {
  PreferredAlgorithms prefs = PreferredAlgorithms::defaults();
  CollectingSink sink;
};

TEST(KexDriver, EveryMethodAndHostKeyAgainstTheFakeServer) {
  struct Case {
    const char* kex;
    KeyKind host;
    const char* key_alg;
    const char* cipher;
    const char* mac;
  };
  // Each row pairs a method with a host key type, cipher and MAC, which covers many algorithms
  // without running every combination. The two AEAD ciphers authenticate packets themselves, yet
  // their rows still name a MAC because the KEXINIT has a list for it.
  const Case cases[] = {
      {"curve25519-sha256", KeyKind::Ed25519, "ssh-ed25519", "chacha20-poly1305@openssh.com", "hmac-sha2-256"},
      {"curve25519-sha256@libssh.org", KeyKind::EcdsaP256, "ecdsa-sha2-nistp256", "aes256-gcm@openssh.com", "hmac-sha1"},
      {"ecdh-sha2-nistp256", KeyKind::EcdsaP384, "ecdsa-sha2-nistp384", "aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"ecdh-sha2-nistp384", KeyKind::EcdsaP521, "ecdsa-sha2-nistp521", "aes192-cbc", "hmac-sha2-512"},
      {"ecdh-sha2-nistp521", KeyKind::Rsa, "rsa-sha2-512", "aes256-ctr", "hmac-sha1-etm@openssh.com"},
      {"diffie-hellman-group14-sha256", KeyKind::Rsa, "rsa-sha2-256", "3des-cbc", "hmac-sha2-512-etm@openssh.com"},
      {"diffie-hellman-group14-sha1", KeyKind::Rsa, "ssh-rsa", "aes128-cbc", "hmac-sha1"},
      {"diffie-hellman-group1-sha1", KeyKind::Ed25519, "ssh-ed25519", "aes256-cbc", "hmac-sha2-256"},
      {"diffie-hellman-group16-sha512", KeyKind::Ed25519, "ssh-ed25519", "aes192-ctr", "hmac-sha2-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kex);
    FakeServer server(c.host, c.kex, c.cipher, c.mac, c.key_alg);
    ClientSide client;
    // The method is put in front of the default list, which stays behind it, while the other three
    // lists are replaced by a single name.
    client.prefs.kex.insert(client.prefs.kex.begin(), c.kex);
    client.prefs.key = {c.key_alg};
    client.prefs.cipher = {c.cipher};
    client.prefs.mac = {c.mac};
    // The id is passed with its line ending, and the transcript must store it without. A trailing
    // CR LF in the hash would make the server's signature fail, since the server is given the bare
    // id below.
    KexStart start = first_kex_start("SSH-2.0-marvolt\r\n", server.id, client.prefs, client.sink);
    EXPECT_EQ(start.exchange.client_id.view(), "SSH-2.0-marvolt");
    auto pending = client_kex_driver(std::move(start), client.prefs, client.sink, server.kexinit.span());
    ASSERT_TRUE(pending.has_value()) << pending.error().text();
    EXPECT_TRUE(pending->names.strict_kex);
    auto sent = client.sink.take();
    ASSERT_EQ(sent.size(), 2u);  // KEXINIT, then the init message
    EXPECT_EQ(sent[0][0], number_of(MessageNumber::KexInit));
    EXPECT_EQ(sent[1][0], number_of(MessageNumber::KexEcdhInit));
    EXPECT_EQ(pending->exchange.client_kex_init, sent[0]);  // the transcript holds the KEXINIT only
    // The server gets the payloads exactly as the client sent them and builds its transcript from
    // those, not from the client's own copy.
    auto answer = server.answer(sent[0].span(), sent[1].span(), pending->names, "SSH-2.0-marvolt");
    // Reading the host key and verifying the signature are separate steps, which leaves the caller
    // room to decide between them whether it accepts this key. Nothing is proven about the key
    // until the second step succeeds.
    auto host = read_reply_host_key(*pending, answer.reply.span());
    ASSERT_TRUE(host.has_value()) << host.error().text();
    EXPECT_TRUE(host->key == server.host.public_key());
    auto done = verify_exchange_signature(std::move(*pending), answer.reply.span(), *host);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    // In a first exchange H itself becomes the session id, so its size follows the method's hash,
    // from 20 bytes for SHA-1 to 64 for SHA-512.
    EXPECT_EQ(done->session_id.size(), hash_length(done->method->hash()));
    // Equal ids mean that both ends hashed the same transcript, K included.
    EXPECT_EQ(done->session_id, answer.keys.session_id);
    EXPECT_EQ(done->host_key_blob, public_key_blob(server.host.public_key()));
    // The keys talk to each other in both directions.
    for (auto [sealer, opener] : {std::pair{done->keys.local_to_remote.get(), answer.keys.keys.remote_to_local.get()},
                                  std::pair{answer.keys.keys.local_to_remote.get(), done->keys.remote_to_local.get()}}) {
      // The buffers and the reader are new for each direction, so nothing is left over from the
      // other one.
      PacketBuffer out, in;
      sealer->write_packet(testing::bytes("after newkeys"), out);
      PacketReader reader;
      auto took = reader.feed(out.packet_data.span(), in, *opener);
      ASSERT_TRUE(took.has_value()) << took.error().text();
      ASSERT_TRUE(reader.packet_ready());
      EXPECT_EQ(as_text(reader.payload(in)), "after newkeys");
    }
  }
}

// Brings a client to the point where it has sent its init message and waits for the reply.
// Verification consumes pending, so a test that needs another attempt has to build another
// Handshake.
struct Handshake {
  FakeServer server{KeyKind::Ed25519, "curve25519-sha256", "aes256-gcm@openssh.com", "hmac-sha2-256", "ssh-ed25519"};
  ClientSide client;
  KexPending pending;
  SecureBuffer client_kexinit, init;

  Handshake() {
    KexStart start = first_kex_start("SSH-2.0-marvolt", server.id, client.prefs, client.sink);
    pending = std::move(*client_kex_driver(std::move(start), client.prefs, client.sink, server.kexinit.span()));
    // The sink holds exactly what the server needs, in sending order: the client's KEXINIT and
    // then the init message.
    auto sent = client.sink.take();
    client_kexinit = sent[0];
    init = sent[1];
  }
};

TEST(KexDriver, ServerKexinitFirstSendsOursBeforeTheInit) {
  FakeServer server(KeyKind::Ed25519, "curve25519-sha256", "aes256-ctr", "hmac-sha2-256", "ssh-ed25519");
  ClientSide client;
  // Built by hand and not by first_kex_start, so no KEXINIT of ours has been sent when the
  // server's arrives. The driver has to send it itself, before the init message.
  KexStart start;
  start.exchange.client_id.append(std::string_view("SSH-2.0-marvolt"));
  // This text must be replaced and not extended. The comparison with sent[0] below fails if any of
  // it remains in the transcript.
  start.exchange.client_kex_init.append(std::string_view("stale"));
  auto pending = client_kex_driver(std::move(start), client.prefs, client.sink, server.kexinit.span());
  ASSERT_TRUE(pending.has_value());
  auto sent = client.sink.take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], number_of(MessageNumber::KexInit));
  EXPECT_EQ(sent[1][0], number_of(MessageNumber::KexEcdhInit));
  EXPECT_EQ(pending->exchange.client_kex_init, sent[0]);
  EXPECT_EQ(pending->exchange.server_kex_init, server.kexinit);
}

TEST(KexDriver, BadRepliesAreRefused) {
  {
    Handshake hs;  // signed by another key
    auto other = *KeyPair::generate(KeyKind::Ed25519);
    auto answer = hs.server.answer(hs.client_kexinit.span(), hs.init.span(), hs.pending.names, "SSH-2.0-marvolt", &other);
    // The reply presents the real host key, so this step succeeds; the mismatch is found only when
    // the signature is checked against that key.
    auto host = read_reply_host_key(hs.pending, answer.reply.span());
    auto r = verify_exchange_signature(std::move(hs.pending), answer.reply.span(), *host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Wrong server signature");
  }
  {
    Handshake hs;  // truncated: K_S claims more than the packet holds
    SecureBuffer reply;
    put_message(reply, MessageNumber::KexEcdhReply);
    // The length claims 1000 bytes while 5 follow, so reading has to stop with an error before it
    // leaves the packet.
    put_u32(reply, 1000);
    reply.append(std::string_view("short"));
    auto r = read_reply_host_key(hs.pending, reply.span());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Index out of bounds");
  }
  {
    Handshake hs;  // an Ed25519 signature of 63 bytes
    auto answer = hs.server.answer(hs.client_kexinit.span(), hs.init.span(), hs.pending.names, "SSH-2.0-marvolt");
    SecureBuffer& reply = answer.reply;
    // The signature blob is the last string: shorten the raw signature by one byte.
    WireReader r(reply.span(), 1);
    (void)r.read_string();
    (void)r.read_string();
    // After the host key and the ephemeral the position is the start of the signature. It counts
    // from the beginning of the reply, so it serves below both as the length of the part to keep
    // and as an offset for a new reader.
    const std::size_t sig_at = r.position();
    SecureBuffer cut(reply.span().subspan(0, sig_at));
    // The signature is a string that itself holds two strings, the type and the raw bytes; this
    // opens the outer one.
    WireReader sr(*WireReader(reply.span(), sig_at).read_string());
    auto type = *sr.read_string_text();
    auto sig = *sr.read_string();
    SecureBuffer inner;
    put_string(inner, type);
    // Both lengths are written anew for the shorter content, so the message parses cleanly and
    // only the size of the raw signature, 63 instead of 64, is wrong.
    put_string(inner, sig.subspan(0, 63));
    put_string(cut, inner.span());
    auto host = read_reply_host_key(hs.pending, cut.span());
    auto v = verify_exchange_signature(std::move(hs.pending), cut.span(), *host);
    ASSERT_FALSE(v.has_value());
    // A malformed signature gives the same error as one that does not match.
    EXPECT_EQ(v.error().text(), "Wrong server signature");
  }
}

TEST(KexDriver, ReexchangeKeepsTheSessionIdAndTheHostKey) {
  Handshake hs;
  auto answer = hs.server.answer(hs.client_kexinit.span(), hs.init.span(), hs.pending.names, "SSH-2.0-marvolt");
  auto host = read_reply_host_key(hs.pending, answer.reply.span());
  auto first = verify_exchange_signature(std::move(hs.pending), answer.reply.span(), *host);
  ASSERT_TRUE(first.has_value());

  // The order matters: the second pass replaces the server's host key for good, so the pass with
  // the unchanged key has to run first.
  for (bool same_key : {true, false}) {
    SCOPED_TRACE(same_key);
    ClientSide client;
    if (!same_key) hs.server.host = *KeyPair::generate(KeyKind::Ed25519);
    hs.server.write_server_kexinit();
    // The new exchange takes the identification strings from the first transcript and carries the
    // first session id forward.
    KexStart start = reexchange_start(first->exchange, first->session_id.span(), client.prefs, true, client.sink);
    auto pending = client_kex_driver(std::move(start), client.prefs, client.sink, hs.server.kexinit.span());
    ASSERT_TRUE(pending.has_value());
    auto sent = client.sink.take();
    ASSERT_EQ(sent.size(), 2u);
    auto again = hs.server.answer(sent[0].span(), sent[1].span(), pending->names, "SSH-2.0-marvolt");
    auto hk = read_reply_host_key(*pending, again.reply.span());
    // The last argument is the host key blob seen in the first exchange. In the second pass the
    // server signs validly with its new key, so the refusal comes from comparing the blobs and not
    // from the signature.
    auto second = verify_exchange_signature(std::move(*pending), again.reply.span(), *hk, first->host_key_blob.span());
    if (same_key) {
      ASSERT_TRUE(second.has_value()) << second.error().text();
      EXPECT_EQ(second->session_id, first->session_id);  // the first exchange's hash stays
    } else {
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error().text(), "Unknown server key");
    }
  }
}

TEST(KexDriver, NoneMethodSkipsTheExchange) {
  ClientSide client;
  // Replaces the whole list, so \"none\" is the only method that both sides can agree on.
  client.prefs.kex = {"none"};
  FakeServer server(KeyKind::Ed25519, "none", "aes128-ctr", "hmac-sha1", "ssh-ed25519");
  KexStart start = first_kex_start("SSH-2.0-marvolt", server.id, client.prefs, client.sink);
  auto pending = client_kex_driver(std::move(start), client.prefs, client.sink, server.kexinit.span());
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->method->exchange_skipped());
  EXPECT_EQ(client.sink.take().size(), 1u);  // only the KEXINIT
  // There is no reply to read and no signature to verify, so the keys are computed straight away
  // with an empty H; false selects the client's role.
  auto keys = compute_new_keys(std::move(*pending), {}, false);
  ASSERT_TRUE(keys.has_value());
  // The session id is taken from H and therefore stays empty. The keys then depend on the letter
  // alone, as in the \"none\" case of the key derivation test.
  EXPECT_TRUE(keys->session_id.empty());
}

}  // namespace
}  // namespace vaska
