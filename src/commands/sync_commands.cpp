#include "commands/sync_commands.hpp"

#include "models/sync.hpp"
#include "runtime/logging.hpp"
#include "sync/snapshot.hpp"
#include "sync/webdav_store.hpp"

namespace marvolt::commands {
namespace {

using dispatch::arg;
using models::WebDavConfig;

auto log() { return logging::get("marvolt_lib::sync"); }

// Logs a failed WebDAV call by its command's name; the texts hold no secret (no request,
// password, configuration or header goes into them).
template <class T>
std::expected<T, std::string> logged(std::string_view command, std::expected<T, std::string> result) {
  if (!result) log()->warn("[sync] {} 失败: {}", command, result.error());
  return result;
}

sync::Answer<models::WebDavTestResult> test_connection(WebDavConfig config) {
  co_return logged("webdav_test_connection", co_await sync::webdav_test_connection(std::move(config)));
}
sync::Answer<std::vector<models::WebDavSyncRecordListItem>> list_records(WebDavConfig config) {
  co_return logged("webdav_list_records", co_await sync::webdav_list_records(std::move(config)));
}
// The content (most of the call) is sent from the page's message, not copied out of it.
sync::Answer<models::WebDavSyncRecordListItem> upload_record(WebDavConfig config, models::WebDavUploadRequestView request) {
  auto result = co_await sync::webdav_upload_record(std::move(config), std::move(request));
  if (result) log()->info("[sync] WebDAV 备份已上传: {}", result->id);
  co_return logged("webdav_upload_record", std::move(result));
}
// The record's text goes to the page as the store built it: a backup is not read and written again.
sync::Answer<dispatch::JsonText> download_record(WebDavConfig config, std::string record_id) {
  auto text = logged("webdav_download_record", co_await sync::webdav_download_record_text(std::move(config), std::move(record_id)));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return dispatch::JsonText{std::move(*text)};
}
sync::Answer<void> delete_record(WebDavConfig config, std::string record_id) {
  co_return logged("webdav_delete_record", co_await sync::webdav_delete_record(std::move(config), std::move(record_id)));
}

}  // namespace

void register_sync_commands(dispatch::CommandTable& table) {
  table.sync(
      "sync_encrypt_data",
      [](const models::UploadSyncRequest& request) { return sync::encrypt_data(request, sync::current_origin()); },
      arg<models::UploadSyncRequest>("request"));
  table.sync("sync_decrypt_data", [](const models::DecryptSyncRequest& request) { return sync::decrypt_data(request); },
             arg<models::DecryptSyncRequest>("request"));
  table.sync("sync_parse_summary", [](const std::string& text) { return sync::parse_summary(text); },
             arg<std::string>("numberContent"));
  table.sync("sync_encrypt_raw", [](const std::string& plaintext, const std::string& password) {
    return sync::encrypt_raw(plaintext, password);
  }, arg<std::string>("plaintext"), arg<std::string>("password"));
  table.sync("sync_decrypt_raw", [](const std::string& content, const std::string& password) {
    return sync::decrypt_raw(content, password);
  }, arg<std::string>("content"), arg<std::string>("password"));
  table.sync("sync_get_encryption_version", [] { return std::uint32_t{2}; });

  table.async("webdav_test_connection", test_connection, arg<WebDavConfig>("config"));
  table.async("webdav_list_records", list_records, arg<WebDavConfig>("config"));
  table.async("webdav_upload_record", upload_record, arg<WebDavConfig>("config"),
              dispatch::borrowed<models::WebDavUploadRequestView>("request"));
  table.async("webdav_download_record", download_record, arg<WebDavConfig>("config"), arg<std::string>("recordId"));
  table.async("webdav_delete_record", delete_record, arg<WebDavConfig>("config"), arg<std::string>("recordId"));
}

}  // namespace marvolt::commands
