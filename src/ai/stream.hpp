#pragma once
// Streamed chat completions: the response body goes to the page chunk by chunk, as libcurl
// delivers it (the page parses the events), and the page can stop a request by its identifier.
//
// `AiHttpState` lives for the process: one HTTP client for every stream, made by the first
// stream (a failure is retried by the next one), and the running requests by identifier. A
// request is registered before anything goes out and removed when it has ended, whichever way.
// Cancelling removes its transfer from the client at once, which closes its connection, and
// nothing more reaches the page after the cancel.
//
// The page's queue pushes back: while the chunks already sent wait for the page past
// kStreamBacklog (or any page is full), the transfer pauses and the server waits.

#include "ai/chat.hpp"
#include "http/client.hpp"
#include "models/ai.hpp"
#include "runtime/events.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace marvolt::ai {

inline constexpr std::size_t kMaxRequestIdBytes = 128;
inline constexpr std::size_t kStreamBacklog = 1024 * 1024;

// The sending half of one request's cancel signal; the running request holds it too.
class CancelSignal {
 public:
  // Fires the signal: true when the request was still running and now stops.
  bool fire();
  // The request side: what firing does (set once, before anything goes out), and its end.
  void on_fire(std::function<void()> action);
  void receiver_gone();
  bool fired() const;
  // Runs `deliver` unless the signal has fired, and keeps it from firing meanwhile: once
  // fire() has returned, nothing more is delivered. False when it had fired.
  bool unless_fired(const std::function<bool()>& deliver);

 private:
  mutable std::mutex mutex_;
  std::function<void()> action_;
  bool fired_ = false;
  bool receiver_alive_ = true;
};

class AiHttpState {
 public:
  using ClientFactory = std::function<std::expected<std::shared_ptr<http::Client>, std::string>()>;

  // The client is made on the shared runtime; the limits come from the environment.
  AiHttpState();
  AiHttpState(ClientFactory factory, Timeouts timeouts);

  // The one client, made on the first call ("HTTP client init failed: ..." leaves the slot
  // empty for the next call to try again). One caller makes it; others wait.
  std::expected<std::shared_ptr<http::Client>, std::string> client();
  bool has_client() const;
  const Timeouts& timeouts() const { return timeouts_; }

  // The running requests, by trimmed identifier.
  std::expected<std::shared_ptr<CancelSignal>, std::string> register_request(const std::string& id);
  void unregister_request(const std::string& id);
  // Removes the entry and fires its signal; false when none is there or it has ended.
  bool cancel(const std::string& id);
  std::size_t running() const;

 private:
  ClientFactory factory_;
  Timeouts timeouts_;
  mutable std::mutex client_mutex_;
  std::shared_ptr<http::Client> client_;  // under client_mutex_
  mutable std::mutex requests_mutex_;
  std::map<std::string, std::shared_ptr<CancelSignal>, std::less<>> requests_;  // under requests_mutex_
};

// register_ai_request / unregister_ai_request: the registry above under the names the
// commands use.
std::expected<std::shared_ptr<CancelSignal>, std::string> register_ai_request(AiHttpState& state, const std::string& id);
void unregister_ai_request(AiHttpState& state, const std::string& id);

// Where a stream's chunks go (the page's channel). `send` answers false once the receiver is
// gone; `hold` counts the chunk against the stream's backlog until the receiver has it.
struct ChunkOutlet {
  std::function<bool(std::string_view chunk, runtime::DeliveryHold hold)> send;
};

// `ai_openai_compatible_stream`: null (success) when the body ended or the request was
// cancelled, else the failure's text.
boost::asio::awaitable<std::expected<void, std::string>> openai_compatible_stream(
    std::shared_ptr<AiHttpState> state, models::OpenAiCompatibleStreamRequest request, ChunkOutlet outlet);

// `ai_cancel_openai_compatible_chat`: the identifier trimmed.
bool cancel_openai_compatible_chat(AiHttpState& state, std::string_view request_id);

}  // namespace marvolt::ai
