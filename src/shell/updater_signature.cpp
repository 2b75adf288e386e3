/*
 * Reads minisign public keys and signature files and checks their Ed25519 signatures with OpenSSL.
 * A signature file holds two signatures: one over the package and a global one over that signature
 * plus the trusted comment. verify_trusted_part checks the key id and the global signature and
 * needs no package, so it can run before a download; verify_file or verify_bytes then checks the
 * package. A caller needs both steps, since the package checks look at neither the key id nor the
 * comment, and must itself compare the comment's text with what it expects.
 */
#include "shell/updater_signature.hpp"

#include "runtime/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace marvolt::shell::updater {
namespace {

// The space at the end belongs to the prefix: the comment proper starts right after it.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text's lines without their line ends; a last line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n\n" gives "a" and "b": one
  // carriage return is cut from each line and empty lines at the end are dropped.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The exact size is what lets the parsers below copy from fixed offsets without further bounds
// checks.
std::expected<std::vector<std::uint8_t>, std::string> decode_exact(std::string_view text, std::size_t size,
                                                                   std::string_view what) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(std::string(what) + " is not valid base64");
  if (bytes->size() != size) return std::unexpected(std::string(what) + " has the wrong length");
  return std::move(*bytes);
}

// Lets unique_ptr release the OpenSSL object on each early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest argument is null because Ed25519 does its own hashing. It also takes the message in
  // one call, so a legacy signature needs the whole package in memory.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL answers 0 for a mismatch and may answer a negative number for
  // other errors, which would count as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

constexpr std::string_view kSignatureFailed = "the update package does not match its signature";

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is stored low byte first, so it is printed from the last byte back: bytes 01 02 03 04
  // 05 06 07 08 become 0807060504030201, shown as 807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0xF];
  }
  // minisign names a key by its id as a plain hexadecimal number, without leading zeros.
  out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  if (text.size() > kMaxSignatureText) return std::unexpected("the update key is too long");
  // Declared outside the branch because `text`, and later `lines`, point into it.
  std::string decoded;
  // The key may come as the file's text or as base64 of that whole file. The file's second line
  // alone is not enough: it decodes, but then fails the line test below.
  if (!text.starts_with(kUntrusted)) {
    std::string_view compact = text;
    while (!compact.empty() && (compact.back() == '\n' || compact.back() == '\r' || compact.back() == ' ')) {
      compact.remove_suffix(1);
    }
    auto bytes = base64::decode(compact);
    if (!bytes) return std::unexpected("the update key is neither a minisign public-key file nor its base64");
    decoded.assign(bytes->begin(), bytes->end());
    text = decoded;
  }
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("the update key is not a minisign public-key file");
  }
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10.
  auto raw = decode_exact(lines[1], 42, "the update key");
  if (!raw) return std::unexpected(raw.error());
  // The key carries "Ed" for both kinds of signature; whether the package was hashed first is told
  // by the signature alone.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("the update key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureText) return std::unexpected("the update signature is too long");
  const auto lines = lines_of(text);
  // The four lines are the untrusted comment, the package signature, the trusted comment and the
  // global signature. The untrusted comment is not kept, as neither signature covers it.
  if (lines.size() != 4) return std::unexpected("the update signature is not a minisign signature file");
  if (!lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("the update signature is not a minisign signature file");
  }
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  auto raw = decode_exact(lines[1], 74, "the update signature");
  if (!raw) return std::unexpected(raw.error());
  MinisignSignature sig;
  // The case of the second letter decides: "Ed" signs the package's bytes themselves, "ED" their
  // BLAKE2b-512 digest.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.algorithm = SignatureAlgorithm::Legacy;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.algorithm = SignatureAlgorithm::Prehashed;
  } else {
    return std::unexpected("the update signature uses an unknown algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Stored without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_exact(lines[3], 64, "the update signature's global signature");
  if (!global) return std::unexpected(global.error());
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify_trusted_part(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // Comparing ids first gives an error that names both keys, where a wrong key would otherwise
  // show up only as a failed signature.
  if (key.key_id != sig.key_id) {
    return std::unexpected("the update was signed with key " + key_id_text(sig.key_id) + ", not with the update key " +
                           key_id_text(key.key_id));
  }
  // The signed message is the 64 signature bytes followed directly by the comment, with no
  // separator: a comment of 27 characters makes 91 bytes. The algorithm and key id bytes are not
  // part of it.
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature, signed_part)) {
    return std::unexpected("the update signature's trusted comment does not match its global signature");
  }
  return {};
}

std::expected<void, std::string> verify_bytes(const MinisignPublicKey& key, const MinisignSignature& sig,
                                              std::span<const std::uint8_t> data) {
  // A legacy signature is checked over the data itself, a prehashed one over the 64-byte digest
  // made below.
  if (sig.algorithm == SignatureAlgorithm::Legacy) {
    if (!ed25519_verify(key.key, sig.signature, data)) return std::unexpected(std::string(kSignatureFailed));
    return {};
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64) {
    return std::unexpected("cannot hash the update package");
  }
  if (!ed25519_verify(key.key, sig.signature, digest)) return std::unexpected(std::string(kSignatureFailed));
  return {};
}

// Gives the same verdict as verify_bytes on the file's contents, but a prehashed package is hashed
// in pieces of 64 KiB, so memory use does not grow with its size. A legacy package is collected
// whole first. Either way `max_size` bounds what is read.
std::expected<void, std::string> verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                                             const std::filesystem::path& file, std::uint64_t max_size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read the downloaded update: " + file.string());
  std::vector<std::uint8_t> buffer(1 << 16);
  if (sig.algorithm == SignatureAlgorithm::Legacy) {
    std::vector<std::uint8_t> all;
    while (in) {
      // The last read usually comes up short and sets the stream's fail state, but gcount() still
      // tells what arrived: a file of 100000 bytes gives 65536 and then 34464. The tail is
      // therefore used before the loop ends.
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      // Tested before appending, so the collected bytes never exceed the limit.
      if (all.size() + got > max_size) return std::unexpected("the downloaded update is too large");
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // The loop ends at the end of the file and on a read error alike; bad() tells them apart, so a
    // disk error is not reported as a wrong signature.
    if (in.bad()) return std::unexpected("cannot read the downloaded update: " + file.string());
    return verify_bytes(key, sig, all);
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
    return std::unexpected("cannot hash the update package");
  }
  std::uint64_t total = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    if (total > max_size) return std::unexpected("the downloaded update is too large");
    // A file whose size is a multiple of the buffer ends with a read of 0 bytes, which is skipped.
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), got) != 1) {
      return std::unexpected("cannot hash the update package");
    }
  }
  if (in.bad()) return std::unexpected("cannot read the downloaded update: " + file.string());
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  // The final call closes the hash over all the pieces; the result must fill the 64 bytes that are
  // passed on as the signed message.
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != 64) {
    return std::unexpected("cannot hash the update package");
  }
  if (!ed25519_verify(key.key, sig.signature, digest)) return std::unexpected(std::string(kSignatureFailed));
  return {};
}

}  // namespace marvolt::shell::updater
