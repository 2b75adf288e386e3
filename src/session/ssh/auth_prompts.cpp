#include "session/ssh/auth_prompts.hpp"

#include "session/ssh/session_registry.hpp"

#include <map>
#include <mutex>

namespace marvolt::session::ssh {
namespace {

constexpr std::string_view kJumpMarker = "_jump_";

// PENDING_PASSWORD_REQUESTS and PENDING_KEYBOARD_INTERACTIVE_REQUESTS: identifier to the
// reply slot of the prompt that waits, each map under its own lock.
template <class T>
class PromptMap {
 public:
  struct Entry {
    std::uint64_t ticket = 0;
    std::uint64_t generation = 0;  // of the session start whose login filed it (0: none)
    vaska::async::OneshotSender<T> reply;
  };

  std::pair<std::uint64_t, vaska::async::OneshotReceiver<T>> file(const std::string& id, std::uint64_t generation) {
    auto [tx, rx] = vaska::async::oneshot<T>();
    Entry replaced;
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mutex_);
      ticket = next_ticket_++;
      auto& slot = entries_[id];
      replaced = std::move(slot);
      slot = Entry{ticket, generation, std::move(tx)};
    }
    // `replaced` goes here, outside the lock: its waiter sees its prompt gone.
    return {ticket, std::move(rx)};
  }

  // The prompt's reply slot, taken out of the map.
  std::optional<vaska::async::OneshotSender<T>> take(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    auto reply = std::move(it->second.reply);
    entries_.erase(it);
    return reply;
  }

  void withdraw(std::string_view id, std::uint64_t ticket) {
    Entry gone;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.ticket != ticket) return;
    gone = std::move(it->second);
    entries_.erase(it);
  }

  void remove_session(std::string_view session_id, std::uint64_t generation) {
    std::vector<Entry> gone;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (base_session_id(it->first) == session_id && it->second.generation <= generation) {
        gone.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool contains(std::string_view id) {
    std::lock_guard lock(mutex_);
    return entries_.find(id) != entries_.end();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t next_ticket_ = 1;
};

PromptMap<PasswordAnswer>& password_prompts() {
  static auto* m = new PromptMap<PasswordAnswer>();  // used until the process ends, by any thread
  return *m;
}

PromptMap<KeyboardInteractiveAnswer>& keyboard_interactive_prompts() {
  static auto* m = new PromptMap<KeyboardInteractiveAnswer>();
  return *m;
}

void wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// The login that files a prompt runs for the start that holds the session's registry entry
// at that moment (a jump host's prompt for the session it leads to).
std::uint64_t filing_generation(std::string_view id) {
  return session_generation(base_session_id(id)).value_or(0);
}

}  // namespace

namespace detail {
void withdraw_prompt(PromptKind kind, std::string_view id, std::uint64_t ticket) {
  if (kind == PromptKind::Password) password_prompts().withdraw(id, ticket);
  else keyboard_interactive_prompts().withdraw(id, ticket);
}
}  // namespace detail

PendingPrompt<PasswordAnswer> file_password_prompt(const std::string& session_id) {
  auto [ticket, rx] = password_prompts().file(session_id, filing_generation(session_id));
  return PendingPrompt<PasswordAnswer>(PromptKind::Password, session_id, ticket, std::move(rx));
}

PendingPrompt<KeyboardInteractiveAnswer> file_keyboard_interactive_prompt(const std::string& session_id) {
  auto [ticket, rx] = keyboard_interactive_prompts().file(session_id, filing_generation(session_id));
  return PendingPrompt<KeyboardInteractiveAnswer>(PromptKind::KeyboardInteractive, session_id, ticket, std::move(rx));
}

std::expected<void, std::string> answer_password_prompt(const std::string& session_id, PasswordAnswer password) {
  auto reply = password_prompts().take(session_id);
  if (!reply) {
    if (password) wipe(*password);
    return std::unexpected(std::string("未找到等待中的密码认证请求"));
  }
  if (!reply->send(std::move(password))) return std::unexpected(std::string("密码响应通道已关闭"));
  return {};
}

std::expected<void, std::string> answer_keyboard_interactive_prompt(const std::string& session_id,
                                                                    KeyboardInteractiveAnswer answers) {
  auto reply = keyboard_interactive_prompts().take(session_id);
  if (!reply) {
    for (auto& a : answers) wipe(a);
    return std::unexpected(std::string("没有等待中的键盘交互认证"));
  }
  if (!reply->send(std::move(answers))) return std::unexpected(std::string("发送响应失败"));
  return {};
}

bool has_pending_prompt(PromptKind kind, std::string_view session_id) {
  return kind == PromptKind::Password ? password_prompts().contains(session_id)
                                      : keyboard_interactive_prompts().contains(session_id);
}

void remove_pending_auth_prompts(std::string_view session_id, std::uint64_t generation) {
  keyboard_interactive_prompts().remove_session(session_id, generation);
  password_prompts().remove_session(session_id, generation);
}

std::string jump_host_session_id(std::string_view session_id, std::string_view hop_id) {
  std::string id(session_id);
  id += kJumpMarker;
  id += hop_id;
  return id;
}

std::string_view base_session_id(std::string_view id) {
  const auto at = id.find(kJumpMarker);
  return at == std::string_view::npos ? id : id.substr(0, at);
}

}  // namespace marvolt::session::ssh
