/*
 * Runs a streamed chat request from its identifier check to its outcome, and lets another thread
 * stop it midway. openai_compatible_stream obtains the shared client, registers the identifier and
 * awaits the worker, which hooks the transfer's callbacks to the outlet, the backlog and the
 * cancel signal. A cancel goes from the registry to CancelSignal, then through Running to the
 * transfer. The registry, the signal and Running each have their own mutex, and the actions that
 * reach into the next object run after the lock is released. A cancelled stream ends as a success.
 */
#include "ai/stream.hpp"

#include "runtime/runtime.hpp"
#include "runtime/text.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <atomic>

namespace marvolt::ai {
namespace asio = boost::asio;

// ---- the cancel signal ----------------------------------------------------------------

bool CancelSignal::fire() {
  // Copied under the lock and run after it, because the action takes other locks and stops the
  // transfer. Taking the lock also waits for a delivery in progress in unless_fired.
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (fired_ || !receiver_alive_) return false;
    fired_ = true;
    action = action_;
  }
  if (action) action();
  return true;
}

// A cancel can arrive between registration and this call. The action then runs here at once, on
// the caller's thread, so that early cancel is not lost.
void CancelSignal::on_fire(std::function<void()> action) {
  bool now = false;
  {
    std::lock_guard lock(mutex_);
    action_ = action;
    now = fired_ && receiver_alive_;
  }
  if (now) action();
}

// Dropping the action releases what its closure holds. `fired_` stays as it was, so the worker can
// still ask how the request ended.
void CancelSignal::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_alive_ = false;
  action_ = nullptr;
}

bool CancelSignal::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

// The lock is held while `deliver` runs, so `deliver` must not call back into this signal: the
// mutex is not recursive.
bool CancelSignal::unless_fired(const std::function<bool()>& deliver) {
  std::lock_guard lock(mutex_);
  if (fired_) return false;
  return deliver();
}

// ---- the state ----------------------------------------------------------------------------

AiHttpState::AiHttpState()
    : AiHttpState([]() -> std::expected<std::shared_ptr<http::Client>, std::string> {
        return std::make_shared<http::Client>(runtime::io().get_executor());
      }, timeouts_from_environment()) {}

AiHttpState::AiHttpState(ClientFactory factory, Timeouts timeouts)
    : factory_(std::move(factory)), timeouts_(timeouts) {}

std::expected<std::shared_ptr<http::Client>, std::string> AiHttpState::client() {
  // Held while the factory runs, so that simultaneous first callers share one client. The factory
  // must therefore not call client() or has_client().
  std::lock_guard lock(client_mutex_);
  if (client_) return client_;
  auto made = factory_();
  if (!made) return std::unexpected(fmt::format("HTTP client init failed: {}", made.error()));
  client_ = std::move(*made);
  return client_;
}

bool AiHttpState::has_client() const {
  std::lock_guard lock(client_mutex_);
  return client_ != nullptr;
}

std::expected<std::shared_ptr<CancelSignal>, std::string> AiHttpState::register_request(const std::string& id) {
  std::lock_guard lock(requests_mutex_);
  // Checked and inserted under one lock, so two requests with the same identifier cannot both get
  // in.
  if (requests_.contains(id)) return std::unexpected("AI request ID is already active");
  auto signal = std::make_shared<CancelSignal>();
  requests_.emplace(id, signal);
  return signal;
}

void AiHttpState::unregister_request(const std::string& id) {
  // Declared before the lock so that it is destroyed after it. Finding no entry is normal:
  // cancel() takes it out itself.
  std::shared_ptr<CancelSignal> dropped;  // released outside the lock
  std::lock_guard lock(requests_mutex_);
  if (auto it = requests_.find(id); it != requests_.end()) {
    dropped = std::move(it->second);
    requests_.erase(it);
  }
}

