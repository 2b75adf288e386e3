/*
 * Runs keyboard-interactive SSH logins as a loop over server replies: start the exchange, then
 * answer each information request until the server reports success or failure. Two coroutines
 * share that shape. One can put questions to the user through a filed prompt and an emitted event,
 * the other has only the saved password and a log list. Both send through send_answers, which adds
 * a time limit, and turn its result into text with answer_problem before they read the next reply.
 * Nothing is kept between runs; the state of an exchange lives in the coroutine's locals and in
 * the handle.
 */
#include "session/ssh/keyboard_interactive.hpp"

#include "models/events.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "session/ssh/auth_events.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/diagnostics.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;
using Response = vaska::KeyboardInteractiveAuthResponse;
using Kind = Response::Kind;
using Reply = std::expected<Response, vaska::Error>;

constexpr std::string_view kLogTarget = "marvolt_lib::session::ssh::session";

// One answer list sent within `limit`; nothing when the limit passed first.
asio::awaitable<std::optional<Reply>> send_answers(vaska::Handle& handle, std::vector<std::string> answers,
                                                   std::chrono::steady_clock::duration limit) {
  auto send = handle.send_auth_info_response(std::move(answers));
  // The two layers of the result stay apart: an empty optional means the limit passed, an error
  // inside it means the request itself failed, and a value is the server's next reply.
  co_return co_await within(limit, std::move(send));
}

// What went wrong with one answer, in the words the caller reports: the limit passed first
// or the request failed; nothing when a reply came.
std::optional<std::string> answer_problem(const std::optional<Reply>& next, std::string_view timed_out,
                                          std::string_view failed) {
  // The empty optional has to be ruled out first, since the next line dereferences it. The callers
  // rely on a nullopt from here before they unwrap the reply with **next.
  if (!next) return std::string(timed_out);
  if (!*next) return std::string(failed) + next->error().text();
  return std::nullopt;
}

// Records the shape of a request and who answers it, not its wording: the name goes in as a byte
// count and each prompt as its echo flag. Two prompts, the first hidden and the second visible,
// give promptCount 2 and promptEcho [false, true].
void record_round(const std::string& session_id, std::size_t round, const Response& request, std::string_view answered_by) {
  boost::json::object details;
  details["answeredBy"] = answered_by;
  details["nameBytes"] = request.name.size();
  details["promptCount"] = request.prompts.size();
  boost::json::array echo;
  for (const auto& p : request.prompts) echo.push_back(p.echo);
  details["promptEcho"] = std::move(echo);
  details["round"] = round;
  record_ssh_diagnostic(session_id, "info", kAuthStep, "keyboard-interactive information request", std::move(details));
}

}  // namespace

