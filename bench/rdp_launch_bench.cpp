// rdp_launch_bench PORT ROUNDS SCREEN: the time from asking to see the remote desktop to its
// first frame on the screen, through connect_rdp (port check, client lookup, the file, the
// TCP preflight, the start) beside xfreerdp started by hand on a file written the same way,
// alternating, ROUNDS each. SCREEN is the XWD image Xvfb keeps of the client's display; the
// frame counts once the server's magenta marker shows there. Prints both medians and
// ours / by hand; exits 1 when that is over 1.1, 2 when a run never showed the marker.
#include "models/rdp_options.hpp"
#include "runtime/runtime.hpp"
#include "session/rdp/client.hpp"
#include "session/rdp/launch.hpp"
#include "session/rdp/rdp_file.hpp"
#include "session/rdp/xwd_test_support.hpp"
#include "spawn_program.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace marvolt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::filesystem::path screen;

bool wait_marker(bool shown, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if ((session::rdp::testing_support::magenta_pixels(screen) > session::rdp::testing_support::kMarkerPixels) == shown)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rdp_launch_bench PORT ROUNDS SCREEN\n");
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const int rounds = std::stoi(argv[2]);
  screen = argv[3];
  runtime::start();
  models::RdpHostInput host;
  host.ip = "127.0.0.1";
  host.port = port;
  host.username = "bench";
  const auto options = models::default_rdp_connection_options();
  auto file = session::rdp::write_rdp_file(host, options);
  if (!file) {
    std::fprintf(stderr, "cannot write the file: %s\n", file.error().c_str());
    return 2;
  }
  std::vector<std::string> by_hand{"xfreerdp"};
  by_hand.insert(by_hand.end(), file->args.begin(), file->args.end());
  for (auto& s : session::rdp::client_switches(options)) by_hand.push_back(s);

  std::vector<double> ours, hand;
  for (int i = 0; i < rounds; ++i) {
    {
      const auto t0 = Clock::now();
      auto f = asio::co_spawn(runtime::io(), session::rdp::connect_rdp(host, options), asio::use_future);
      auto id = f.get();
      if (!id) {
        std::fprintf(stderr, "connect_rdp failed: %s\n", id.error().c_str());
        return 2;
      }
      if (!wait_marker(true, 30s)) return std::fprintf(stderr, "ours: no frame\n"), 2;
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      asio::co_spawn(runtime::io(), session::rdp::disconnect_rdp(*id), asio::use_future).get();
      if (!wait_marker(false, 30s)) return std::fprintf(stderr, "ours: the window stayed\n"), 2;
    }
    {
      const auto t0 = Clock::now();
      const pid_t pid = bench::spawn_program(by_hand);
      if (pid < 0) return std::fprintf(stderr, "xfreerdp did not start\n"), 2;
      const bool shown = wait_marker(true, 30s);
      hand.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      if (!shown) return std::fprintf(stderr, "by hand: no frame\n"), 2;
      if (!wait_marker(false, 30s)) return std::fprintf(stderr, "by hand: the window stayed\n"), 2;
    }
  }
  std::filesystem::remove(file->path);
  const double a = median(ours), b = median(hand), ratio = a / b;
  std::printf("first frame: ours %.0f ms, xfreerdp by hand %.0f ms (medians of %d), ours/by hand %.3f (want <= 1.1)\n",
              a, b, rounds, ratio);
  return ratio <= 1.1 ? 0 : 1;
}
