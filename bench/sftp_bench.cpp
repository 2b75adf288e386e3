// Our side of bench/sftp_vs_openssh: one transfer through the session's request queue, as
// the page starts it, printed as "seconds=<s> bytes=<n> maxrss_kib=<k> cpu_seconds=<u+s>".
//
//   sftp_bench download|upload PORT KEY CIPHER REMOTE LOCAL
//
// The tuning is the bench's own (unpaced; downloads 64 reads of 64 KiB in flight, uploads
// 64 writes of 32 KiB in 512 KiB batches). A run succeeds only when the transfer's final
// event is "done" and the file it wrote has the size of the one it read; the script then
// compares the bytes.

#include "bench_login.hpp"
#include "runtime/events.hpp"
#include "session/sftp/routing.hpp"
#include "session/ssh/session_registry.hpp"
#include "session/ssh/sftp/executor.hpp"
#include "session/ssh/sftp/transfer.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace asio = boost::asio;
namespace sf = marvolt::session::sftp;
using namespace std::chrono_literals;

namespace {

struct Args {
  std::string mode, key_path, cipher, remote, local;
  std::uint16_t port = 0;
  std::string error;
  std::uint64_t bytes = 0;
};

// The final event of the transfer.
std::mutex final_mutex;
std::optional<boost::json::object> final_event;

asio::awaitable<void> serve(marvolt::session::SshSessionReceiver rx, sf::SharedSftpConnection conn) {
  auto ex = co_await asio::this_coro::executor;
  while (auto request = co_await rx.recv()) {
    if (auto* s = std::get_if<marvolt::session::SshSessionCommand::Sftp>(&request->request))
      sf::start_sftp_task(ex, std::move(*s), conn, "bench");
  }
}

asio::awaitable<void> body(Args& a) {
  auto key = benchlogin::load_key(a.key_path);
  if (!key) {
    a.error = "cannot read key";
    co_return;
  }
  auto h = co_await benchlogin::open(a.port, a.cipher, key);
  if (!h) {
    a.error = h.error().text();
    co_return;
  }
  auto conn = std::make_shared<sf::UnsharedConnection>(&*h);
  auto [tx, rx] = marvolt::session::make_session_queue();
  marvolt::session::insert_session("bench", {tx, marvolt::session::next_session_generation(),
                                             marvolt::session::make_size_cell()});
  tx = {};
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, serve(std::move(rx), conn), asio::detached);
  sf::SftpCommand command = sf::Download{a.remote, a.local, "bench"};
  if (a.mode == "upload") command = sf::Upload{a.local, a.remote, "bench"};
  auto accepted = co_await sf::send_sftp_cmd("bench", std::move(command));
  if (!accepted) {
    a.error = accepted.error().message;
    co_return;
  }
  asio::steady_timer t(ex);
  for (;;) {
    {
      std::lock_guard lock(final_mutex);
      if (final_event) break;
    }
    t.expires_after(1ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  const auto stage = std::string(final_event->at("stage").as_string());
  if (stage != "done") {
    a.error = "transfer ended " + stage + ": " + boost::json::serialize(final_event->at("error"));
  } else {
    a.bytes = final_event->at("transferred").to_number<std::uint64_t>();
  }
  marvolt::session::remove_session("bench");
  sf::drop_persistent_sftp_channel(ex, "bench");
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  auto end = co_await h->join();
  (void)end;
}

asio::awaitable<void> run(Args* a) { co_await body(*a); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s download|upload PORT KEY CIPHER REMOTE LOCAL\n", argv[0]);
    return 2;
  }
  Args a;
  a.mode = argv[1];
  a.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  a.key_path = argv[3];
  a.cipher = argv[4];
  a.remote = argv[5];
  a.local = argv[6];
  sf::set_transfer_tuning({0, 64, 512u << 10, 64});
  marvolt::runtime::install_event_sink(
      marvolt::runtime::PlainEventSink([](std::string_view name, const boost::json::value& payload) {
        if (name != sf::kProgressEvent) return;
        const auto& o = payload.as_object();
        const auto stage = o.at("stage").as_string();
        if (stage != "done" && stage != "error" && stage != "cancelled") return;
        std::lock_guard lock(final_mutex);
        if (!final_event) final_event = o;
      }));
  const double secs = benchlogin::run_timed(run(&a));
  if (a.error.empty()) {
    const auto written = a.mode == "download" ? a.local : a.remote;
    const auto source = a.mode == "download" ? a.remote : a.local;
    std::error_code e1, e2;
    const auto got = std::filesystem::file_size(written, e1), want = std::filesystem::file_size(source, e2);
    if (e1 || e2 || got != want || a.bytes != want)
      a.error = "received " + std::to_string(e1 ? 0 : got) + " bytes of " + std::to_string(e2 ? 0 : want);
  }
  return benchlogin::report(secs, a.bytes, a.error);
}