// The strings are taken by value because the coroutine suspends many times; the handle is a
// reference and must outlive the run. Each pass of the loop looks at one reply, ends on Success or
// Failure, and otherwise picks one of three ways to answer, whose result becomes the reply of the
// next pass.
asio::awaitable<std::expected<KeyboardInteractiveOutcome, std::string>> run_keyboard_interactive_auth(
    vaska::Handle& handle, std::string session_id, std::string username, std::optional<std::string> password,
    std::uint64_t start_limit_secs) {
  using Result = std::expected<KeyboardInteractiveOutcome, std::string>;
  // Puts the failure on the progress stream and returns the same text as the error, so the two
  // agree. The text is moved only after the message has been built from it.
  auto fail = [&](std::string text) {
    emit_auth_progress(session_id, "[认证] 键盘交互认证失败: " + text);
    return Result(std::unexpected(std::move(text)));
  };
  emit_auth_progress(session_id, "[认证] 尝试键盘交互认证");
  // Taken before the exchange starts, because the Failure branch compares it with the methods left
  // at that point to recognise a partial success.
  const std::vector<std::string> offered_before = handle.auth_methods_left();
  std::optional<std::string> no_submethods;
  auto start = handle.authenticate_keyboard_interactive_start(username, std::move(no_submethods));
  auto started = co_await within(std::chrono::seconds(start_limit_secs), std::move(start));
  if (!started) {
    logging::get(kLogTarget)->warn("[ssh] authenticate_keyboard_interactive_start timed out after {}s",
                                   start_limit_secs);
    co_return fail(fmt::format("键盘交互认证启动超时（{}s）", start_limit_secs));
  }
  if (!*started) co_return fail("键盘交互认证启动失败: " + started->error().text());
  Response reply = std::move(**started);

  // Stays set for the whole run, so a server that asks for the password again gets the user's
  // answer and not the same saved password a second time.
  bool saved_password_used = false;
  bool user_answered = false;
  // Counts requests from 1. Success and Failure are looked at before the limit, so with a limit of
  // 32 the reply to the 32nd answer can still end the login normally; only a 33rd request fails
  // the run.
  for (std::size_t round = 1;; ++round) {
    if (reply.kind == Kind::Success) {
      emit_auth_progress(session_id, "[认证] 键盘交互认证成功");
      co_return KeyboardInteractiveOutcome::Success;
    }
    if (reply.kind == Kind::Failure) {
      // A partial success took the answers: the login goes on with what the server still
      // requires, as after a refusal that nobody answered.
      const auto& after = handle.auth_methods_left();
      if (partial_success("keyboard-interactive", offered_before, after)) {
        emit_auth_progress(session_id, fmt::format("[认证] keyboard-interactive 已通过，服务器还要求: {}",
                                                   fmt::join(after, ",")));
        co_return KeyboardInteractiveOutcome::RejectedWithoutUserInput;
      }
      emit_auth_progress(session_id, "[认证] 键盘交互认证被服务器拒绝");
      co_return user_answered ? KeyboardInteractiveOutcome::RejectedAfterUserInput
                              : KeyboardInteractiveOutcome::RejectedWithoutUserInput;
    }
    if (round > kMaxKeyboardInteractiveRounds)
      co_return fail(fmt::format("键盘交互认证轮数超过上限（{}）", kMaxKeyboardInteractiveRounds));

    // Each branch below fills this and returns on a problem, which is what makes the double
    // dereference at the end of the loop valid.
    std::optional<Reply> next;
    if (reply.prompts.empty()) {
      record_round(session_id, round, reply, "empty");
      std::vector<std::string> none;  // a named value: g++ 12 copies braced temporaries bit-wise
      next = co_await send_answers(handle, std::move(none), kEmptyAnswerLimit);
      if (auto problem = answer_problem(next, "键盘交互空响应超时", "键盘交互空响应失败: ")) co_return fail(*problem);
    } else if (auto saved = saved_password_used ? std::nullopt : classify_auth_prompt(reply.prompts, password)) {
      // A plain password question: the saved password, once; a second one goes to the user.
      saved_password_used = true;
      // Recorded before the answer is sent, so the round shows up in the diagnostics even when
      // sending times out.
      record_round(session_id, round, reply, "saved-password");
      emit_auth_progress(session_id, "[认证] 检测到密码提示，自动使用已保存密码应答");
      next = co_await send_answers(handle, std::move(*saved), kSavedPasswordAnswerLimit);
      if (auto problem = answer_problem(next, "键盘交互密码应答超时", "键盘交互密码应答失败: ")) co_return fail(*problem);
    } else {
      record_round(session_id, round, reply, "user");
      // Filed before the page hears of it, so an answer that comes at once finds it.
      auto prompt = file_keyboard_interactive_prompt(session_id);
      models::KeyboardInteractivePayload payload{session_id, reply.name, reply.instructions, {}};
      for (const auto& p : reply.prompts) payload.prompts.emplace_back(p.prompt, p.echo);
      emit_auth_progress(session_id, fmt::format("[认证] 服务器要求输入 {} 项验证信息，等待用户输入", reply.prompts.size()));
      runtime::emit("ssh-keyboard-interactive", models::write_value(payload));
      auto answer_wait = prompt.wait();
      auto answered = co_await within(kUserInputLimit, std::move(answer_wait));
      if (!answered) co_return fail(fmt::format("等待键盘交互输入超时（{}s）", kUserInputLimit.count()));
      // The wait ended in time but without an answer list: the filed prompt went away before
      // anybody answered it.
      if (!*answered) co_return fail("键盘交互输入请求已失效");
      auto answers = std::move(**answered);
      // An empty list can only mean cancel here, because requests without prompts were answered in
      // the first branch and never reach the user.
      if (answers.empty()) {
        emit_auth_progress(session_id, "[认证] 用户已取消键盘交互认证");
        // Goes around fail() so that the error is exactly kKeyboardInteractiveCancelled, which a
        // caller can compare, and no failure line follows the cancel line.
        co_return Result(std::unexpected(std::string(kKeyboardInteractiveCancelled)));
      }
      // From here on a plain refusal is reported as RejectedAfterUserInput, even if it comes
      // several rounds later.
      user_answered = true;
      next = co_await send_answers(handle, std::move(answers), kUserAnswerLimit);
      if (auto problem = answer_problem(next, "键盘交互应答发送超时", "键盘交互应答发送失败: ")) co_return fail(*problem);
    }
    reply = std::move(**next);
  }
}

