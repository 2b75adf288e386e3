// sync_bench: one sync or WebDAV command through the command table, as the page calls it, timed
// from the parsed arguments to the answer's text. Prints "seconds=S" and what the bench script
// checks.
//   sync_bench test CONFIG                      webdav_test_connection
//   sync_bench upload CONFIG CONTENT_FILE       webdav_upload_record; prints id=... bytes=...
//   sync_bench download CONFIG ID OUT_FILE      webdav_download_record; writes the content
//   sync_bench encrypt REQUEST_FILE OUT_FILE    sync_encrypt_data on {"request":...}; writes the answer
//   sync_bench decrypt REQUEST_FILE OUT_FILE    sync_decrypt_data on {"request":...}; writes the answer
// The encrypt and decrypt timings include reading the request's JSON text, as the page's call
// arrives as text.
#include "commands/sync_commands.hpp"
#include "runtime/runtime.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace {

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Answer {
  bool ok = false;
  std::string text;
};

Answer call(const marvolt::dispatch::CommandTable& table, const std::string& command, boost::json::value payload) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  marvolt::dispatch::InvokeMessage m;
  m.command = command;
  m.payload = std::move(payload);
  m.responder = std::make_shared<marvolt::dispatch::Responder>([&promise](bool ok, std::string text) {
    promise.set_value({ok, std::move(text)});
  });
  table.invoke(std::move(m));
  return future.get();
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sync_bench test|upload|download|encrypt|decrypt ...\n");
    return 2;
  }
  marvolt::runtime::start();
  marvolt::dispatch::CommandTable table;
  marvolt::commands::register_sync_commands(table);
  const std::string mode = argv[1];
  Answer answer;
  double seconds = 0;
  std::string extra;
  if (mode == "encrypt" || mode == "decrypt") {
    if (argc != 4) return 2;
    const std::string text = read(argv[2]);
    const auto t0 = Clock::now();
    answer = call(table, mode == "encrypt" ? "sync_encrypt_data" : "sync_decrypt_data", boost::json::parse(text));
    seconds = since(t0);
    if (answer.ok) write(argv[3], answer.text);
  } else {
    const boost::json::value config = boost::json::parse(read(argv[2]));
    if (mode == "test") {
      const auto t0 = Clock::now();
      answer = call(table, "webdav_test_connection", boost::json::object{{"config", config}});
      seconds = since(t0);
    } else if (mode == "upload" && argc == 4) {
      boost::json::object payload{{"config", config},
                                  {"request", boost::json::object{{"content", read(argv[3])}, {"numberContent", "{}"}}}};
      const auto t0 = Clock::now();
      answer = call(table, "webdav_upload_record", std::move(payload));
      seconds = since(t0);
      if (answer.ok) extra = " id=" + std::string(boost::json::parse(answer.text).at("id").as_string());
    } else if (mode == "download" && argc == 5) {
      boost::json::object payload{{"config", config}, {"recordId", argv[3]}};
      const auto t0 = Clock::now();
      answer = call(table, "webdav_download_record", std::move(payload));
      seconds = since(t0);
      if (answer.ok) write(argv[4], std::string(boost::json::parse(answer.text).at("content").as_string()));
    } else {
      std::fprintf(stderr, "bad arguments for %s\n", mode.c_str());
      return 2;
    }
  }
  if (!answer.ok) {
    std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), answer.text.c_str());
    return 1;
  }
  std::printf("seconds=%.4f%s\n", seconds, extra.c_str());
  marvolt::runtime::stop();
  return 0;
}
