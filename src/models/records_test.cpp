// Tunnels, event payloads, result records and the shared records of the other command groups.
#include "models/docker.hpp"
#include "models/events.hpp"
#include "models/remote_desktop.hpp"
#include "models/results.hpp"
#include "models/sql.hpp"
#include "models/sync.hpp"
#include "models/transfer.hpp"
#include "models/tunnel.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value_from.hpp>
#include <gtest/gtest.h>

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
  std::string input;
  std::string expected;
};

template <class T>
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

const std::string kTunnel =
    R"({"id":"t","session_id":"s","tunnel_type":"local","local_host":"127.0.0.1","local_port":8080,"remote_host":"db","remote_port":5432,"name":"n"})";

TEST(TunnelRecords, ConfigForms) {
  run_cases<TunnelConfig>({
      {kTunnel, "ok " + kTunnel},
      {R"(["t","s",{"dynamic":null},"127.0.0.1",1080,"",0,"n"])",
       R"(ok {"id":"t","session_id":"s","tunnel_type":"dynamic","local_host":"127.0.0.1","local_port":1080,"remote_host":"","remote_port":0,"name":"n"})"},
      {R"(["t","s","local","h",1,"r",2])", "invalid length 7, expected struct TunnelConfig with 8 elements"},
      {R"([])", "invalid length 0, expected struct TunnelConfig with 8 elements"},
      {R"(["t","s","local","h",1,"r",2,"n",9])", "invalid length 9, expected fewer elements in array"},
      {R"({"id":"t","sessionId":"s","tunnel_type":"local","local_host":"h","local_port":1,"remote_host":"r","remote_port":2,"name":"n"})",
       "missing field `session_id`"},
      {R"({"tunnel_type":"Local"})", "unknown variant `Local`, expected one of `local`, `remote`, `dynamic`, `http`"},
      {R"({"tunnel_type":{"remote":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"tunnel_type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"tunnel_type":{"local":null,"remote":null}})", "invalid value: map, expected map with a single key"},
      {R"({"tunnel_type":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"tunnel_type":null})", "invalid type: null, expected string or map"},
      {R"({"local_port":70000})", "invalid value: integer `70000`, expected u16"},
  });
  EXPECT_EQ(*read_value<TunnelType>(parse(R"({"remote":null})")), TunnelType::Remote);
  EXPECT_EQ(read_value<std::optional<TunnelType>>(parse("null"))->has_value(), false);
}

TEST(TunnelRecords, InfoIsWrittenWithEveryKey) {
  TunnelInfo info;
  info.id = "t";
  info.session_id = "s";
  info.tunnel_type = TunnelType::Http;
  info.local_host = "127.0.0.1";
  info.local_port = 8118;
  info.name = "proxy";
  info.status = TunnelStatus::Running;
  info.connections = 2;
  info.bytes_transferred = 18446744073709551615ull;
  EXPECT_EQ(write_text(info),
            R"({"id":"t","session_id":"s","tunnel_type":"http","local_host":"127.0.0.1","local_port":8118,)"
            R"("remote_host":"","remote_port":0,"name":"proxy","status":"running","error":null,"connections":2,)"
            R"("bytes_transferred":18446744073709551615})");
  EXPECT_EQ(write_text(std::optional<TunnelInfo>()), "null");
  EXPECT_EQ(boost::json::value_from(info), write_value(info));
  EXPECT_EQ(boost::json::value_from(TunnelStatus::Stopped), json::value("stopped"));
  EXPECT_EQ(write_text(std::vector<TunnelInfo>{}), "[]");
}

