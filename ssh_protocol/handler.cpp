/*
 * Supplies the handler's non-trivial defaults, which log an event and let the session go on or
 * end. The final callback turns the end reason into the session's result, using the same debug
 * text that it logs.
 */
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/handler.hpp"

#include "ssh_protocol/session_log.hpp"

#include <fmt/format.h>

namespace vaska {

std::string SessionEndReason::debug() const {
  if (kind == Kind::ReceivedDisconnect)
    return fmt::format("ReceivedDisconnect(RemoteDisconnectInfo {{ message: \"{}\", lang_tag: \"{}\", reason_code: {} }})",
                       disconnect.message, disconnect.lang_tag, static_cast<int>(disconnect.reason_code));
  // Only the member that matches kind is printed; the other one keeps its default value and would
  // mislead in a log.
  return fmt::format("Error({})", error.debug());
}

asio::awaitable<HandlerResult> Handler::openssh_ext_hostkeys_announced(std::vector<PublicKey> keys) {
  std::string list;
  for (const auto& k : keys) {
    if (!list.empty()) list += ", ";
    list += std::string(k.key_type_name()) + " " + k.fingerprint_sha256();
  }
  slog::client().debug("openssh_ext_hostkeys_announced: [{}]", list);
  co_return HandlerResult{};
}

asio::awaitable<HandlerResult> Handler::disconnected(SessionEndReason reason) {
  slog::client().debug("disconnected: {}", reason.debug());
  if (reason.kind == SessionEndReason::Kind::ReceivedDisconnect) co_return HandlerResult{};
  co_return std::unexpected(reason.error);
}

}  // namespace vaska
