#include "models/host.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace marvolt::models {
namespace {

json::value parse(std::string_view text) { return boost::json::parse(text); }

template <class T>
std::string outcome(std::string_view text) {
  auto r = read_value<T>(parse(text));
  return r ? "ok " + write_text(*r) : r.error();
}

struct Case {
  const char* input;
  const char* expected;  // "ok <written form>" or the exact error
};

template <class T>
void run_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

TEST(HostSettings, ProxyConfig) {
  run_cases<ProxyConfig>({
      {R"({"enabled":true})", R"(ok {"enabled":true,"proxy_type":"SOCKS5","ip":null,"port":null,"username":null,"password":null})"},
      // The camelCase spelling names no field and is skipped.
      {R"({"enabled":true,"ip":"p","port":1080,"proxyType":"HTTP"})",
       R"(ok {"enabled":true,"proxy_type":"SOCKS5","ip":"p","port":1080,"username":null,"password":null})"},
      {R"({"enabled":true,"port":-1})", R"(ok {"enabled":true,"proxy_type":"SOCKS5","ip":null,"port":-1,"username":null,"password":null})"},
      {R"({"enabled":true,"port":1080.0})", "invalid type: floating point `1080.0`, expected i64"},
      {R"({"enabled":true,"port":"1080"})", "invalid type: string \"1080\", expected i64"},
      {R"({"enabled":true,"port":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"enabled":true,"proxy_type":"http"})", "unknown variant `http`, expected one of `SOCKS5`, `HTTP`, `HTTPS`"},
      {R"({"enabled":true,"proxy_type":null})", "invalid type: null, expected string or map"},
      {R"({"enabled":true,"proxy_type":{"HTTP":null}})", R"(ok {"enabled":true,"proxy_type":"HTTP","ip":null,"port":null,"username":null,"password":null})"},
      {R"({"enabled":true,"proxy_type":{"HTTP":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"enabled":true,"proxy_type":{"http":null}})", "unknown variant `http`, expected one of `SOCKS5`, `HTTP`, `HTTPS`"},
      {R"({"enabled":true,"proxy_type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"enabled":true,"proxy_type":{"HTTP":null,"HTTPS":null}})", "invalid value: map, expected map with a single key"},
      {R"({"ip":"x"})", "missing field `enabled`"},
      {R"([true])", "invalid length 2, expected struct ProxyConfig with 6 elements"},
      {R"([])", "invalid length 0, expected struct ProxyConfig with 6 elements"},
      {R"([true,"HTTP",null,null,null,null])", R"(ok {"enabled":true,"proxy_type":"HTTP","ip":null,"port":null,"username":null,"password":null})"},
      {R"("x")", "invalid type: string \"x\", expected struct ProxyConfig"},
  });
}

TEST(HostSettings, KeepAliveTimeoutAndSessionLog) {
  run_cases<KeepAliveConfig>({
      {R"({"enabled":true,"intervalSecs":0,"maxCount":3})", R"(ok {"enabled":true,"intervalSecs":0,"maxCount":3})"},
      {R"({"enabled":true,"intervalSecs":30})", "missing field `maxCount`"},
      {R"({"enabled":true})", "missing field `intervalSecs`"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled":true,"intervalSecs":-5,"maxCount":3})", "invalid value: integer `-5`, expected u32"},
      {R"({"enabled":true,"intervalSecs":4294967296,"maxCount":3})", "invalid value: integer `4294967296`, expected u32"},
      // Entries are read in byte order of their keys: `enabled` before `maxCount`.
      {R"({"maxCount":"x","enabled":"y"})", "invalid type: string \"y\", expected a boolean"},
      {R"([true,30])", "invalid length 2, expected struct KeepAliveConfig with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct KeepAliveConfig"},
  });
  run_cases<TimeoutConfig>({
      {R"([10,20])", R"(ok {"connectTimeoutSecs":10,"authTimeoutSecs":20})"},
      {R"([10])", "invalid length 1, expected struct TimeoutConfig with 2 elements"},
      {R"([])", "invalid length 0, expected struct TimeoutConfig with 2 elements"},
      {R"([10,20,30])", "invalid length 3, expected fewer elements in array"},
      {R"({})", "missing field `connectTimeoutSecs`"},
      {R"({"connectTimeoutSecs":1})", "missing field `authTimeoutSecs`"},
      {R"({"connectTimeoutSecs":22.0,"authTimeoutSecs":1})", "invalid type: floating point `22.0`, expected u32"},
  });
  run_cases<SessionLogConfig>({
      {R"({"autoFilename":false})", R"(ok {"mode":"disabled","logDir":null,"autoFilename":false})"},
      {R"({"mode":"all"})", "missing field `autoFilename`"},
      {R"({"mode":"Printable","autoFilename":true})", "unknown variant `Printable`, expected one of `disabled`, `printable`, `all`"},
      {R"({"mode":null,"autoFilename":true})", "invalid type: null, expected string or map"},
      {R"(["all",null])", "invalid length 2, expected struct SessionLogConfig with 3 elements"},
      {R"([])", "invalid length 1, expected struct SessionLogConfig with 3 elements"},
      {R"(["printable","/l",true])", R"(ok {"mode":"printable","logDir":"/l","autoFilename":true})"},
  });
}

