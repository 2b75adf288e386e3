#include "commands/sftp_commands.hpp"

#include "runtime/base64.hpp"
#include "runtime/logging.hpp"
#include "session/sftp/error_model.hpp"
#include "session/sftp/routing.hpp"
#include "session/ssh/sftp/transfer.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

namespace marvolt::commands {

namespace {

namespace sf = session::sftp;
using dispatch::arg;
using models::SftpApiError;

auto log() { return logging::get(sf::kRoutingLogTarget); }

SftpApiError mismatch() { return {"PROTOCOL_ERROR", std::string(kSftpMismatchText)}; }

SftpOutcome<void> mkdir_body(std::string session_id, std::string path) {
  sf::SftpCommand c = sf::Mkdir{std::move(path)};
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}
SftpOutcome<void> remove_body(std::string session_id, std::string path) {
  sf::SftpCommand c = sf::RemoveFile{std::move(path)};
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}
SftpOutcome<void> rename_body(std::string session_id, std::string from, std::string to) {
  sf::SftpCommand c = sf::Rename{std::move(from), std::move(to)};
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}
SftpOutcome<void> chmod_body(std::string session_id, std::string path, std::uint32_t permissions) {
  sf::SftpCommand c = sf::SetPermissions{std::move(path), permissions};
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}
SftpOutcome<void> download_body(std::string session_id, std::string remote, std::string local, std::string op_id) {
  sf::SftpCommand c = sf::Download{std::move(remote), std::move(local), std::move(op_id)};
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}
SftpOutcome<void> upload_body(std::string session_id, std::string local, std::string remote, std::string op_id) {
  sf::SftpCommand c = sf::Upload{std::move(local), std::move(remote), std::move(op_id)};
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}

// Files one after another on one transfer channel; each reports under its own opId.
SftpOutcome<void> batch_body(bool download, std::string session_id, std::vector<models::SftpBatchFile> files) {
  sf::TransferBatch batch;
  for (auto& f : files) {
    if (download) batch.files.emplace_back(sf::Download{std::move(f.remote_path), std::move(f.local_path), std::move(f.op_id)});
    else batch.files.emplace_back(sf::Upload{std::move(f.local_path), std::move(f.remote_path), std::move(f.op_id)});
  }
  sf::SftpCommand c = std::move(batch);
  co_return co_await sftp_send_for_null(std::move(session_id), std::move(c));
}
SftpOutcome<void> download_batch_body(std::string session_id, std::vector<models::SftpBatchFile> files) {
  co_return co_await batch_body(true, std::move(session_id), std::move(files));
}
SftpOutcome<void> upload_batch_body(std::string session_id, std::vector<models::SftpBatchFile> files) {
  co_return co_await batch_body(false, std::move(session_id), std::move(files));
}

boost::asio::awaitable<void> pause_body(std::string session_id, std::string op_id) {
  sf::pause_transfer(session_id, op_id);
  co_return;
}
boost::asio::awaitable<void> resume_body(std::string session_id, std::string op_id) {
  sf::resume_transfer(session_id, op_id);
  co_return;
}
boost::asio::awaitable<void> cancel_body(std::string session_id, std::string op_id) {
  sf::cancel_transfer(session_id, op_id);
  co_return;
}

}  // namespace

SftpOutcome<std::vector<models::SftpEntry>> sftp_list_dir(std::string session_id, std::string path) {
  using R = std::expected<std::vector<models::SftpEntry>, SftpApiError>;
  log()->info("[sftp] list_dir called, session_id={}, path={}", session_id, path);
  sf::SftpCommand command = sf::ListDir{std::move(path)};
  auto answer = co_await sf::send_sftp_cmd(std::move(session_id), std::move(command));
  if (!answer) {
    log()->error("[sftp] list_dir error: {}", sf::debug_form(answer.error()));
    co_return R(std::unexpected(std::move(answer.error())));
  }
  auto* entries = std::get_if<sf::Entries>(&*answer);
  if (!entries) {
    log()->error("[sftp] list_dir protocol error");
    co_return R(std::unexpected(mismatch()));
  }
  log()->info("[sftp] list_dir success, entries={}", entries->entries.size());
  co_return R(std::move(entries->entries));
}

SftpOutcome<models::SftpEntry> sftp_stat(std::string session_id, std::string path) {
  using R = std::expected<models::SftpEntry, SftpApiError>;
  sf::SftpCommand command = sf::Stat{std::move(path)};
  auto answer = co_await sf::send_sftp_cmd(std::move(session_id), std::move(command));
  if (!answer) co_return R(std::unexpected(std::move(answer.error())));
  auto* entry = std::get_if<sf::Entry>(&*answer);
  if (!entry) co_return R(std::unexpected(mismatch()));
  co_return R(std::move(entry->entry));
}

SftpOutcome<models::FileReadResult> sftp_read_file(std::string session_id, std::string path,
                                                   std::uint64_t max_bytes) {
  using R = std::expected<models::FileReadResult, SftpApiError>;
  sf::SftpCommand command = sf::ReadFile{std::move(path), max_bytes};
  auto answer = co_await sf::send_sftp_cmd(std::move(session_id), std::move(command));
  if (!answer) co_return R(std::unexpected(std::move(answer.error())));
  auto* data = std::get_if<sf::FileData>(&*answer);
  if (!data) co_return R(std::unexpected(mismatch()));
  co_return R(models::FileReadResult{base64::encode(data->bytes), data->truncated});
}

SftpOutcome<void> sftp_send_for_null(std::string session_id, sf::SftpCommand command) {
  using R = std::expected<void, SftpApiError>;
  auto answer = co_await sf::send_sftp_cmd(std::move(session_id), std::move(command));
  if (!answer) co_return R(std::unexpected(std::move(answer.error())));
  co_return R();
}

void register_sftp_commands(dispatch::CommandTable& table) {
  table.async("sftp_list_dir", sftp_list_dir, arg<std::string>("sessionId"), arg<std::string>("path"));
  table.async("sftp_stat", sftp_stat, arg<std::string>("sessionId"), arg<std::string>("path"));
  table.async("sftp_mkdir", mkdir_body, arg<std::string>("sessionId"), arg<std::string>("path"));
  table.async("sftp_remove_file", remove_body, arg<std::string>("sessionId"), arg<std::string>("path"));
  table.async("sftp_rename", rename_body, arg<std::string>("sessionId"), arg<std::string>("from"),
              arg<std::string>("to"));
  table.async("sftp_set_permissions", chmod_body, arg<std::string>("sessionId"), arg<std::string>("path"),
              arg<std::uint32_t>("permissions"));
  table.async("sftp_read_file", sftp_read_file, arg<std::string>("sessionId"), arg<std::string>("path"),
              arg<std::uint64_t>("maxBytes"));
  table.async("sftp_download", download_body, arg<std::string>("sessionId"), arg<std::string>("remotePath"),
              arg<std::string>("localPath"), arg<std::string>("opId"));
  table.async("sftp_upload", upload_body, arg<std::string>("sessionId"), arg<std::string>("localPath"),
              arg<std::string>("remotePath"), arg<std::string>("opId"));
  table.async("sftp_download_batch", download_batch_body, arg<std::string>("sessionId"),
              arg<std::vector<models::SftpBatchFile>>("files"));
  table.async("sftp_upload_batch", upload_batch_body, arg<std::string>("sessionId"),
              arg<std::vector<models::SftpBatchFile>>("files"));
  table.async("sftp_pause", pause_body, arg<std::string>("sessionId"), arg<std::string>("opId"));
  table.async("sftp_resume", resume_body, arg<std::string>("sessionId"), arg<std::string>("opId"));
  table.async("sftp_cancel", cancel_body, arg<std::string>("sessionId"), arg<std::string>("opId"));
  table.sync(
      "sftp_set_transfer_mode", [](bool performance) { sf::set_transfer_mode(performance); },
      arg<bool>("performance"));
}

}  // namespace marvolt::commands
