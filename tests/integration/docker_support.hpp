#pragma once
// The Docker tests' peers: a real dockerd of its own (tests/fixtures/docker/start-dockerd)
// with the test images, an sshd whose sessions reach it, and the page's Docker commands
// called through the command table as the page calls them.

#include "terminal_support.hpp"

#include "commands/docker_commands.hpp"
#include "dispatch/command_table.hpp"
#include "models/json.hpp"
#include "utils/child_process.hpp"

#include <boost/json/parse.hpp>

#include <future>

namespace dockertest {

using namespace termtest;
namespace json = boost::json;

inline std::string docker_fixtures() { return std::string(MARVOLT_FIXTURES_DIR) + "/docker"; }

// A dockerd with the images of make-images, stopped when released.
class Engine {
 public:
  Engine() {
    start_runtime();
    char tmpl[] = "/tmp/marvolt-dockerd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string out;
    ok_ = run_shell(docker_fixtures() + "/start-dockerd " + shell_quote(dir_) + " 2>&1", &out) == 0 &&
          run_shell(docker_fixtures() + "/make-images " + shell_quote(dir_) + " 2>&1", &out) == 0;
    if (!ok_) ADD_FAILURE() << "the engine did not start: " << out;
  }
  ~Engine() {
    run_shell(docker_fixtures() + "/stop-dockerd " + shell_quote(dir_));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string socket() const { return dir_ + "/docker.sock"; }
  std::string host() const { return "unix://" + socket(); }
  // Runs Debian's docker client against this daemon; its standard output, trimmed at the end.
  std::string docker(const std::vector<std::string>& args, int* status = nullptr) const {
    marvolt::child_process::Request r;
    r.argv = {"/usr/bin/docker"};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.environment = {"DOCKER_HOST=" + host()};
    r.limit = std::chrono::seconds(60);
    r.stream_cap = 64 << 20;
    auto out = run_on_runtime(marvolt::child_process::run(std::move(r)));
    if (status) *status = out && out->exit_code ? *out->exit_code : -1;
    if (!out) return "";
    if (out->exit_code != 0) ADD_FAILURE() << "docker failed: " << out->err;
    std::string text = out->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  // A detached container: init as its first process, no network, stopped in 0.1 s.
  std::string run(const std::string& name, const std::vector<std::string>& extra, const std::string& image,
                  const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"run", "-d", "--init", "--network", "none", "--stop-timeout", "0", "--name", name};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    args.insert(args.end(), command.begin(), command.end());
    return docker(args);
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

// The answer of one command: ok and the JSON text of its value or error.
struct Answer {
  bool ok = false;
  std::string text;
  json::value value() const { return json::parse(text); }
  // The error text (or the value's text when it is a string).
  std::string str() const {
    auto v = value();
    return v.is_string() ? std::string(v.as_string()) : text;
  }
};

inline const marvolt::dispatch::CommandTable& table() {
  static const marvolt::dispatch::CommandTable* t = [] {
    auto* table = new marvolt::dispatch::CommandTable();
    marvolt::commands::register_docker_commands(*table);
    return table;
  }();
  return *t;
}

inline Answer call(const std::string& command, const json::value& args, std::chrono::seconds limit = 120s) {
  start_runtime();
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  marvolt::dispatch::InvokeMessage m;
  m.command = command;
  m.payload = args;
  m.responder = std::make_shared<marvolt::dispatch::Responder>(
      [promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
  if (!table().invoke(std::move(m))) return Answer{false, "\"not in the table\""};
  if (future.wait_for(limit) != std::future_status::ready) return Answer{false, "\"no answer in time\""};
  return future.get();
}

// sshd options that give the sessions this environment (a PATH without the machine's own
// extra docker clients, DOCKER_HOST, ...).
inline std::vector<std::string> session_env(const std::vector<std::string>& entries) {
  std::string line = "SetEnv=";
  for (std::size_t i = 0; i < entries.size(); ++i) line += (i ? " " : "") + entries[i];
  return {"-o", line};
}

inline std::string sha256_of(const std::string& path) {
  std::string out;
  run_shell("sha256sum " + shell_quote(path) + " | cut -d' ' -f1", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace dockertest
