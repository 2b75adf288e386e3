// The session rows as the page calls them: argument errors, routing by kind, the request
// queue of an SSH session (played by the test on a real queue), exec, clones and the
// encoding switch.
#include "commands/session_test_support.hpp"

#include "session/exec.hpp"
#include "session/session_manager.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>

#include <map>

namespace marvolt::commands {
namespace {

using namespace testing;
using session::SshSessionCommand;
namespace json = boost::json;

std::string json_string(std::string_view s) { return json::serialize(json::value(json::string(s))); }

// ---- the rows and their arguments ----------------------------------------------------------

TEST_F(SessionCommandTest, NineRowsOfTheirKinds) {
  const std::map<std::string, dispatch::CommandKind> kinds = {
      {"session_create", dispatch::CommandKind::Async},       {"session_clone_ssh", dispatch::CommandKind::Async},
      {"session_kill", dispatch::CommandKind::Sync},          {"session_resize", dispatch::CommandKind::Sync},
      {"session_write", dispatch::CommandKind::Async},        {"session_write_binary", dispatch::CommandKind::Async},
      {"session_set_encoding", dispatch::CommandKind::Async}, {"ssh_exec_command", dispatch::CommandKind::Async},
      {"ssh_test_connection", dispatch::CommandKind::Async},
  };
  EXPECT_EQ(table.rows().size(), kinds.size());
  for (const auto& [name, kind] : kinds) {
    const auto* row = table.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->kind, kind) << name;
  }
}

enum class T { Text, Bool, U16, U32, U64, Texts, Bytes };
struct Key {
  std::string name;
  T type;
  bool required;
};

json::value good_value(T t) {
  switch (t) {
    case T::Text:
      return "v";
    case T::Bool:
      return true;
    case T::U16:
      return 65535;
    case T::U32:
      return 4294967295u;
    case T::U64:
      return std::uint64_t{18446744073709551615u};
    case T::Texts:
      return json::array{"a"};
    case T::Bytes:
      return json::array{0, 255};
  }
  return nullptr;
}
// A value every reader of the type refuses.
json::value bad_value(T t) {
  switch (t) {
    case T::Text:
      return 5;
    case T::Bool:
      return "true";
    case T::U16:
      return 65536;
    case T::U32:
      return -1;
    case T::U64:
      return 1.5;
    case T::Texts:
      return "a";
    case T::Bytes:
      return json::array{1, 256};
  }
  return nullptr;
}

const std::vector<Key> kCreateKeys = {
    {"id", T::Text, true},
    {"sessionType", T::Text, true},
    {"shell", T::Text, false},
    {"shellArgs", T::Texts, false},
    {"localCwd", T::Text, false},
    {"localPtyEnvMode", T::Text, false},
    {"host", T::Text, false},
    {"hostId", T::Text, false},
    {"port", T::U16, false},
    {"username", T::Text, false},
    {"authMethod", T::Text, false},
    {"password", T::Text, false},
    {"privateKey", T::Text, false},
    {"passphrase", T::Text, false},
    {"certificate", T::Text, false},
    {"remoteShell", T::Text, false},
    {"proxyEnabled", T::Bool, false},
    {"proxyType", T::Text, false},
    {"proxyHost", T::Text, false},
    {"proxyPort", T::U16, false},
    {"proxyUsername", T::Text, false},
    {"proxyPassword", T::Text, false},
    {"cols", T::U16, true},
    {"rows", T::U16, true},
    {"force", T::Bool, false},
    {"debugSource", T::Text, false},
    {"debugSeq", T::U64, false},
    {"keepaliveEnabled", T::Bool, false},
    {"keepaliveIntervalSecs", T::U32, false},
    {"keepaliveMaxCount", T::U32, false},
    {"timeoutConnectSecs", T::U32, false},
    {"timeoutAuthSecs", T::U32, false},
    {"sessionLogMode", T::Text, false},
    {"sessionLogDir", T::Text, false},
    {"sessionLogAutoFilename", T::Bool, false},
    {"localCmdPreConnect", T::Text, false},
    {"localCmdPostConnect", T::Text, false},
    {"localCmdPreDisconnect", T::Text, false},
    {"x11ForwardEnabled", T::Bool, false},
    {"x11ForwardTrusted", T::Bool, false},
    {"jumpHostsJson", T::Text, false},
    {"encoding", T::Text, false},
    {"telnetLineEnding", T::Text, false},
    {"sshAlgorithmsJson", T::Text, false},
};

TEST_F(SessionCommandTest, ArgumentErrorsNameTheFirstBadKeyInReadingOrder) {
  ASSERT_EQ(kCreateKeys.size(), 44u);
  const std::vector<std::pair<std::string, std::vector<Key>>> commands = {
      {"session_create", kCreateKeys},
      {"session_clone_ssh",
       {{"sourceSessionId", T::Text, true},
        {"newId", T::Text, true},
        {"cols", T::U16, true},
        {"rows", T::U16, true},
        {"remoteShell", T::Text, false},
        {"cloneInitialCwd", T::Text, false},
        {"sessionLogMode", T::Text, false},
        {"sessionLogDir", T::Text, false},
        {"sessionLogAutoFilename", T::Bool, false},
        {"localCmdPostConnect", T::Text, false},
        {"localCmdPreDisconnect", T::Text, false},
        {"x11ForwardEnabled", T::Bool, false},
        {"x11ForwardTrusted", T::Bool, false},
        {"encoding", T::Text, false},
        {"hostLabel", T::Text, false},
        {"username", T::Text, false}}},
      {"session_kill", {{"id", T::Text, true}, {"debugSource", T::Text, false}, {"debugSeq", T::U64, false}}},
      {"session_resize", {{"id", T::Text, true}, {"cols", T::U16, true}, {"rows", T::U16, true}}},
      {"session_write", {{"id", T::Text, true}, {"data", T::Text, true}}},
      {"session_write_binary", {{"id", T::Text, true}, {"data", T::Bytes, true}}},
      {"session_set_encoding", {{"id", T::Text, true}, {"encoding", T::Text, true}}},
      {"ssh_exec_command",
       {{"sessionId", T::Text, true},
        {"command", T::Text, true},
        {"timeoutSecs", T::U64, false},
        {"automatic", T::Bool, false}}},
      {"ssh_test_connection",
       {{"host", T::Text, true},
        {"port", T::U16, false},
        {"username", T::Text, false},
        {"password", T::Text, false},
        {"privateKey", T::Text, false},
        {"passphrase", T::Text, false},
        {"certificate", T::Text, false},
        {"authMethod", T::Text, false},
        {"sshAlgorithmsJson", T::Text, false},
        {"jumpHostsJson", T::Text, false}}},
  };
  const auto names = [](std::string_view key, std::string_view command) {
    return fmt::format("invalid args `{}` for command `{}`: ", key, command);
  };
  for (const auto& [command, keys] : commands) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Good values before the key, bad ones from it on: the error names this key.
      json::object args;
      for (std::size_t k = 0; k < keys.size(); ++k)
        args[keys[k].name] = k < i ? good_value(keys[k].type) : bad_value(keys[k].type);
      const auto bad = call_async(table, command, json::serialize(args));
      EXPECT_FALSE(bad.ok) << command << " " << keys[i].name;
      EXPECT_EQ(json::parse(bad.text).as_string().subview().substr(0, names(keys[i].name, command).size()),
                names(keys[i].name, command))
          << bad.text;
      // A required key left out is reported as missing (null is a value of the wrong type).
      if (!keys[i].required) continue;
      for (const bool null : {false, true}) {
        json::object missing;
        for (const auto& k : keys) {
          if (k.required) missing[k.name] = good_value(k.type);
        }
        if (null)
          missing[keys[i].name] = nullptr;
        else
          missing.erase(keys[i].name);
        for (std::size_t k = 0; k < i; ++k) missing[keys[k].name] = good_value(keys[k].type);
        const auto answer = call_async(table, command, json::serialize(missing));
        const std::string expected =
            names(keys[i].name, command) +
            (null ? "invalid type: null" : fmt::format("command {} missing required key {}", command, keys[i].name));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(json::parse(answer.text).as_string().subview().substr(0, expected.size()), expected) << answer;
      }
    }
  }
  // Bytes are whole numbers from 0 to 255 in an array.
  for (const char* data : {"[256]", "[-1]", "[1.5]", "\"AAEC\"", "[\"1\"]"}) {
    const auto a = call_async(table, "session_write_binary", std::string(R"({"id":"x","data":)") + data + "}");
    EXPECT_FALSE(a.ok) << data;
    EXPECT_NE(a.text.find("invalid args `data`"), std::string::npos) << a;
  }
}

