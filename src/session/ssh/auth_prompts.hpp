#pragma once
// Prompts of a login that wait for the page: the password (or key passphrase) prompt and the
// keyboard-interactive round, each filed under the session identifier that asked, one per
// identifier. The login files the prompt, emits its event and waits; the page's answer
// command hands the answer over. A waiter that stops waiting (its deadline, its login
// abandoned) takes its own entry away, so an answer that comes too late finds no prompt; a
// newer prompt under the same identifier replaces the older one, whose waiter then sees its
// prompt gone. A prompt records the generation of the session start that holds the
// identifier when it is filed; the session's clean-up removes what its logins left and
// nothing a newer start's login filed.

#include "ssh_protocol/async/oneshot.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh {

// The answer to a password prompt: the password, or nothing when the user cancelled.
using PasswordAnswer = std::optional<std::string>;
// The answers to a keyboard-interactive round, one per prompt (an empty list abandons it).
using KeyboardInteractiveAnswer = std::vector<std::string>;

enum class PromptKind { Password, KeyboardInteractive };

// A filed prompt, held by the waiting login. Releasing it withdraws the prompt unless an
// answer or a newer prompt took its place already.
template <class T>
class PendingPrompt {
 public:
  PendingPrompt(PromptKind kind, std::string id, std::uint64_t ticket, vaska::async::OneshotReceiver<T> reply)
      : kind_(kind), id_(std::move(id)), ticket_(ticket), reply_(std::move(reply)) {}
  PendingPrompt(PendingPrompt&& o) noexcept
      : kind_(o.kind_), id_(std::move(o.id_)), ticket_(std::exchange(o.ticket_, 0)), reply_(std::move(o.reply_)) {}
  PendingPrompt& operator=(PendingPrompt&&) = delete;
  ~PendingPrompt();

  // The answer; nothing when the prompt was removed (session clean-up) or replaced.
  boost::asio::awaitable<std::optional<T>> wait() { return reply_.wait(); }

 private:
  PromptKind kind_;
  std::string id_;
  std::uint64_t ticket_;
  vaska::async::OneshotReceiver<T> reply_;
};

PendingPrompt<PasswordAnswer> file_password_prompt(const std::string& session_id);
PendingPrompt<KeyboardInteractiveAnswer> file_keyboard_interactive_prompt(const std::string& session_id);

// The page's answers. Errors: "未找到等待中的密码认证请求" (no prompt waits), "密码响应通道已关闭"
// (its waiter went away meanwhile); "没有等待中的键盘交互认证", "发送响应失败".
std::expected<void, std::string> answer_password_prompt(const std::string& session_id, PasswordAnswer password);
std::expected<void, std::string> answer_keyboard_interactive_prompt(const std::string& session_id,
                                                                    KeyboardInteractiveAnswer answers);

bool has_pending_prompt(PromptKind kind, std::string_view session_id);

// The session's clean-up: removes the keyboard-interactive and then the password prompt of
// the session and of its jump hosts ("<id>_jump_..."), each under its own lock, when filed
// for `generation` or an older start; their waiters see the prompt gone.
void remove_pending_auth_prompts(std::string_view session_id, std::uint64_t generation);

// The identifier of a session's jump host, "<session id>_jump_<hop id>".
std::string jump_host_session_id(std::string_view session_id, std::string_view hop_id);
// The session a (possibly jump-host) identifier belongs to: the text before "_jump_".
std::string_view base_session_id(std::string_view id);

namespace detail {
void withdraw_prompt(PromptKind kind, std::string_view id, std::uint64_t ticket);
}

template <class T>
PendingPrompt<T>::~PendingPrompt() {
  if (ticket_ != 0) detail::withdraw_prompt(kind_, id_, ticket_);
}

}  // namespace marvolt::session::ssh
