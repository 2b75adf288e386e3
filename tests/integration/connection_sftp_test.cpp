// The file browser on a session started as the page starts one: its requests reach the
// session's loop, a listing and a download work over the session's own connection, and the
// session's end makes later requests fail as a missing session.

#include "auth_support.hpp"
#include "commands/sftp_commands.hpp"
#include "commands/store_test_support.hpp"
#include "session/ssh/connection_test_support.hpp"
#include "session/ssh/hostkey.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/session.hpp"
#include "session/ssh/sftp/transfer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace marvolt::session::ssh {
namespace {

using sshtest::Server;
using testing::EventRecorder;
using testing::RecordedEvent;
using testing::run_async;
using namespace std::chrono_literals;

class SessionSftp : public commands::testing::StoreTest {};

TEST_F(SessionSftp, ListAndDownloadThroughTheSessionLoop) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  const auto pub = sshtest::read_file(sshd.path("host_ed25519.pub"));
  const auto end = pub.find(' ', pub.find(' ') + 1);
  ASSERT_TRUE(trust_host_key("127.0.0.1", sshd.port(), "ssh-ed25519",
                             authtest::keygen_fingerprint(sshd.path("host_ed25519.pub")), pub.substr(0, end)));
  std::filesystem::create_directories(sshd.path("remote/sub"));
  const std::string content(300000, 'z');
  std::ofstream(sshd.path("remote/file"), std::ios::binary) << content;

  EventRecorder events;
  SshStartParams p;
  p.id = "sftp-session";
  p.host = "127.0.0.1";
  p.port = sshd.port();
  std::string user;
  sshtest::run_shell("id -un", &user);
  while (!user.empty() && user.back() == '\n') user.pop_back();
  p.username = user;
  p.private_key = sshtest::read_file(sshd.path("user_ed25519"));
  p.cols = 80;
  p.rows = 24;
  p.timeout_connect_secs = 3;
  p.timeout_auth_secs = 10;
  auto started = run_async(start_ssh_session(p), 30s);
  ASSERT_TRUE(started && *started);
  ASSERT_TRUE(events.wait_for(
      [](const RecordedEvent& e) {
        return e.name == "ssh-progress" && e.payload.at("id").as_string() == "sftp-session" &&
               e.payload.at("step").as_string() == "ready";
      },
      20s));

  auto listed = run_async(commands::sftp_list_dir("sftp-session", sshd.path("remote")), 30s);
  ASSERT_TRUE(listed && listed->has_value()) << (listed && !listed->has_value() ? (*listed).error().message : "");
  ASSERT_EQ((*listed)->size(), 2u);
  EXPECT_EQ((*listed)->at(0).name, "sub");
  EXPECT_EQ((*listed)->at(1).kind, "file");

  const std::string local = sshd.path("downloaded");
  sftp::SftpCommand d = sftp::Download{sshd.path("remote/file"), local, "session-dl"};
  auto accepted = run_async(commands::sftp_send_for_null("sftp-session", std::move(d)), 30s);
  ASSERT_TRUE(accepted && accepted->has_value());
  EXPECT_TRUE(events.wait_for(
      [](const RecordedEvent& e) {
        return e.name == "sftp-progress" && e.payload.at("op_id").as_string() == "session-dl" &&
               e.payload.at("stage").as_string() == "done";
      },
      30s));
  EXPECT_EQ(sshtest::read_file(local), content);

  ASSERT_TRUE(ssh_close("sftp-session").has_value());
  auto after = run_async(commands::sftp_stat("sftp-session", sshd.path("remote/file")), 30s);
  ASSERT_TRUE(after && !after->has_value());
  EXPECT_EQ((*after).error().code, "SESSION_NOT_FOUND");
}

}  // namespace
}  // namespace marvolt::session::ssh