// ---- routing by kind ------------------------------------------------------------------------

TEST_F(SessionCommandTest, KillAndResizeRouteByKind) {
  FakeFeatureScope fakes;
  const std::pair<std::string, session::SessionKind> sessions[] = {
      {"r-local", session::SessionKind::LocalTerminal},
      {"r-serial", session::SessionKind::Serial},
      {"r-telnet", session::SessionKind::Telnet},
  };
  for (const auto& [id, kind] : sessions) session::register_session_kind(id, kind);

  const struct {
    std::string args;
    Answer answer;
    std::vector<std::string> calls;
  } resizes[] = {
      {R"({"id":"r-local","cols":0,"rows":0})", ok("null"), {"pty resize r-local 0x0"}},  // passed on unchanged
      {R"({"id":"r-telnet","cols":132,"rows":43})", ok("null"), {"telnet resize r-telnet 132x43"}},
      {R"({"id":"r-serial","cols":80,"rows":24})", ok("null"), {}},  // success, no effect
      {R"({"id":"r-none","cols":80,"rows":24})", err("会话不存在"), {}},
  };
  for (const auto& c : resizes) {
    EXPECT_EQ(call(table, "session_resize", c.args), c.answer) << c.args;
    EXPECT_EQ(FakeFeatures::get().take_calls(), c.calls) << c.args;
  }
  for (const auto& [id, kind] : sessions) EXPECT_EQ(session::lookup_session_kind(id), kind) << "resize keeps " << id;

  const struct {
    std::string args;
    Answer answer;
    std::vector<std::string> calls;
    std::string stderr_line;
  } kills[] = {
      {R"({"id":"r-local","debugSource":"TerminalPane:close","debugSeq":7})",
       ok("null"),
       {"pty kill r-local"},
       R"([session] session_kill called: id=r-local, debug_source=Some("TerminalPane:close"), debug_seq=Some(7))"},
      {R"({"id":"r-serial"})",
       ok("null"),
       {"serial close r-serial"},
       "[session] session_kill called: id=r-serial, debug_source=None, debug_seq=None"},
      {R"({"id":"r-telnet","debugSource":"a\"b"})",
       ok("null"),
       {"telnet close r-telnet"},
       R"([session] session_kill called: id=r-telnet, debug_source=Some("a\"b"), debug_seq=None)"},
      // A second kill finds no kind any more.
      {R"({"id":"r-local"})",
       err("会话不存在"),
       {},
       "[session] session_kill called: id=r-local, debug_source=None, debug_seq=None"},
      {R"({"id":"never"})",
       err("会话不存在"),
       {},
       "[session] session_kill called: id=never, debug_source=None, debug_seq=None"},
  };
  for (const auto& c : kills) {
    ::testing::internal::CaptureStderr();
    const auto answer = call(table, "session_kill", c.args);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer) << c.args;
    EXPECT_EQ(FakeFeatures::get().take_calls(), c.calls) << c.args;
    EXPECT_NE(written.find(c.stderr_line + "\n"), std::string::npos) << written;
  }
  for (const auto& [id, kind] : sessions)
    EXPECT_EQ(session::lookup_session_kind(id), session::SessionKind::NotRegistered);

  // The kind entry goes even when the registry of the kind fails the close.
  session::register_session_kind("r-gone", session::SessionKind::Telnet);
  FakeFeatures::get().failure = "Telnet 会话 r-gone 不存在";
  EXPECT_EQ(call(table, "session_kill", R"({"id":"r-gone"})"), err("Telnet 会话 r-gone 不存在"));
  EXPECT_EQ(session::lookup_session_kind("r-gone"), session::SessionKind::NotRegistered);
}

