// The file browser's commands end to end against Debian's sshd: the command bodies, the
// session's request queue (served here the way the session loop serves it), the persistent
// channel, the transfers with their events, and the files on both sides compared byte for
// byte.

#include "commands/sftp_commands.hpp"
#include "runtime/base64.hpp"
#include "runtime/events.hpp"
#include "session/sftp/routing.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/sftp/channel.hpp"
#include "session/ssh/sftp/executor.hpp"
#include "session/ssh/sftp/transfer.hpp"
#include "ssh_support.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace sshtest;
namespace sf = marvolt::session::sftp;
namespace cmd = marvolt::commands;
namespace json = boost::json;


// What the page receives on "sftp-progress", by operation.
class Events {
 public:
  Events() {
    marvolt::runtime::install_event_sink(marvolt::runtime::PlainEventSink(
        [this](std::string_view name, const json::value& payload) {
          if (name != sf::kProgressEvent) return;
          std::lock_guard lock(m_);
          by_op_[std::string(payload.at("op_id").as_string())].push_back(payload.as_object());
        }));
  }
  ~Events() { marvolt::runtime::install_event_sink(nullptr); }
  std::vector<json::object> of(const std::string& op) {
    std::lock_guard lock(m_);
    return by_op_[op];
  }
  static bool final_stage(const json::object& e) {
    const auto s = e.at("stage").as_string();
    return s == "done" || s == "error" || s == "cancelled";
  }
  std::size_t finals(const std::string& op) {
    std::size_t n = 0;
    for (auto& e : of(op)) n += final_stage(e);
    return n;
  }
  // The final event of the operation, once it came (nothing after 60 s).
  asio::awaitable<std::optional<json::object>> final_of(std::string op) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (int i = 0; i < 6000; ++i) {
      for (auto& e : of(op))
        if (final_stage(e)) co_return e;
      t.expires_after(10ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return std::nullopt;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::vector<json::object>> by_op_;
};

// Serves the session's request queue as the session loop does for SFTP requests.
asio::awaitable<void> serve(marvolt::session::SshSessionReceiver rx, sf::SharedSftpConnection conn, std::string id) {
  auto ex = co_await asio::this_coro::executor;
  while (auto request = co_await rx.recv()) {
    if (auto* s = std::get_if<marvolt::session::SshSessionCommand::Sftp>(&request->request))
      sf::start_sftp_task(ex, std::move(*s), conn, id);
  }
}

std::string slurp(const std::string& path) { return read_file(path); }
void write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}
std::uint32_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

struct Ctx {
  Server* server = nullptr;
  std::string dir;  // on the server's side (the same machine)
  std::string local;
  std::string id;
  std::uint64_t generation = 0;  // of the session registered under `id`
  Events* events = nullptr;
  std::vector<std::string> failures;
  void check(bool ok, std::string what) {
    if (!ok) failures.push_back(std::move(what));
  }
};

// Logs in, registers a session under c.id served by `serve`, runs `body`, and tears down.
asio::awaitable<bool> with_session(Ctx& c, asio::awaitable<void> (*body)(Ctx&)) {
  auto config = std::make_shared<vaska::Config>();
  auto h = co_await connect(c.server->port(), config);
  if (!h) {
    c.failures.push_back("connect: " + h.error().text());
    co_return false;
  }
  auto ok = co_await h->authenticate_publickey(user(), load_key(c.server->path("user_ed25519")));
  if (!ok || !*ok) {
    c.failures.push_back("login failed");
    co_return false;
  }
  auto conn = std::make_shared<sf::UnsharedConnection>(&*h);
  auto [tx, rx] = marvolt::session::make_session_queue();
  c.generation = marvolt::session::next_session_generation();
  marvolt::session::insert_session(c.id, {tx, c.generation, marvolt::session::make_size_cell()});
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, serve(std::move(rx), conn, c.id), asio::detached);
  tx = {};
  co_await body(c);
  marvolt::session::remove_session(c.id);
  sf::drop_session_sftp_channels(ex, c.id, c.generation);
  asio::steady_timer t(ex, 200ms);
  co_await t.async_wait(asio::use_awaitable);
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  co_return c.failures.empty();
}

// The subsystem command of the server (empty: sshd's internal-sftp), the files written
// into the server's folder before it starts, and more options of sshd.
struct ServerSetup {
  std::string subsystem;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> options = {};
};

class SftpSession : public ::testing::Test {
 protected:
  void start(const ServerSetup& s) {
    if (s.subsystem.empty()) ::unsetenv("VASKA_SFTP_SUBSYSTEM");
    else ::setenv("VASKA_SFTP_SUBSYSTEM", s.subsystem.c_str(), 1);
    server_ = std::make_unique<Server>(Server::Kind::OpenSsh, s.options, s.files);
    ::unsetenv("VASKA_SFTP_SUBSYSTEM");
    ASSERT_TRUE(server_->ok());
    ctx_.server = server_.get();
    ctx_.dir = server_->path("remote");
    ctx_.local = server_->path("local");
    std::filesystem::create_directories(ctx_.dir);
    std::filesystem::create_directories(ctx_.local);
    ctx_.id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ctx_.events = &events_;
    sf::set_transfer_tuning({0, 16, 256u << 10, 4});  // unpaced, so the tests run at full speed
  }
  void run_body(asio::awaitable<void> (*body)(Ctx&)) {
    struct Arg {
      Ctx* c;
      asio::awaitable<void> (*body)(Ctx&);
    } arg{&ctx_, body};
    const bool ok = run<bool>([](void* p) -> asio::awaitable<bool> {
      auto* a = static_cast<Arg*>(p);
      return with_session(*a->c, a->body);
    }, &arg, 180s);
    for (auto& f : ctx_.failures) ADD_FAILURE() << f;
    EXPECT_TRUE(ok);
  }
  std::unique_ptr<Server> server_;
  Events events_;
  Ctx ctx_;
};