bool AiHttpState::cancel(const std::string& id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(requests_mutex_);
    auto it = requests_.find(id);
    if (it == requests_.end()) return false;
    signal = std::move(it->second);
    requests_.erase(it);
  }
  // Fired outside the registry lock: it may wait for a chunk being delivered, and other requests
  // must be able to register and end meanwhile.
  return signal->fire();
}

std::size_t AiHttpState::running() const {
  std::lock_guard lock(requests_mutex_);
  return requests_.size();
}

std::expected<std::shared_ptr<CancelSignal>, std::string> register_ai_request(AiHttpState& state, const std::string& id) {
  return state.register_request(id);
}

void unregister_ai_request(AiHttpState& state, const std::string& id) { state.unregister_request(id); }

bool cancel_openai_compatible_chat(AiHttpState& state, std::string_view request_id) {
  // Trimmed as openai_compatible_stream trims it, or the lookup would miss the key.
  return state.cancel(std::string(text::trim_unicode(request_id)));
}

// ---- one streamed request --------------------------------------------------------------

namespace {

// The transfer of one request, and whether its cancel came.
struct Running {
  std::mutex mutex;
  bool cancelled = false;
  std::shared_ptr<http::Transfer> transfer;
  // Atomic because the head callback sets it and the coroutine reads it without taking the mutex.
  std::atomic<bool> head_seen{false};

  void cancel() {
    std::shared_ptr<http::Transfer> t;
    {
      std::lock_guard lock(mutex);
      // Set even when there is no transfer yet: run_transfer then sees the flag and starts
      // nothing.
      cancelled = true;
      t = transfer;
    }
    // Called without the mutex, which the transfer's completion also takes.
    if (t) t->cancel();
  }
};

template <class Handler>
struct Completion {
  // `handler` must stay declared before `work`, whose initializer reads the executor from the
  // handler already moved in. The guard keeps that executor busy while the transfer is out.
  explicit Completion(Handler h) : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
  Handler handler;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
};

// Starts the transfer (unless the cancel came first) and waits for its end.
asio::awaitable<http::Result> run_transfer(http::Client& client, http::Request request, http::Sink sink,
                                           std::shared_ptr<Running> running) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(http::Result)>(
      [&client, running](auto handler, http::Request request, http::Sink sink) {
        using H = decltype(handler);
        // The coroutine's handler can only be moved; behind a shared pointer the callbacks that
        // hold it can be copied.
        auto completion = std::make_shared<Completion<H>>(std::move(handler));
        auto done = [completion, running](http::Result result) {
          {
            // The transfer holds the sink, whose callbacks hold `running`: let go of it.
            std::lock_guard lock(running->mutex);
            running->transfer.reset();
          }
          auto ex = completion->work.get_executor();
          // Posted, so the coroutine resumes on its own executor and not inside the client's
          // callback or, for an early cancel, inside this initiation.
          asio::post(ex, [completion, result = std::move(result)]() mutable {
            auto h = std::move(completion->handler);
            completion->work.reset();
            std::move(h)(std::move(result));
          });
        };
        // Held from the check until the transfer is stored: a cancel comes either before, and
        // nothing starts, or after, and finds the transfer. `done` takes the same mutex, so
        // start() must not call it before returning.
        std::unique_lock lock(running->mutex);
        if (running->cancelled) {
          lock.unlock();
          done(std::unexpected(http::Error{http::ErrorKind::Cancelled, "cancelled"}));
          return;
        }
        running->transfer = client.start(std::move(request), std::move(sink), std::move(done));
      },
      asio::use_awaitable, std::move(request), std::move(sink));
}

// Removes the identifier however the request ends.
struct Registration {
  AiHttpState& state;
  std::string id;
  std::shared_ptr<CancelSignal> signal;
  ~Registration() {
    // First the signal, then the entry: a cancel that already holds the signal now gets false from
    // fire().
    signal->receiver_gone();
    unregister_ai_request(state, id);
  }
};

