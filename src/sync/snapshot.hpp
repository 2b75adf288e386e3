#pragma once
// The bodies of the six sync snapshot commands: a bundle into an encrypted backup and a plain
// summary, a backup (current or legacy) back into its bundle, a summary on its own, and the
// raw envelope of any text. Failures are the texts the page shows.

#include "models/sync.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace marvolt::sync {

// The snapshot's facts that come from the machine; the tests give their own.
struct Origin {
  std::string host;        // the machine's host name
  std::string created_at;  // a sync timestamp
};
Origin current_origin();

std::expected<models::EncryptedSyncContent, std::string> encrypt_data(const models::UploadSyncRequest& request,
                                                                      const Origin& origin);
std::expected<models::SyncDownloadResult, std::string> decrypt_data(const models::DecryptSyncRequest& request);
std::expected<models::SyncSummaryResult, std::string> parse_summary(std::string_view number_content);
std::expected<std::string, std::string> encrypt_raw(std::string_view plaintext, std::string_view password);
std::expected<std::string, std::string> decrypt_raw(std::string_view content, std::string_view password);

// The summary's size figure: bytes / 1024, halves away from zero, within the u32 range.
std::uint32_t size_in_kib(std::size_t bytes);

}  // namespace marvolt::sync
