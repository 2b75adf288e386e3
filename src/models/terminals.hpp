#pragma once
// Records of the local terminals, serial ports and WSL list that cross the command
// boundary: results of the serial and WSL commands and the serial events' payloads.

#include "models/json.hpp"
#include "models/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace marvolt::models {

// One entry of `serial_list_ports`. vid/pid and the texts only for USB ports.
struct SerialPortListing {
  std::string port_name;
  std::string port_type;  // "USB", "PCI", "Bluetooth" or "Unknown"
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  friend bool operator==(const SerialPortListing&, const SerialPortListing&) = default;
};

// The modem input lines (`serial_get_status`).
struct SerialLineStatus {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  friend bool operator==(const SerialLineStatus&, const SerialLineStatus&) = default;
};

// "serial:data": the received bytes in standard Base64.
struct SerialDataPayload {
  std::string id;
  std::string data;
  friend bool operator==(const SerialDataPayload&, const SerialDataPayload&) = default;
};

// "serial:error"
struct SerialErrorPayload {
  std::string id;
  std::string error;
  friend bool operator==(const SerialErrorPayload&, const SerialErrorPayload&) = default;
};

// "serial:closed"; the reason is always "disconnected".
struct SerialClosedPayload {
  std::string id;
  std::string reason = "disconnected";
  friend bool operator==(const SerialClosedPayload&, const SerialClosedPayload&) = default;
};

// One distribution of `wsl_list_distributions`.
struct WslDistribution {
  std::string name;
  bool is_default = false;
  std::optional<std::string> state;
  std::optional<std::uint8_t> version;
  friend bool operator==(const WslDistribution&, const WslDistribution&) = default;
};

MARVOLT_RECORD_FIELDS(SerialPortListing, field("port_name", &R::port_name), field("port_type", &R::port_type),
                      field("vid", &R::vid), field("pid", &R::pid), field("manufacturer", &R::manufacturer),
                      field("product", &R::product), field("serial_number", &R::serial_number))
MARVOLT_RECORD_FIELDS(SerialLineStatus, field("cts", &R::cts), field("dsr", &R::dsr), field("dcd", &R::dcd),
                      field("ri", &R::ri))
MARVOLT_RECORD_FIELDS(SerialDataPayload, field("id", &R::id), field("data", &R::data))
MARVOLT_RECORD_FIELDS(SerialErrorPayload, field("id", &R::id), field("error", &R::error))
MARVOLT_RECORD_FIELDS(SerialClosedPayload, field("id", &R::id), field("reason", &R::reason))
MARVOLT_RECORD_FIELDS(WslDistribution, field("name", &R::name), field("default", &R::is_default),
                      field("state", &R::state), field("version", &R::version))

}  // namespace marvolt::models
