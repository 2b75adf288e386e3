#pragma once
// The invoke message that the shell hands to the dispatcher for every page call of a named
// command, and the handles it carries (calling window, application, reply slot, channels).
// The shell's back-ends implement Window and App; nothing here knows which back-end runs.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace marvolt::dispatch {

using Json = boost::json::value;
// The page sends a JSON value (normally an object of arguments) or, rarely, raw bytes.
using Payload = std::variant<Json, std::vector<std::uint8_t>>;

// The window of the calling page.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Centres the window on its monitor, shows it and gives it the focus.
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
};

// The running application.
class App {
 public:
  virtual ~App() = default;
  // Asks the event loop to end the process with `code`; returns before that happens.
  virtual void exit(int code) = 0;
};

// The reply slot of one call: the first answer goes to the page, later ones are dropped.
class Responder {
 public:
  // ok = true: `text` is the JSON text of the result; ok = false: of the error value.
  using Fn = std::function<void(bool ok, std::string text)>;
  explicit Responder(Fn fn) : fn_(std::move(fn)) {}

  void resolve(std::string json_text);
  void reject(const Json& error);
  bool answered() const;

 private:
  void answer(bool ok, std::string text);
  mutable std::mutex mutex_;
  Fn fn_;
};

// Posts a message to a numbered channel of the calling page.
using ChannelSender = std::function<void(std::uint32_t channel, Json message)>;
// Posts raw bytes to a numbered channel of the calling page, which receives them as one byte
// buffer. `hold` (may be null) is kept until the message has reached the page, so that a
// producer's stream counts it (runtime::EventStream::hold). False once the calling page is
// gone: closed, or loaded again.
using ChannelBytesSender =
    std::function<bool(std::uint32_t channel, std::string_view bytes, std::shared_ptr<const void> hold)>;

struct InvokeMessage {
  std::string command;
  Payload payload = Json(boost::json::object());
  std::shared_ptr<Window> window;
  std::shared_ptr<App> app;
  std::shared_ptr<Responder> responder;
  ChannelSender channels;
  ChannelBytesSender channel_bytes;
};

// Process-wide state objects, registered once at start-up and looked up by type.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

StateRegistry& managed_state();

// Runs the command named in the message from the installed command table. Returns false,
// without answering, when the name is not in the table: the shell then answers
// "Command {} not found". Asynchronous commands return true before they answer.
bool invoke_handler(InvokeMessage message);

}  // namespace marvolt::dispatch