TEST(EventPayloads, WrittenForms) {
  EXPECT_EQ(write_text(SessionDataPayload{"s1", "a\nb\t\"\\\x1b\xc3\xa9", "stdout"}),
            R"({"id":"s1","data":"a\nb\t\"\\\u001bé","stream":"stdout"})");
  EXPECT_EQ(write_text(SessionStatusPayload{"s1", -1}), R"({"id":"s1","status":-1})");
  EXPECT_EQ(write_text(HostKeyVerifyPayload{"s", "h", 22, "ssh-ed25519", "SHA256:x", HostKeyStatus::NewHost, std::nullopt}),
            R"({"session_id":"s","host":"h","port":22,"key_type":"ssh-ed25519","fingerprint":"SHA256:x","status":"new_host","old_fingerprint":null})");
  EXPECT_EQ(write_text(PasswordRequiredPayload{"s", std::nullopt, "key_passphrase_required"}),
            R"({"session_id":"s","selected_auth_method":null,"reason":"key_passphrase_required","attempt":1,"max_attempts":1,"rejected":false})");
  EXPECT_EQ(write_text(PasswordRequiredPayload{"s", "PASSWORD", "password_required", 2, 3, true}),
            R"({"session_id":"s","selected_auth_method":"PASSWORD","reason":"password_required","attempt":2,"max_attempts":3,"rejected":true})");
  EXPECT_EQ(write_text(KeyboardInteractivePayload{"s", "", "", {}}),
            R"({"session_id":"s","name":"","instruction":"","prompts":[]})");
  EXPECT_EQ(write_text(KeyboardInteractivePayload{"s", "n", "i", {{"Code: ", false}}}),
            R"({"session_id":"s","name":"n","instruction":"i","prompts":[["Code: ",false]]})");
  EXPECT_EQ(write_text(ZmodemCompletePayload{"s", "f", 3, true, std::nullopt}),
            R"({"id":"s","filename":"f","size":3,"success":true,"error":null})");
  EXPECT_EQ(write_text(ZmodemFileStartPayload{"s", "f", 10, true, 0, 2}),
            R"({"id":"s","filename":"f","size":10,"is_upload":true,"file_index":0,"total_files":2})");
  EXPECT_EQ(write_text(ZmodemFinishedPayload{"s", 0, false}), R"({"id":"s","files_count":0,"success":false})");
}

TEST(EventPayloads, ZmodemProgressPercent) {
  struct P {
    std::uint64_t done, total, transferred;
    int percent;
  };
  const P cases[] = {
      {0, 0, 0, 0},   {5, 0, 0, 0},   {1, 3, 1, 33}, {2, 3, 2, 66},
      {9, 3, 3, 100}, {3, 3, 3, 100}, {UINT64_MAX - 1, UINT64_MAX, UINT64_MAX - 1, 99},
  };
  for (const auto& c : cases) {
    auto p = make_zmodem_progress("s", "f", c.done, c.total);
    EXPECT_EQ(p.transferred, c.transferred) << c.done << "/" << c.total;
    EXPECT_EQ(p.percent, c.percent) << c.done << "/" << c.total;
  }
  EXPECT_EQ(write_text(make_zmodem_progress("s", "f", 1, 3)),
            R"({"id":"s","filename":"f","transferred":1,"total":3,"percent":33})");
}

TEST(ResultRecords, WrittenForms) {
  EXPECT_EQ(write_text(ExecResultPayload{"AUTOMATIC_COMMANDS_DISABLED", "AUTOMATIC_COMMANDS_DISABLED: x"}),
            R"({"code":"AUTOMATIC_COMMANDS_DISABLED","message":"AUTOMATIC_COMMANDS_DISABLED: x"})");
  EXPECT_EQ(write_text(OkLogsResult{false, {}}), R"({"ok":false,"logs":[]})");
  EXPECT_EQ(write_text(SingleInstanceLaunch{{"/usr/bin/marvolt", "--x"}, "/home"}),
            R"({"argv":["/usr/bin/marvolt","--x"],"cwd":"/home","env":{},"files":{},"launchId":null})");
  EXPECT_EQ(write_text(ArchiveResult{}),
            R"({"output_path":null,"root_folder":null,"skipped_count":0,"skipped_paths":[],"changed_count":0,)"
            R"("changed_paths":[]})");
  EXPECT_EQ(write_text(ArchiveCommandError{"CANCELLED", "操作已取消"}), R"({"code":"CANCELLED","message":"操作已取消"})");
  EXPECT_EQ(write_text(SftpEntry{"a", "/a", "other", std::nullopt, std::nullopt, std::nullopt, false}),
            R"({"name":"a","path":"/a","kind":"other","size":null,"mtime":null,"permissions":null,"encodingLossy":false})");
  EXPECT_EQ(write_text(FileReadResult{"", false}), R"({"dataBase64":"","truncated":false})");
}

