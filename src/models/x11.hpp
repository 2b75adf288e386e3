#pragma once
// The answer of `check_x_server`: whether a local X server answers, and where.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::models {

struct XServerStatus {
  bool available = false;
  std::string name;                 // the server's program, or "X Server"
  std::optional<std::string> path;  // always null on this platform
  std::uint32_t display_number = 0;
  std::string host;                 // the socket path, or the TCP host
  std::uint16_t port = 6000;        // 6000 + display
  std::string platform;
  std::optional<std::string> install_hint;  // only when none answered
  friend bool operator==(const XServerStatus&, const XServerStatus&) = default;
};

template <>
struct RecordTraits<XServerStatus> {
  static constexpr std::string_view name = "XServerStatus";
  static const auto& fields() {
    using R = XServerStatus;
    static const auto table = std::tuple{
        field("available", &R::available),
        field("name", &R::name),
        field("path", &R::path),
        field("display_number", &R::display_number),
        field("host", &R::host),
        field("port", &R::port),
        field("platform", &R::platform),
        field("install_hint", &R::install_hint),
    };
    return table;
  }
};

}  // namespace marvolt::models