TEST(HostSettings, LocalCommandsX11JumpHost) {
  run_cases<LocalCommandConfig>({
      {R"({})", R"(ok {"preConnect":null,"postConnect":null,"preDisconnect":null})"},
      {R"({"preConnect":"","pre_connect":"x"})", R"(ok {"preConnect":"","postConnect":null,"preDisconnect":null})"},
      {R"({"preConnect":5})", "invalid type: integer `5`, expected a string"},
      {R"([null,"ls"])", "invalid length 2, expected struct LocalCommandConfig with 3 elements"},
      {R"([null,"ls",null])", R"(ok {"preConnect":null,"postConnect":"ls","preDisconnect":null})"},
  });
  run_cases<X11ForwardConfig>({
      {R"({"enabled":false})", R"(ok {"enabled":false,"trusted":false})"},
      {R"({"enabled":true,"trusted":null})", "invalid type: null, expected a boolean"},
      {R"([true])", R"(ok {"enabled":true,"trusted":false})"},
      {R"([])", "invalid length 0, expected struct X11ForwardConfig with 2 elements"},
      {R"([true,true,true])", "invalid length 3, expected fewer elements in array"},
  });
  run_cases<JumpHostConfig>({
      {R"({"enabled":true})", R"(ok {"enabled":true,"hostIds":[]})"},
      {R"({"enabled":true,"hostIds":null})", "invalid type: null, expected a sequence"},
      {R"({"enabled":true,"hostIds":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"([true])", R"(ok {"enabled":true,"hostIds":[]})"},
  });
}

TEST(HostSettings, SerialConfig) {
  const char* defaults =
      R"(ok {"portName":"COM3","baudRate":115200,"dataBits":"8","stopBits":"1","parity":"None","flowControl":"None","dtr":false,"rts":false})";
  run_cases<SerialConfigForHost>({
      {R"({"portName":"COM3"})", defaults},
      {R"(["COM3"])", defaults},
      {R"({"portName":"COM3","encoding":"GBK"})", defaults},
      {R"({})", "missing field `portName`"},
      {R"([])", "invalid length 0, expected struct SerialConfigForHost with 8 elements"},
      {R"({"portName":null})", "invalid type: null, expected a string"},
      {R"({"portName":"","baudRate":0,"parity":"Mark","flowControl":"xon"})",
       R"(ok {"portName":"","baudRate":0,"dataBits":"8","stopBits":"1","parity":"Mark","flowControl":"xon","dtr":false,"rts":false})"},
      {R"({"portName":"a","dataBits":8})", "invalid type: integer `8`, expected a string"},
      {R"({"portName":"a","baudRate":"9600"})", "invalid type: string \"9600\", expected u32"},
      {R"({"portName":"a","baudRate":9600.5})", "invalid type: floating point `9600.5`, expected u32"},
      {R"({"portName":"a","baudRate":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"portName":"a","baudRate":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"portName":"a","dtr":null})", "invalid type: null, expected a boolean"},
      {R"({"portName":5,"baudRate":"x"})", "invalid type: string \"x\", expected u32"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["a",1,"8","1","N","N",false,false,1])", "invalid length 9, expected fewer elements in array"},
      {R"("{\"portName\":\"a\"}")", "invalid type: string \"{\\\"portName\\\":\\\"a\\\"}\", expected struct SerialConfigForHost"},
  });
  // The stored text reads back to the same settings.
  SerialConfigForHost s;
  s.port_name = "/dev/ttyUSB0";
  s.baud_rate = 9600;
  s.parity = "Even";
  s.rts = true;
  EXPECT_EQ(*serial_config_from_text(serialize_serial_config(s)), s);
  EXPECT_EQ(serial_config_from_text(R"({"portName":"a","portName":"b"})").error(),
            "duplicate field `portName` at line 1 column 26");
}

const char* kMinimalCreate = R"({"name":"web","protocol":"SSH","group":"","tags":[],"osType":"linux"})";

TEST(CreateHostInputReader, DefaultsAndRequiredKeys) {
  auto r = read_value<CreateHostInput>(parse(kMinimalCreate));
  ASSERT_TRUE(r) << r.error();
  CreateHostInput expected;
  expected.name = "web";
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(r->port, 22);
  EXPECT_EQ(r->keepalive, (KeepAliveConfig{true, 30, 3}));
  EXPECT_EQ(r->timeout, (TimeoutConfig{15, 30}));
  EXPECT_EQ(r->encoding, "UTF-8");
  EXPECT_EQ(r->backspace_sequence, "DEL");
  EXPECT_EQ(r->telnet_line_ending, "CRLF");
  EXPECT_FALSE(r->id);

  run_cases<CreateHostInput>({
      {R"({})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `protocol`"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":[]})", "missing field `osType`"},
      {R"({"name":"a","protocol":"ssh","group":"","tags":[],"osType":"linux"})",
       "unknown variant `ssh`, expected one of `SSH`, `RDP`, `VNC`, `TELNET`, `SERIAL`"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":[],"osType":"Linux"})",
       "unknown variant `Linux`, expected one of `linux`, `windows`, `macos`, `network`, `other`"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":[],"osType":"linux","authMethod":"key"})",
       "unknown variant `key`, expected one of `PASSWORD`, `KEY`, `INTERACTIVE`, `KEY_MFA`, `PASSWORD_MFA`, `PASSWORD_MFA_COMBINED`, `NONE`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":[],"osType":"linux","encoding":null})",
       "invalid type: null, expected a string"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":[],"osType":"linux","keepalive":null})",
       "invalid type: null, expected struct KeepAliveConfig"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":["a",1],"osType":"linux"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":null,"osType":"linux"})",
       "invalid type: null, expected a sequence"},
      {R"({"name":"a","protocol":"SSH","group":"","tags":[],"osType":"linux","port":22.0})",
       "invalid type: floating point `22.0`, expected i64"},
      // Several bad entries: the first in key byte order is reported.
      {R"({"port":"x","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"tags":5,"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"tags":5})", "invalid type: integer `5`, expected a sequence"},
      {R"("abc")", "invalid type: string \"abc\", expected struct CreateHostInput"},
      {R"(null)", "invalid type: null, expected struct CreateHostInput"},
      {R"(5)", "invalid type: integer `5`, expected struct CreateHostInput"},
  });
}

