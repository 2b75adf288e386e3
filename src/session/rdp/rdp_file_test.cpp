/*
 * Checks the connection file at two levels. The text is tested first, without touching the disk: a
 * table changes a minimal host and options, and the resulting lines are compared whole with a base
 * text in which just the affected lines are replaced. The fixture then writes real files into a
 * temporary folder set through TMPDIR, and looks at their name, permissions and content and at the
 * credentials returned with them.
 */
#include "session/rdp/rdp_file.hpp"

#include "runtime/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace marvolt::session::rdp {
namespace {

using models::RdpConnectionOptions;
using models::RdpHostInput;

// The six required flags as the edge cases give them; every optional setting none.
RdpConnectionOptions required_only() {
  // With the optional settings unset, values in kBase such as "connection type:i:7" are the
  // writer's own defaults.
  RdpConnectionOptions o;
  o.fullscreen = true;
  o.multi_monitor = false;
  o.enable_clipboard = true;
  o.enable_file_clipboard = false;
  o.enable_drives = false;
  o.enable_printers = false;
  o.enable_audio = true;
  return o;
}

// The defaults match the first two lines of kBase. There is no password unless a test sets one.
RdpHostInput host(std::string ip = "10.0.0.5", std::int64_t port = 3389) {
  RdpHostInput h;
  h.ip = std::move(ip);
  h.port = port;
  h.username = "administrator";
  return h;
}

// Ends each line with one line feed, as the writer does, so the result can also be compared with
// the bytes of a file.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The comparison covers the whole text, so a moved, added or missing line fails a case just as a
// wrong value does.
const std::string kBase =
    "full address:s:10.0.0.5:3389\n"
    "username:s:administrator\n"
    "screen mode id:i:2\n"
    "use multimon:i:0\n"
    "compression:i:1\n"
    "bitmapcachepersistenable:i:1\n"
    "connection type:i:7\n"
    "redirectclipboard:i:1\n"
    "redirectdrives:i:0\n"
    "drivestoredirect:s:\n"
    "redirectprinters:i:0\n"
    "redirectsmartcards:i:0\n"
    "audiomode:i:0\n"
    "keyboardhook:i:2\n"
    "authentication level:i:2\n"
    "enablecredsspsupport:i:1\n"
    "autoreconnection enabled:i:1\n"
    "autoreconnect max retries:i:20\n"
    "prompt for credentials:i:1\n"
    "negotiate security layer:i:1\n"
    "enableworkspacereconnect:i:0\n"
    "session bpp:i:32\n"
    "displayconnectionbar:i:1\n"
    "disable wallpaper:i:1\n"
    "disable full window drag:i:1\n"
    "disable menu anims:i:1\n"
    "disable themes:i:1\n";

// kBase with line `from` replaced by `to` (whole lines, "\n" included).
std::string with(std::string text, std::string_view from, std::string_view to) {
  // Only the first match is replaced. The line feed at the end of `from` keeps
  // "drivestoredirect:s:" from matching a line that goes on with a value. Text that is not found
  // is reported and the base is returned unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RdpFile, LinesOfTheEdgeCases) {
  struct Case {
    std::string name;
    // Edits a fresh host and fresh options, so a case lists only what differs from the minimal
    // ones.
    std::function<void(RdpHostInput&, RdpConnectionOptions&)> change;
    bool has_password;
    std::string expected;
  };
  // Has no port, user name or domain line, which is what the case with those options set must
  // still produce.
  const std::string gateway_same =
      "gatewayhostname:s:gw.example.test\ngatewayusagemethod:i:1\ngatewayprofileusagemethod:i:1\n"
      "gatewaycredentialssource:i:5\n";
  // Cases expecting plain kBase show that a setting is ignored, such as a size in full screen.
  // When one option moves two lines, as sharing drives does, two calls of `with` are nested.
  const std::vector<Case> cases = {
      {"required only: 27 lines", [](auto&, auto&) {}, false, kBase},
      {"full screen ignores the size", [](auto&, auto& o) { o.width = 800, o.height = 600; }, false, kBase},
      {"windowed without a width",
       [](auto&, auto& o) { o.fullscreen = false, o.height = 600; }, false,
       with(kBase, "screen mode id:i:2\n", "screen mode id:i:1\ndesktopheight:i:600\n")},
      {"windowed with its size",
       [](auto&, auto& o) { o.fullscreen = false, o.width = 1280, o.height = 800; }, false,
       with(kBase, "screen mode id:i:2\n", "screen mode id:i:1\ndesktopwidth:i:1280\ndesktopheight:i:800\n")},
      {"a monitor list turns several monitors on",
       [](auto&, auto& o) { o.selected_monitors = " 2 , 0 "; }, false,
       with(kBase, "use multimon:i:0\n", "use multimon:i:1\nselectedmonitors:s:2,0\n")},
      {"a list of blanks and commas is none",
       [](auto&, auto& o) { o.selected_monitors = " , ,"; }, false, kBase},
      {"file clipboard needs drive redirection",
       [](auto&, auto& o) { o.enable_file_clipboard = true; }, false,
       with(kBase, "redirectdrives:i:0\n", "redirectdrives:i:1\n")},
      {"no clipboard, no file clipboard",
       [](auto&, auto& o) { o.enable_file_clipboard = true, o.enable_clipboard = false; }, false,
       with(kBase, "redirectclipboard:i:1\n", "redirectclipboard:i:0\n")},
      {"drives shared",
       [](auto&, auto& o) { o.enable_drives = true; }, false,
       with(with(kBase, "redirectdrives:i:0\n", "redirectdrives:i:1\n"), "drivestoredirect:s:\n",
            "drivestoredirect:s:*\n")},
      {"no audio without a mode", [](auto&, auto& o) { o.enable_audio = false; }, false,
       with(kBase, "audiomode:i:0\n", "audiomode:i:2\n")},
      {"the mode wins over the flag", [](auto&, auto& o) { o.enable_audio = false, o.audio_mode = 1; }, false,
       with(kBase, "audiomode:i:0\n", "audiomode:i:1\n")},
      {"a password means no prompt", [](auto&, auto& o) { o.prompt_for_credentials = true; }, true,
       with(kBase, "prompt for credentials:i:1\n", "prompt for credentials:i:0\n")},
      {"no prompt asked", [](auto&, auto& o) { o.prompt_for_credentials = false; }, false,
       with(kBase, "prompt for credentials:i:1\n", "prompt for credentials:i:0\n")},
      {"values written as given",
       [](auto&, auto& o) { o.connection_type = 0, o.color_depth = 12; }, false,
       with(with(kBase, "connection type:i:7\n", "connection type:i:0\n"), "session bpp:i:32\n",
            "session bpp:i:12\n")},
      {"not connecting to an unverified server is the client's 1, never its 0 (no check at all)",
       [](auto&, auto& o) { o.authentication_level = 0; }, false,
       with(kBase, "authentication level:i:2\n", "authentication level:i:1\n")},
      {"warning is kept as 1", [](auto&, auto& o) { o.authentication_level = 1; }, false,
       with(kBase, "authentication level:i:2\n", "authentication level:i:1\n")},
      {"another port", [](auto& h, auto&) { h.port = 3390; }, false,
       with(kBase, "full address:s:10.0.0.5:3389\n", "full address:s:10.0.0.5:3390\n")},
      {"line breaks left out of texts",
       [](auto& h, auto&) { h.username = "ad\r\nmin\n", h.ip = "10.0.\n0.5"; }, false,
       with(kBase, "username:s:administrator\n", "username:s:admin\n")},
      {"gateway flag without a host", [](auto&, auto& o) { o.gateway_enabled = true; }, false, kBase},
      {"gateway host without the flag", [](auto&, auto& o) { o.gateway_hostname = "gw.example.test"; }, false, kBase},
      {"gateway with the same credentials and port 443",
       [](auto&, auto& o) {
         // The port is the default one, and "same credentials" is unset and so counts as yes.
         // Port, user name, password and domain must therefore all leave no trace in the lines.
         o.gateway_enabled = true, o.gateway_hostname = "gw.example.test", o.gateway_port = 443;
         o.gateway_username = "u", o.gateway_password = "p", o.gateway_domain = "D";
       },
       false, kBase + gateway_same},
      {"gateway on its own port",
       [](auto&, auto& o) { o.gateway_enabled = true, o.gateway_hostname = "gw.example.test", o.gateway_port = 8443; },
       false,
       kBase + "gatewayhostname:s:gw.example.test\ngatewayusagemethod:i:1\ngatewayprofileusagemethod:i:1\n"
               "gatewayport:i:8443\ngatewaycredentialssource:i:5\n"},
      {"gateway with its own log-on",
       [](auto&, auto& o) {
         // The host name is empty but present, which is enough for the gateway lines. With "same
         // credentials" off, the source becomes 4 and the user name and domain follow it.
         o.gateway_enabled = true, o.gateway_hostname = "", o.gateway_use_same_credentials = false;
         o.gateway_username = "gu", o.gateway_domain = "CORP", o.gateway_usage_method = 4;
       },
       false,
       kBase + "gatewayhostname:s:\ngatewayusagemethod:i:4\ngatewayprofileusagemethod:i:1\n"
               "gatewaycredentialssource:i:4\ngatewayusername:s:gu\ngatewaydomain:s:CORP\n"},
  };
  for (const auto& c : cases) {
    auto h = host();
    auto o = required_only();
    c.change(h, o);
    // An expectation and not an assertion, so one failing case does not hide the ones after it.
    // The name tells which it was.
    EXPECT_EQ(joined(rdp_file_lines(h, o, c.has_password)), c.expected) << c.name;
  }
  // The joined text would look the same if one entry held two lines, so the number of entries is
  // checked by itself.
  EXPECT_EQ(rdp_file_lines(host(), required_only(), false).size(), 27u);
}

// The writer takes its folder from the environment, so TMPDIR is changed for the length of a test
// and then put back, or removed if it was not set.
class RdpFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied before the variable is changed, since the pointer from getenv may not stay valid.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  test_support::TempDir dir_{"rdpfile"};
  std::optional<std::string> saved_;
};