TEST_F(SessionCommandTest, SshKillAndResizeGoThroughTheRegistry) {
  FakeFeatureScope fakes;
  {
    ScriptedSession s("k-ssh");
    EXPECT_EQ(call(table, "session_resize", R"({"id":"k-ssh","cols":120,"rows":40})"), ok("null"));
    EXPECT_EQ(s.size_cell()->load(), 120u * 65536 + 40);
    const auto resize = s.take_as<SshSessionCommand::Resize>();
    EXPECT_EQ(resize.cols, 120);
    EXPECT_EQ(resize.rows, 40);

    // A full queue coalesces: success, and the size waits in the cell.
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(call_async(table, "session_write", R"({"id":"k-ssh","data":"x"})"), ok("null"));
    EXPECT_EQ(call(table, "session_resize", R"({"id":"k-ssh","cols":200,"rows":50})"), ok("null"));
    EXPECT_EQ(s.size_cell()->load(), 200u * 65536 + 50);
    EXPECT_EQ(s.queued(), 256u);

    // Kill: the entry goes at once (the full queue drops the Close), the tunnels are stopped.
    EXPECT_EQ(call(table, "session_kill", R"({"id":"k-ssh"})"), ok("null"));
    EXPECT_FALSE(session::session_exists("k-ssh"));
    EXPECT_EQ(call(table, "session_kill", R"({"id":"k-ssh"})"), err("会话不存在"));
    std::vector<std::string> calls;
    for (int i = 0; i < 500 && calls.empty(); ++i) {
      calls = FakeFeatures::get().take_calls();
      if (calls.empty()) std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(calls, std::vector<std::string>{"tunnels stop k-ssh"});
  }
  {
    // With room the loop receives Close; the registry's sender is released.
    ScriptedSession s("k-ssh2");
    EXPECT_EQ(call(table, "session_kill", R"({"id":"k-ssh2"})"), ok("null"));
    (void)s.take_as<SshSessionCommand::Close>();
    // A kind entry that outlives its SESSIONS entry reaches ssh_close, which answers.
    session::register_session_kind("k-ssh2", session::SessionKind::Ssh);
    EXPECT_EQ(call(table, "session_resize", R"({"id":"k-ssh2","cols":80,"rows":24})"), err("会话不存在"));
    EXPECT_EQ(call(table, "session_kill", R"({"id":"k-ssh2"})"), err("会话不存在"));
  }
  {
    // A loop that has ended while its entry is still registered.
    ScriptedSession s("k-ssh3");
    s.end();
    EXPECT_EQ(call(table, "session_resize", R"({"id":"k-ssh3","cols":90,"rows":30})"), err("会话已关闭"));
    EXPECT_EQ(s.size_cell()->load(), 90u * 65536 + 30);  // stored before the send
  }
}

TEST_F(SessionCommandTest, InputReachesTheWriterOfEachKind) {
  FakeFeatureScope fakes;
  session::register_session_kind("w-local", session::SessionKind::LocalTerminal);
  session::register_session_kind("w-serial", session::SessionKind::Serial);
  session::register_session_kind("w-telnet", session::SessionKind::Telnet);
  session::register_session_kind("w-ssh-gone", session::SessionKind::Ssh);  // no SESSIONS entry
  const struct {
    std::string command;
    std::string args;
    Answer answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"session_write", R"({"id":"w-local","data":"ls é\r"})", ok("null"), {"pty write w-local ls é\r"}},
      {"session_write", R"({"id":"w-serial","data":"AT\r"})", ok("null"), {"serial text w-serial AT\r"}},
      {"session_write", R"({"id":"w-telnet","data":"dir\r"})", ok("null"), {"telnet text w-telnet dir\r"}},
      {"session_write", R"({"id":"w-local","data":""})", ok("null"), {"pty write w-local "}},
      {"session_write", R"({"id":"w-none","data":"x"})", err("会话不存在"), {}},
      {"session_write", R"({"id":"w-ssh-gone","data":"x"})", err("会话不存在"), {}},
      {"session_write_binary", R"({"id":"w-local","data":[27,91,65]})", ok("null"), {"pty write w-local \x1b[A"}},
      {"session_write_binary", R"({"id":"w-telnet","data":[255,1]})", ok("null"), {"telnet binary w-telnet \xff\x01"}},
      // Serial bytes travel as standard Base64 with padding, 128 to 255 unchanged.
      {"session_write_binary", R"({"id":"w-serial","data":[0,128,255]})", ok("null"), {"serial base64 w-serial AID/"}},
      {"session_write_binary", R"({"id":"w-serial","data":[]})", ok("null"), {"serial base64 w-serial "}},
      {"session_write_binary", R"({"id":"w-none","data":[1]})", err("会话不存在"), {}},
      {"session_write_binary", R"({"id":"w-ssh-gone","data":[1]})", err("会话不存在"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_async(table, c.command, c.args), c.answer) << c.command << " " << c.args;
    EXPECT_EQ(FakeFeatures::get().take_calls(), c.calls) << c.command << " " << c.args;
  }
  // The writers' failures reach the page unchanged.
  for (const char* text : {"发送写命令失败: no available capacity", "写入缓冲区已满", "Input/output error"}) {
    FakeFeatures::get().failure = text;
    EXPECT_EQ(call_async(table, "session_write", R"({"id":"w-telnet","data":"x"})"), err(text));
    EXPECT_EQ(call_async(table, "session_write_binary", R"({"id":"w-serial","data":[1]})"), err(text));
    EXPECT_EQ(call_async(table, "session_write", R"({"id":"w-local","data":"x"})"), err(text));
  }
  for (const char* id : {"w-local", "w-serial", "w-telnet", "w-ssh-gone"}) session::remove_session_kind(id);
}

TEST_F(SessionCommandTest, FeaturesNotProvidedAnswerAfterTheChecks) {
  FakeFeatureScope fakes;
  FakeFeatureScope::restore(session::SessionOperations{});  // nothing provided at all
  const struct {
    std::string command;
    std::string args;
    Answer answer;
  } cases[] = {
      {"session_create", R"({"id":"np-pty","sessionType":"pty","cols":80,"rows":24})", err("尚未提供: 本地终端")},
      {"session_create", R"({"id":"np-tel","sessionType":"telnet","host":"h","cols":80,"rows":24})",
       err("尚未提供: Telnet 会话")},
      {"session_create", R"({"id":"np-tel","sessionType":"telnet","host":" ","cols":80,"rows":24})",
       err("Telnet 需要 host 参数")},
      {"session_create", R"({"id":"np-ssh","sessionType":"ssh","host":"h","cols":80,"rows":24})",
       err("尚未提供: SSH 终端会话")},
      {"session_create", R"({"id":"np-ssh2","sessionType":"ssh","cols":80,"rows":24})", err("SSH 需要 host 参数")},
      {"session_create", R"({"id":"np-ssh3","sessionType":"ssh","host":"h","jumpHostsJson":"[1]","cols":80,"rows":24})",
       err("跳板机配置无效: invalid type: integer `1`, expected struct JumpHostInfo at line 1 column 2")},
      {"ssh_test_connection", R"({"host":"h"})", err("尚未提供: SSH 连接测试")},
      {"session_kill", R"({"id":"np-pty"})", err("会话不存在")},  // the failed creation left no kind
      {"session_write", R"({"id":"np-ssh","data":"x"})",
       err("会话不存在")},  // no SESSIONS entry: the check comes first
  };
  for (const auto& c : cases) EXPECT_EQ(call_async(table, c.command, c.args), c.answer) << c.args;
  EXPECT_EQ(session::lookup_session_kind("np-tel"), session::SessionKind::NotRegistered);
  for (const char* id : {"np-pty", "np-ssh", "np-ssh2", "np-ssh3"})
    EXPECT_EQ(session::lookup_session_kind(id), session::SessionKind::NotRegistered) << id;
  // A session of a kind whose feature is missing answers with that feature's text.
  session::register_session_kind("np-tel", session::SessionKind::Telnet);
  session::register_session_kind("np-pty", session::SessionKind::LocalTerminal);
  EXPECT_EQ(call(table, "session_resize", R"({"id":"np-tel","cols":1,"rows":1})"), err("尚未提供: Telnet 会话"));
  EXPECT_EQ(call_async(table, "session_kill", R"({"id":"np-pty"})"), err("尚未提供: 本地终端"));
  for (const char* id : {"np-tel", "np-pty"}) session::remove_session_kind(id);
}

// ---- the request queue of an SSH session ----------------------------------------------------

TEST_F(SessionCommandTest, The257thWriteWaitsAndNoWriteIsLostMergedOrSplit) {
  ScriptedSession s("q-full");
  std::vector<std::string> sent;
  for (int i = 0; i < 256; ++i) {
    sent.push_back(i == 7 ? "" : i == 9 ? "你好\r\n" : "k" + std::to_string(i));
    ASSERT_EQ(call_async(table, "session_write", R"({"id":"q-full","data":)" + json_string(sent.back()) + "}"),
              ok("null"))
        << i;
  }
  sent.push_back("the 257th");
  auto waiting = start_call(table, "session_write", R"({"id":"q-full","data":"the 257th"})");
  EXPECT_FALSE(answered_within(waiting, 300ms));

  std::vector<std::string> received;
  received.push_back(s.take_as<SshSessionCommand::Write>().text);
  EXPECT_EQ(answer_of(waiting, 5s), ok("null"));
  while (received.size() < sent.size()) received.push_back(s.take_as<SshSessionCommand::Write>().text);
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(s.take(50ms).has_value());

  // Binary input waits the same way and arrives byte for byte.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(call_async(table, "session_write_binary", R"({"id":"q-full","data":[0]})"), ok("null"));
  auto binary = start_call(table, "session_write_binary", R"({"id":"q-full","data":[3,0,255]})");
  EXPECT_FALSE(answered_within(binary, 100ms));
  EXPECT_EQ(s.take_as<SshSessionCommand::WriteBinary>().bytes, session::Bytes{0});
  EXPECT_EQ(answer_of(binary, 5s), ok("null"));
  for (int i = 1; i < 256; ++i) s.take();
  EXPECT_EQ(s.take_as<SshSessionCommand::WriteBinary>().bytes, (session::Bytes{3, 0, 255}));
}

TEST_F(SessionCommandTest, AClosedQueueAndADroppedReplyHaveTheirTexts) {
  // The loop has ended, its entry still registered: every send fails.
  {
    ScriptedSession s("q-closed");
    s.end();
    const struct {
      std::string command;
      std::string args;
      Answer answer;
    } cases[] = {
        {"session_write", R"({"id":"q-closed","data":"x"})", err("发送失败: channel closed")},
        {"session_write_binary", R"({"id":"q-closed","data":[1]})", err("发送失败: channel closed")},
        {"session_set_encoding", R"({"id":"q-closed","encoding":"gbk"})", err("发送编码切换命令失败: channel closed")},
        {"ssh_exec_command",
         R"({"sessionId":"q-closed","command":"id"})",
         {false, R"({"code":"SEND_FAILED","message":"发送 exec 命令失败: channel closed"})"}},
        {"session_clone_ssh", R"({"sourceSessionId":"q-closed","newId":"q-clone","cols":80,"rows":24})",
         err("发送克隆会话请求失败: channel closed")},
    };
    for (const auto& c : cases) EXPECT_EQ(call_async(table, c.command, c.args), c.answer) << c.command;
  }
  // The loop takes the request and drops it unanswered.
  {
    ScriptedSession s("q-drop");
    auto exec = start_call(table, "ssh_exec_command", R"({"sessionId":"q-drop","command":"id"})");
    (void)s.take_as<SshSessionCommand::Exec>();
    EXPECT_EQ(answer_of(exec),
              (Answer{false, R"({"code":"RECV_FAILED","message":"接收 exec 响应失败: channel closed"})"}));
    auto encoding = start_call(table, "session_set_encoding", R"({"id":"q-drop","encoding":"big5"})");
    (void)s.take_as<SshSessionCommand::SetEncoding>();
    EXPECT_EQ(answer_of(encoding), err("终端会话已关闭"));
    auto clone = start_call(table, "session_clone_ssh",
                            R"({"sourceSessionId":"q-drop","newId":"q-drop-c","cols":80,"rows":24})");
    (void)s.take_as<SshSessionCommand::Clone>();
    EXPECT_EQ(answer_of(clone), err("接收克隆会话响应失败: channel closed"));
    EXPECT_EQ(session::lookup_session_kind("q-drop-c"), session::SessionKind::NotRegistered);
  }
  // The loop ends with requests still queued, and with a writer waiting for room.
  {
    ScriptedSession s("q-end");
    for (int i = 0; i < 255; ++i)
      ASSERT_EQ(call_async(table, "session_write", R"({"id":"q-end","data":"x"})"), ok("null"));
    auto exec = start_call(table, "ssh_exec_command", R"({"sessionId":"q-end","command":"uptime","timeoutSecs":3})");
    ASSERT_TRUE(s.wait_queued(256));
    auto writer = start_call(table, "session_write", R"({"id":"q-end","data":"late"})");
    EXPECT_FALSE(answered_within(writer, 100ms));
    s.end();
    EXPECT_EQ(answer_of(exec),
              (Answer{false, R"({"code":"RECV_FAILED","message":"接收 exec 响应失败: channel closed"})"}));
    EXPECT_EQ(answer_of(writer), err("发送失败: channel closed"));
  }
}

TEST_F(SessionCommandTest, ExecChoosesItsVariantAndCodesTheAnswer) {
  ScriptedSession s("x-ssh");
  const struct {
    std::string args;  // after "sessionId" and "command"
    std::string variant;
    std::uint64_t timeout;
  } variants[] = {
      {"", "Exec", 0},
      {R"(,"timeoutSecs":null,"automatic":null)", "Exec", 0},
      {R"(,"automatic":false)", "Exec", 0},
      {R"(,"timeoutSecs":0)", "ExecWithTimeout", 0},  // the session waits max(0, 1) s
      {R"(,"timeoutSecs":5,"automatic":false)", "ExecWithTimeout", 5},
      {R"(,"automatic":true)", "AutomaticExec", 10},  // automatic alone gives 10
      {R"(,"timeoutSecs":8,"automatic":true)", "AutomaticExec", 8},
  };
  for (const auto& v : variants) {
    auto call = start_call(table, "ssh_exec_command", R"({"sessionId":"x-ssh","command":"uname -a")" + v.args + "}");
    auto request = s.take();
    ASSERT_TRUE(request.has_value()) << v.args;
    std::string variant;
    std::uint64_t timeout = 0;
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, SshSessionCommand::Exec>) {
            variant = "Exec";
            EXPECT_EQ(r.command, "uname -a");
            r.reply.send(session::ExecOutcome("Linux\n"));
          } else if constexpr (std::is_same_v<R, SshSessionCommand::ExecWithTimeout> ||
                               std::is_same_v<R, SshSessionCommand::AutomaticExec>) {
            variant = std::is_same_v<R, SshSessionCommand::AutomaticExec> ? "AutomaticExec" : "ExecWithTimeout";
            timeout = r.timeout_secs;
            EXPECT_EQ(r.command, "uname -a");
            r.reply.send(session::ExecOutcome("Linux\n"));
          }
        },
        request->request);
    EXPECT_EQ(variant, v.variant) << v.args;
    EXPECT_EQ(timeout, v.timeout) << v.args;
    EXPECT_EQ(answer_of(call), ok(R"("Linux\n")")) << v.args;
  }

  const struct {
    std::string error;
    std::string code;
  } errors[] = {
      {"命令执行超时", "TIMEOUT"},
      {"打开 exec 通道失败: administratively prohibited", "CHANNEL_OPEN_FAILED"},
      {"执行命令失败: refused", "EXEC_FAILED"},
      {"AUTOMATIC_COMMANDS_DISABLED: Dropbear 会话已禁用后台探测和自动监控，以保护交互终端连接",
       "AUTOMATIC_COMMANDS_DISABLED"},
      {"connection lost", "EXEC_ERROR"},
  };
  for (const auto& e : errors) {
    auto call = start_call(table, "ssh_exec_command", R"({"sessionId":"x-ssh","command":"ls"})");
    s.take_as<SshSessionCommand::Exec>().reply.send(std::unexpected(e.error));
    json::object expected{{"code", e.code}, {"message", e.error}};
    EXPECT_EQ(answer_of(call), (Answer{false, json::serialize(expected)})) << e.error;
  }

  // Telnet, serial and local sessions have no queue: not found, with the identifier.
  session::register_session_kind("x-telnet", session::SessionKind::Telnet);
  EXPECT_EQ(
      call_async(table, "ssh_exec_command", R"({"sessionId":"x-telnet","command":"ls"})"),
      (Answer{false, R"({"code":"SESSION_NOT_FOUND","message":"SSH 会话不存在或已断开: x-telnet（请重新连接）"})"}));
  session::remove_session_kind("x-telnet");

  // run_remote_command: always with a time-out, never automatic; a failure is its text alone.
  std::string id = "x-ssh", command = "docker ps";
  auto remote = boost::asio::co_spawn(runtime::io(), session::run_remote_command(std::move(id), std::move(command), 15),
                                      boost::asio::use_future);
  auto timed = s.take_as<SshSessionCommand::ExecWithTimeout>();
  EXPECT_EQ(timed.timeout_secs, 15u);
  timed.reply.send(std::unexpected(std::string("命令执行超时")));
  EXPECT_EQ(remote.get(), (std::expected<std::string, std::string>(std::unexpected("命令执行超时"))));
  std::string none = "x-none", ls = "ls";
  auto missing = boost::asio::co_spawn(runtime::io(), session::run_remote_command(std::move(none), std::move(ls), 5),
                                       boost::asio::use_future);
  EXPECT_EQ(missing.get(),
            (std::expected<std::string, std::string>(std::unexpected("SSH 会话不存在或已断开: x-none（请重新连接）"))));
}