TEST(CreateHostInputReader, ValuesAliasesAndSkippedKeys) {
  auto base = parse(kMinimalCreate).as_object();
  auto with = [&](std::initializer_list<std::pair<const char*, json::value>> extra) {
    json::object o = base;
    for (const auto& [k, v] : extra) o[k] = v;
    return read_value<CreateHostInput>(json::value(o));
  };

  auto r = with({{"port", -1}, {"password", nullptr}, {"id", ""}, {"ostype", 5}, {"created_at", "x"},
                 {"lastConnectTimestamp", "y"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->port, -1);
  EXPECT_EQ(r->id, std::optional<std::string>(""));
  EXPECT_FALSE(r->password);
  EXPECT_EQ(with({{"port", 70000}})->port, 70000);

  const json::value rdp = parse(R"({"fullscreen":true,"multiMonitor":false,"enableClipboard":true,
      "enableDrives":false,"enablePrinters":false,"enableAudio":true})");
  auto via_alias = with({{"rdp_options", rdp}});
  ASSERT_TRUE(via_alias) << via_alias.error();
  ASSERT_TRUE(via_alias->rdp_options);
  EXPECT_TRUE(via_alias->rdp_options->fullscreen);
  EXPECT_EQ(with({{"rdp_options", rdp}, {"rdpOptions", rdp}}).error(), "duplicate field `rdpOptions`");
  EXPECT_EQ(with({{"rdp_options", nullptr}, {"rdpOptions", rdp}}).error(), "duplicate field `rdpOptions`");
}

TEST(CreateHostInputReader, ArrayFormCounts) {
  // 18 elements: id .. serialConfig; everything after takes its default.
  const std::string head =
      R"(null,"n","SSH","1.2.3.4",2222,"u","KEY",null,null,null,null,null,"g",["t"],null,"linux",null,null)";
  auto r = read_value<CreateHostInput>(parse("[" + head + "]"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->port, 2222);
  EXPECT_EQ(r->auth_method, AuthMethod::Key);
  EXPECT_EQ(r->keepalive, KeepAliveConfig{});
  EXPECT_EQ(r->encoding, "UTF-8");

  auto array_of = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i ? ",null" : "null";
    return s + "]";
  };
  struct CountCase {
    int length;
    const char* error;
  };
  const CountCase counts[] = {
      {0, "invalid length 0, expected struct CreateHostInput with 30 elements"},
      {5, "invalid length 7, expected struct CreateHostInput with 30 elements"},
      {17, "invalid length 17, expected struct CreateHostInput with 30 elements"},
      {31, "invalid length 31, expected fewer elements in array"},
  };
  for (const auto& c : counts) {
    // Elements before the end must read, so fill them with valid values where nulls fail.
    std::string text = array_of(c.length);
    if (c.length >= 2) {
      auto v = parse(text).as_array();
      const auto good = parse("[" + head + R"(,{"enabled":true,"intervalSecs":1,"maxCount":1},[1,2],["all",null,true],[null,null,null],[false],[false],null,null,false,"UTF-8","DEL","CRLF",0])").as_array();
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = good[i];
      text = serialize(v);
    }
    EXPECT_EQ(outcome<CreateHostInput>(text), c.error) << c.length;
  }
}

TEST(UpdateHostInputReader, ThreeStatesAndSkippedKeys) {
  auto r = read_value<UpdateHostInput>(parse(R"({"description":null,"password":"","proxy":null,"tags":[],
      "credential_id":"","name":null,"serial_config":null,"authMethod":"KEY","sessionLog":{"x":1},
      "id":"ignored","last_connect_timestamp":5})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->description.is_cleared());
  EXPECT_TRUE(r->password.is_set());
  EXPECT_EQ(r->password.value(), "");
  EXPECT_FALSE(r->proxy);
  EXPECT_EQ(r->tags, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(r->credential_id, std::optional<std::string>(""));
  EXPECT_FALSE(r->name);
  EXPECT_TRUE(r->serial_config.is_cleared());
  EXPECT_TRUE(r->rdp_options.is_absent());
  EXPECT_FALSE(r->auth_method);
  EXPECT_FALSE(r->session_log);
  EXPECT_FALSE(r->last_connect_timestamp);

  EXPECT_EQ(*read_value<UpdateHostInput>(parse("{}")), UpdateHostInput{});
  EXPECT_EQ(*read_value<UpdateHostInput>(parse("[]")), UpdateHostInput{});
  EXPECT_EQ(read_value<UpdateHostInput>(parse(R"({"lastConnectTimestamp":1700000000000})"))->last_connect_timestamp,
            1700000000000);
  // In the array form a null element clears a three-state field and leaves a two-state one.
  auto a = read_value<UpdateHostInput>(parse(R"(["n",null,null,null,null,null,null])"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, std::optional<std::string>("n"));
  EXPECT_FALSE(a->protocol);
  EXPECT_TRUE(a->password.is_cleared());
  EXPECT_TRUE(a->private_key.is_absent());

  run_cases<UpdateHostInput>({
      {R"({"auth_method":"key"})",
       "unknown variant `key`, expected one of `PASSWORD`, `KEY`, `INTERACTIVE`, `KEY_MFA`, `PASSWORD_MFA`, `PASSWORD_MFA_COMBINED`, `NONE`"},
      {R"({"os_type":"Linux"})", "unknown variant `Linux`, expected one of `linux`, `windows`, `macos`, `network`, `other`"},
      {R"({"port":"22"})", "invalid type: string \"22\", expected i64"},
      {R"({"lastConnectTimestamp":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"keepalive":{"enabled":true}})", "missing field `intervalSecs`"},
      {R"({"name":5,"ip":7})", "invalid type: integer `7`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct UpdateHostInput"},
      {R"(null)", "invalid type: null, expected struct UpdateHostInput"},
  });
}

TEST(UpdateHostInputReader, TooLongArray) {
  std::string text = "[";
  for (int i = 0; i < 31; ++i) text += i ? ",null" : "null";
  text += "]";
  EXPECT_EQ(outcome<UpdateHostInput>(text), "invalid length 31, expected fewer elements in array");
  auto r = read_value<UpdateHostInput>(parse(R"([null,null,null,-1])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->port, -1);
}

TEST(HostWriter, WritesEveryKeyInFieldOrder) {
  Host h;
  h.id = "h1";
  h.name = "web";
  h.tags = {"a"};
  h.created_at = 1;
  h.updated_at = 2;
  EXPECT_EQ(write_text(h),
            R"({"id":"h1","name":"web","protocol":"SSH","ip":"","port":22,"username":"","authMethod":"PASSWORD",)"
            R"("password":null,"privateKey":null,"passphrase":null,"certificate":null,"proxy":null,"group":"",)"
            R"("tags":["a"],"description":null,"osType":"linux","osDistribution":null,"serialConfig":null,)"
            R"("keepalive":{"enabled":true,"intervalSecs":30,"maxCount":3},)"
            R"("timeout":{"connectTimeoutSecs":15,"authTimeoutSecs":30},)"
            R"("sessionLog":{"mode":"disabled","logDir":null,"autoFilename":true},)"
            R"("localCommands":{"preConnect":null,"postConnect":null,"preDisconnect":null},)"
            R"("x11Forward":{"enabled":false,"trusted":false},"jumpHost":{"enabled":false,"hostIds":[]},)"
            R"("rdpOptions":null,"credentialId":null,"disableMonitoring":false,"encoding":"UTF-8",)"
            R"("backspaceSequence":"DEL","telnetLineEnding":"CRLF","createdAt":1,"updatedAt":2,"status":null,)"
            R"("lastConnectTimestamp":null,"latency":null})");
}

TEST(RdpOptions, ObjectFormDefaultsAndErrors) {
  const std::string six = R"("fullscreen":true,"multiMonitor":true,"enableClipboard":true,"enableDrives":false,"enablePrinters":false,"enableAudio":true)";
  auto r = read_value<RdpConnectionOptions>(parse("{" + six + "}"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->enable_file_clipboard);
  EXPECT_EQ(r->security_type, RdpSecurityType::Auto);
  EXPECT_FALSE(r->width);
  EXPECT_EQ(write_text(*r),
            R"({"fullscreen":true,"multiMonitor":true,"selectedMonitors":null,"width":null,"height":null,)"
            R"("enableClipboard":true,"enableFileClipboard":true,"enableDrives":false,"enablePrinters":false,)"
            R"("enableAudio":true,"colorDepth":null,"displayConnectionBar":null,"connectionType":null,)"
            R"("persistentBitmapCache":null,"audioMode":null,"keyboardHook":null,"keyboardHookSchema":null,)"
            R"("redirectSmartcards":null,"securityType":"auto","authenticationLevel":null,)"
            R"("enableCredSspSupport":null,"promptForCredentials":null,"autoreconnect":null,)"
            R"("autoreconnectMaxRetries":null,"disableWallpaper":null,"disableFullWindowDrag":null,)"
            R"("disableMenuAnims":null,"disableThemes":null,"gatewayEnabled":null,"gatewayHostname":null,)"
            R"("gatewayPort":null,"gatewayUsername":null,"gatewayPassword":null,"gatewayDomain":null,)"
            R"("gatewayUsageMethod":null,"gatewayUseSameCredentials":null})");

  auto with = [&](const std::string& extra) { return outcome<RdpConnectionOptions>("{" + six + "," + extra + "}"); };
  auto ok = [](const std::string& s) { return s.rfind("ok ", 0) == 0; };
  EXPECT_EQ(outcome<RdpConnectionOptions>("{}"), "missing field `fullscreen`");
  EXPECT_EQ(outcome<RdpConnectionOptions>(R"({"multiMonitor":true,"enableClipboard":true,"enableDrives":false,"enablePrinters":false})"),
            "missing field `fullscreen`");
  EXPECT_EQ(outcome<RdpConnectionOptions>(R"({"fullscreen":true,"multiMonitor":true,"enableClipboard":true,"enableDrives":false,"enableAudio":true})"),
            "missing field `enablePrinters`");
  EXPECT_EQ(with(R"("fullscreen":null)"), "invalid type: null, expected a boolean");
  EXPECT_EQ(with(R"("enableFileClipboard":null)"), "invalid type: null, expected a boolean");
  EXPECT_EQ(with(R"("securityType":null)"), "invalid type: null, expected string or map");
  EXPECT_TRUE(ok(with(R"("displayConnectionBar":null)")));
  EXPECT_EQ(with(R"("securityType":"NLA")"), "unknown variant `NLA`, expected one of `auto`, `rdp`, `tls`, `nla`");
  EXPECT_EQ(read_value<RdpConnectionOptions>(parse("{" + six + R"(,"securityType":{"tls":null}})"))->security_type,
            RdpSecurityType::Tls);
  EXPECT_EQ(with(R"("colorDepth":32.0)"), "invalid type: floating point `32.0`, expected u32");
  EXPECT_EQ(with(R"("colorDepth":"32")"), "invalid type: string \"32\", expected u32");
  EXPECT_EQ(with(R"("connectionType":256)"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(with(R"("width":-1)"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(with(R"("width":1920.5)"), "invalid type: floating point `1920.5`, expected u32");
  EXPECT_TRUE(ok(with(R"("gatewayPort":65535)")));
  EXPECT_EQ(with(R"("gatewayPort":65536)"), "invalid value: integer `65536`, expected u16");
  EXPECT_TRUE(ok(with(R"("colorDepth":12,"fullScreen":"x")")));
}

TEST(RdpOptions, ArrayFormAndStoredText) {
  const auto full = write_value(default_rdp_connection_options()).as_object();
  json::array elements;
  for (const auto& kv : full) elements.push_back(kv.value());
  auto r = read_value<RdpConnectionOptions>(json::value(elements));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, default_rdp_connection_options());

  auto prefix = [&](std::size_t n) {
    json::array a(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(n));
    return serialize(a);
  };
  EXPECT_EQ(outcome<RdpConnectionOptions>(prefix(35)), "invalid length 35, expected struct RdpConnectionOptions with 36 elements");
  EXPECT_EQ(outcome<RdpConnectionOptions>(prefix(6)), "invalid length 7, expected struct RdpConnectionOptions with 36 elements");
  EXPECT_EQ(outcome<RdpConnectionOptions>(prefix(18)), "invalid length 19, expected struct RdpConnectionOptions with 36 elements");
  json::array longer = elements;
  longer.push_back(nullptr);
  EXPECT_EQ(outcome<RdpConnectionOptions>(serialize(longer)), "invalid length 37, expected fewer elements in array");

  // The stored text reads back to the same record; stray text or a missing flag does not read.
  const std::string stored = serialize_rdp_connection_options(default_rdp_connection_options());
  EXPECT_EQ(*rdp_connection_options_from_text(stored), default_rdp_connection_options());
  EXPECT_EQ(rdp_connection_options_from_text(stored + "x").error(),
            "trailing characters at line 1 column " + std::to_string(stored.size() + 1));
  EXPECT_FALSE(rdp_connection_options_from_text(R"({"multiMonitor":true})"));
  EXPECT_EQ(rdp_connection_options_from_text(serialize(longer)).error(),
            "trailing characters at line 1 column " + std::to_string(serialize(elements).size() + 1));
}

TEST(JumpHostList, ReadsFromText) {
  const char* hop = R"({"id":"h","name":"n","host":"10.0.0.1","port":22,"username":"u","authMethod":"password"})";
  auto list = jump_host_list_from_text(std::string("[") + hop + "]\n");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].auth_method, "password");
  EXPECT_FALSE((*list)[0].password);
  EXPECT_TRUE(jump_host_list_from_text("[]")->empty());

  struct TextCase {
    std::string text;
    std::string error;
  };
  const TextCase cases[] = {
      {"{}", "invalid type: map, expected a sequence at line 1 column 2"},
      {R"([{"id":"h","name":"n","host":"x","port":22,"username":"u"}])", "missing field `authMethod` at line 1 column 58"},
      {R"([{"name":"n","host":"x","username":"u","authMethod":"a"}])", "missing field `id` at line 1 column 56"},
      {R"([{"id":"h","port":22.0}])", "invalid type: floating point `22.0`, expected u16 at line 1 column 22"},
      {R"([{"id":"h","port":"22"}])", "invalid type: string \"22\", expected u16 at line 1 column 22"},
      {R"([{"id":"h","port":65536}])", "invalid value: integer `65536`, expected u16 at line 1 column 23"},
      {R"([{"authMethod":"a","authMethod":"b"}])", "duplicate field `authMethod` at line 1 column 31"},
      {std::string("[") + hop + "] x", "trailing characters at line 1 column " + std::to_string(std::strlen(hop) + 4)},
      {std::string("[") + hop + ",]", "trailing comma at line 1 column " + std::to_string(std::strlen(hop) + 3)},
      {R"([["h","n","x",22,"u","a",null,null,null]])", "invalid length 9, expected struct JumpHostInfo with 10 elements at line 1 column 40"},
      {R"([["h","n","x",22,"u","a",null,null,null,null,null]])", "trailing characters at line 1 column 46"},
      {"[5]", "invalid type: integer `5`, expected struct JumpHostInfo at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = jump_host_list_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto with_secret = jump_host_list_from_text(
      R"([["h","n","x",0,"u","KEY",null,"key",null,null]])");
  ASSERT_TRUE(with_secret) << with_secret.error();
  EXPECT_EQ((*with_secret)[0].private_key, std::optional<std::string>("key"));
}

TEST(HostRoundTrip, WrittenFormReadsBack) {
  CreateHostInput in;
  in.id = "x";
  in.name = "n\n\"é\x01";
  in.protocol = HostProtocol::Serial;
  in.port = -5;
  in.proxy = ProxyConfig{true, ProxyType::Https, "p", 8080, std::nullopt, "pw"};
  in.tags = {"a", "b"};
  in.serial_config = SerialConfigForHost{"COM1", 9600, "7", "2", "Odd", "Hardware", true, false};
  in.session_log = SessionLogConfig{LogMode::All, "/tmp", false};
  in.jump_host = JumpHostConfig{true, {"h1", "h2"}};
  in.rdp_options = default_rdp_connection_options();
  in.disable_monitoring = true;
  EXPECT_EQ(*read_value<CreateHostInput>(write_value(in)), in);
  EXPECT_EQ(*read_text<CreateHostInput>(write_text(in)), in);
}

}  // namespace
}  // namespace marvolt::models