TEST(DockerRecords, WrittenForms) {
  EXPECT_EQ(write_text(DockerAvailability{true, "24.0.7", std::nullopt, DockerErrorKind::Available}),
            R"({"available":true,"version":"24.0.7","error":null,"code":"available"})");
  EXPECT_EQ(write_text(DockerAvailability{false, std::nullopt, "permission denied", DockerErrorKind::PermissionDenied}),
            R"({"available":false,"version":null,"error":"permission denied","code":"permissionDenied"})");
  EXPECT_EQ(write_text(ContainerFileEntry{"bin", "/bin", "folder", 4096, 1, 0755}),
            R"({"name":"bin","path":"/bin","kind":"folder","size":4096,"mtime":1,"permissions":493})");
  EXPECT_EQ(write_text(LargeFileEntry{"/var/log/x", "1.5G", 1610612736}),
            R"({"path":"/var/log/x","size":"1.5G","sizeBytes":1610612736})");
  DockerContainer c;
  c.id = "abc";
  EXPECT_EQ(write_text(c),
            R"({"id":"abc","name":"","image":"","imageId":"","command":"","createdAt":"","runningFor":"","ports":"",)"
            R"("status":"","state":"","size":"","labels":""})");
  EXPECT_EQ(write_text(DockerImage{"i", "r", "t", "d", "2 days ago", "c", "10MB"}),
            R"({"id":"i","repository":"r","tag":"t","digest":"d","createdSince":"2 days ago","createdAt":"c","size":"10MB"})");
}

TEST(OtherInputRecords, ArrayFormsAndDefaults) {
  run_cases<SqlConnectionConfig>({
      {R"({"kind":"mysql","port":3306})",
       R"(ok {"kind":"mysql","path":null,"host":null,"port":3306,"database":null,"username":null,"password":null})"},
      {R"({"kind":"mysql","port":3306.0})", "invalid type: floating point `3306.0`, expected u16"},
      {R"({"kind":"mysql","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"mysql","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"(["sqlite","/tmp/a.db",null,null,null,null])", "invalid length 6, expected struct SqlConnectionConfig with 7 elements"},
  });
  run_cases<SyncData>({
      {R"([[],[],[],[],[],[],[],[]])",
       R"(ok {"hosts":[],"hostOrder":[],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[]})"},
      {R"([[]])", "invalid length 2, expected struct SyncData with 9 elements"},
      {R"({"hosts":[{"z":1,"a":2}],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[]})",
       R"(ok {"hosts":[{"a":2,"z":1}],"hostOrder":[],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[]})"},
  });
  run_cases<CreateVncSessionParams>({
      {R"(["h","n","127.0.0.1",5900,null,null,null])",
       R"(ok {"hostId":"h","hostName":"n","vncHost":"127.0.0.1","vncPort":5900,"username":null,"password":null,"clientRequestId":null})"},
      {R"(["h","n","127.0.0.1",5900,null,null])", "invalid length 6, expected struct CreateVncSessionParams with 7 elements"},
  });
  run_cases<RdpHostInput>({
      {R"([null,null,"10.0.0.5",3389,"admin",null,null])",
       R"(ok {"id":null,"name":null,"ip":"10.0.0.5","port":3389,"username":"admin","password":null,"diagnosticId":null})"},
  });
  run_cases<ZmodemFileInfo>({
      {R"(["/a","a",1,null])", R"(ok {"path":"/a","name":"a","size":1,"mtime":null})"},
      {R"(["/a","a",1])", "invalid length 3, expected struct ZmodemFileInfo with 4 elements"},
  });
  run_cases<FileEntryDto>({
      {R"({"path":"/a"})", R"(ok {"path":"/a","name":null})"},
      {R"(["/a"])", "invalid length 1, expected struct FileEntryDto with 2 elements"},
  });
  run_cases<DecryptSyncRequest>({{R"(["p","c","n"])", R"(ok {"password":"p","content":"c","numberContent":"n"})"}});
  run_cases<WebDavUploadRequest>({{R"({"content":"c"})", "missing field `numberContent`"}});
}

}  // namespace
}  // namespace marvolt::models
