// docker_bench PORT PASSWORD MODE ...: the Docker commands' remote operations timed on a
// session of our own to the sshd on PORT (password login), as the page's commands run them.
//   list N COUNT        N listings of the containers; each must hold COUNT containers
//   read N C PATH BYTES N reads of PATH in container C; each must be BYTES long and equal
//                       the first
//   write C PATH FILE   one write of the local FILE to PATH in container C
// Prints "seconds" of all the runs together; exits non-zero when a result is short or wrong.
#include "terminal_bench_support.hpp"

#include "docker/container_files.hpp"
#include "docker/operations.hpp"
#include "runtime/base64.hpp"

#include <fstream>
#include <iterator>

using namespace terminal_bench;
namespace d = marvolt::docker;

namespace {

int fail(const std::string& why) {
  fmt::print(stderr, "docker_bench: {}\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return fail("usage: docker_bench PORT PASSWORD MODE ...");
  start_bench(argv[1], argv[2]);
  const std::string mode = argv[3];
  const std::string id = "docker-bench";
  if (!start_and_wait(params(id))) return fail("the session did not start");
  const d::Target target{id};
  const auto started = std::chrono::steady_clock::now();
  if (mode == "list" && argc == 6) {
    const int n = std::stoi(argv[4]);
    const std::size_t count = std::stoul(argv[5]);
    for (int i = 0; i < n; ++i) {
      auto listed = run(d::list_containers(target));
      if (!listed) return fail(listed.error());
      if (listed->size() != count) return fail(fmt::format("listed {} containers, not {}", listed->size(), count));
    }
  } else if (mode == "read" && argc == 8) {
    const int n = std::stoi(argv[4]);
    const std::size_t bytes = std::stoul(argv[7]);
    // The replies are checked once the clock has stopped.
    std::vector<marvolt::models::FileReadResult> replies;
    for (int i = 0; i < n; ++i) {
      auto read = run(d::container_read_file(id, argv[5], argv[6], bytes));
      if (!read) return fail(read.error());
      replies.push_back(std::move(*read));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& r : replies) {
      auto data = marvolt::base64::decode(r.data_base64);
      if (!data || data->size() != bytes || r.truncated) return fail("a read came back short or cut");
      if (r.data_base64 != replies.front().data_base64) return fail("two reads differ");
    }
    fmt::print("{:.4f}\n", seconds);
    std::fflush(stdout);
    std::_Exit(0);
  } else if (mode == "write" && argc == 7) {
    std::ifstream in(argv[6], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto wrote = run(d::write_container_file(id, argv[4], argv[5], std::move(data)));
    if (!wrote) return fail(wrote.error());
  } else {
    return fail("unknown mode or arguments");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print("{:.4f}\n", seconds);
  (void)session::ssh_close(id);
  std::this_thread::sleep_for(200ms);
  std::fflush(stdout);
  std::_Exit(0);
}
