// Our side of bench/sftp_vs_openssh: transfers through the session's request queue, as
// the page starts them, printed as "seconds=<s> bytes=<n> maxrss_kib=<k> cpu_seconds=<u+s>".
//
//   sftp_bench download|upload HOST PORT USER KEY KNOWN_HOSTS CIPHER REMOTE LOCAL
//   sftp_bench download-tree|upload-tree HOST PORT USER KEY KNOWN_HOSTS CIPHER REMOTE_DIR LOCAL_DIR PARALLEL
//
// KEY is a private key file (OpenSSH or PEM form, without a passphrase); the server's key
// must be listed for HOST (as "[HOST]:PORT" unless the port is 22, hashed or not) in the
// OpenSSH-format KNOWN_HOSTS file. CIPHER is "", a cipher, or cipher/MAC.
//
// The first form moves one file. The tree forms move every file of a folder (a download
// lists the remote folder, an upload makes it): with PARALLEL 1 as one batch (one after
// another, as the page's batch starts them), otherwise with PARALLEL transfers started at
// a time, each started when one ends, as the page's transfer list does.
//
// The tuning is the bench's own (unpaced; downloads 64 reads of 64 KiB in flight, uploads
// 64 writes of 32 KiB in 512 KiB batches). A run succeeds only when every transfer's final
// event is "done" and, for every file moved, the server's STAT of the remote file, the
// local file and the bytes the events counted all give the same size; the script then
// compares the bytes where it can reach both files.

#include "bench_login.hpp"
#include "session/ssh/key_decode.hpp"
#include "runtime/events.hpp"
#include "session/sftp/routing.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/sftp/executor.hpp"
#include "session/ssh/sftp/transfer.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/notify.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace sf = marvolt::session::sftp;
using namespace std::chrono_literals;

namespace {

struct Args {
  std::string mode, host, user, key_path, known_hosts, cipher, remote, local;
  std::uint16_t port = 0;
  std::size_t parallel = 1;
  std::string error;
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::duration checking{};  // the size checks, not counted in the time
  std::vector<std::pair<std::string, std::string>> pairs;  // (remote, local) of every file moved
};

// The final events of the transfers, by operation; `finished` wakes the bench on each.
std::mutex final_mutex;
std::map<std::string, boost::json::object> final_events;
vaska::async::Notify finished;

std::optional<boost::json::object> final_of(const std::string& op) {
  std::lock_guard lock(final_mutex);
  auto it = final_events.find(op);
  if (it == final_events.end()) return std::nullopt;
  return it->second;
}

// Accepts one transfer; false (with the error) when the session refused it.
asio::awaitable<bool> start(Args& a, sf::SftpCommand command) {
  auto accepted = co_await sf::send_sftp_cmd("bench", std::move(command));
  if (!accepted) a.error = accepted.error().message;
  co_return accepted.has_value();
}

// Waits for the final event of `op`; false (with the error) unless it is "done".
asio::awaitable<bool> finished_ok(Args& a, std::string op) {
  for (;;) {
    if (auto e = final_of(op)) {
      const auto stage = std::string(e->at("stage").as_string());
      if (stage != "done") {
        a.error = op + " ended " + stage + ": " + boost::json::serialize(e->at("error"));
        co_return false;
      }
      a.bytes += e->at("transferred").to_number<std::uint64_t>();
      co_return true;
    }
    co_await finished.wait();
  }
}

// Every file of the folder, PARALLEL at a time.
asio::awaitable<void> tree(Args& a) {
  const bool down = a.mode == "download-tree";
  std::vector<std::string> names;
  if (down) {
    sf::SftpCommand list = sf::ListDir{a.remote};
    auto listed = co_await sf::send_sftp_cmd("bench", std::move(list));
    if (!listed || !std::holds_alternative<sf::Entries>(*listed)) {
      a.error = listed ? "listing: no entries" : "listing: " + listed.error().message;
      co_return;
    }
    for (auto& e : std::get<sf::Entries>(*listed).entries)
      if (e.kind == "file") names.push_back(e.name);
    std::filesystem::create_directories(a.local);
  } else {
    sf::SftpCommand mk = sf::Mkdir{a.remote};
    auto made = co_await sf::send_sftp_cmd("bench", std::move(mk));
    if (!made) {
      a.error = "mkdir: " + made.error().message;
      co_return;
    }
    for (auto& e : std::filesystem::directory_iterator(a.local))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  if (a.parallel == 1) {
    sf::TransferBatch batch;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string op = "t" + std::to_string(i);
      const std::string remote = a.remote + "/" + names[i], local = a.local + "/" + names[i];
      if (down) batch.files.emplace_back(sf::Download{remote, local, op});
      else batch.files.emplace_back(sf::Upload{local, remote, op});
      a.pairs.emplace_back(remote, local);
    }
    const bool accepted = co_await start(a, std::move(batch));
    if (!accepted) co_return;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool ok = co_await finished_ok(a, "t" + std::to_string(i));
      if (!ok) co_return;
    }
    co_return;
  }
  std::vector<std::string> running;
  for (std::size_t i = 0; i <= names.size(); ++i) {
    // Room for the next one: wait for the oldest that is still running.
    while (!running.empty() && (running.size() >= a.parallel || i == names.size())) {
      bool ended = false;
      for (std::size_t k = 0; k < running.size(); ++k) {
        if (!final_of(running[k])) continue;
        const std::string op = running[k];
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        const bool ok = co_await finished_ok(a, op);
        if (!ok) co_return;
        ended = true;
        break;
      }
      if (!ended) co_await finished.wait();
    }
    if (i == names.size()) break;
    const std::string op = "t" + std::to_string(i);
    const std::string remote = a.remote + "/" + names[i], local = a.local + "/" + names[i];
    sf::SftpCommand command = down ? sf::SftpCommand(sf::Download{remote, local, op})
                                   : sf::SftpCommand(sf::Upload{local, remote, op});
    const bool accepted = co_await start(a, std::move(command));
    if (!accepted) co_return;
    running.push_back(op);
    a.pairs.emplace_back(remote, local);
  }
}