TEST_F(SessionCommandTest, ACloneRegistersItsKindOnlyOnSuccess) {
  ScriptedSession source("c-src");
  ScriptedSession taken("c-taken");
  const struct {
    std::string args;
    Answer answer;
  } refused[] = {
      {R"({"sourceSessionId":" c-src ","newId":"c-src","cols":80,"rows":24})", err("源会话和新会话 ID 不能相同")},
      {R"({"sourceSessionId":"c-none","newId":" \t ","cols":80,"rows":24})", err("源会话或新会话 ID 不能为空")},
      {R"({"sourceSessionId":"","newId":"c-new","cols":80,"rows":24})", err("源会话或新会话 ID 不能为空")},
      // The source is looked up before the target.
      {R"({"sourceSessionId":"c-none","newId":"c-taken","cols":80,"rows":24})",
       err("源 SSH 会话不存在或已断开: c-none")},
      {R"({"sourceSessionId":"c-src","newId":" c-taken ","cols":80,"rows":24})", err("目标会话已存在: c-taken")},
  };
  for (const auto& c : refused) EXPECT_EQ(call_async(table, "session_clone_ssh", c.args), c.answer) << c.args;
  EXPECT_FALSE(source.take(20ms).has_value());

  // Success: the request carries the normalised settings, and the trimmed new identifier is
  // then routed as an SSH session.
  auto clone = start_call(table, "session_clone_ssh", R"({"sourceSessionId":" c-src","newId":" c-1 ","cols":0,"rows":24,
      "remoteShell":"   ","cloneInitialCwd":"/srv\nrm -rf ~","sessionLogMode":" All ","sessionLogDir":"",
      "localCmdPostConnect":" echo hi ","localCmdPreDisconnect":null,"x11ForwardEnabled":true,
      "encoding":"","hostLabel":" web ","username":"deploy","session_log_mode":"printable"})");
  auto request = source.take_as<SshSessionCommand::Clone>();
  EXPECT_EQ(request.new_id, "c-1");
  EXPECT_EQ(request.remote_shell, std::nullopt);
  EXPECT_EQ(request.clone_initial_cwd, std::nullopt);
  EXPECT_EQ(request.session_log_mode, "All");
  EXPECT_EQ(request.session_log_dir, std::nullopt);
  EXPECT_EQ(request.local_cmd_post_connect, "echo hi");
  EXPECT_EQ(request.local_cmd_pre_disconnect, std::nullopt);
  EXPECT_EQ(request.encoding, std::nullopt);
  EXPECT_EQ(request.host_label, "web");
  EXPECT_EQ(request.username, "deploy");
  EXPECT_EQ(request.cols, 0);
  EXPECT_EQ(request.rows, 24);
  EXPECT_EQ(request.session_log_auto_filename, std::nullopt);  // absent flags stay absent
  EXPECT_EQ(request.x11_forward_enabled, true);
  EXPECT_EQ(request.x11_forward_trusted, std::nullopt);
  EXPECT_FALSE(answered_within(clone, 50ms));  // no time limit on the reply
  EXPECT_EQ(session::lookup_session_kind("c-1"), session::SessionKind::NotRegistered);
  request.reply.send(session::DoneOutcome{});
  EXPECT_EQ(answer_of(clone), ok("null"));
  EXPECT_EQ(session::lookup_session_kind("c-1"), session::SessionKind::Ssh);
  EXPECT_EQ(session::lookup_session_kind(" c-1 "), session::SessionKind::NotRegistered);

  // The serving side's failure passes through unchanged and registers nothing.
  auto failed =
      start_call(table, "session_clone_ssh",
                 R"({"sourceSessionId":"c-src","newId":"c-2","cols":80,"rows":24,"cloneInitialCwd":" /srv/app "})");
  auto second = source.take_as<SshSessionCommand::Clone>();
  EXPECT_EQ(second.clone_initial_cwd, "/srv/app");
  second.reply.send(std::unexpected(std::string("克隆会话打开 SSH 通道失败: channel open refused")));
  EXPECT_EQ(answer_of(failed), err("克隆会话打开 SSH 通道失败: channel open refused"));
  EXPECT_EQ(session::lookup_session_kind("c-2"), session::SessionKind::NotRegistered);
  session::remove_session_kind("c-1");
}

