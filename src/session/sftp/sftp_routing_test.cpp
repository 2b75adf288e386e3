// The error texts of the session side as the page's records, and the road of a request
// through a session's queue: no session, a closed queue, a dropped reply, no answer in time,
// an error text and a response.

#include "session/sftp/error_model.hpp"
#include "session/sftp/routing.hpp"
#include "session/ssh/session_registry.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace marvolt::session::sftp {
namespace {

TEST(SftpErrorModel, CodesAndMessagesFromTexts) {
  struct Case {
    std::string text, code, message;
  };
  // The pairs show which rule wins. "[REMOTE_ERROR] 远端返回错误(2)…" keeps the bracketed code, while
  // the same wording without brackets becomes NOT_FOUND. "[ TIMEOUT ]  late " shows that the word
  // is trimmed on both sides but the message only at its front. 4294967296 is one more than 32
  // bits can hold.
  const std::vector<Case> cases = {
      {"[CANCELLED] 传输已取消", "CANCELLED", "传输已取消"},
      {"[TIMEOUT]", "TIMEOUT", "[TIMEOUT]"},
      {"[INTEGRITY_ERROR] 文件大小不匹配", "SFTP_ERROR", "文件大小不匹配"},
      {"[timeout] x", "SFTP_ERROR", "x"},
      {"[ TIMEOUT ]  late ", "TIMEOUT", "late "},
      {"[REMOTE_ERROR] 远端返回错误(2): no such file", "REMOTE_ERROR", "远端返回错误(2): no such file"},
      {" [TIMEOUT] x", "SFTP_ERROR", " [TIMEOUT] x"},  // a blank first: no prefix, no wording
      {"[] 操作超时", "TIMEOUT", "[] 操作超时"},
      {"[TIMEOUT never closed", "SFTP_ERROR", "[TIMEOUT never closed"},
      {"远端返回错误(2): gone", "NOT_FOUND", "远端返回错误(2): gone"},
      {"远端返回错误(+3): no", "PERMISSION_DENIED", "远端返回错误(+3): no"},
      {"远端返回错误( 3): no", "REMOTE_ERROR", "远端返回错误( 3): no"},
      {"远端返回错误(2", "REMOTE_ERROR", "远端返回错误(2"},
      {"远端返回错误(4294967296)", "REMOTE_ERROR", "远端返回错误(4294967296)"},
      {"传输已取消，超时", "CANCELLED", "传输已取消，超时"},
      {"超时: 本地文件", "TIMEOUT", "超时: 本地文件"},
      {"Channel closed", "SFTP_ERROR", "Channel closed"},
      {"send: channel closed", "CHANNEL_CLOSED", "send: channel closed"},
      {"写入本地磁盘失败", "IO_ERROR", "写入本地磁盘失败"},
      {"", "SFTP_ERROR", ""},
  };
  for (const auto& c : cases) {
    const auto e = sftp_error_from_message(c.text);
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(e, (models::SftpApiError{c.code, c.message})) << c.text;
  }
  EXPECT_EQ(debug_form({"TIMEOUT", "a \"b\""}), R"(SftpApiError { code: "TIMEOUT", message: "a \"b\"" })");
}

// Runs `send_sftp_cmd` against a session whose loop does what `serve` says with each request.
enum class Serve { Answer, AnswerError, Drop, Ignore };

// Drop has no branch of its own: the request, and the reply sender in it, is destroyed at the end
// of the loop's turn, which the caller sees as RECV_FAILED.
boost::asio::awaitable<void> serve(SshSessionReceiver rx, Serve how) {
  // Keeps ignored requests alive. If they were destroyed, their reply senders would go with them
  // and the silent case would end in RECV_FAILED instead of TIMEOUT.
  std::vector<SshSessionCommand> kept;
  while (auto request = co_await rx.recv()) {
    auto* s = std::get_if<SshSessionCommand::Sftp>(&request->request);
    if (!s) continue;
    if (how == Serve::Answer) s->reply.send(SftpResult(Entries{{models::SftpEntry{"a", "/a", "file"}}}));
    if (how == Serve::AnswerError) s->reply.send(SftpResult(std::unexpected(std::string("[REMOTE_ERROR] 远端返回错误(4): x"))));
    if (how == Serve::Ignore) kept.push_back(std::move(*request));  // never answered, never dropped
  }
}

// Sends one listing request on an io_context of its own. With `how` empty and `close_queue` false
// no session is registered at all, which gives the SESSION_NOT_FOUND case.
std::expected<SftpResponse, models::SftpApiError> routed(std::string id, std::optional<Serve> how, bool close_queue) {
  boost::asio::io_context io;
  std::optional<SshSessionReceiver> kept_rx;
  if (how || close_queue) {
    auto [tx, rx] = make_session_queue();
    insert_session(id, {tx, next_session_generation(), make_size_cell()});
    if (close_queue) {
      // Replacing the receiver gives up the queue's reading end while the sender stays registered,
      // so the lookup succeeds and the send fails.
      rx = {};
    } else {
      boost::asio::co_spawn(io, serve(std::move(rx), *how), boost::asio::detached);
    }
  }
  // Starts as a success holding Done, so if the call never assigned it, the ASSERT_FALSE of the
  // failure cases would notice.
  std::expected<SftpResponse, models::SftpApiError> out;
  // Everything comes in as a parameter and nothing is captured: parameters live in the coroutine's
  // frame, captures only in the lambda object.
  auto call = [](std::string id, std::expected<SftpResponse, models::SftpApiError>* out) -> boost::asio::awaitable<void> {
    SftpCommand c = ListDir{"/"};
    *out = co_await send_sftp_cmd(std::move(id), std::move(c));
  };
  // Runs when the call is over. Stopping the context makes run() return even if `serve` is still
  // waiting for another request.
  boost::asio::co_spawn(io, call(id, &out), [&](std::exception_ptr) {
    remove_session(id);
    io.stop();
  });
  io.run();
  return out;
}

TEST(SftpRouting, EachWayARequestCanGo) {
  // Short limits keep the silent case quick; its expected message below still names 60 seconds.
  set_reply_waits({std::chrono::milliseconds(300), std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  auto answered = routed("r-answer", Serve::Answer, false);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(std::get<Entries>(*answered).entries.at(0).path, "/a");

  struct Case {
    std::string id;
    std::optional<Serve> how;
    bool closed;
    models::SftpApiError want;
  };
  const std::vector<Case> cases = {
      {"r-none", std::nullopt, false, {"SESSION_NOT_FOUND", "SSH 会话不存在或已断开: r-none（请重新连接）"}},
      {"r-closed", std::nullopt, true, {"SEND_FAILED", "发送 SFTP 命令失败: channel closed"}},
      {"r-drop", Serve::Drop, false, {"RECV_FAILED", "接收 SFTP 响应失败: channel closed"}},
      {"r-silent", Serve::Ignore, false,
       {"TIMEOUT", "SFTP 操作超时（60秒），请检查网络连接或目标是否支持 SFTP"}},
      {"r-error", Serve::AnswerError, false, {"REMOTE_ERROR", "远端返回错误(4): x"}},
  };
  for (const auto& c : cases) {
    auto r = routed(c.id, c.how, c.closed);
    ASSERT_FALSE(r.has_value()) << c.id;
    EXPECT_EQ(r.error(), c.want) << c.id;
  }
  // An empty initializer brings back the default limits, so tests that run later do not inherit
  // the 300 ms.
  set_reply_waits({});
}

}  // namespace
}  // namespace marvolt::session::sftp
