#include "session/pty/local_terminals.hpp"

#include "models/events.hpp"
#include "models/json.hpp"
#include "pseudo_terminal/cmdbuilder.hpp"
#include "pseudo_terminal/pty.hpp"
#include "runtime/blocking.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/quit_hooks.hpp"
#include "session/optional_text.hpp"
#include "session/serial/serial_sessions.hpp"
#include "session/utf8_streaming.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <pthread.h>

namespace marvolt::session::pty {

namespace {

spdlog::logger& pty_log() {
  static auto logger = logging::get(kPtyLogTarget);
  return *logger;
}

// One running terminal, shared by its registry entry and the operations working on it.
// Releasing the last reference hangs the terminal up and closes its output stream, so a
// reader waiting for the page lets go at once.
struct PtySession {
  quillterm::ChildProcess child;
  quillterm::PtyMaster master;
  quillterm::PtyWriter writer;
  std::shared_ptr<runtime::EventStream> output;

  ~PtySession() {
    if (output) output->close();
  }
};

struct PtySessionEntry {
  std::uint64_t generation = 0;
  std::shared_ptr<PtySession> session;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, PtySessionEntry, std::less<>> sessions;  // PTY_SESSIONS
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::atomic<std::uint64_t> next_generation{1};  // NEXT_PTY_GENERATION
std::atomic<std::size_t> reader_threads{0};

std::mutex starter_mutex;
testing::ThreadStarter& starter_slot() {
  static auto* s = new testing::ThreadStarter();
  return *s;
}

std::expected<void, std::string> start_detached(std::function<void()> body) {
  testing::ThreadStarter starter;
  {
    std::lock_guard lock(starter_mutex);
    starter = starter_slot();
  }
  if (starter) return starter(std::move(body));
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::shared_ptr<PtySession> find_session(const std::string& id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return nullptr;
  return it->second.session;
}

// Blocks this (non-runtime) thread until the stream has room again or is closed.
void wait_for_room(runtime::EventStream& stream) {
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  stream.async_wait_for_room(kOutputWaitLimit, [done](boost::system::error_code) { done->set_value(); });
  ready.wait();
}

void reader_loop(std::string id, quillterm::PtyReader reader, std::uint64_t generation,
                 std::shared_ptr<runtime::EventStream> output) {
  ::pthread_setname_np(::pthread_self(), "pty-reader");
  std::vector<std::uint8_t> carry;
  std::array<char, kReadBufferSize> buffer;
  std::int32_t status = 0;
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) {
      pty_log().error("[pty] read error: {}", n.error());
      status = 1;
      break;
    }
    if (*n == 0) break;
    // What the terminal holds already joins this event (a fast program's output comes in
    // pieces of a few hundred bytes); nothing waits for more.
    std::size_t filled = *n;
    while (filled < buffer.size()) {
      const std::size_t more = reader.read_ready(std::span(buffer).subspan(filled));
      if (more == 0) break;
      filled += more;
    }
    models::SessionDataPayload payload{id, decode_utf8_streaming(carry, std::string_view(buffer.data(), filled)), "stdout"};
    output->emit("session-data", models::write_value(payload));
    if (!output->has_room(kOutputWaitLimit)) wait_for_room(*output);
  }
  runtime::emit("session-exit", models::write_value(models::SessionStatusPayload{id, status}));
  output.reset();
  remove_pty_session(id, generation);
  // Reaps the program; after a kill this waits out the grace before the SIGKILL.
  reader.finish();
  reader_threads.fetch_sub(1);
}

bool is_wsl_name(std::string_view shell) {
  std::string lower(shell);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return lower == "wsl" || lower == "wsl.exe";
}

}  // namespace

std::string choose_program(const std::optional<std::string>& shell) {
  if (!shell) return quillterm::default_shell(quillterm::command_environment());
  if (is_wsl_name(*shell)) {
    if (const char* root = std::getenv("SystemRoot"); root != nullptr) {
      const auto path = std::filesystem::path(root) / "System32" / "wsl.exe";
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) return path.string();
    }
  }
  return *shell;
}

