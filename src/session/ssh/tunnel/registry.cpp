#include "session/ssh/tunnel/registry.hpp"

#include <mutex>
#include <unordered_map>

namespace marvolt::session::ssh::tunnel {

namespace {

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<TunnelEntry>> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

models::TunnelStatus TunnelEntry::status() const {
  std::shared_lock lock(status_mutex_);
  return status_;
}

void TunnelEntry::set_status(models::TunnelStatus s) {
  std::unique_lock lock(status_mutex_);
  status_ = s;
}

std::optional<std::string> TunnelEntry::error() const {
  std::shared_lock lock(error_mutex_);
  return error_;
}

void TunnelEntry::set_error(std::string e) {
  std::unique_lock lock(error_mutex_);
  error_ = std::move(e);
}

models::TunnelInfo tunnel_info(const TunnelEntry& entry) {
  models::TunnelInfo info;
  const auto& c = entry.config;
  info.id = c.id;
  info.session_id = c.session_id;
  info.tunnel_type = c.tunnel_type;
  info.local_host = c.local_host;
  info.local_port = c.local_port;
  info.remote_host = c.remote_host;
  info.remote_port = c.remote_port;
  info.name = c.name;
  {
    std::shared_lock status(entry.status_mutex_);
    std::shared_lock error(entry.error_mutex_);
    info.status = entry.status_;
    info.error = entry.error_;
  }
  info.connections = entry.connections.load();
  info.bytes_transferred = entry.bytes_transferred.load();
  return info;
}

std::shared_ptr<TunnelEntry> find_tunnel(std::string_view id) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  const auto it = r.entries.find(std::string(id));
  return it == r.entries.end() ? nullptr : it->second;
}

bool register_tunnel(const std::shared_ptr<TunnelEntry>& entry) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  return r.entries.try_emplace(entry->config.id, entry).second;
}

void remove_tunnel(std::string_view id, const std::shared_ptr<TunnelEntry>& entry) {
  std::shared_ptr<TunnelEntry> removed;  // released after the lock
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  const auto it = r.entries.find(std::string(id));
  if (it != r.entries.end() && it->second == entry) {
    removed = std::move(it->second);
    r.entries.erase(it);
  }
}

std::vector<models::TunnelInfo> list_tunnels(std::optional<std::string_view> session_id) {
  std::vector<models::TunnelInfo> out;
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& [id, entry] : r.entries)
    if (!session_id || entry->config.session_id == *session_id) out.push_back(tunnel_info(*entry));
  return out;
}

std::vector<std::string> collect_session_tunnel_ids(std::string_view session_id, std::optional<std::uint64_t> generation) {
  std::vector<std::string> out;
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& [id, entry] : r.entries)
    if (entry->config.session_id == session_id && (!generation || entry->session_generation == *generation))
      out.push_back(entry->config.id);
  return out;
}

std::optional<models::TunnelInfo> tunnel_get(const std::string& id) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  const auto it = r.entries.find(id);
  if (it == r.entries.end()) return std::nullopt;
  return tunnel_info(*it->second);
}

std::vector<models::TunnelInfo> tunnel_list(const std::string& session_id) { return list_tunnels(session_id); }
std::vector<models::TunnelInfo> tunnel_list_all() { return list_tunnels(); }

}  // namespace marvolt::session::ssh::tunnel