TEST_F(SessionCommandTest, EncodingSwitchChecksAndAnswers) {
  ScriptedSession s("e-ssh");
  session::register_session_kind("e-telnet", session::SessionKind::Telnet);
  session::register_session_kind("e-gone", session::SessionKind::Ssh);  // no SESSIONS entry
  const struct {
    std::string args;
    Answer answer;
  } refused[] = {
      {R"({"id":"e-none","encoding":"nope"})", err("会话不存在")},  // the kind is checked before the name
      {R"({"id":"e-telnet","encoding":"nope"})", err("当前会话类型不支持运行时切换编码")},
      {R"({"id":"e-ssh","encoding":"nope"})", err("不支持的终端编码：nope。可用编码：UTF-8, GBK, GB2312, GB18030, "
                                                  "BIG5, EUC-JP, Shift_JIS, EUC-KR, ISO-8859-1")},
      {R"({"id":"e-gone","encoding":"gbk"})", err("会话不存在")},
  };
  for (const auto& c : refused) EXPECT_EQ(call_async(table, "session_set_encoding", c.args), c.answer) << c.args;
  EXPECT_FALSE(s.take(20ms).has_value());  // nothing was sent for a bad name

  for (const char* name : {"GBK", " gbk ", "cp936"}) {
    auto call = start_call(table, "session_set_encoding", R"({"id":"e-ssh","encoding":)" + json_string(name) + "}");
    auto request = s.take_as<SshSessionCommand::SetEncoding>();
    EXPECT_EQ(request.encoding, "gbk") << name;
    ASSERT_TRUE(request.claim && request.claim->take());
    request.reply.send(session::EncodingOutcome("gbk"));
    EXPECT_EQ(answer_of(call), ok(R"("gbk")")) << name;
  }
  // The loop's refusal during a ZMODEM transfer, and a decoder failure, pass through.
  for (const char* text :
       {"ZMODEM 文件传输期间不能切换终端编码，请在传输完成后重试", "当前运行环境不支持终端编码：big5"}) {
    auto call = start_call(table, "session_set_encoding", R"({"id":"e-ssh","encoding":"Big5"})");
    auto request = s.take_as<SshSessionCommand::SetEncoding>();
    EXPECT_EQ(request.encoding, "big5");
    ASSERT_TRUE(request.claim->take());
    request.reply.send(std::unexpected(std::string(text)));
    EXPECT_EQ(answer_of(call), err(text));
  }
  session::remove_session_kind("e-telnet");
  session::remove_session_kind("e-gone");
}

