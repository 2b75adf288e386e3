// The client library against Debian's OpenSSH sshd and Dropbear on loopback:
// authentication methods, exec with exit status and signal, channel requests,
// forwarding, keep-alives.

#include "ssh_support.hpp"

using namespace sshtest;
using vaska::Config;

namespace {

// Input and results of one login. The test fills in the upper fields and passes a pointer;
// login_and_exec writes the lower ones.
struct Case {
  const Server* server = nullptr;
  std::string key;         // file in the server dir
  std::string method = "publickey";
  std::string command = "echo hello; echo oops >&2; exit 3";
  std::shared_ptr<Config> config = std::make_shared<Config>();
  // results
  bool authed = false;
  std::string error;
  ExecResult result;
  std::string server_id;
};

// Connects, logs in by the chosen method and runs the command. A refused login returns false with
// `error` empty and `authed` false, so it can be told apart from a failure, which sets `error`.
asio::awaitable<bool> login_and_exec(void* arg) {
  auto& c = *static_cast<Case*>(arg);
  auto h = co_await connect(c.server->port(), c.config);
  if (!h) {
    c.error = "connect: " + h.error().text();
    co_return false;
  }
  c.server_id = h->server_id();
  // Starts as a refusal, so a method name that matches no branch below ends as a login that was
  // not accepted.
  std::expected<bool, vaska::Error> ok = false;
  if (c.method == "publickey") {
    auto key = load_key(c.server->path(c.key));
    if (!key) {
      c.error = "key did not load";
      co_return false;
    }
    ok = co_await h->authenticate_publickey(user(), key);
  } else if (c.method == "password") {
    ok = co_await h->authenticate_password(user(), c.server->password());
  } else if (c.method == "cert") {
    auto key = load_key(c.server->path(c.key));
    // The certificate is expected beside its key: "user_cert_rsa" is paired with
    // "user_cert_rsa-cert.pub".
    auto cert = vaska::OpenSshCertificate::parse(read_file(c.server->path(c.key + "-cert.pub")));
    if (!key || !cert) {
      c.error = "certificate did not load";
      co_return false;
    }
    ok = co_await h->authenticate_openssh_cert(user(), key, std::move(*cert));
  } else if (c.method == "keyboard-interactive") {
    auto r = co_await h->authenticate_keyboard_interactive_start(user(), std::nullopt);
    // The server may ask in several rounds, so answers are sent until it reports something other
    // than a request. Each prompt gets the password; a round without prompts gets an empty list,
    // which still has to be sent for the exchange to go on.
    while (r && r->kind == vaska::KeyboardInteractiveAuthResponse::Kind::InfoRequest) {
      std::vector<std::string> answers(r->prompts.size(), c.server->password());
      r = co_await h->send_auth_info_response(std::move(answers));
    }
    if (!r) ok = std::unexpected(r.error());
    else ok = r->kind == vaska::KeyboardInteractiveAuthResponse::Kind::Success;
  }
  if (!ok) {
    c.error = "auth: " + ok.error().text();
    co_return false;
  }
  c.authed = *ok;
  if (!*ok) co_return false;
  c.result = co_await exec(*h, c.command);
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  co_return true;
}

}  // namespace

TEST(SshAuth, EveryMethodLogsInAndRunsACommand) {
  Server sshd(Server::Kind::OpenSsh);
  ASSERT_TRUE(sshd.ok());
  struct Row {
    std::string method, key;
  } rows[] = {{"publickey", "user_ed25519"},   {"publickey", "user_rsa"},
              {"publickey", "user_ecdsa256"},  {"publickey", "user_ecdsa384"},
              {"publickey", "user_ecdsa521"},  {"cert", "user_cert_ed25519"},
              // An RSA certificate is offered under rsa-sha2-256-cert-v01@openssh.com: the
              // SHA-1 name is refused by default.
              {"cert", "user_cert_rsa"},
              {"password", ""},                {"keyboard-interactive", ""}};
  // All rows share one server, but each has a fresh Case and so a new connection and
  // configuration; nothing from an earlier login can carry over.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.key);
    Case c;
    c.server = &sshd;
    c.method = row.method;
    c.key = row.key;
    run<bool>(login_and_exec, &c);
    // Adds the last 2000 characters of the server log to a failure: from a log of 5000 characters
    // it prints from position 3000, and a shorter log is printed whole.
    EXPECT_EQ(c.error, "") << sshd.log().substr(sshd.log().size() > 2000 ? sshd.log().size() - 2000 : 0);
    EXPECT_TRUE(c.authed);
    EXPECT_TRUE(c.result.ok) << c.result.error;
    // The command writes to both streams and exits with 3, so mixed-up streams or a status left at
    // zero would be noticed.
    EXPECT_EQ(c.result.out, "hello\n");
    EXPECT_EQ(c.result.err, "oops\n");
    EXPECT_EQ(c.result.status, 3u);
    EXPECT_TRUE(c.server_id.starts_with("SSH-2.0-OpenSSH_"));
  }
}