std::expected<void, std::string> create_pty_session_now(const PtyStartParams& params) {
  auto pair = quillterm::open_pseudo_terminal({.rows = params.rows, .cols = params.cols});
  if (!pair) return std::unexpected(std::move(pair.error()));

  auto command = quillterm::CommandBuilder::for_program(choose_program(params.shell));
  if (params.shell_args) {
    std::vector<std::string> args;
    for (const auto& a : *params.shell_args) {
      if (!a.empty()) args.push_back(a);
    }
    if (auto added = command.add_arguments(args); !added) return std::unexpected(std::move(added.error()));
  }
  command.set_variable("TERM", std::string(kTerminalType));
  if (auto cwd = non_empty_trimmed(params.local_cwd)) {
    std::error_code ec;
    if (std::filesystem::is_directory(*cwd, ec)) {
      command.directory = std::move(*cwd);
    } else {
      pty_log().warn("[pty] ignoring invalid local cwd for session {}", params.id);
    }
  }
  // The environment mode is accepted and changes nothing: the child always gets our
  // environment and TERM.

  auto child = pair->slave.start_child(std::move(command));
  if (!child) {
    pty_log().error("[pty] failed to start the program for session {}: {}", params.id, child.error());
    return std::unexpected(std::move(child.error()));
  }
  auto writer = pair->master.take_writer();
  if (!writer) {
    child->terminate_now();
    return std::unexpected(std::move(writer.error()));
  }
  auto reader = pair->master.clone_reader();
  if (!reader) {
    child->terminate_now();
    return std::unexpected(std::move(reader.error()));
  }

  const std::uint64_t generation = next_generation.fetch_add(1);
  auto output = std::make_shared<runtime::EventStream>("session-data:" + params.id);
  auto session = std::make_shared<PtySession>();
  session->child = *child;
  session->master = std::move(pair->master);
  session->writer = std::move(*writer);
  session->output = output;
  std::shared_ptr<PtySession> replaced;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto [it, inserted] = r.sessions.try_emplace(params.id);
    if (!inserted) {
      pty_log().warn("[pty] replaced existing session: id={}, old_gen={}, new_gen={}", params.id, it->second.generation,
                     generation);
      replaced = std::move(it->second.session);
    }
    it->second = PtySessionEntry{generation, session};
  }
  replaced.reset();
  // The output ends only once nobody but the program holds its side of the terminal.
  pair->slave = quillterm::PtySlave();

  reader_threads.fetch_add(1);
  auto started = start_detached(
      [id = params.id, reader = std::make_shared<quillterm::PtyReader>(std::move(*reader)), generation,
       output]() mutable { reader_loop(std::move(id), std::move(*reader), generation, std::move(output)); });
  if (!started) {
    reader_threads.fetch_sub(1);
    pty_log().error("[pty] cannot start the reader thread of session {}: {}", params.id, started.error());
    session->child.terminate_now();
    remove_pty_session(params.id, generation);
    return std::unexpected("无法启动本地终端的读取线程: " + started.error());
  }
  return {};
}

Task<void> create_pty_session(PtyStartParams params) {
  // Named first: g++ 12 destroys a temporary closure in a co_await expression twice.
  auto start = [params = std::move(params)] { return create_pty_session_now(params); };
  auto done = co_await runtime::run_blocking(std::move(start));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(*done);
}

std::expected<void, std::string> write_pty_session(const std::string& id, std::span<const std::uint8_t> bytes) {
  quillterm::PtyWriter writer;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(id);
    if (it == r.sessions.end()) return std::unexpected("会话不存在");
    writer = it->second.session->writer;
  }
  // Never blocks: what the terminal does not take now waits for the reader thread, in order.
  auto written = writer.write(std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return written;
  return writer.flush();
}

std::expected<void, std::string> resize_pty_session(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  auto session = find_session(id);
  if (!session) return std::unexpected("会话不存在");
  return session->master.resize_pseudo_console({.rows = rows, .cols = cols});
}

std::expected<void, std::string> kill_pty_session(const std::string& id) {
  std::shared_ptr<PtySession> session;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(id);
    if (it == r.sessions.end()) return std::unexpected("会话不存在");
    session = std::move(it->second.session);
    r.sessions.erase(it);
  }
  session->child.kill();
  return {};
}

void remove_pty_session(const std::string& id, std::uint64_t generation) {
  std::shared_ptr<PtySession> removed;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) {
    pty_log().debug("[pty] skip remove (not found): id={}, gen={}", id, generation);
    return;
  }
  if (it->second.generation != generation) {
    pty_log().debug("[pty] skip remove (gen mismatch): id={}, gen={}, current_gen={}", id, generation,
                    it->second.generation);
    return;
  }
  removed = std::move(it->second.session);
  r.sessions.erase(it);
  pty_log().debug("[pty] removed session: id={}, gen={}", id, generation);
}

void shutdown_all_pty_sessions() {
  std::map<std::string, PtySessionEntry, std::less<>> taken;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    taken.swap(r.sessions);
  }
  std::vector<quillterm::ChildProcess> children;
  for (auto& [id, entry] : taken) children.push_back(entry.session->child);
  quillterm::end_processes(children);
}

std::size_t pty_session_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.size();
}

std::size_t live_reader_threads() { return reader_threads.load(); }

std::optional<std::uint32_t> pty_session_process_id(const std::string& id) {
  auto session = find_session(id);
  if (!session) return std::nullopt;
  return session->child.process_id();
}

void provide_local_terminals() {
  session::provide(LocalTerminalOps{
      .create_pty_session = create_pty_session,
      .write_pty_session = [](const std::string& id, Bytes bytes) { return write_pty_session(id, bytes); },
      .resize_pty_session = resize_pty_session,
      .kill_pty_session = kill_pty_session,
  });
  static std::once_flag once;
  std::call_once(once, [] {
    // Hooks run newest first: the serial ports' hook goes in first, so that local
    // terminals end before the serial ports close.
    serial::install_serial_quit_hook();
    runtime::add_quit_hook("local terminals", shutdown_all_pty_sessions);
  });
}

namespace testing {
void set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(starter_mutex);
  starter_slot() = std::move(starter);
}
}  // namespace testing

}  // namespace marvolt::session::pty
