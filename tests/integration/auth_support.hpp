#pragma once
// Shared pieces of the login tests: a stand-in for the page that records what the core sends
// it and answers prompts through the command table on a thread of its own (as the page does,
// later and elsewhere), a fresh local store, and a connection handler that checks host keys
// as the program's own handler does.

#include "ssh_support.hpp"

#include "commands/command_registry.hpp"
#include "commands/store_test_support.hpp"
#include "runtime/events.hpp"
#include "session/ssh/auth_chain.hpp"
#include "session/ssh/hostkey.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace authtest {

using namespace sshtest;
namespace json = boost::json;
namespace ssh = marvolt::session::ssh;
using marvolt::commands::testing::Answer;

struct Event {
  std::string name;
  json::value payload;
};

// The page: every event is recorded; a prompt event gets the answer `answer` chooses for it
// (a command name and its JSON arguments), sent through the command table from the page's
// own thread. No answer: the prompt is left waiting.
class Page {
 public:
  using Answerer = std::function<std::optional<std::pair<std::string, json::object>>(const Event&)>;

  explicit Page(Answerer answer = {})
      : table_(marvolt::commands::build_command_table()), answer_(std::move(answer)), work_(io_.get_executor()) {
    thread_ = std::thread([this] { io_.run(); });
    marvolt::runtime::install_event_sink([this](std::string_view name, const json::value& payload) {
      Event e{std::string(name), payload};
      {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      if (!answer_) return;
      asio::post(io_, [this, e = std::move(e)] {
        auto reply = answer_(e);
        if (!reply) return;
        auto got = call(reply->first, reply->second);
        std::lock_guard lock(mutex_);
        answers_.push_back({reply->first, got});
      });
    });
  }
  ~Page() {
    marvolt::runtime::install_event_sink(nullptr);
    work_.reset();
    thread_.join();
  }

  // A command as the page sends it.
  Answer call(const std::string& command, const json::object& args) {
    return marvolt::commands::testing::call(table_, command, json::serialize(args));
  }

  std::vector<Event> events(std::string_view name = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  // The messages of the "ssh-progress" events of one identifier, in order.
  std::vector<std::string> progress(std::string_view id) const {
    std::vector<std::string> out;
    for (const auto& e : events("ssh-progress"))
      if (e.payload.at("id").as_string() == id) out.emplace_back(e.payload.at("message").as_string());
    return out;
  }
  std::vector<std::pair<std::string, Answer>> answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // Waits until the page has sent `n` answers (the last ones may still be on their way).
  void settle(std::size_t n) const {
    for (int i = 0; i < 200 && answers().size() < n; ++i) std::this_thread::sleep_for(10ms);
  }

 private:
  marvolt::dispatch::CommandTable table_;
  Answerer answer_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, Answer>> answers_;
};

// Checks the server key as the program's handler does: a trusted key goes on; a new, changed
// or revoked key is put to the user and refused for now; a failed check refuses.
class HostKeyHandler : public vaska::Handler {
 public:
  explicit HostKeyHandler(ssh::HostKeyDecisionContext context) : context_(std::move(context)) {}
  asio::awaitable<std::expected<bool, vaska::Error>> check_server_key(const vaska::PublicKey& key) override {
    auto v = ssh::verify_server_key(context_.host, context_.port, key);
    if (!v) co_return false;
    if (auto* n = std::get_if<ssh::verdict::NewHost>(&*v))
      co_return ssh::request_host_key_decision(context_, ssh::host_key_request(*n));
    if (auto* c = std::get_if<ssh::verdict::Changed>(&*v))
      co_return ssh::request_host_key_decision(context_, ssh::host_key_request(*c));
    if (auto* r = std::get_if<ssh::verdict::Revoked>(&*v)) {
      ssh::request_host_key_decision(context_, ssh::host_key_request(*r));
      co_return false;
    }
    co_return true;
  }

 private:
  ssh::HostKeyDecisionContext context_;
};

// Connects to the server on 127.0.0.1 with the host-key check of the program.
inline asio::awaitable<std::expected<vaska::Handle, vaska::Error>> connect_checked(
    std::uint16_t port, const std::string& session_id, std::shared_ptr<const vaska::Config> config = nullptr) {
  if (!config) config = std::make_shared<vaska::Config>();
  ssh::HostKeyDecisionContext ctx{session_id, "127.0.0.1", port};
  co_return co_await connect(port, std::move(config), std::make_unique<HostKeyHandler>(std::move(ctx)));
}

// What `ssh-keygen -lf` prints as the fingerprint of a public-key file.
inline std::string keygen_fingerprint(const std::string& pub_file) {
  std::string out;
  run_shell("ssh-keygen -lf " + shell_quote(pub_file), &out);
  const auto from = out.find("SHA256:");
  if (from == std::string::npos) return "(no fingerprint: " + out + ")";
  return out.substr(from, out.find(' ', from) - from);
}

inline std::string text_of(const json::value& v, std::string_view key) {
  const auto* p = v.as_object().if_contains(key);
  return p && p->is_string() ? std::string(p->as_string()) : std::string();
}

}  // namespace authtest
