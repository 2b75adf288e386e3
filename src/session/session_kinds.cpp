#include "session/session_kinds.hpp"

#include <mutex>
#include <unordered_map>

namespace marvolt::session {
namespace {

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct KindIndex {
  std::mutex mutex;
  std::unordered_map<std::string, SessionKind, TransparentHash, std::equal_to<>> kinds;
};

KindIndex& index() {
  static KindIndex* i = new KindIndex();
  return *i;
}

}  // namespace

void register_session_kind(std::string id, SessionKind kind) {
  if (kind == SessionKind::NotRegistered) return;
  auto& i = index();
  std::lock_guard lock(i.mutex);
  i.kinds.insert_or_assign(std::move(id), kind);
}

SessionKind lookup_session_kind(std::string_view id) {
  auto& i = index();
  std::lock_guard lock(i.mutex);
  const auto it = i.kinds.find(id);
  return it == i.kinds.end() ? SessionKind::NotRegistered : it->second;
}

bool remove_session_kind(std::string_view id) {
  auto& i = index();
  std::lock_guard lock(i.mutex);
  const auto it = i.kinds.find(id);
  if (it == i.kinds.end()) return false;
  i.kinds.erase(it);
  return true;
}

}  // namespace marvolt::session
