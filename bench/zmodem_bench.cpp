// ZMODEM through an SSH terminal against one sshd (see zmodem_vs_lrzsz): the remote's sz
// received by our session into a folder, or our upload into the remote's rz, through the
// real shell loop and handler. The page is an event sink that answers the transfer's
// request and waits for its end; a transfer that fails or reports fewer files exits 1 (the
// script then compares every byte).
//
//   zmodem_bench download PORT PASSWORD REMOTE_FILE LOCAL_FOLDER
//   zmodem_bench upload PORT PASSWORD LOCAL_FILE REMOTE_FOLDER
//
// Prints "seconds=S bytes=N peak_rss_kib=K".
#include "terminal_bench_support.hpp"

#include "models/transfer.hpp"

#include <sys/resource.h>

#include <filesystem>

using namespace terminal_bench;

namespace {

struct Page : PageSink {
  std::string request;  // "select_dir" or "select_files" once asked
  std::optional<bool> success;
  std::uint64_t files = 0;

  void install(std::string id) {
    PageSink::install([this, id](std::string_view event, std::string_view of, const boost::json::object& o) {
      if (of != id) return;
      if (event == "zmodem-request") {
        request = std::string(o.at("request_type").as_string());
      } else if (event == "zmodem-finished") {
        success = o.at("success").as_bool();
        const auto& n = o.at("files_count");
        files = n.is_uint64() ? n.as_uint64() : static_cast<std::uint64_t>(n.as_int64());
      }
    });
  }
};

Page page;

bool submit(const std::string& id, session::SshSessionCommand::Request r) {
  auto sender = session::get_session_sender(id);
  return sender && run(send(std::move(*sender), session::SshSessionCommand{std::move(r)}));
}

int transfer(bool upload, const std::string& file, const std::string& folder) {
  const std::string id = upload ? "bench-zmodem-up" : "bench-zmodem-down";
  page.install(id);
  auto p = params(id);
  p.remote_shell = upload ? fmt::format("cd '{}' && exec rz -b -y", folder) : fmt::format("exec sz -b '{}'", file);
  const std::uint64_t size = std::filesystem::file_size(file);
  const auto t0 = Clock::now();
  if (!start_and_wait(std::move(p))) {
    fmt::print(stderr, "no session\n");
    return 1;
  }
  const std::string want = upload ? "select_files" : "select_dir";
  if (!page.wait([&] { return page.request == want; }, 60s)) {
    fmt::print(stderr, "the remote asked for nothing\n");
    return 1;
  }
  bool sent = false;
  if (upload) {
    const std::string name = std::filesystem::path(file).filename().string();
    sent = submit(id, session::SshSessionCommand::ZmodemSend{{{file, name, size, std::nullopt}}});
  } else {
    sent = submit(id, session::SshSessionCommand::ZmodemReceive{folder});
  }
  if (!sent || !page.wait([&] { return page.success.has_value(); }, 3600s)) {
    fmt::print(stderr, "no end\n");
    return 1;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!*page.success || page.files != 1) {
    fmt::print(stderr, "the transfer failed ({} files)\n", page.files);
    return 1;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  fmt::print("seconds={:.3f} bytes={} peak_rss_kib={}\n", secs, size, u.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fmt::print(stderr, "usage: {} download|upload PORT PASSWORD FILE FOLDER\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  start_bench(argv[2], argv[3]);
  int rc = 2;
  if (mode == "download") rc = transfer(false, argv[4], argv[5]);
  else if (mode == "upload") rc = transfer(true, argv[4], argv[5]);
  std::fflush(stdout);
  _exit(rc);  // the session's tasks are not waited for
}