// The worker: the endpoint, the request, and the body to the outlet.
asio::awaitable<std::expected<void, std::string>> stream_chat_completion(const models::OpenAiCompatibleStreamRequest& request,
                                                                         const ChunkOutlet& outlet, http::Client& client,
                                                                         const Timeouts& timeouts, const std::string& id,
                                                                         std::shared_ptr<CancelSignal> signal) {
  auto endpoint = chat_completions_url(request.base_url);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  if (text::trim_unicode(request.model).empty()) co_return std::unexpected("Model is empty");
  auto http_request = chat_request(std::move(*endpoint), request.api_key, chat_body_of(request), true);
  if (!http_request) co_return std::unexpected(std::move(http_request.error()));
  // The head may take its time; after it a stream ends only when it goes quiet, never because
  // a healthy answer is long.
  http_request->limits = http::Limits{.connect = timeouts.connect, .head = timeouts.head, .stall = timeouts.stall, .total = 0ms};
  http_request->max_body = kMaxStreamedReply;

  auto running = std::make_shared<Running>();
  auto backlog = std::make_shared<runtime::EventStream>("ai-stream:" + id);
  http::Sink sink;
  sink.on_head = [running](const http::ResponseHead&) -> std::expected<void, std::string> {
    running->head_seen = true;
    return {};
  };
  sink.on_body = [backlog, outlet, signal](std::string_view chunk) -> std::expected<void, std::string> {
    // Nothing reaches the page once the cancel came, even before the transfer has stopped.
    bool sent = false;
    const bool live = signal->unless_fired([&] {
      // What the frame of this chunk holds in the page's queue (base64 and its envelope).
      sent = outlet.send(chunk, backlog->hold(chunk.size() / 3 * 4 + 64));
      // True whatever `send` answered, so `live` tells of the cancel alone and `sent` of the page
      // alone.
      return true;
    });
    if (!live) return std::unexpected("cancelled");
    if (!sent) return std::unexpected("the page that asked is gone");
    return {};
  };
  sink.has_room = [backlog](std::function<void()> resume) {
    if (backlog->has_room(kStreamBacklog)) return true;
    backlog->async_wait_for_room(kStreamBacklog, asio::bind_executor(runtime::io().get_executor(),
                                                                     [resume](boost::system::error_code) { resume(); }));
    return false;
  };
  signal->on_fire([running] { running->cancel(); });

  auto result = co_await run_transfer(client, std::move(*http_request), std::move(sink), running);
  // Before the question below, so its answer is final. The other way round, a cancel in between
  // could report success to its caller while this stream returned a failure.
  signal->receiver_gone();
  if (signal->fired()) co_return std::expected<void, std::string>{};
  if (!result) {
    const auto& error = result.error();
    // The kind a refusing sink produces, as when the page is gone. Its "cancelled" text does not
    // get this far, since a fired signal has returned above.
    if (error.kind == http::ErrorKind::Aborted) co_return std::unexpected(fmt::format("AI response delivery failed: {}", error.text));
    co_return std::unexpected(request_failed_text(error, running->head_seen));
  }
  if (result->status < 200 || result->status > 299) co_return std::unexpected(api_error_text(result->status, result->body));
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> openai_compatible_stream(std::shared_ptr<AiHttpState> state,
                                                                           models::OpenAiCompatibleStreamRequest request,
                                                                           ChunkOutlet outlet) {
  const std::string id(text::trim_unicode(request.request_id));
  if (id.empty() || id.size() > kMaxRequestIdBytes) co_return std::unexpected("Invalid AI request ID");
  // Obtained before registering, so a failed client leaves no entry behind.
  auto client = state->client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto signal = register_ai_request(*state, id);
  if (!signal) co_return std::unexpected(std::move(signal.error()));
  Registration registration{*state, id, *signal};
  co_return co_await stream_chat_completion(request, outlet, **client, state->timeouts(), id, *signal);
}

}  // namespace marvolt::ai