// The same tables on each server: sshd's internal-sftp, Debian's sftp-server and gesftpserver.
class EachServer : public SftpSession, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { start({GetParam() == "internal" ? "" : GetParam(), {}}); }
};

INSTANTIATE_TEST_SUITE_P(Sftp, EachServer,
                         ::testing::Values("internal", "/usr/lib/openssh/sftp-server", "/usr/libexec/gesftpserver"),
                         [](const auto& info) {
                           const std::string& p = info.param;
                           return p == "internal" ? std::string("InternalSftp")
                                  : p.find("gesftp") != std::string::npos ? std::string("Gesftpserver")
                                                                          : std::string("OpensshSftpServer");
                         });

class OneServer : public SftpSession {
 protected:
  void SetUp() override { start({}); }
};

// A command without a value, named before it goes into the coroutine.
asio::awaitable<std::expected<void, marvolt::models::SftpApiError>> send(std::string id, sf::SftpCommand command) {
  co_return co_await cmd::sftp_send_for_null(std::move(id), std::move(command));
}

asio::awaitable<void> browse(Ctx& c) {
  const std::string d = c.dir;
  std::filesystem::create_directories(d + "/B");
  std::filesystem::create_directories(d + "/c");
  std::filesystem::create_directories(d + "/empty");
  write(d + "/A", "aaaa");
  write(d + "/b", std::string(200000, 'x'));
  std::filesystem::create_symlink(d + "/c", d + "/link-to-folder");
  std::filesystem::create_symlink(d + "/gone", d + "/dangling");
  write(d + "/f\xff", "lossy");
  ::mkfifo((d + "/pipe").c_str(), 0600);

  auto listed = co_await cmd::sftp_list_dir(c.id, d);
  c.check(listed.has_value(), "list failed");
  if (listed) {
    std::vector<std::string> order;
    for (auto& e : *listed) order.push_back(e.name + ":" + e.kind + (e.encoding_lossy ? ":lossy" : ""));
    const std::vector<std::string> want = {"B:folder",     "c:folder",       "empty:folder", "link-to-folder:folder",
                                           "A:file",       "b:file",         "dangling:other",
                                           "f\xEF\xBF\xBD:file:lossy",       "pipe:other"};
    c.check(order == want, "listing order and kinds: " + json::serialize(json::value_from(order)));
    for (auto& e : *listed)
      if (e.name == "A") c.check(e.path == d + "/A" && e.size == 4u, "entry path and size of A");
  }
  auto empty = co_await cmd::sftp_list_dir(c.id, d + "/empty");
  c.check(empty && empty->empty(), "empty folder lists nothing");
  auto missing = co_await cmd::sftp_list_dir(c.id, d + "/nope");
  c.check(!missing && missing.error().code == "REMOTE_ERROR" && missing.error().message.starts_with("远端返回错误(2)"),
          "a missing folder is the server's status 2");

  // Stat does not follow links; a trailing slash keeps the path as given.
  auto st = co_await cmd::sftp_stat(c.id, d + "/link-to-folder");
  c.check(st && st->kind == "other" && st->name == "link-to-folder", "stat of a link");
  auto st2 = co_await cmd::sftp_stat(c.id, d + "/B/");
  c.check(st2 && st2->kind == "folder" && st2->name == "B" && st2->path == d + "/B/", "stat with trailing slash");
  auto lossy = co_await cmd::sftp_stat(c.id, d + "/f\xEF\xBF\xBD");
  c.check(!lossy && lossy.error().code == "SFTP_ERROR" && lossy.error().message.find("刷新目录") != std::string::npos,
          "a lossy path is refused");

  // Reads: cut at maxBytes, whole when it fits, empty for 0.
  struct ReadCase {
    std::string name;
    std::uint64_t max;
    std::size_t bytes;
    bool truncated;
  };
  for (const auto& rc : std::vector<ReadCase>{{"b", 100000, 100000, true},
                                               {"b", 200000, 200000, false},
                                               {"b", 0, 0, true},
                                               {"A", 1u << 30, 4, false}}) {
    auto r = co_await cmd::sftp_read_file(c.id, d + "/" + rc.name, rc.max);
    const std::size_t got = r ? marvolt::base64::decode(r->data_base64).value_or(std::vector<std::uint8_t>{}).size() : 99;
    c.check(r && got == rc.bytes && r->truncated == rc.truncated,
            "read " + rc.name + " max " + std::to_string(rc.max));
  }

  // Changes.
  sf::SftpCommand cmd1 = sf::Mkdir{d + "/new"};
  auto made = co_await send(c.id, std::move(cmd1));
  c.check(made && std::filesystem::is_directory(d + "/new"), "mkdir");
  sf::SftpCommand cmd2 = sf::Mkdir{d + "/new"};
  auto again = co_await send(c.id, std::move(cmd2));
  c.check(!again && again.error().code != "SFTP_ERROR", "mkdir of an existing folder fails with a remote code");
  sf::SftpCommand cmd3 = sf::SetPermissions{d + "/A", 0741};
  auto chmod = co_await send(c.id, std::move(cmd3));
  c.check(chmod && mode_of(d + "/A") == 0741, "set permissions");
  sf::SftpCommand cmd4 = sf::Rename{d + "/A", d + "/A2"};
  auto moved = co_await send(c.id, std::move(cmd4));
  c.check(moved && slurp(d + "/A2") == "aaaa", "rename");
  sf::SftpCommand cmd5 = sf::RemoveFile{d + "/A2"};
  auto removed = co_await send(c.id, std::move(cmd5));
  c.check(removed && !std::filesystem::exists(d + "/A2"), "remove");
  sf::SftpCommand cmd6 = sf::RemoveFile{d + "/B"};
  auto folder = co_await send(c.id, std::move(cmd6));
  c.check(!folder && std::filesystem::exists(d + "/B"), "remove of a folder fails");

  auto nobody = co_await cmd::sftp_list_dir("no-such-session", d);
  c.check(!nobody && nobody.error().code == "SESSION_NOT_FOUND" &&
              nobody.error().message == "SSH 会话不存在或已断开: no-such-session（请重新连接）",
          "unknown session");
}

