#pragma once
// The process-wide registry of running tunnels and its entries. An entry is shared by the
// registry, the tunnel's task, its connection handlers and any stop in progress; lock
// order: registry, then an entry's status, then its error. No lock is held across a wait.

#include "models/tunnel.hpp"
#include "ssh_protocol/async/oneshot.hpp"
#include "ssh_protocol/async/queue.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session::ssh::tunnel {

namespace async = vaska::async;

struct TunnelEntry {
  TunnelEntry(models::TunnelConfig config, std::uint64_t session_generation, async::Sender<async::Signal> stop_sender)
      : config(std::move(config)), session_generation(session_generation), stop_sender(std::move(stop_sender)) {}

  const models::TunnelConfig config;
  // The generation of the session the tunnel was created on: a session registered later
  // under the same identifier is not this tunnel's.
  const std::uint64_t session_generation;
  // Room for one message; the tunnel's task holds the receiving end.
  const async::Sender<async::Signal> stop_sender;

  models::TunnelStatus status() const;
  void set_status(models::TunnelStatus s);
  std::optional<std::string> error() const;
  void set_error(std::string e);

  std::atomic<std::uint64_t> connections{0};        // clients being served now
  std::atomic<std::uint64_t> bytes_transferred{0};  // both directions, of finished connections
  std::atomic<bool> stop_requested{false};

 private:
  mutable std::shared_mutex status_mutex_;
  models::TunnelStatus status_ = models::TunnelStatus::Starting;
  mutable std::shared_mutex error_mutex_;
  std::optional<std::string> error_;

  friend models::TunnelInfo tunnel_info(const TunnelEntry& entry);
};

// Holds a client's place in `connections` for the life of its handler.
class ConnectionCountGuard {
 public:
  explicit ConnectionCountGuard(std::shared_ptr<TunnelEntry> entry) : entry_(std::move(entry)) {}
  ~ConnectionCountGuard() {
    if (entry_) entry_->connections.fetch_sub(1);
  }
  ConnectionCountGuard(const ConnectionCountGuard&) = delete;
  ConnectionCountGuard& operator=(const ConnectionCountGuard&) = delete;
  TunnelEntry& entry() const { return *entry_; }

 private:
  std::shared_ptr<TunnelEntry> entry_;
};

models::TunnelInfo tunnel_info(const TunnelEntry& entry);

std::shared_ptr<TunnelEntry> find_tunnel(std::string_view id);
// Inserts the entry under its configuration's id unless that id is present; false then.
bool register_tunnel(const std::shared_ptr<TunnelEntry>& entry);
// Removes the id only while it still maps to this very entry.
void remove_tunnel(std::string_view id, const std::shared_ptr<TunnelEntry>& entry);
// Every entry's info, or those of one session (identifiers compared exactly).
std::vector<models::TunnelInfo> list_tunnels(std::optional<std::string_view> session_id = std::nullopt);
// The ids of a session's tunnels; with a generation, only tunnels made on that generation.
std::vector<std::string> collect_session_tunnel_ids(std::string_view session_id,
                                                    std::optional<std::uint64_t> generation = std::nullopt);

// The page's queries.
std::optional<models::TunnelInfo> tunnel_get(const std::string& id);
std::vector<models::TunnelInfo> tunnel_list(const std::string& session_id);
std::vector<models::TunnelInfo> tunnel_list_all();

}  // namespace marvolt::session::ssh::tunnel
