#pragma once
// Algorithm names, the client's KEXINIT and the negotiation of RFC 4253 section 7.1.
// Names are ASCII and compared exactly (length and bytes, case-sensitive, never trimmed).
// The client's order decides. Each direction's cipher is chosen from that direction's
// lists, and a MAC is needed for a direction when its cipher uses one.

#include "ssh_protocol/compression.hpp"
#include "ssh_protocol/secure_buffer.hpp"
#include "ssh_protocol/transport_error.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vaska {

namespace names {
// key exchange
inline constexpr std::string_view kCurve25519Sha256 = "curve25519-sha256";
inline constexpr std::string_view kCurve25519Sha256Libssh = "curve25519-sha256@libssh.org";
inline constexpr std::string_view kDhGroup16Sha512 = "diffie-hellman-group16-sha512";
inline constexpr std::string_view kDhGroup14Sha256 = "diffie-hellman-group14-sha256";
inline constexpr std::string_view kDhGroup14Sha1 = "diffie-hellman-group14-sha1";
inline constexpr std::string_view kDhGroup1Sha1 = "diffie-hellman-group1-sha1";
inline constexpr std::string_view kEcdhNistp256 = "ecdh-sha2-nistp256";
inline constexpr std::string_view kEcdhNistp384 = "ecdh-sha2-nistp384";
inline constexpr std::string_view kEcdhNistp521 = "ecdh-sha2-nistp521";
inline constexpr std::string_view kNone = "none";
// markers (never chosen as a method)
inline constexpr std::string_view kExtInfoClient = "ext-info-c";
inline constexpr std::string_view kExtInfoServer = "ext-info-s";
inline constexpr std::string_view kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view kStrictKexServer = "kex-strict-s-v00@openssh.com";
// host keys
inline constexpr std::string_view kSshEd25519 = "ssh-ed25519";
inline constexpr std::string_view kEcdsaNistp256 = "ecdsa-sha2-nistp256";
inline constexpr std::string_view kEcdsaNistp384 = "ecdsa-sha2-nistp384";
inline constexpr std::string_view kEcdsaNistp521 = "ecdsa-sha2-nistp521";
inline constexpr std::string_view kRsaSha2_256 = "rsa-sha2-256";
inline constexpr std::string_view kRsaSha2_512 = "rsa-sha2-512";
inline constexpr std::string_view kSshRsa = "ssh-rsa";
// ciphers
inline constexpr std::string_view kClear = "clear";
inline constexpr std::string_view k3desCbc = "3des-cbc";
inline constexpr std::string_view kAes128Ctr = "aes128-ctr";
inline constexpr std::string_view kAes192Ctr = "aes192-ctr";
inline constexpr std::string_view kAes256Ctr = "aes256-ctr";
inline constexpr std::string_view kAes256Gcm = "aes256-gcm@openssh.com";
inline constexpr std::string_view kAes128Cbc = "aes128-cbc";
inline constexpr std::string_view kAes192Cbc = "aes192-cbc";
inline constexpr std::string_view kAes256Cbc = "aes256-cbc";
inline constexpr std::string_view kChacha20Poly1305 = "chacha20-poly1305@openssh.com";
// MACs
inline constexpr std::string_view kHmacSha1 = "hmac-sha1";
inline constexpr std::string_view kHmacSha256 = "hmac-sha2-256";
inline constexpr std::string_view kHmacSha512 = "hmac-sha2-512";
inline constexpr std::string_view kHmacSha1Etm = "hmac-sha1-etm@openssh.com";
inline constexpr std::string_view kHmacSha256Etm = "hmac-sha2-256-etm@openssh.com";
inline constexpr std::string_view kHmacSha512Etm = "hmac-sha2-512-etm@openssh.com";
// compression
inline constexpr std::string_view kZlib = "zlib";
inline constexpr std::string_view kZlibOpenssh = "zlib@openssh.com";
}  // namespace names

// A connection's preference lists, most preferred first.
struct PreferredAlgorithms {
  std::vector<std::string> kex;          // methods, then markers
  std::vector<std::string> key;          // host-key algorithms
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> compression;

  // The library's own defaults (replaced by every configuration the program makes).
  static PreferredAlgorithms defaults();
};

// The negotiated algorithms of one key exchange.
struct Names {
  std::string kex;
  std::string key;
  std::string client_cipher;  // client to server
  std::string server_cipher;  // server to client
  std::string client_mac;     // "none" when client_cipher carries its own tag
  std::string server_mac;
  CompressionKind server_compression = CompressionKind::None;
  CompressionKind client_compression = CompressionKind::None;
  bool ignore_guessed = false;
  bool strict_kex = false;

  friend bool operator==(const Names&, const Names&) = default;
};
std::string to_string(const Names& names);  // debug form

// Appends the client's KEXINIT payload (message 20, fresh cookie). The server markers are
// left out of the kex list. Cannot fail.
void write_kexinit(const PreferredAlgorithms& prefs, SecureBuffer& out);
// Appends a name-list of `kex` without the server-side markers.
void write_kex_name_list(SecureBuffer& out, std::span<const std::string> kex);

// Negotiates from the server's whole KEXINIT payload (message number included).
std::expected<Names, TransportError> negotiate_algorithms(std::span<const std::uint8_t> server_kexinit,
                                                          const PreferredAlgorithms& prefs);

struct Selection {
  std::string_view name;  // one of `ours`
  bool both_first = false;
};
std::optional<Selection> select_algorithm(std::span<const std::string> ours, std::string_view theirs);

}  // namespace vaska