TEST_P(EachServer, BrowsingCommands) { run_body(browse); }

}  // namespace

namespace {

asio::awaitable<std::expected<void, marvolt::models::SftpApiError>> start_download(Ctx& c, std::string remote,
                                                                                  std::string local, std::string op) {
  sf::SftpCommand d = sf::Download{std::move(remote), std::move(local), std::move(op)};
  co_return co_await send(c.id, std::move(d));
}
asio::awaitable<std::expected<void, marvolt::models::SftpApiError>> start_upload(Ctx& c, std::string local,
                                                                                std::string remote, std::string op) {
  sf::SftpCommand u = sf::Upload{std::move(local), std::move(remote), std::move(op)};
  co_return co_await send(c.id, std::move(u));
}

// The stage of the operation's one final event ("" when none came, "many" for more than one).
asio::awaitable<std::string> final_stage(Ctx& c, std::string op) {
  auto e = co_await c.events->final_of(op);
  if (!e) co_return "";
  asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
  co_await t.async_wait(asio::use_awaitable);
  if (c.events->finals(op) != 1) co_return "many";
  co_return std::string(e->at("stage").as_string());
}

asio::awaitable<void> transfers(Ctx& c) {
  const std::string r = c.dir, l = c.local;
  // Downloads around the read size, and one of several megabytes.
  struct Case {
    std::string name;
    std::size_t size;
  };
  const std::vector<Case> cases = {{"zero", 0}, {"under", 65535}, {"exact", 65536}, {"over", 65537}, {"big", 5u << 20}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    const std::string content = random_bytes(k.size, static_cast<unsigned>(i));
    write(r + "/" + k.name, content);
    auto started = co_await start_download(c, r + "/" + k.name, l + "/" + k.name, "down-" + k.name);
    c.check(started.has_value(), "download accepted: " + k.name);
    const auto stage = co_await final_stage(c, "down-" + k.name);
    c.check(stage == "done" && slurp(l + "/" + k.name) == content && !std::filesystem::exists(l + "/" + k.name + ".marvolt.part"),
            "download " + k.name + ": " + stage);
  }
  // A missing remote file: one error event, the local name untouched.
  write(l + "/kept", "old");
  co_await start_download(c, r + "/absent", l + "/kept", "down-absent");
  c.check(co_await final_stage(c, "down-absent") == "error" && slurp(l + "/kept") == "old", "download of a missing file");

  // Resume: a partial file that matches continues; one that differs starts again.
  const std::string whole = random_bytes(300000, 7);
  write(r + "/resume", whole);
  write(l + "/resume.marvolt.part", whole.substr(0, 100000));
  co_await start_download(c, r + "/resume", l + "/resume", "down-resume");
  auto resumed = co_await final_stage(c, "down-resume");
  c.check(resumed == "done" && slurp(l + "/resume") == whole, "resumed download");
  std::string differing = whole.substr(0, 100000);
  differing[99999] ^= 1;
  write(l + "/resume2.marvolt.part", differing);
  co_await start_download(c, r + "/resume", l + "/resume2", "down-resume2");
  auto restarted = co_await final_stage(c, "down-resume2");
  c.check(restarted == "done" && slurp(l + "/resume2") == whole, "a differing partial file is replaced");

  // Uploads: new, over a file (keeping its mode), onto a folder.
  const std::string up = random_bytes(1u << 20, 9);
  write(l + "/up", up);
  co_await start_upload(c, l + "/up", r + "/up-new", "up-new");
  c.check(co_await final_stage(c, "up-new") == "done" && slurp(r + "/up-new") == up, "upload of a new file");
  write(r + "/up-old", "old");
  ::chmod((r + "/up-old").c_str(), 0755);
  co_await start_upload(c, l + "/up", r + "/up-old", "up-old");
  c.check(co_await final_stage(c, "up-old") == "done" && slurp(r + "/up-old") == up && mode_of(r + "/up-old") == 0755,
          "upload over a file keeps its mode");
  std::filesystem::create_directories(r + "/folder");
  co_await start_upload(c, l + "/up", r + "/folder", "up-folder");
  auto onto = co_await c.events->final_of("up-folder");
  c.check(onto && onto->at("error").as_string() == "[REMOTE_ERROR] 目标路径是目录，无法覆盖上传", "upload onto a folder");
  // A name of 250 bytes: the temporary and the backup beside it must still fit in a name.
  const std::string longest(250, 'n');
  write(r + "/" + longest, "old");
  co_await start_upload(c, l + "/up", r + "/" + longest, "up-long");
  const auto long_up = co_await final_stage(c, "up-long");
  c.check(long_up == "done" && slurp(r + "/" + longest) == up, "upload over a file with a 250-byte name: " + long_up);
  co_await start_download(c, r + "/" + longest, l + "/" + longest, "down-long");
  const auto long_down = co_await final_stage(c, "down-long");
  c.check(long_down == "done" && slurp(l + "/" + longest) == up, "download to a 250-byte name: " + long_down);
  // A local name no file system takes fails at once and leaves no partial file behind.
  const std::string too_long(300, 'm');
  co_await start_download(c, r + "/" + longest, l + "/" + too_long, "down-too-long");
  auto refused = co_await c.events->final_of("down-too-long");
  c.check(refused && refused->at("stage").as_string() == "error", "a download to a 300-byte name fails");
  bool left = false;
  for (const auto& e : std::filesystem::directory_iterator(l)) left |= e.path().filename().string().starts_with("mmmm");
  c.check(!left, "a refused download leaves nothing in the folder");
  auto bad = co_await start_upload(c, l + "/up", r + "/x", "../bad");
  c.check(!bad && bad.error().code == "SFTP_ERROR", "an operation id unfit for a file name is refused");

  // Nothing of the temporary names is left behind.
  for (auto& e : std::filesystem::directory_iterator(r))
    c.check(e.path().string().find(".marvolt.") == std::string::npos, "left behind: " + e.path().string());
}

TEST_P(EachServer, DownloadsAndUploads) { run_body(transfers); }

// A server that refuses to change permissions: an upload over an executable still goes
// through, and its final event says that the new file did not keep the old mode; an upload
// of a new file, which changes no permissions, says nothing.
class RefusingSetstat : public SftpSession {
 protected:
  void SetUp() override { start({"/usr/lib/openssh/sftp-server -P setstat,fsetstat,lsetstat", {}}); }
};

asio::awaitable<void> refused_setstat(Ctx& c) {
  const std::string content = random_bytes(70000, 3);
  write(c.local + "/tool", content);
  write(c.dir + "/tool", "#!/bin/sh\n");
  ::chmod((c.dir + "/tool").c_str(), 0755);
  co_await start_upload(c, c.local + "/tool", c.dir + "/tool", "over-exec");
  auto over = co_await c.events->final_of("over-exec");
  c.check(over && over->at("stage").as_string() == "done" && slurp(c.dir + "/tool") == content,
          "the upload over the executable goes through");
  c.check(over && over->at("warning").is_string() &&
              over->at("warning").as_string().starts_with("[PERMISSIONS_NOT_KEPT] 服务器拒绝设置文件权限 0755"),
          "its final event carries the refusal: " + (over ? json::serialize(*over) : std::string("none")));
  co_await start_upload(c, c.local + "/tool", c.dir + "/fresh", "new-file");
  auto fresh = co_await c.events->final_of("new-file");
  c.check(fresh && fresh->at("stage").as_string() == "done" && fresh->at("warning").is_null(),
          "a new file's upload has nothing to warn of");
}

TEST_F(RefusingSetstat, AnUploadOverAFileReportsThePermissionsItCouldNotKeep) { run_body(refused_setstat); }

asio::awaitable<void> five_at_once(Ctx& c) {
  const std::string r = c.dir, l = c.local;
  // Slow enough (paced) that the fifth still waits for a slot when it is cancelled.
  sf::set_transfer_tuning({8u << 20, 16, 256u << 10, 4});
  const std::string content = random_bytes(4u << 20, 3);
  write(r + "/f", content);
  for (int i = 0; i < 5; ++i)
    co_await start_download(c, r + "/f", l + "/f" + std::to_string(i), "five-" + std::to_string(i));
  asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
  co_await t.async_wait(asio::use_awaitable);
  c.check(c.events->of("five-4").empty(), "the fifth waits for a slot");
  sf::cancel_transfer(c.id, "five-4");
  c.check(co_await final_stage(c, "five-4") == "cancelled", "a queued transfer cancelled");
  sf::cancel_transfer(c.id, "five-0");
  c.check(co_await final_stage(c, "five-0") == "cancelled", "a running transfer cancelled");
  c.check(std::filesystem::exists(l + "/f0.marvolt.part") && !std::filesystem::exists(l + "/f0"),
          "a cancelled download keeps its partial file only");
  for (int i = 1; i < 4; ++i) {
    const auto stage = co_await final_stage(c, "five-" + std::to_string(i));
    c.check(stage == "done" && slurp(l + "/f" + std::to_string(i)) == content, "download " + std::to_string(i));
  }
  // A paced upload cancelled half-way: what it wrote is removed, an old target stays.
  write(l + "/big", content);
  write(r + "/target", "old");
  co_await start_upload(c, l + "/big", r + "/new-target", "cancel-up-new");
  co_await start_upload(c, l + "/big", r + "/target", "cancel-up-old");
  t.expires_after(150ms);
  co_await t.async_wait(asio::use_awaitable);
  sf::cancel_transfer(c.id, "cancel-up-new");
  sf::cancel_transfer(c.id, "cancel-up-old");
  c.check(co_await final_stage(c, "cancel-up-new") == "cancelled" && !std::filesystem::exists(r + "/new-target"),
          "a cancelled upload of a new file leaves nothing");
  c.check(co_await final_stage(c, "cancel-up-old") == "cancelled" && slurp(r + "/target") == "old",
          "a cancelled upload over a file leaves the old one");
  for (auto& e : std::filesystem::directory_iterator(r))
    c.check(e.path().string().find(".marvolt.") == std::string::npos, "left behind: " + e.path().string());
  // A paused upload sends paused events and finishes once resumed.
  sf::set_transfer_tuning({0, 16, 256u << 10, 4});
  write(l + "/u", content);
  co_await start_upload(c, l + "/u", r + "/u", "paused-up");
  sf::pause_transfer(c.id, "paused-up");
  t.expires_after(600ms);
  co_await t.async_wait(asio::use_awaitable);
  sf::resume_transfer(c.id, "paused-up");
  c.check(co_await final_stage(c, "paused-up") == "done" && slurp(r + "/u") == content, "paused upload completes");
  std::size_t paused = 0;
  for (auto& e : c.events->of("paused-up")) paused += e.at("stage").as_string() == "paused";
  c.check(paused >= 2, "paused events every 200 ms while paused: " + std::to_string(paused));
}

TEST_F(OneServer, FiveAtOnceWithCancelAndPause) { run_body(five_at_once); }

// Batches: files one after another on one channel, each file's first requests sent while
// the one before it ends. Every file ends on its own, and a failure or a cancel in the
// middle touches neither its neighbours nor anything on either side.
asio::awaitable<void> batches(Ctx& c) {
  const std::string r = c.dir, l = c.local;
  const std::string big = random_bytes(8u << 20, 11), small = random_bytes(4096, 12);
  write(r + "/big", big);
  write(r + "/small", small);
  std::filesystem::create_directories(r + "/sub");
  struct Case {
    std::string op, remote, want;  // the final stage wanted
  };
  const std::vector<Case> down = {{"d-big", "big", "done"},     {"d-missing", "missing", "error"},
                                  {"d-cancel", "small", "cancelled"}, {"d-folder", "sub", "error"},
                                  {"d-small", "small", "done"},  {"d-last", "big", "done"}};
  sf::TransferBatch batch;
  for (const auto& k : down) batch.files.emplace_back(sf::Download{r + "/" + k.remote, l + "/" + k.op, k.op});
  sf::SftpCommand command = std::move(batch);
  auto accepted = co_await send(c.id, std::move(command));
  c.check(accepted.has_value(), "the download batch is accepted");
  // The first file waits while a later one is cancelled before its turn.
  sf::pause_transfer(c.id, "d-big");
  sf::cancel_transfer(c.id, "d-cancel");
  sf::resume_transfer(c.id, "d-big");
  for (const auto& k : down) {
    const auto stage = co_await final_stage(c, k.op);
    const bool file_ok = k.want == "done" ? slurp(l + "/" + k.op) == slurp(r + "/" + k.remote)
                                          : !std::filesystem::exists(l + "/" + k.op);
    c.check(stage == k.want && file_ok, "batch download " + k.op + ": " + stage);
  }

  // Uploads: new files, one over a file (its mode kept), a local file that is missing
  // right after a new one (whose LSTAT found nothing), one onto a folder.
  write(l + "/u-big", big);
  write(l + "/u-small", small);
  write(r + "/old", "old");
  ::chmod((r + "/old").c_str(), 0750);
  struct Up {
    std::string op, local, remote, want;
  };
  const std::vector<Up> up = {{"u-1", "u-small", "new1", "done"}, {"u-2", "u-big", "new2", "done"},
                              {"u-gone", "absent", "gone", "error"}, {"u-old", "u-small", "old", "done"},
                              {"u-folder", "u-small", "sub", "error"}, {"u-3", "u-small", "new3", "done"}};
  sf::TransferBatch ups;
  for (const auto& k : up) ups.files.emplace_back(sf::Upload{l + "/" + k.local, r + "/" + k.remote, k.op});
  sf::SftpCommand upload = std::move(ups);
  auto taken = co_await send(c.id, std::move(upload));
  c.check(taken.has_value(), "the upload batch is accepted");
  for (const auto& k : up) {
    const auto stage = co_await final_stage(c, k.op);
    c.check(stage == k.want, "batch upload " + k.op + ": " + stage);
    if (k.want == "done") c.check(slurp(r + "/" + k.remote) == slurp(l + "/" + k.local), "uploaded " + k.op);
  }
  c.check(!std::filesystem::exists(r + "/gone"), "a file whose local side is missing is not left on the server");
  c.check(mode_of(r + "/old") == 0750, "the replaced file keeps its mode");
  for (auto& e : std::filesystem::directory_iterator(r))
    c.check(e.path().string().find(".marvolt.") == std::string::npos, "left behind: " + e.path().string());
  // An upload batch with one operation id unfit for a file name is refused whole.
  sf::TransferBatch bad;
  bad.files.emplace_back(sf::Upload{l + "/u-small", r + "/x1", "fine"});
  bad.files.emplace_back(sf::Upload{l + "/u-small", r + "/x2", "../bad"});
  sf::SftpCommand refused = std::move(bad);
  auto answer = co_await send(c.id, std::move(refused));
  c.check(!answer && !std::filesystem::exists(r + "/x1") && c.events->of("fine").empty(), "a batch with a bad id is refused");
}

TEST_P(EachServer, BatchesMoveFilesOneAfterAnother) { run_body(batches); }

}  // namespace