// Every file moved has one size in three places: the server's STAT of the remote file, the
// local file, and the bytes the transfers' events counted (their sum).
asio::awaitable<void> check_sizes(Args& a) {
  std::uint64_t total = 0;
  for (const auto& [remote, local] : a.pairs) {
    sf::SftpCommand stat = sf::Stat{remote};
    auto got = co_await sf::send_sftp_cmd("bench", std::move(stat));
    if (!got || !std::holds_alternative<sf::Entry>(*got)) {
      a.error = "STAT " + remote + ": " + (got ? std::string("no entry") : got.error().message);
      co_return;
    }
    const auto remote_size = std::get<sf::Entry>(*got).entry.size;
    std::error_code ec;
    const auto local_size = std::filesystem::file_size(local, ec);
    if (!remote_size || ec || *remote_size != local_size) {
      a.error = remote + " has " + (remote_size ? std::to_string(*remote_size) : std::string("no size")) +
                " bytes on the server, " + local + " " + (ec ? std::string("none") : std::to_string(local_size));
      co_return;
    }
    total += local_size;
  }
  if (a.pairs.empty() || a.bytes != total)
    a.error = "the transfers reported " + std::to_string(a.bytes) + " bytes of " + std::to_string(total);
}

asio::awaitable<void> serve(marvolt::session::SshSessionReceiver rx, sf::SharedSftpConnection conn) {
  auto ex = co_await asio::this_coro::executor;
  while (auto request = co_await rx.recv()) {
    if (auto* s = std::get_if<marvolt::session::SshSessionCommand::Sftp>(&request->request))
      sf::start_sftp_task(ex, std::move(*s), conn, "bench");
  }
}

asio::awaitable<void> body(Args& a) {
  std::ifstream key_file(a.key_path);
  std::stringstream key_text;
  key_text << key_file.rdbuf();
  auto key = marvolt::session::ssh::decode_private_key(key_text.str(), std::nullopt);
  if (!key_file || !key) {
    a.error = "cannot read the key " + a.key_path + (key ? std::string() : ": " + key.error());
    co_return;
  }
  auto h = co_await benchlogin::open_checked(a.host, a.port, a.user, a.cipher, *key, a.known_hosts);
  if (!h) {
    a.error = h.error();
    co_return;
  }
  auto conn = std::make_shared<sf::UnsharedConnection>(&*h);
  auto [tx, rx] = marvolt::session::make_session_queue();
  const auto generation = marvolt::session::next_session_generation();
  marvolt::session::insert_session("bench", {tx, generation, marvolt::session::make_size_cell()});
  tx = {};
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, serve(std::move(rx), conn), asio::detached);
  if (a.mode.ends_with("-tree")) {
    co_await tree(a);
  } else {
    sf::SftpCommand command = sf::Download{a.remote, a.local, "bench"};
    if (a.mode == "upload") command = sf::Upload{a.local, a.remote, "bench"};
    const bool accepted = co_await start(a, std::move(command));
    bool ok = false;
    if (accepted) ok = co_await finished_ok(a, "bench");
    if (ok) a.pairs.emplace_back(a.remote, a.local);
  }
  const auto moved = std::chrono::steady_clock::now();
  if (a.error.empty()) co_await check_sizes(a);
  a.checking = std::chrono::steady_clock::now() - moved;
  marvolt::session::remove_session("bench");
  sf::drop_session_sftp_channels(ex, "bench", generation);
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  auto end = co_await h->join();
  (void)end;
}

asio::awaitable<void> run(Args* a) { co_await body(*a); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10 && argc != 11) {
    std::fprintf(stderr,
                 "usage: %s download|upload HOST PORT USER KEY KNOWN_HOSTS CIPHER REMOTE LOCAL\n"
                 "       %s download-tree|upload-tree HOST PORT USER KEY KNOWN_HOSTS CIPHER REMOTE_DIR LOCAL_DIR "
                 "PARALLEL\n",
                 argv[0], argv[0]);
    return 2;
  }
  Args a;
  a.mode = argv[1];
  a.host = argv[2];
  a.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  a.user = argv[4];
  a.key_path = argv[5];
  a.known_hosts = argv[6];
  a.cipher = argv[7];
  a.remote = argv[8];
  a.local = argv[9];
  if (argc == 11) a.parallel = std::max(1, std::stoi(argv[10]));
  if (a.mode.ends_with("-tree") != (argc == 11)) {
    std::fprintf(stderr, "%s: PARALLEL goes with the tree modes only\n", argv[0]);
    return 2;
  }
  sf::set_transfer_tuning({0, 64, 512u << 10, 64});
  marvolt::runtime::install_event_sink(
      marvolt::runtime::PlainEventSink([](std::string_view name, const boost::json::value& payload) {
        if (name != sf::kProgressEvent) return;
        const auto& o = payload.as_object();
        const auto stage = o.at("stage").as_string();
        if (stage != "done" && stage != "error" && stage != "cancelled") return;
        {
          std::lock_guard lock(final_mutex);
          final_events.emplace(std::string(o.at("op_id").as_string()), o);
        }
        finished.notify();
      }));
  const double secs = benchlogin::run_timed(run(&a)) - std::chrono::duration<double>(a.checking).count();
  return benchlogin::report(secs, a.bytes, a.error);
}