TEST_F(RdpFileOnDisk, PrivateNewFileWithTheLinesAndNoPassword) {
  // Host and gateway each get a password of their own, so both ways into the file are covered.
  auto h = host();
  h.password = "s3cret-pass";
  auto o = required_only();
  o.gateway_enabled = true, o.gateway_hostname = "gw", o.gateway_use_same_credentials = false;
  o.gateway_username = "gu", o.gateway_password = "gw-pass";
  auto a = write_rdp_file(h, o);
  // The same input twice: only the random part of the name can keep the two files apart.
  auto b = write_rdp_file(h, o);
  // The message takes the error of whichever write failed, looking at the second one only when the
  // first succeeded.
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_NE(a->path, b->path);
  EXPECT_EQ(a->path.parent_path(), dir_.path());
  EXPECT_THAT(a->path.filename().string(), ::testing::MatchesRegex("marvolt_[0-9a-f-]{36}\\.rdp"));
  ASSERT_EQ(a->args, std::vector<std::string>{a->path.string()});
  struct stat st{};
  // lstat does not follow links, so the permissions checked are those of the entry itself.
  ASSERT_EQ(::lstat(a->path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = test_support::read_bytes(a->path);
  // Built with the password flag set, since the writer found a password in the host.
  EXPECT_EQ(text, joined(rdp_file_lines(h, o, true)));
  // Both passwords contain "pass" and no setting name does, so one search covers the two.
  EXPECT_EQ(text.find("pass"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_TRUE(a->host_credential && a->gateway_credential);
  // The target is formed from the address alone, without the port.
  EXPECT_EQ(a->host_credential->target, "TERMSRV/10.0.0.5");
  EXPECT_EQ(a->host_credential->password, "s3cret-pass");
  EXPECT_EQ(a->gateway_credential->target, "TERMSRV/gw");
  EXPECT_EQ(a->gateway_credential->password, "gw-pass");
}

TEST_F(RdpFileOnDisk, RefusalsAndFailures) {
  // A host credential the store refuses: no file at all.
  auto h = host();
  // At two bytes each, 1281 characters make 2562, just over the 2560 named in the message.
  h.password = std::string(1281, 'x');
  auto refused = write_rdp_file(h, required_only());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "保存 RDP 凭据失败: Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // A gateway credential the store refuses is dropped; the launch goes on.
  auto o = required_only();
  o.gateway_enabled = true, o.gateway_hostname = "gw", o.gateway_use_same_credentials = false;
  // All the gateway conditions are met, so the credential is really tried and refused, not
  // skipped. The host has no password, which keeps the first step out of the way.
  o.gateway_username = std::string(600, 'u'), o.gateway_password = "p";
  auto written = write_rdp_file(host(), o);
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(written->gateway_credential);
  EXPECT_FALSE(written->host_credential);

  // An empty password stores nothing; a blank one is a password.
  h.password = "";
  EXPECT_FALSE(write_rdp_file(h, required_only())->host_credential);
  // Blanks are not trimmed away, because they may be the real password.
  h.password = "  ";
  EXPECT_TRUE(write_rdp_file(h, required_only())->host_credential);

  // A folder that cannot take the file: the system's text.
  ::setenv("TMPDIR", (dir_.path() / "missing").c_str(), 1);
  // The writer does not create the folder, so opening the file fails with error 2. No password is
  // set, so the failure can only come from the file.
  auto failed = write_rdp_file(host(), required_only());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST_F(RdpFileOnDisk, FolderComesFromTheEnvironment) {
  EXPECT_EQ(rdp_file_folder(), dir_.path());
  ::setenv("TMPDIR", "", 1);
  // An empty variable counts as unset. Taken literally, it would put the file in the current
  // folder.
  EXPECT_EQ(rdp_file_folder(), "/tmp");
  ::unsetenv("TMPDIR");
  // The variable is read at each call, so the change shows at once. TearDown restores it
  // afterwards.
  EXPECT_EQ(rdp_file_folder(), "/tmp");
}

}  // namespace
}  // namespace marvolt::session::rdp