namespace {

// Subsystems that are not quite an SFTP server: what a listing and a download then give.
struct Wrapper {
  std::string name;
  std::string script;     // run by /bin/sh as the subsystem
  std::string list_code;  // "" when the listing succeeds
  std::string download = "done";  // the final stage of a download (over SCP when SFTP fails)
};

void PrintTo(const Wrapper& w, std::ostream* os) { *os << w.name; }

class Wrapped : public SftpSession, public ::testing::WithParamInterface<Wrapper> {
 protected:
  void SetUp() override { start({"/bin/sh @DIR@/wrap", {{"wrap", GetParam().script}}}); }
};

Wrapper current_wrapper;

asio::awaitable<void> wrapped(Ctx& c) {
  const auto& w = current_wrapper;
  write(c.dir + "/f", "content");
  auto listed = co_await cmd::sftp_list_dir(c.id, c.dir);
  if (w.list_code.empty()) {
    c.check(listed && listed->size() == 1, "listing through " + w.name);
  } else {
    c.check(!listed && listed.error().code == w.list_code,
            "listing through " + w.name + ": " + (listed ? "ok" : listed.error().code + " " + listed.error().message));
  }
  co_await start_download(c, c.dir + "/f", c.local + "/f", "wrapped");
  const auto stage = co_await final_stage(c, "wrapped");
  c.check(stage == w.download, "download through " + w.name + ": " + stage);
  c.check((slurp(c.local + "/f") == "content") == (w.download == "done"), "the local file only when done");
  c.check(!std::filesystem::exists(c.local + "/f.marvolt.part") || w.download != "done", "no partial file left");
  // An upload, a missing file and a cancelled upload, the same way.
  const std::string big = random_bytes(3u << 20, 5);
  write(c.local + "/up", big);
  co_await start_upload(c, c.local + "/up", c.dir + "/up", "wrapped-up");
  c.check(co_await final_stage(c, "wrapped-up") == "done" && slurp(c.dir + "/up") == big, "upload through " + w.name);
  write(c.local + "/kept", "kept");
  co_await start_download(c, c.dir + "/absent", c.local + "/kept", "wrapped-absent");
  c.check(co_await final_stage(c, "wrapped-absent") == "error" && slurp(c.local + "/kept") == "kept",
          "a missing file through " + w.name);
}

TEST_P(Wrapped, ListingAndDownload) {
  current_wrapper = GetParam();
  run_body(wrapped);
}

const std::string kServer = "exec /usr/lib/openssh/sftp-server\n";
INSTANTIATE_TEST_SUITE_P(
    Sftp, Wrapped,
    ::testing::Values(Wrapper{"Osc133First", "printf '\\033]133;A\\007\\033]7;file:///x\\033\\\\'\n" + kServer, ""},
                      Wrapper{"StderrOutput", "echo 'motd noise' >&2\n" + kServer, ""},
                      Wrapper{"PlainTextFirst", "echo 'Welcome!'\n" + kServer, "PROTOCOL_ERROR"},
                      Wrapper{"ExitsAtOnce", "exit 0\n", "CHANNEL_CLOSED"}),
    [](const auto& info) { return info.param.name; });

// The server's process killed between two requests: the next one runs on a fresh channel.
asio::awaitable<void> killed(Ctx& c) {
  write(c.dir + "/f", "content");
  auto first = co_await cmd::sftp_stat(c.id, c.dir + "/f");
  c.check(first.has_value(), "first stat");
  const std::string pid = slurp(c.server->path("sftp.pid"));
  c.check(!pid.empty() && ::kill(std::stoi(pid), SIGKILL) == 0, "server killed");
  auto second = co_await cmd::sftp_stat(c.id, c.dir + "/f");
  c.check(second && second->size == 7u, "stat after the kill");
  c.check(slurp(c.server->path("sftp.pid")) != pid, "a new server process serves it");
  sf::SftpCommand rn = sf::Rename{c.dir + "/f", c.dir + "/g"};
  auto renamed = co_await send(c.id, std::move(rn));
  c.check(renamed && std::filesystem::exists(c.dir + "/g"), "rename on the fresh channel");
}

class Killed : public SftpSession {
 protected:
  void SetUp() override {
    start({"/bin/sh @DIR@/wrap", {{"wrap", "echo $$ > @DIR@/sftp.pid\n" + kServer}}});
  }
};

TEST_F(Killed, ServerKilledBetweenRequests) { run_body(killed); }

}  // namespace

