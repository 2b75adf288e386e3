#include "commands/serial_commands.hpp"

#include "commands/store_test_support.hpp"
#include "session/serial/serial_test_support.hpp"
#include "session/session_kinds.hpp"

#include <gtest/gtest.h>

#include <map>

namespace marvolt::commands {
namespace {

namespace serial = session::serial;
using namespace std::chrono_literals;
using serial::testing_support::EventRecorder;
using serial::testing_support::SocatPair;
using testing::call;
using testing::err;
using testing::ok;

TEST(SerialSettings, PageTextsAndTheirDefaults) {
  using O = std::optional<std::string>;
  struct Case {
    O data, stop, parity, flow;
    serial::DataBits data_bits;
    serial::StopBits stop_bits;
    serial::Parity parity_v;
    serial::FlowControl flow_v;
  };
  using D = serial::DataBits;
  using S = serial::StopBits;
  using P = serial::Parity;
  using F = serial::FlowControl;
  const Case cases[] = {
      {{}, {}, {}, {}, D::Eight, S::One, P::None, F::None},
      {"5", "2", "Odd", "Software", D::Five, S::Two, P::Odd, F::Software},
      {"Six", "Two", "even", "XonXoff", D::Six, S::Two, P::Even, F::Software},
      {"6", "1", "odd", "hardware", D::Six, S::One, P::Odd, F::Hardware},
      {"Seven", "One", "Even", "RtsCts", D::Seven, S::One, P::Even, F::Hardware},
      {"7", "1.5", "ODD", "xonxoff", D::Seven, S::One, P::None, F::None},
      {"six", "two", "none", "software", D::Eight, S::One, P::None, F::Software},
      {"9", "", "", "Hardware", D::Eight, S::One, P::None, F::Hardware},
      {"eight", "3", "Mark", "rtscts", D::Eight, S::One, P::None, F::None},
      {"", {}, {}, "", D::Eight, S::One, P::None, F::None},
  };
  for (const auto& c : cases) {
    const auto s = serial_settings_from("/dev/ttyUSB0", std::nullopt, c.data, c.stop, c.parity, c.flow, {}, {});
    EXPECT_EQ(s.data_bits, c.data_bits) << c.data.value_or("(absent)");
    EXPECT_EQ(s.stop_bits, c.stop_bits) << c.stop.value_or("(absent)");
    EXPECT_EQ(s.parity, c.parity_v) << c.parity.value_or("(absent)");
    EXPECT_EQ(s.flow_control, c.flow_v) << c.flow.value_or("(absent)");
  }
  const auto plain = serial_settings_from("COM4", std::nullopt, {}, {}, {}, {}, {}, {});
  EXPECT_EQ(plain.baud_rate, 115200u);
  EXPECT_TRUE(plain.dtr);
  EXPECT_TRUE(plain.rts);
  const auto given = serial_settings_from("COM4", 0u, {}, {}, {}, {}, false, false);
  EXPECT_EQ(given.baud_rate, 0u);  // passed on as given
  EXPECT_FALSE(given.dtr);
  EXPECT_FALSE(given.rts);
}

class SerialRows : public ::testing::Test {
 protected:
  SerialRows() { register_serial_commands(table); }
  static bool has_kind(const std::string& id) {
    return session::lookup_session_kind(id) == session::SessionKind::Serial;
  }
  dispatch::CommandTable table;
};

TEST_F(SerialRows, CreateWriteStatusAndClose) {
  SocatPair pair;
  EventRecorder events;
  for (const char* name : {"serial_list_ports", "serial_create", "serial_write", "serial_write_binary", "serial_close",
                           "serial_set_dtr", "serial_set_rts", "serial_send_break", "serial_get_status",
                           "serial_list_sessions"}) {
    const auto* row = table.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->kind, dispatch::CommandKind::Sync) << name;
  }
  const std::string port = "\"portName\":\"" + pair.a() + "\"";
  EXPECT_EQ(call(table, "serial_create", R"({"id":"row","baudRate":9600,"parity":"Odd",)" + port + "}"), ok("null"));
  EXPECT_TRUE(has_kind("row"));

  EXPECT_EQ(call(table, "serial_write", R"({"id":"row","data":"AT\r"})"), ok("null"));
  EXPECT_EQ(call(table, "serial_write_binary", R"({"id":"row","dataBase64":"AP8="})"), ok("null"));
  EXPECT_EQ(pair.receive_at_device(5), std::string("AT\r\0\xff", 5));

  EXPECT_EQ(call(table, "serial_get_status", R"({"id":"row"})"), ok(R"({"cts":false,"dsr":false,"dcd":false,"ri":false})"));
  EXPECT_EQ(call(table, "serial_list_sessions", "{}"), ok(R"(["row"])"));
  EXPECT_EQ(call(table, "serial_set_dtr", R"({"id":"row","value":true})"),
            err("设置 DTR 失败: Inappropriate ioctl for device"));

  // Already open: refused, and the open session keeps its kind entry and its port.
  EXPECT_EQ(call(table, "serial_create", R"({"id":"row",)" + port + "}"), err("串口会话 row 已存在"));
  EXPECT_TRUE(has_kind("row"));
  EXPECT_EQ(call(table, "serial_write", R"({"id":"row","data":"still"})"), ok("null"));
  EXPECT_EQ(pair.receive_at_device(5), "still");

  EXPECT_EQ(call(table, "serial_close", R"({"id":"row"})"), ok("null"));
  EXPECT_FALSE(has_kind("row"));
  ASSERT_TRUE(events.wait("row", "serial:closed"));
}

TEST_F(SerialRows, FailuresAndArguments) {
  EXPECT_EQ(call(table, "serial_create", R"({"id":"bad","portName":"/nonexistent/ttyX"})"),
            err("打开串口 /nonexistent/ttyX 失败: No such file or directory"));
  EXPECT_FALSE(has_kind("bad"));

  // The kind entry goes even when no serial session has the identifier.
  session::register_session_kind("ghost", session::SessionKind::Serial);
  EXPECT_EQ(call(table, "serial_close", R"({"id":"ghost"})"), err("串口会话 ghost 不存在"));
  EXPECT_FALSE(has_kind("ghost"));

  EXPECT_EQ(call(table, "serial_create", R"({"id":"x"})"),
            err("invalid args `portName` for command `serial_create`: command serial_create missing required key portName"));
  const auto negative = call(table, "serial_create", R"({"id":"x","portName":"p","baudRate":-1})");
  EXPECT_FALSE(negative.ok);
  EXPECT_NE(negative.text.find("invalid args `baudRate`"), std::string::npos) << negative;
  EXPECT_EQ(call(table, "serial_write_binary", R"({"id":"x","dataBase64":"A"})"), err("Base64 解码失败: Invalid input length."));
}

TEST_F(SerialRows, ListPortsUnderTheTestRoot) {
  const auto root = std::filesystem::temp_directory_path() / ("serial-root-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "sys/class/tty/rfcomm3");
  {
    testing::ScopedEnv env("MARVOLT_SERIAL_ROOT", root.string());
    EXPECT_EQ(call(table, "serial_list_ports", "{}"),
              ok(R"([{"port_name":")" + (root / "dev/rfcomm3").string() +
                 R"(","port_type":"Bluetooth","vid":null,"pid":null,"manufacturer":null,)"
                 R"("product":null,"serial_number":null}])"));
  }
  testing::ScopedEnv missing("MARVOLT_SERIAL_ROOT", (root / "missing").string());
  const auto failed = call(table, "serial_list_ports", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("\"枚举串口失败: ")) << failed;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace marvolt::commands
