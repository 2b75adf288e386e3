// Serial ports as sysfs shows them: /sys/class/tty/<name>, whose `device` link leads into
// /sys/devices, where a USB device above the port carries idVendor, idProduct and its
// strings, and a PCI device is known by its `subsystem` link.
#include "session/serial/serial_sessions.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace marvolt::session::serial {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

std::optional<std::uint16_t> read_hex16(const fs::path& file) {
  auto text = read_attribute(file);
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text->c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

bool within(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

// Fills in the type of the port whose device is `device`, walking up towards the root of
// the device tree.
void classify(models::SerialPortListing& port, fs::path device, const fs::path& devices_root) {
  std::error_code ec;
  while (within(device, devices_root) && device != devices_root) {
    if (fs::exists(device / "idVendor", ec) && fs::exists(device / "idProduct", ec)) {
      port.port_type = "USB";
      port.vid = read_hex16(device / "idVendor");
      port.pid = read_hex16(device / "idProduct");
      port.manufacturer = read_attribute(device / "manufacturer");
      port.product = read_attribute(device / "product");
      port.serial_number = read_attribute(device / "serial");
      return;
    }
    const auto subsystem = fs::read_symlink(device / "subsystem", ec);
    if (!ec && subsystem.filename() == "pci") {
      port.port_type = "PCI";
      return;
    }
    device = device.parent_path();
  }
}

}  // namespace

std::expected<std::vector<models::SerialPortListing>, std::string> list_serial_ports(const fs::path& root) {
  const fs::path classes = root / "sys/class/tty";
  std::error_code ec;
  fs::directory_iterator it(classes, ec);
  if (ec) return std::unexpected(classes.string() + ": " + ec.message());
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());

  const fs::path devices_root = fs::weakly_canonical(root / "sys/devices", ec);
  std::vector<models::SerialPortListing> ports;
  for (const auto& name : names) {
    models::SerialPortListing port;
    port.port_name = (root / "dev" / name).string();
    port.port_type = "Unknown";
    if (name.starts_with("rfcomm")) {
      port.port_type = "Bluetooth";
      ports.push_back(std::move(port));
      continue;
    }
    const fs::path device = fs::canonical(classes / name / "device", ec);
    if (ec) continue;  // no device behind it: a console, a virtual or pseudo terminal
    if (name.starts_with("ttyS") && read_attribute(classes / name / "type") == "0") continue;  // no UART probed
    classify(port, device, devices_root);
    ports.push_back(std::move(port));
  }
  return ports;
}

std::expected<std::vector<models::SerialPortListing>, std::string> serial_list_ports() {
  const char* root = std::getenv("MARVOLT_SERIAL_ROOT");
  auto ports = list_serial_ports(root && *root ? fs::path(root) : fs::path("/"));
  if (!ports) return std::unexpected("枚举串口失败: " + ports.error());
  return ports;
}

}  // namespace marvolt::session::serial