namespace {

// A scripted SFTP server of our own (tests/fixtures/sftp/scripted-server) as the subsystem:
// it serves the real files but misbehaves as its scenario says. Each case downloads over an
// existing local file and uploads over an existing remote file; whatever goes wrong, the
// transfer ends with one final event, its time limit bounds every wait, and a failed transfer
// leaves both final names as they were.
struct ScriptCase {
  std::string scenario;
  std::string download;  // "done", or the start of the final event's error text
  std::string upload;
  std::vector<std::string> never_sent = {};  // requests the upload must not have sent
};

void PrintTo(const ScriptCase& s, std::ostream* os) { *os << s.scenario; }

const std::string kFixtures = MARVOLT_FIXTURES_DIR;

// A case's name as a test name ("shuffled-short" -> "shuffledshort").
std::string test_name(std::string n) {
  std::erase(n, '-');
  return n;
}

// The transfers' waits for the server (a reply, a write taken) cut from 150 s to 1 s.
class ShortLimits {
 public:
  ShortLimits() : saved_(sf::client_limits()) {
    auto limits = saved_;
    limits.transfer_reply = 1s;
    limits.send = 1s;
    sf::set_client_limits(limits);
  }
  ~ShortLimits() { sf::set_client_limits(saved_); }

 private:
  vaska::sftp::ClientLimits saved_;
};

class Scripted : public SftpSession, public ::testing::WithParamInterface<ScriptCase> {
 protected:
  void SetUp() override {
    start({"/usr/bin/python3 " + kFixtures + "/sftp/scripted-server " + GetParam().scenario + " @DIR@/requests.log",
           {}});
  }
  ShortLimits limits_;
};

ScriptCase current_script;

// "done" when the final event is, else its error text ("" when none or more than one came).
asio::awaitable<std::string> outcome(Ctx& c, std::string op) {
  const auto stage = co_await final_stage(c, op);
  if (stage == "done" || stage.empty() || stage == "many") co_return stage;
  auto e = co_await c.events->final_of(op);
  co_return e->at("error").is_string() ? std::string(e->at("error").as_string()) : "(no error text)";
}

asio::awaitable<void> scripted(Ctx& c) {
  const auto& s = current_script;
  // Not a multiple of any read size, so the last reply is short too.
  const std::string content = random_bytes((1u << 20) + 7, 11);
  write(c.dir + "/f", content);
  write(c.local + "/f", "old");
  const auto began = std::chrono::steady_clock::now();
  co_await start_download(c, c.dir + "/f", c.local + "/f", "script-down");
  const auto down = co_await outcome(c, "script-down");
  c.check(down.starts_with(s.download), s.scenario + " download: " + down);
  c.check(slurp(c.local + "/f") == (down == "done" ? content : "old"),
          s.scenario + ": the local file is whole when done and untouched otherwise");

  write(c.local + "/u", content);
  write(c.dir + "/u", "old");
  ::chmod((c.dir + "/u").c_str(), 0750);
  const auto logged_before = slurp(c.server->path("requests.log")).size();
  co_await start_upload(c, c.local + "/u", c.dir + "/u", "script-up");
  const auto up = co_await outcome(c, "script-up");
  c.check(up.starts_with(s.upload), s.scenario + " upload: " + up);
  c.check(slurp(c.dir + "/u") == (up == "done" ? content : "old") && mode_of(c.dir + "/u") == 0750,
          s.scenario + ": the remote file is the new one, its mode kept, when done and untouched otherwise");
  for (auto& e : std::filesystem::directory_iterator(c.dir))
    c.check(e.path().string().find(".marvolt.") == std::string::npos, s.scenario + " left " + e.path().string());
  // The upload's own requests, each on a line of its own.
  const std::string log = "\n" + slurp(c.server->path("requests.log")).substr(logged_before);
  for (auto& r : s.never_sent)
    c.check(log.find("\n" + r + " ") == std::string::npos, s.scenario + ": the upload sent " + r + log);
  // Both transfers together, with every limit at 1 s, well within the test's own deadline.
  c.check(std::chrono::steady_clock::now() - began < 20s, s.scenario + ": the waits are bounded");
}

TEST_P(Scripted, TransfersEndOnceAndLeaveNothingHalfDone) {
  current_script = GetParam();
  run_body(scripted);
}

INSTANTIATE_TEST_SUITE_P(
    Sftp, Scripted,
    ::testing::Values(
        // Replies in reverse order, short DATA in the pipeline, a foreign error and a duplicate
        // among them; a server whose RENAME refuses an existing target.
        ScriptCase{"shuffled-short", "done", "done"},
        ScriptCase{"posix-rename", "done", "done"},
        ScriptCase{"silent-io", "[TIMEOUT] 读取 SFTP 响应超时", "[TIMEOUT] 读取 SFTP 响应超时"},
        ScriptCase{"eof-mid-data", "[CHANNEL_CLOSED]", "done"},
        ScriptCase{"bad-handle", "[REMOTE_ERROR] 远端返回错误(4): invalid handle", "done"},
        ScriptCase{"oversize", "[PROTOCOL_ERROR]", "done"},
        // Only "no such file" means absent: anything else ends the upload before it touches a file.
        ScriptCase{"lstat-denied", "done", "[REMOTE_ERROR] 远端返回错误(3): Permission denied",
                   {"OPEN", "REMOVE", "RENAME", "SETSTAT"}}),
    [](const auto& info) { return test_name(info.param.scenario); });

// SCP peers that misbehave (tests/fixtures/sftp/scp-peer as sshd's forced command, with no
// SFTP server): each wait of the exchange is bounded by the shortened limit, and a failed
// download leaves the local file as it was.
struct ScpCase {
  std::string mode;
  std::string download;  // the start of the download's error text ("" when not tried)
  std::string upload;    // the same for an 8 MiB upload
};

void PrintTo(const ScpCase& s, std::ostream* os) { *os << s.mode; }

class ScpPeer : public SftpSession, public ::testing::WithParamInterface<ScpCase> {
 protected:
  void SetUp() override {
    start({"", {}, {"-o", "ForceCommand=/bin/sh " + kFixtures + "/sftp/scp-peer " + GetParam().mode}});
  }
  ShortLimits limits_;
};

ScpCase current_scp;

asio::awaitable<void> scp_peer(Ctx& c) {
  const auto& s = current_scp;
  const auto began = std::chrono::steady_clock::now();
  if (!s.download.empty()) {
    write(c.local + "/f", "old");
    co_await start_download(c, c.dir + "/f", c.local + "/f", "scp-down");
    const auto down = co_await outcome(c, "scp-down");
    c.check(down.starts_with(s.download), s.mode + " download: " + down);
    c.check(slurp(c.local + "/f") == "old", s.mode + ": the local file untouched");
  }
  if (!s.upload.empty()) {
    write(c.local + "/u", random_bytes(8u << 20, 13));
    co_await start_upload(c, c.local + "/u", c.dir + "/u", "scp-up");
    const auto up = co_await outcome(c, "scp-up");
    c.check(up.starts_with(s.upload), s.mode + " upload: " + up);
  }
  c.check(std::chrono::steady_clock::now() - began < 20s, s.mode + ": the waits are bounded");
}

TEST_P(ScpPeer, FailuresAreBoundedAndClear) {
  current_scp = GetParam();
  run_body(scp_peer);
}

INSTANTIATE_TEST_SUITE_P(
    Sftp, ScpPeer,
    ::testing::Values(ScpCase{"stall", "[TIMEOUT] SCP 读取超时（1秒内未收到数据）", "[TIMEOUT] SCP 读取超时"},
                      ScpCase{"stall-write", "", "[TIMEOUT] SCP 写入超时（1秒），服务器未接收数据"},
                      ScpCase{"status", "[SCP_ERROR] boom", ""},
                      ScpCase{"bad-header", "[SCP_ERROR] SCP 文件头无效", ""}),
    [](const auto& info) { return test_name(info.param.mode); });

}  // namespace