TEST_F(SessionCommandTest, AnEncodingAnswerAfterFiveSecondsIsNeverApplied) {
  ScriptedSession s("e-late");
  // The command as the page calls it: the loop does not get to the request within 5 s.
  const auto started = std::chrono::steady_clock::now();
  auto call = start_call(table, "session_set_encoding", R"({"id":"e-late","encoding":"euc-kr"})");
  EXPECT_FALSE(answered_within(call, 4800ms));
  EXPECT_EQ(answer_of(call, 2s), err("切换终端编码超时"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
  auto late = s.take_as<SshSessionCommand::SetEncoding>();
  EXPECT_FALSE(late.claim->take());                                   // withdrawn: the loop must not switch
  EXPECT_FALSE(late.reply.send(session::EncodingOutcome("euc-kr")));  // and nobody waits for it

  // A loop that took the request in time is waited for, however long its answer takes.
  std::string id = "e-late", name = "sjis";
  auto waited = boost::asio::co_spawn(
      runtime::io(), session::session_set_encoding(std::move(id), std::move(name), 300ms), boost::asio::use_future);
  auto request = s.take_as<SshSessionCommand::SetEncoding>();
  EXPECT_EQ(request.encoding, "shift_jis");
  ASSERT_TRUE(request.claim->take());
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(waited.wait_for(0ms), std::future_status::timeout);
  request.reply.send(session::EncodingOutcome("shift_jis"));
  EXPECT_EQ(waited.get(), (std::expected<std::string, std::string>("shift_jis")));
}

TEST_F(SessionCommandTest, TheConnectionTestTakesTheSettingsAsSent) {
  FakeFeatureScope fakes;
  FakeFeatures::get().test_result = models::OkLogsResult{false, {"连接到 10.0.0.5:22", "跳板机配置无效: x"}};
  const auto answer = call_async(table, "ssh_test_connection",
                                 R"({"host":" 10.0.0.5 ","port":null,"username":" ops ","password":"pw\r\n",
                                 "authMethod":"key","auth_method":"PASSWORD","jumpHostsJson":"  ",
                                 "sshAlgorithmsJson":"{\"mode\":\"modern\"}","remoteShell":"bash","timeoutMs":8000})");
  EXPECT_EQ(answer, ok(R"({"ok":false,"logs":["连接到 10.0.0.5:22","跳板机配置无效: x"]})"));
  ASSERT_EQ(FakeFeatures::get().tests.size(), 1u);
  const auto& p = FakeFeatures::get().tests[0];
  EXPECT_EQ(p.host, " 10.0.0.5 ");
  EXPECT_EQ(p.port, std::nullopt);
  EXPECT_EQ(p.username, " ops ");
  EXPECT_EQ(p.password, "pw\r\n");
  EXPECT_EQ(p.auth_method, "key");
  EXPECT_EQ(p.jump_hosts_json, "  ");
  EXPECT_EQ(p.ssh_algorithms_json, R"({"mode":"modern"})");
  EXPECT_EQ(p.private_key, std::nullopt);

  FakeFeatures::get().failure = "键盘交互认证失败: channel closed";
  EXPECT_EQ(call_async(table, "ssh_test_connection", R"({"host":"h"})"), err("键盘交互认证失败: channel closed"));
}

}  // namespace
}  // namespace marvolt::commands
