#pragma once
// The client configuration: filled by the program before a connection starts, then shared
// read-only (by reference count) for the life of the connection.

#include "ssh_protocol/negotiation.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vaska {

struct ClientIdentification {
  enum class Form { AppendCrLf, Verbatim };
  Form form = Form::AppendCrLf;
  // AppendCrLf: the identification without its line ending; Verbatim: exactly what goes
  // out, line ending included.
  std::string text;
};

// The identification as it enters the key-exchange transcript: the text itself for
// AppendCrLf; for Verbatim without its trailing CR and LF characters.
std::string transcript_client_id(const ClientIdentification& id);

// A re-exchange starts when any limit is reached, counted since the keys of a direction
// last changed: payload bytes sealed, payload bytes opened, packets either way (at most
// 2^31, so that no sequence number comes round under one key), or time.
struct RekeyLimits {
  std::uint64_t rekey_after_bytes_written = 1ull << 30;
  std::uint64_t rekey_after_bytes_read = 1ull << 30;
  std::uint64_t rekey_after_packets = 1ull << 31;
  std::chrono::nanoseconds rekey_after_time = std::chrono::seconds(3600);
};

struct Config {
  ClientIdentification client_id{ClientIdentification::Form::AppendCrLf, "SSH-2.0-vaska_0.45.0"};
  PreferredAlgorithms preferred = PreferredAlgorithms::defaults();
  RekeyLimits limits;
  std::optional<std::chrono::nanoseconds> inactivity_timeout;
  std::optional<std::chrono::nanoseconds> keepalive_interval;
  // Unanswered keepalives after which the connection ends with "Keepalive timeout"
  // (0: never).
  std::uint64_t keepalive_max = 3;
  std::uint32_t window_size = 2'097'152;
  std::uint32_t maximum_packet_size = 32'768;
  bool skip_authentication = false;
};

Config default_client_config();

}  // namespace vaska
