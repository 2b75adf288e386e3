#pragma once
// The serve back-end's network side: HTTP and the bridge's WebSocket (path "/__bridge") on
// 127.0.0.1 (see access.hpp for who may use which). Every answer names its Host, carries the
// page's Content-Security-Policy and refuses framing; connections that are not a page's
// bridge are capped (the oldest idle one gives way to a new one), must send their first byte
// within a second and their request within seconds; the bridge's WebSocket needs
// the launch's token in its URL and the served page's Origin. Runs on the shared runtime's
// io_context.

#include "context/page_assets.hpp"
#include "dispatch/invoke.hpp"
#include "shell/bridge.hpp"
#include "shell/serve/request.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::serve {

// Answers a page request, given the request target as it follows the origin ("/x.js?v=1").
using AssetServer = std::function<context::AssetResponse(std::string_view target)>;

struct ServerConfig {
  std::optional<std::uint16_t> port;  // none: a free port the system picks
  AssetServer assets;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<dispatch::Window> window;  // the window every page of this back-end belongs to
  // The hashes of the entry document's inline scripts, for the Content-Security-Policy.
  std::vector<std::string> inline_script_hashes;
  // A connection that has not sent a whole request in this time is closed: nothing of the
  // page takes longer, and idle or trickling connections must not hold the server's slots.
  std::chrono::milliseconds request_timeout{5000};
  // A new connection that has sent nothing in this time is closed: a browser sends its
  // request as soon as it connects.
  std::chrono::milliseconds first_byte_timeout{1000};
  // Connections that are not a page's bridge (the page's own file requests, or strangers):
  // at most this many at once (0: the process's descriptor limit less a reserve for the
  // rest of the program). Over it, the oldest connection that has not sent a whole request
  // is closed for the new one, so idle connections of another local process never hold a
  // page's request back; only when every connection is being answered do new ones wait in
  // the kernel's backlog.
  std::size_t max_open_connections = 0;
  // The private staging folders of the page's file transfers (files.hpp); empty: the
  // transfer routes refuse everything.
  std::filesystem::path upload_root;
  std::filesystem::path download_root;
};

// The default cap for a process allowed `descriptor_limit` open descriptors: that limit less
// a quarter (at least 64) kept for sessions, files and the store.
std::size_t default_connection_cap(std::uint64_t descriptor_limit);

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

  // Stops accepting and closes the open pages, after they were sent what is queued (waits
  // for that, at most a second).
  void stop();

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace marvolt::shell::serve
