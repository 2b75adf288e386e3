#pragma once
// Port forwards on a live SSH session: the page's request and the tunnel's reported state.

#include "models/enums.hpp"
#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::models {

// The `config` of `tunnel_create` (snake_case keys, all required).
struct TunnelConfig {
  std::string id;
  std::string session_id;
  TunnelType tunnel_type = TunnelType::Local;
  std::string local_host;
  std::uint16_t local_port = 0;
  std::string remote_host;  // empty for "dynamic" and "http"
  std::uint16_t remote_port = 0;
  std::string name;
  friend bool operator==(const TunnelConfig&, const TunnelConfig&) = default;
};

// A snapshot of one registered tunnel (written only).
struct TunnelInfo {
  std::string id;
  std::string session_id;
  TunnelType tunnel_type = TunnelType::Local;
  std::string local_host;
  std::uint16_t local_port = 0;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  std::string name;
  TunnelStatus status = TunnelStatus::Starting;
  std::optional<std::string> error;
  std::uint64_t connections = 0;        // open now, not a total
  std::uint64_t bytes_transferred = 0;  // both directions
  friend bool operator==(const TunnelInfo&, const TunnelInfo&) = default;
};

// The payload of "tunnel-started", "tunnel-stopped" and "tunnel-error" (written only).
struct TunnelErrorPayload {
  std::string tunnel_id;
  std::optional<std::string> error;  // "tunnel-error" only
  friend bool operator==(const TunnelErrorPayload&, const TunnelErrorPayload&) = default;
};

template <>
struct RecordTraits<TunnelConfig> {
  static constexpr std::string_view name = "TunnelConfig";
  static const auto& fields() {
    using R = TunnelConfig;
    static const auto table = std::tuple{
        field("id", &R::id),
        field("session_id", &R::session_id),
        field("tunnel_type", &R::tunnel_type),
        field("local_host", &R::local_host),
        field("local_port", &R::local_port),
        field("remote_host", &R::remote_host),
        field("remote_port", &R::remote_port),
        field("name", &R::name),
    };
    return table;
  }
};

template <>
struct RecordTraits<TunnelInfo> {
  static constexpr std::string_view name = "TunnelInfo";
  static const auto& fields() {
    using R = TunnelInfo;
    static const auto table = std::tuple{
        field("id", &R::id),
        field("session_id", &R::session_id),
        field("tunnel_type", &R::tunnel_type),
        field("local_host", &R::local_host),
        field("local_port", &R::local_port),
        field("remote_host", &R::remote_host),
        field("remote_port", &R::remote_port),
        field("name", &R::name),
        field("status", &R::status),
        field("error", &R::error),
        field("connections", &R::connections),
        field("bytes_transferred", &R::bytes_transferred),
    };
    return table;
  }
};

template <>
struct RecordTraits<TunnelErrorPayload> {
  static constexpr std::string_view name = "TunnelErrorPayload";
  static const auto& fields() {
    using R = TunnelErrorPayload;
    static const auto table = std::tuple{
        field("tunnel_id", &R::tunnel_id),
        field("error", &R::error),
    };
    return table;
  }
};

}  // namespace marvolt::models