namespace {

// Transfers share the session's idle channels. Each server process of the subsystem writes
// its pid to a file as it starts, so the test counts channels on the server's side and tells
// which of them still run.
class Pool : public SftpSession {
 protected:
  void SetUp() override {
    start({"/bin/sh @DIR@/wrap", {{"wrap", "echo $$ >> @DIR@/servers\nexec /usr/lib/openssh/sftp-server\n"}}});
    sf::set_transfer_channel_idle(4s);
  }
  void TearDown() override { sf::set_transfer_channel_idle(sf::kTransferChannelIdle); }
};

std::vector<int> server_pids(Ctx& c) {
  std::vector<int> pids;
  std::istringstream in(slurp(c.server->path("servers")));
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

bool running(int pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::size_t running_servers(Ctx& c) {
  std::size_t n = 0;
  for (int pid : server_pids(c)) n += running(pid);
  return n;
}

// Waits up to 10 s for `ok`.
asio::awaitable<bool> eventually(std::function<bool()> ok) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (int i = 0; i < 500; ++i) {
    if (ok()) co_return true;
    t.expires_after(20ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return ok();
}

asio::awaitable<bool> download_done(Ctx& c, const std::string& name, const std::string& op) {
  co_await start_download(c, c.dir + "/" + name, c.local + "/" + name, op);
  auto e = co_await c.events->final_of(op);
  co_return e && e->at("stage").as_string() == "done" && slurp(c.local + "/" + name) == slurp(c.dir + "/" + name);
}

asio::awaitable<void> pooled(Ctx& c) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 200; ++i) write(c.dir + "/s" + std::to_string(i), random_bytes(4096 + i, i));

  // One after another, both ways: every transfer on the one channel the first opened.
  bool all = true;
  for (int i = 0; i < 150; ++i) all &= co_await download_done(c, "s" + std::to_string(i), "seq-" + std::to_string(i));
  for (int i = 0; i < 50; ++i) {
    const std::string n = "s" + std::to_string(i);
    co_await start_upload(c, c.local + "/" + n, c.dir + "/up-" + n, "seq-up-" + std::to_string(i));
    auto e = co_await c.events->final_of("seq-up-" + std::to_string(i));
    all &= e && e->at("stage").as_string() == "done" && slurp(c.dir + "/up-" + n) == slurp(c.local + "/" + n);
  }
  for (int i = 0; i < 150; ++i) all &= c.events->finals("seq-" + std::to_string(i)) == 1;
  c.check(all, "200 transfers in a row done, byte-equal, one final event each");
  c.check(server_pids(c).size() == 1, "200 transfers in a row, server processes: " + std::to_string(server_pids(c).size()));
  c.check(sf::idle_transfer_channels(c.id) == 1, "one idle channel kept");

  // Twenty at once run four at a time: no more channels than slots, and at most that many kept.
  for (int i = 0; i < 20; ++i)
    co_await start_download(c, c.dir + "/s" + std::to_string(150 + i), c.local + "/p" + std::to_string(i),
                            "par-" + std::to_string(i));
  for (int i = 0; i < 20; ++i) {
    const bool ok = co_await final_stage(c, "par-" + std::to_string(i)) == "done" &&
                    slurp(c.local + "/p" + std::to_string(i)) == slurp(c.dir + "/s" + std::to_string(150 + i));
    c.check(ok, "parallel download " + std::to_string(i));
  }
  const auto opened = server_pids(c).size();
  c.check(opened <= sf::kTransferSlots, "twenty transfers four at a time, server processes: " + std::to_string(opened));
  c.check(sf::idle_transfer_channels(c.id) <= sf::kTransferSlots, "the idle channels are bounded");

  // A download cancelled with reads in flight: its channel is closed, not handed on. An upload
  // taking it would read the stale DATA replies as its own acknowledgements.
  sf::set_transfer_tuning({4u << 20, 16, 256u << 10, 4});
  write(c.dir + "/big", random_bytes(8u << 20, 21));
  const auto idle_before = sf::idle_transfer_channels(c.id);
  co_await start_download(c, c.dir + "/big", c.local + "/big", "cancelled");
  asio::steady_timer t(ex, 300ms);
  co_await t.async_wait(asio::use_awaitable);
  sf::cancel_transfer(c.id, "cancelled");
  c.check(co_await final_stage(c, "cancelled") == "cancelled", "the big download cancelled");
  sf::set_transfer_tuning({0, 16, 256u << 10, 4});
  c.check(co_await eventually([&] { return running_servers(c) == idle_before - 1; }),
          "the cancelled transfer's server process ended");
  c.check(sf::idle_transfer_channels(c.id) == idle_before - 1, "the cancelled transfer's channel is not kept");
  co_await start_upload(c, c.local + "/s0", c.dir + "/after-cancel", "after-cancel");
  c.check(co_await final_stage(c, "after-cancel") == "done" && slurp(c.dir + "/after-cancel") == slurp(c.local + "/s0"),
          "the upload after the cancelled download");
  c.check(server_pids(c).size() == opened, "the upload ran on a kept channel");

  // Idle too long: every kept channel is closed and its server process ends.
  c.check(co_await eventually([&] { return sf::idle_transfer_channels(c.id) == 0 && running_servers(c) == 0; }),
          "idle channels closed after their idle time");

  // A kept channel whose server process died meanwhile is not used: the next transfer opens one.
  c.check(co_await download_done(c, "s1", "before-kill"), "a download on a new channel");
  const auto pid = server_pids(c).back();
  c.check(running(pid) && ::kill(pid, SIGKILL) == 0, "server process killed");
  c.check(co_await eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }),
          "the killed process is gone");
  t.expires_after(200ms);  // for sshd's close of the channel to reach us
  co_await t.async_wait(asio::use_awaitable);
  c.check(co_await download_done(c, "s2", "after-kill"), "the download after the kill");
  c.check(server_pids(c).back() != pid && running(server_pids(c).back()), "it ran on a fresh channel");

  // The session's end closes what it keeps.
  c.check(sf::idle_transfer_channels(c.id) == 1, "one kept before the session ends");
  sf::drop_session_sftp_channels(ex, c.id, c.generation);
  c.check(sf::idle_transfer_channels(c.id) == 0, "nothing kept after the session's end");
  c.check(co_await eventually([&] { return running_servers(c) == 0; }), "every server process ended with the session");
}

TEST_F(Pool, TransfersShareIdleChannels) { run_body(pooled); }

}  // namespace