// Same loop as above with two ways to answer instead of three. Every way out adds a line to `log`,
// which the caller owns and must keep alive, and errors end as false and not as an error value.
asio::awaitable<bool> try_keyboard_interactive_password(vaska::Handle& handle, std::string username,
                                                        std::string password, std::uint64_t start_limit_secs,
                                                        std::vector<std::string>& log) {
  log.emplace_back("尝试键盘交互认证（兼容交换机/老设备）");
  std::optional<std::string> no_submethods;
  auto start = handle.authenticate_keyboard_interactive_start(username, std::move(no_submethods));
  auto started = co_await within(std::chrono::seconds(start_limit_secs), std::move(start));
  if (!started) {
    log.emplace_back("键盘交互认证启动超时");
    co_return false;
  }
  if (!*started) {
    log.push_back("键盘交互认证启动失败: " + started->error().text());
    co_return false;
  }
  Response reply = std::move(**started);
  // A view into the by-value parameter, which lives in the coroutine frame and so outlasts every
  // round.
  const std::optional<std::string_view> saved(password);
  for (std::size_t round = 1;; ++round) {
    if (reply.kind == Kind::Success) {
      log.emplace_back("键盘交互认证成功");
      co_return true;
    }
    if (reply.kind == Kind::Failure) {
      log.emplace_back("键盘交互认证被服务器拒绝");
      // There is no look at the remaining methods here: a partial success also gives false, as
      // only a full login counts.
      co_return false;
    }
    if (round > kMaxKeyboardInteractiveRounds) {
      log.push_back(fmt::format("键盘交互认证轮数超过上限（{}）", kMaxKeyboardInteractiveRounds));
      co_return false;
    }
    std::optional<Reply> next;
    if (reply.prompts.empty()) {
      std::vector<std::string> none;  // a named value: g++ 12 copies braced temporaries bit-wise
      next = co_await send_answers(handle, std::move(none), kEmptyAnswerLimit);
      if (auto problem = answer_problem(next, "键盘交互空响应超时", "键盘交互空响应失败: ")) {
        log.push_back(std::move(*problem));
        co_return false;
      }
    } else if (auto answer = classify_auth_prompt(reply.prompts, saved)) {
      // No flag limits this to one use; a later request that again asks for the password alone
      // gets the same answer, within the round limit.
      log.emplace_back("检测到单个密码提示，自动使用已保存密码应答");
      next = co_await send_answers(handle, std::move(*answer), kSavedPasswordAnswerLimit);
      if (auto problem = answer_problem(next, "键盘交互密码应答超时", "键盘交互密码应答失败: ")) {
        log.push_back(std::move(*problem));
        co_return false;
      }
    } else {
      // Returns without answering, so the server's request is still open on the handle when the
      // caller gets false.
      log.push_back(fmt::format("键盘交互需要手动输入或多因子认证（{} 个提示），测试连接不自动提交", reply.prompts.size()));
      co_return false;
    }
    reply = std::move(**next);
  }
}

}  // namespace marvolt::session::ssh
