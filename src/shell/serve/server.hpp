#pragma once
// The serve back-end's network side: HTTP and the bridge's WebSocket (path "/__bridge") on
// 127.0.0.1, guarded by the launch's token (query or cookie) and, for the WebSocket, by the
// Origin of the served page. Runs on the shared runtime's io_context.

#include "context/page_assets.hpp"
#include "dispatch/invoke.hpp"
#include "shell/bridge.hpp"
#include "shell/serve/request.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::serve {

// Answers a page request, given the request target as it follows the origin ("/x.js?v=1").
using AssetServer = std::function<context::AssetResponse(std::string_view target)>;

struct ServerConfig {
  std::optional<std::uint16_t> port;  // none: a free port the system picks
  AssetServer assets;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<dispatch::Window> window;  // the window every page of this back-end belongs to
};

class Server {
 public:
  // Listens on 127.0.0.1 and starts accepting on `io`.
  static std::expected<std::unique_ptr<Server>, std::string> start(boost::asio::io_context& io, ServerConfig config);
  ~Server();

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>", the only Origin the bridge's WebSocket accepts.
  std::string origin() const;
  // The address to open: the origin, "/?token=" and the token.
  std::string url() const;

  // Stops accepting and closes the open pages.
  void stop();

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace marvolt::shell::serve
