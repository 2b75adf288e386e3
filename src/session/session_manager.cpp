#include "session/session_manager.hpp"

#include "runtime/base64.hpp"
#include "runtime/debug_notation.hpp"
#include "runtime/debug_switch.hpp"
#include "runtime/utf8.hpp"
#include "session/optional_text.hpp"
#include "session/session_kinds.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/terminal_encoding.hpp"
#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <fmt/format.h>

#include <array>

namespace marvolt::session {
namespace {

using Done = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

// Calls an operation of a feature, or answers that the feature is not there yet.
template <class Op, class... Args>
auto call_op(const Op& op, std::string_view feature, Args&&... args) -> decltype(op(std::forward<Args>(args)...)) {
  if (!op) return failure(not_provided(feature));
  return op(std::forward<Args>(args)...);
}

// Puts one input request on an SSH session's queue, waiting for room.
boost::asio::awaitable<Done> send_ssh_input(std::string id, SshSessionCommand request) {
  auto sender = lookup_session_sender(id);
  if (!sender) co_return failure("会话不存在");
  const bool sent = co_await sender->send(std::move(request));
  if (!sent) co_return failure(fmt::format("发送失败: {}", kChannelClosedText));
  co_return Done{};
}

}  // namespace

Done session_kill(const std::string& id, const std::optional<std::string>& debug_source,
                  std::optional<std::uint64_t> debug_seq) {
  runtime::write_stderr_line(fmt::format("[session] session_kill called: id={}, debug_source={}, debug_seq={}", id,
                                         runtime::debug_optional(debug_source), runtime::debug_optional(debug_seq)));
  const SessionKind kind = lookup_session_kind(id);
  remove_session_kind(id);
  const auto ops = session_operations();
  switch (kind) {
    case SessionKind::LocalTerminal:
      return call_op(ops->local.kill_pty_session, kLocalTerminalFeature, id);
    case SessionKind::Ssh:
      return ssh_close(id);
    case SessionKind::Serial:
      return call_op(ops->serial.serial_close, kSerialFeature, id);
    case SessionKind::Telnet:
      return call_op(ops->telnet.close_telnet_session, kTelnetFeature, id);
    case SessionKind::NotRegistered:
      break;
  }
  return failure("会话不存在");
}

Done session_resize(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  const SessionKind kind = lookup_session_kind(id);
  const auto ops = session_operations();
  switch (kind) {
    case SessionKind::LocalTerminal:
      return call_op(ops->local.resize_pty_session, kLocalTerminalFeature, id, cols, rows);
    case SessionKind::Ssh:
      return ssh_resize(id, cols, rows);
    case SessionKind::Serial:
      return {};
    case SessionKind::Telnet:
      return call_op(ops->telnet.resize_telnet_session, kTelnetFeature, id, cols, rows);
    case SessionKind::NotRegistered:
      break;
  }
  return failure("会话不存在");
}

boost::asio::awaitable<Done> session_write(std::string id, std::string data) {
  const SessionKind kind = lookup_session_kind(id);
  if (kind == SessionKind::Ssh) {
    SshSessionCommand request = SshSessionCommand::Write{std::move(data)};
    co_return co_await send_ssh_input(std::move(id), std::move(request));
  }
  const auto ops = session_operations();
  switch (kind) {
    case SessionKind::LocalTerminal:
      co_return call_op(ops->local.write_pty_session, kLocalTerminalFeature, id, Bytes(data.begin(), data.end()));
    case SessionKind::Serial:
      co_return call_op(ops->serial.serial_write, kSerialFeature, id, std::string_view(data));
    case SessionKind::Telnet:
      co_return call_op(ops->telnet.write_telnet_text, kTelnetFeature, id, std::move(data));
    case SessionKind::Ssh:
    case SessionKind::NotRegistered:
      break;
  }
  co_return failure("会话不存在");
}

boost::asio::awaitable<Done> session_write_binary(std::string id, Bytes data) {
  const SessionKind kind = lookup_session_kind(id);
  if (kind == SessionKind::Ssh) {
    SshSessionCommand request = SshSessionCommand::WriteBinary{std::move(data)};
    co_return co_await send_ssh_input(std::move(id), std::move(request));
  }
  const auto ops = session_operations();
  switch (kind) {
    case SessionKind::LocalTerminal:
      co_return call_op(ops->local.write_pty_session, kLocalTerminalFeature, id, std::move(data));
    case SessionKind::Serial: {
      // The serial writer takes Base64; the round trip is lossless.
      const std::string text = base64::encode(data);
      co_return call_op(ops->serial.serial_write_binary, kSerialFeature, id, std::string_view(text));
    }
    case SessionKind::Telnet:
      co_return call_op(ops->telnet.write_telnet_binary, kTelnetFeature, id, std::move(data));
    case SessionKind::Ssh:
    case SessionKind::NotRegistered:
      break;
  }
  co_return failure("会话不存在");
}

boost::asio::awaitable<std::expected<std::string, std::string>> session_set_encoding(
    std::string id, std::string encoding, std::chrono::milliseconds answer_wait) {
  const SessionKind kind = lookup_session_kind(id);
  if (kind == SessionKind::NotRegistered) co_return failure("会话不存在");
  if (kind != SessionKind::Ssh) co_return failure("当前会话类型不支持运行时切换编码");
  auto canonical = normalize_encoding_name(encoding);
  if (!canonical) co_return failure(std::move(canonical.error()));
  auto sender = lookup_session_sender(id);
  if (!sender) co_return failure("会话不存在");

  auto [reply, answer] = vaska::async::oneshot<EncodingOutcome>();
  auto claim = std::make_shared<RequestClaim>();
  SshSessionCommand request = SshSessionCommand::SetEncoding{std::move(*canonical), claim, std::move(reply)};
  const bool sent = co_await sender->send(std::move(request));
  if (!sent) co_return failure(fmt::format("发送编码切换命令失败: {}", kChannelClosedText));

  // The wait for a place in the queue does not count: the deadline starts now. Whichever of
  // the loop and the deadline settles the claim first decides; an answer that is in wins.
  auto deadline = vaska::async::Timer::after(answer_wait);
  vaska::async::Select select;
  const std::array<vaska::async::Source*, 2> sources{&answer.source(), &deadline};
  const auto first = co_await select.wait(sources);
  const bool answered = first == std::optional<std::size_t>(0) || answer.source().ready();
  if (!answered && claim->withdraw()) co_return failure("切换终端编码超时");
  auto outcome = co_await answer.wait();
  sender.reset();
  if (!outcome) co_return failure("终端会话已关闭");
  co_return std::move(*outcome);
}

boost::asio::awaitable<Done> session_clone_ssh(SessionCloneArgs args) {
  const std::string source(utf8::trim(args.source_session_id));
  std::string new_id(utf8::trim(args.new_id));
  if (source.empty() || new_id.empty()) co_return failure("源会话或新会话 ID 不能为空");
  if (source == new_id) co_return failure("源会话和新会话 ID 不能相同");
  auto sender = get_session_sender(source);
  if (!sender) co_return failure("源 SSH 会话不存在或已断开: " + source);
  if (session_exists(new_id)) co_return failure("目标会话已存在: " + new_id);

  auto [reply, answer] = vaska::async::oneshot<DoneOutcome>();
  SshSessionCommand request = SshSessionCommand::Clone{
      .new_id = new_id,
      .remote_shell = non_empty_trimmed(args.remote_shell),
      .clone_initial_cwd = sanitize_clone_cwd(args.clone_initial_cwd),
      .session_log_mode = non_empty_trimmed(args.session_log_mode),
      .session_log_dir = non_empty_trimmed(args.session_log_dir),
      .local_cmd_post_connect = non_empty_trimmed(args.local_cmd_post_connect),
      .local_cmd_pre_disconnect = non_empty_trimmed(args.local_cmd_pre_disconnect),
      .encoding = non_empty_trimmed(args.encoding),
      .host_label = non_empty_trimmed(args.host_label),
      .username = non_empty_trimmed(args.username),
      .cols = args.cols,
      .rows = args.rows,
      .session_log_auto_filename = args.session_log_auto_filename,
      .x11_forward_enabled = args.x11_forward_enabled,
      .x11_forward_trusted = args.x11_forward_trusted,
      .reply = std::move(reply),
  };
  const bool sent = co_await sender->send(std::move(request));
  if (!sent) co_return failure(fmt::format("发送克隆会话请求失败: {}", kChannelClosedText));
  auto outcome = co_await answer.wait();
  sender.reset();
  if (!outcome) co_return failure(fmt::format("接收克隆会话响应失败: {}", kChannelClosedText));
  if (!*outcome) co_return failure(std::move(outcome->error()));
  register_session_kind(std::move(new_id), SessionKind::Ssh);
  co_return Done{};
}

boost::asio::awaitable<std::expected<models::OkLogsResult, std::string>> ssh_test_connection(SshTestParams params) {
  const auto ops = session_operations();
  if (!ops->ssh_test.test_ssh_connection) co_return failure(not_provided(kSshTestFeature));
  co_return co_await ops->ssh_test.test_ssh_connection(std::move(params));
}

}  // namespace marvolt::session
