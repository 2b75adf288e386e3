/*
 * Moves a bundle through three forms: JSON text, a snapshot text wrapped around it, and the sealed
 * envelope, with an unencrypted summary made beside it. Opening runs the other way, and
 * has_enc_version on the summary picks the reader for the decrypted text. parse_summary applies
 * the same test, so both agree on which backups are current. Envelope errors become plain strings
 * here, and nothing is kept between calls.
 */
#include "sync/snapshot.hpp"

#include "sync/clock.hpp"
#include "sync/envelope.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <limits>

namespace marvolt::sync {
namespace {

// Going through the JSON serializer adds the quotes and escapes, so the result can be spliced into
// hand-built JSON as it is.
std::string quoted(std::string_view text) { return models::serialize(models::json::value(models::json::string(text))); }

// Each byte gives two hex digits, so 4 bytes give 8 characters. `bytes` must not exceed 32, the
// length of the digest.
std::string sha256_prefix_hex(std::string_view text, int bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (int i = 0; i < bytes; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// Wipes a plain text that held the bundle.
struct Wiped {
  std::string text;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
  // freed. It reaches only the string's present buffer, not one left behind by an earlier
  // reallocation.
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

Origin current_origin() { return {host_name(), sync_timestamp_now()}; }

std::uint32_t size_in_kib(std::size_t bytes) {
  // Adding half a KiB before the division rounds to nearest: 1535 gives 2047 / 1024 = 1, and 1536
  // gives 2048 / 1024 = 2. The sum is taken in 64 bits so that a 32-bit size cannot wrap.
  const std::uint64_t kib = (static_cast<std::uint64_t>(bytes) + 512) / 1024;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kib, std::numeric_limits<std::uint32_t>::max()));
}

std::expected<models::EncryptedSyncContent, std::string> encrypt_data(const models::UploadSyncRequest& request,
                                                                      const Origin& origin) {
  // The bundle is written once: the snapshot carries these very bytes as its `data`, and the
  // checksum is taken over them.
  const std::string data_text = models::write_text(request.data);
  Wiped snapshot;
  // Room for the whole text up front: growing later would leave a copy of the bundle in freed
  // memory. The 256 bytes have to hold the keys and the other fields.
  snapshot.text.reserve(data_text.size() + 256);
  // The keys must stay those that decrypt_data's SyncSnapshot reader expects, and the schema
  // version the one put in the summary below.
  snapshot.text += "{\"schemaVersion\":1,\"appVersion\":";
  snapshot.text += quoted(request.app_version);
  snapshot.text += ",\"platform\":";
  snapshot.text += quoted(kPlatform);
  snapshot.text += ",\"deviceId\":";
  snapshot.text += quoted(device_id(origin.host, kPlatform));
  snapshot.text += ",\"createdAt\":";
  snapshot.text += quoted(origin.created_at);
  snapshot.text += ",\"data\":";
  snapshot.text += data_text;
  snapshot.text += '}';

  auto content = encrypt_payload_v2(snapshot.text, request.password);
  if (!content) return std::unexpected(content.error().text());

  models::SyncSummary summary;
  summary.enc_version = kEnvelopeVersion;
  summary.schema_version = 1;
  summary.app_version = request.app_version;
  summary.platform = std::string(kPlatform);
  summary.hosts = request.data.hosts.size();
  summary.snippets = request.data.snippets.size();
  summary.notes = request.data.notes.size();
  summary.groups = request.data.groups.size();
  summary.credentials = request.data.credentials.size();
  // Measured on the sealed text, and before that text is moved into the result.
  summary.size = size_in_kib(content->size());
  // Taken over the bundle alone, so the device and creation time do not affect it.
  summary.checksum = sha256_prefix_hex(data_text, 4);
  return models::EncryptedSyncContent{std::move(*content), models::write_text(summary)};
}

std::expected<models::SyncDownloadResult, std::string> decrypt_data(const models::DecryptSyncRequest& request) {
  // The summary, not the envelope's format, decides how the decrypted text is read.
  const bool current = has_enc_version(request.number_content);
  auto plain = decrypt_sync_payload(request.content, request.password);
  if (!plain) return std::unexpected(plain.error().text());
  // Held here before parsing, so the early error returns wipe it too.
  Wiped text{std::move(*plain)};
  models::SyncDownloadResult result;
  if (current) {
    auto snapshot = models::read_text<models::SyncSnapshot>(text.text);
    if (!snapshot) return std::unexpected("解析新版数据失败: " + snapshot.error());
    result.snapshot = std::move(*snapshot);
  } else {
    auto legacy = models::read_text<models::LegacySyncData>(text.text);
    if (!legacy) return std::unexpected("解析旧版数据失败: " + legacy.error());
    result.legacy_data = std::move(*legacy);
  }
  return result;
}

std::expected<models::SyncSummaryResult, std::string> parse_summary(std::string_view number_content) {
  models::SyncSummaryResult result;
  if (has_enc_version(number_content)) {
    auto summary = models::read_text<models::SyncSummary>(number_content);
    if (!summary) return std::unexpected("解析新版摘要失败: " + summary.error());
    result.summary = std::move(*summary);
  } else {
    auto legacy = models::read_text<models::LegacySummary>(number_content);
    if (!legacy) return std::unexpected("解析旧版摘要失败: " + legacy.error());
    result.legacy_summary = std::move(*legacy);
  }
  return result;
}

std::expected<std::string, std::string> encrypt_raw(std::string_view plaintext, std::string_view password) {
  auto r = encrypt_payload_v2(plaintext, password);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// No summary is consulted, so either envelope form opens and the text comes back unparsed.
std::expected<std::string, std::string> decrypt_raw(std::string_view content, std::string_view password) {
  auto r = decrypt_sync_payload(content, password);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

}  // namespace marvolt::sync
