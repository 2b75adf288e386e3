#include "commands/serial_commands.hpp"

#include "session/session_kinds.hpp"

namespace marvolt::commands {
namespace {

namespace serial = session::serial;
using dispatch::arg;
using dispatch::opt;

}  // namespace

serial::SerialLineSettings serial_settings_from(std::string port_name, std::optional<std::uint32_t> baud_rate,
                                                const std::optional<std::string>& data_bits,
                                                const std::optional<std::string>& stop_bits,
                                                const std::optional<std::string>& parity,
                                                const std::optional<std::string>& flow_control,
                                                std::optional<bool> dtr, std::optional<bool> rts) {
  serial::SerialLineSettings s;
  s.port_name = std::move(port_name);
  s.baud_rate = baud_rate.value_or(115200);
  const auto is = [](const std::optional<std::string>& v, std::initializer_list<std::string_view> spellings) {
    if (!v) return false;
    for (auto sp : spellings) {
      if (*v == sp) return true;
    }
    return false;
  };
  s.data_bits = is(data_bits, {"5", "Five"})    ? serial::DataBits::Five
                : is(data_bits, {"6", "Six"})   ? serial::DataBits::Six
                : is(data_bits, {"7", "Seven"}) ? serial::DataBits::Seven
                                                : serial::DataBits::Eight;
  s.stop_bits = is(stop_bits, {"2", "Two"}) ? serial::StopBits::Two : serial::StopBits::One;
  s.parity = is(parity, {"Odd", "odd"})     ? serial::Parity::Odd
             : is(parity, {"Even", "even"}) ? serial::Parity::Even
                                            : serial::Parity::None;
  s.flow_control = is(flow_control, {"Software", "software", "XonXoff"})  ? serial::FlowControl::Software
                   : is(flow_control, {"Hardware", "hardware", "RtsCts"}) ? serial::FlowControl::Hardware
                                                                          : serial::FlowControl::None;
  s.dtr = dtr.value_or(true);
  s.rts = rts.value_or(true);
  return s;
}

std::expected<void, std::string> serial_create(const std::string& id, const serial::SerialLineSettings& settings) {
  session::register_session_kind(id, session::SessionKind::Serial);
  auto opened = serial::open_serial_session(id, settings);
  if (opened) return {};
  // An identifier already open keeps its kind entry: it belongs to the open session.
  if (opened.error().kind != serial::OpenError::Kind::AlreadyOpen) session::remove_session_kind(id);
  return std::unexpected(std::move(opened.error().text));
}

void register_serial_commands(dispatch::CommandTable& table) {
  serial::install_serial_quit_hook();
  table.sync("serial_list_ports", [] { return serial::serial_list_ports(); });
  table.sync(
      "serial_create",
      [](std::string id, std::string port_name, std::optional<std::uint32_t> baud_rate,
         std::optional<std::string> data_bits, std::optional<std::string> stop_bits, std::optional<std::string> parity,
         std::optional<std::string> flow_control, std::optional<bool> dtr, std::optional<bool> rts) {
        return serial_create(id, serial_settings_from(std::move(port_name), baud_rate, data_bits, stop_bits, parity,
                                                      flow_control, dtr, rts));
      },
      arg<std::string>("id"), arg<std::string>("portName"), opt<std::uint32_t>("baudRate"),
      opt<std::string>("dataBits"), opt<std::string>("stopBits"), opt<std::string>("parity"),
      opt<std::string>("flowControl"), opt<bool>("dtr"), opt<bool>("rts"));
  table.sync(
      "serial_write", [](std::string id, std::string data) { return serial::serial_write(id, data); },
      arg<std::string>("id"), arg<std::string>("data"));
  table.sync(
      "serial_write_binary",
      [](std::string id, std::string data) { return serial::serial_write_binary(id, data); },
      arg<std::string>("id"), arg<std::string>("dataBase64"));
  table.sync(
      "serial_close",
      [](std::string id) {
        // The kind entry goes first, whether or not a serial session has this identifier.
        session::remove_session_kind(id);
        return serial::serial_close(id);
      },
      arg<std::string>("id"));
  table.sync(
      "serial_set_dtr", [](std::string id, bool value) { return serial::serial_set_dtr(id, value); },
      arg<std::string>("id"), arg<bool>("value"));
  table.sync(
      "serial_set_rts", [](std::string id, bool value) { return serial::serial_set_rts(id, value); },
      arg<std::string>("id"), arg<bool>("value"));
  table.sync(
      "serial_send_break", [](std::string id) { return serial::serial_send_break(id); }, arg<std::string>("id"));
  table.sync(
      "serial_get_status", [](std::string id) { return serial::serial_get_status(id); }, arg<std::string>("id"));
  table.sync("serial_list_sessions", [] { return serial::serial_list_sessions(); });
}

}  // namespace marvolt::commands
