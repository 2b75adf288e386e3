#include "session/telnet/session.hpp"

#include "models/events.hpp"
#include "models/json.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/charset.hpp"
#include "session/connection_diagnostics.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/logger.hpp"
#include "session/optional_text.hpp"
#include "session/terminal_encoding.hpp"
#include "ssh_protocol/async/queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

namespace marvolt::session::telnet {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& telnet_log() {
  static auto logger = logging::get(kTelnetLogTarget);
  return *logger;
}

// The messages of a session's queue, in arrival order.
struct ControlFrame {
  std::vector<std::uint8_t> bytes;  // sent as they are: the opening offer, negotiation answers
};
struct TextInput {
  std::string text;  // typed or pasted: line endings, encoding, IAC doubling
};
struct BinaryInput {
  std::vector<std::uint8_t> bytes;  // IAC doubling only
};
struct WindowSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct CloseRequest {};
using TelnetCommand = std::variant<ControlFrame, TextInput, BinaryInput, WindowSize, CloseRequest>;
using CommandSender = vaska::async::Sender<TelnetCommand>;
using CommandReceiver = vaska::async::Receiver<TelnetCommand>;

// A flag raised once, on the session's strand, and awaited there.
class Signal {
 public:
  explicit Signal(const Strand& strand) : timer_(strand, std::chrono::steady_clock::time_point::max()) {}
  void raise() {
    raised_ = true;
    timer_.cancel();
  }
  bool raised() const { return raised_; }
  asio::awaitable<void> wait() {
    while (!raised_) {
      co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
  }

 private:
  asio::steady_timer timer_;
  bool raised_ = false;
};

// What the two tasks of a session share. Touched only on the strand.
struct TelnetIo {
  explicit TelnetIo(const Strand& s) : strand(s), socket(s), writer_stop(s), writer_done(s), stop_timer(s) {}
  Strand strand;
  tcp::socket socket;
  Signal writer_stop;  // the writer ends at once
  Signal writer_done;
  asio::steady_timer stop_timer;
  std::optional<std::chrono::steady_clock::time_point> stop_at;
  bool stopped = false;  // the reader reads no more
  std::shared_ptr<runtime::EventStream> output;
};

// Ends both tasks' work: the writer stops where it is, the reader's read is cancelled and
// it reads no more, and output waiting for the page is let go.
void stop_now(TelnetIo& io) {
  if (io.stopped) return;
  io.stopped = true;
  io.writer_stop.raise();
  error_code ignored;
  io.socket.cancel(ignored);
  if (io.output) io.output->close();
}

// Stops the session `delay` from now (at once for zero), unless an earlier stop is due.
void request_stop(const std::shared_ptr<TelnetIo>& io, std::chrono::milliseconds delay) {
  asio::post(io->strand, [io, delay] {
    if (io->stopped) return;
    if (delay.count() <= 0) {
      stop_now(*io);
      return;
    }
    const auto at = std::chrono::steady_clock::now() + delay;
    if (io->stop_at && *io->stop_at <= at) return;
    io->stop_at = at;
    io->stop_timer.expires_at(at);
    io->stop_timer.async_wait([io](error_code ec) {
      if (!ec) stop_now(*io);
    });
  });
}

std::atomic<std::size_t> live_tasks{0};
struct TaskCount {
  TaskCount() { live_tasks.fetch_add(1); }
  ~TaskCount() { live_tasks.fetch_sub(1); }
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
};

// ---- the registry ------------------------------------------------------------------------

struct TelnetEntry {
  std::uint64_t token = 0;  // the session's own number
  bool live = false;        // false: reserved by a start that is connecting
  std::string encoding;
  CommandSender sender;
  std::shared_ptr<TelnetIo> io;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, TelnetEntry, std::less<>> sessions;  // TELNET_SESSIONS
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::atomic<std::uint64_t> next_token{1};
std::atomic<std::int64_t> connect_limit_ms{std::chrono::milliseconds(kConnectTimeout).count()};

std::string not_found(const std::string& id) { return fmt::format("Telnet 会话 {} 不存在", id); }

bool reserve(const std::string& id, std::uint64_t token) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.try_emplace(id, TelnetEntry{.token = token}).second;
}

// Removes the entry under `id` only while it is the session's own.
bool remove_if_own(const std::string& id, std::uint64_t token) {
  TelnetEntry removed;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end() || it->second.token != token) return false;
  removed = std::move(it->second);
  r.sessions.erase(it);
  return true;
}

// The sender of the running session under `id`.
std::optional<CommandSender> sender_of(const std::string& id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end() || !it->second.live) return std::nullopt;
  return it->second.sender;
}

// The reservation of a start, given back unless the start commits it.
class Reservation {
 public:
  Reservation(std::string id, std::uint64_t token) : id_(std::move(id)), token_(token) {}
  ~Reservation() {
    if (!committed_) remove_if_own(id_, token_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  void commit(std::string encoding, CommandSender sender, std::shared_ptr<TelnetIo> io) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(id_);
    if (it != r.sessions.end() && it->second.token == token_) {
      it->second.live = true;
      it->second.encoding = std::move(encoding);
      it->second.sender = std::move(sender);
      it->second.io = std::move(io);
    }
    committed_ = true;
  }

 private:
  std::string id_;
  std::uint64_t token_;
  bool committed_ = false;
};

// ---- the tasks ---------------------------------------------------------------------------

asio::awaitable<error_code> write_all(TelnetIo& io, std::span<const std::uint8_t> bytes) {
  auto done = co_await (asio::async_write(io.socket, asio::buffer(bytes.data(), bytes.size()),
                                          asio::as_tuple(asio::use_awaitable)) ||
                        io.writer_stop.wait());
  if (done.index() == 1) co_return asio::error::operation_aborted;
  co_return std::get<0>(std::get<0>(done));
}

asio::awaitable<void> telnet_writer_task(std::shared_ptr<TelnetIo> io, CommandReceiver rx, std::string id,
                                         std::string encoding, TelnetLineEnding ending, std::uint64_t token) {
  TaskCount count;
  for (;;) {
    auto next = co_await (rx.recv() || io->writer_stop.wait());
    if (next.index() == 1) break;
    auto message = std::move(std::get<0>(next));
    if (!message || std::holds_alternative<CloseRequest>(*message)) break;

    std::vector<std::uint8_t> bytes;
    const char* failure = "";
    bool ends = true;
    if (auto* frame = std::get_if<ControlFrame>(&*message)) {
      bytes = std::move(frame->bytes);
      failure = "[telnet] 写入控制帧失败 ({}): {}";
    } else if (auto* text = std::get_if<TextInput>(&*message)) {
      bytes = escape_iac(encode_telnet_text(apply_line_ending(text->text, ending), encoding));
      failure = "[telnet] 写入失败 ({}): {}";
    } else if (auto* binary = std::get_if<BinaryInput>(&*message)) {
      bytes = escape_iac(binary->bytes);
      failure = "[telnet] 写入二进制失败 ({}): {}";
    } else if (auto* size = std::get_if<WindowSize>(&*message)) {
      bytes = build_naws(size->cols, size->rows);
      ends = false;
    }
    const error_code ec = co_await write_all(*io, bytes);
    if (!ec) continue;
    if (io->writer_stop.raised()) break;
    if (!ends) {
      telnet_log().warn("[telnet] NAWS 写入失败 ({}): {}", id, ec.message());
      continue;
    }
    telnet_log().error(fmt::runtime(failure), id, ec.message());
    break;
  }
  telnet_log().debug("[telnet] writer task 退出 ({})", id);
  remove_if_own(id, token);
  runtime::emit("session-exit", models::write_value(models::SessionStatusPayload{id, 0}));
  rx = CommandReceiver();  // what is still queued is dropped
  error_code ignored;
  io->socket.shutdown(tcp::socket::shutdown_send, ignored);
  io->writer_done.raise();
}

asio::awaitable<void> emit_telnet_output(TelnetIo& io, const std::string& id, std::string text) {
  if (text.empty() || !io.output) co_return;
  io.output->emit("session-data", models::write_value(models::SessionDataPayload{id, std::move(text), "stdout"}));
  if (!io.output->has_room(kOutputWaitLimit)) {
    // Reads no more until the page has taken enough (or the session stops).
    co_await io.output->async_wait_for_room(kOutputWaitLimit, asio::as_tuple(asio::use_awaitable));
  }
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

asio::awaitable<void> telnet_reader_task(std::shared_ptr<TelnetIo> io, CommandSender tx, std::string id,
                                         std::string encoding, std::uint16_t cols, std::uint16_t rows,
                                         ssh::SessionLogger logger) {
  TaskCount count;
  auto created = TerminalDecoder::create(encoding);
  if (!created) {
    telnet_log().error("[telnet] invalid terminal encoding '{}' for {}, falling back to UTF-8: {}", encoding, id,
                       created.error());
    created = TerminalDecoder::create("UTF-8");
  }
  TerminalDecoder decoder = std::move(*created);

  TelnetCommand offer = ControlFrame{std::vector<std::uint8_t>(kOpeningOffer.begin(), kOpeningOffer.end())};
  if (!co_await tx.send(std::move(offer))) {
    telnet_log().error("[telnet] 初始协商发送失败 ({})", id);
    co_return;
  }
  TelnetCommand first_size = WindowSize{cols, rows};
  co_await tx.send(std::move(first_size));

  TelnetNegotiator negotiator{std::string(kTerminalType)};
  std::vector<std::uint8_t> buffer(kTelnetReadSize);
  while (!io->stopped) {
    auto [ec, n] = co_await io->socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      telnet_log().info("[telnet] 远端关闭连接 ({})", id);
      break;
    }
    if (ec) {
      if (io->stopped) telnet_log().debug("[telnet] 读取已停止 ({})", id);
      else telnet_log().warn("[telnet] 读取错误 ({}): {}", id, ec.message());
      break;
    }
    auto input = process_telnet_input(negotiator, std::span<const std::uint8_t>(buffer.data(), n));
    if (!input.replies.empty()) {
      TelnetCommand answers = ControlFrame{std::move(input.replies)};
      if (!co_await tx.send(std::move(answers))) {
        telnet_log().warn("[telnet] 写通道已关闭，停止读循环 ({})", id);
        break;
      }
    }
    if (!input.data.empty()) {
      (void)ssh::write_log_output(logger, input.data);
      const std::string_view data(reinterpret_cast<const char*>(input.data.data()), input.data.size());
      co_await emit_telnet_output(*io, id, decoder.decode(data, false));
    }
  }

  std::string rest = decoder.decode({}, true);
  if (!rest.empty()) {
    (void)ssh::write_log_output(logger, bytes_of(rest));
    co_await emit_telnet_output(*io, id, std::move(rest));
  }
  (void)ssh::write_log_line(logger, "Telnet session ended");
  // The writer gets its close, and the grace to finish with it.
  TelnetCommand close = CloseRequest{};
  co_await (tx.send(std::move(close)) || io->writer_done.wait());
  tx.reset();
  request_stop(io, kStopGrace);
  co_await io->writer_done.wait();
  telnet_log().debug("[telnet] reader task 退出 ({})", id);
  io->stop_timer.cancel();
  error_code ignored;
  io->socket.close(ignored);
}

// ---- the start ---------------------------------------------------------------------------

asio::awaitable<error_code> connect_socket(tcp::socket& socket, std::string host, std::uint16_t port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (resolve_error) co_return resolve_error;
  if (endpoints.empty()) co_return asio::error::host_not_found;
  auto [connect_error, endpoint] =
      co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  co_return connect_error;
}

boost::json::value optional_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

}  // namespace

std::string_view line_ending_name(TelnetLineEnding ending) {
  switch (ending) {
    case TelnetLineEnding::Cr: return "CR";
    case TelnetLineEnding::Lf: return "LF";
    case TelnetLineEnding::CrLf: break;
  }
  return "CRLF";
}

std::vector<std::uint8_t> encode_telnet_text(std::string_view text, std::string_view encoding) {
  const auto raw = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  if (encoding == "iso-8859-1" || encoding == "latin1") return encode_iso_8859_1(text);
  const auto charset = charset_for_label(encoding);
  if (!charset || *charset == Charset::Utf8) return raw(text);
  auto whole = encode_charset(*charset, text);
  if (!whole.unmappable) return raw(whole.bytes);
  // Character by character: what the set cannot represent becomes a numeric reference.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    std::uint32_t cp = next_code_point(text, i);
    auto piece = encode_charset(*charset, text.substr(start, i - start));
    if (!piece.unmappable) {
      out += piece.bytes;
    } else {
      if (cp == kIllFormed) cp = 0xFFFD;
      out += fmt::format("&#{};", cp);
    }
  }
  return raw(out);
}

Task<void> start_telnet_session(TelnetStartParams p) {
  const std::string target = fmt::format("{}:{}", p.host, p.port);
  const TelnetLineEnding ending = parse_line_ending(p.telnet_line_ending);
  boost::json::object details;
  details["host"] = p.host;
  details["port"] = p.port;
  details["cols"] = p.cols;
  details["rows"] = p.rows;
  details["encoding"] = optional_json(p.encoding);
  details["lineEnding"] = line_ending_name(ending);
  details["sessionLogMode"] = optional_json(p.session_log_mode);
  details["sessionLogDir"] = optional_json(p.session_log_dir);
  details["sessionLogAutoFilename"] =
      p.session_log_auto_filename ? boost::json::value(*p.session_log_auto_filename) : boost::json::value(nullptr);
  start_connection_diagnostic(p.id, "telnet", target, target, std::move(details));
  record_connection_diagnostic(p.id, "info", "session", "telnet_start invoked", std::nullopt);

  // The identifier is held from here on, so that a second start meanwhile is refused.
  const std::uint64_t token = next_token.fetch_add(1);
  if (!reserve(p.id, token)) co_return std::unexpected(fmt::format("Telnet 会话 {} 已存在，请先关闭后重试", p.id));
  Reservation reservation(p.id, token);

  telnet_log().info("[telnet] 连接 {} (id={})", target, p.id);
  auto io = std::make_shared<TelnetIo>(asio::make_strand(runtime::io()));
  const auto limit = std::chrono::milliseconds(connect_limit_ms.load());
  auto connected = co_await ssh::within(limit, connect_socket(io->socket, p.host, p.port));
  error_code ignored;
  if (!connected) {
    io->socket.close(ignored);
    co_return std::unexpected(fmt::format("连接 {} 超时", target));
  }
  if (const error_code ec = *connected) {
    io->socket.close(ignored);
    const std::string cause = ec == asio::error::host_not_found ? "could not resolve to any address" : ec.message();
    co_return std::unexpected(fmt::format("连接 {} 失败: {}", target, cause));
  }
  if (error_code ec; io->socket.set_option(tcp::no_delay(true), ec), ec) {
    telnet_log().warn("[telnet] set_nodelay 失败: {}", ec.message());
  }

  auto [tx, rx] = vaska::async::bounded<TelnetCommand>(kTelnetQueueCapacity);
  auto encoding = normalize_encoding_name(p.encoding.value_or("UTF-8"));
  if (!encoding) {
    io->socket.close(ignored);
    co_return std::unexpected(std::move(encoding.error()));
  }

  const auto mode = ssh::log_mode_from_text(p.session_log_mode);
  const std::string user =
      p.username && !is_blank(*p.username) ? *p.username : std::string("telnet");
  std::optional<std::string_view> folder;
  if (p.session_log_dir) folder = *p.session_log_dir;
  auto logger = ssh::create_session_logger(mode, folder, p.session_log_auto_filename.value_or(true), p.host, user);
  if (!logger) {
    telnet_log().warn("[logger] Failed to create Telnet session logger: {}", logger.error().message());
    logger = ssh::create_session_logger(ssh::LogMode::Disabled, std::nullopt, false, p.host, user);
    if (!logger) {
      io->socket.close(ignored);
      co_return std::unexpected("创建 Telnet 会话日志器失败: " + logger.error().message());
    }
  } else if (logger->path()) {
    telnet_log().info("[logger] Telnet session log enabled: {}", logger->path()->string());
  }
  (void)ssh::write_log_line(*logger, fmt::format("Telnet session started: {}:{}", p.host, p.port));

  io->output = std::make_shared<runtime::EventStream>("session-data:" + p.id);
  reservation.commit(*encoding, tx, io);
  // Both tasks run on the session's strand, and so do the races inside them (`||` spawns its
  // branches on the caller's executor): the socket, the signals and the queue's wake-ups take
  // turns there. A race moved onto a strand of its own would use the socket off the strand
  // that stop_now() cancels and closes it on.
  asio::co_spawn(io->strand, telnet_writer_task(io, std::move(rx), p.id, *encoding, ending, token), asio::detached);
  asio::co_spawn(io->strand, telnet_reader_task(io, std::move(tx), p.id, *encoding, p.cols, p.rows, std::move(*logger)),
                 asio::detached);
  telnet_log().info("[telnet] 会话 {} 启动完成", p.id);
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> close_telnet_session(const std::string& id) {
  TelnetEntry entry;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(id);
    if (it == r.sessions.end() || !it->second.live) return std::unexpected(not_found(id));
    entry = std::move(it->second);
    r.sessions.erase(it);
  }
  // A close that cannot be queued (the queue is full, the writer has ended) stops the
  // writer at once; a queued one gets the grace to reach the server.
  const bool queued = entry.sender.try_send(CloseRequest{}) == vaska::async::TrySend::Sent;
  request_stop(entry.io, queued ? kStopGrace : std::chrono::milliseconds(0));
  return {};
}

namespace {
std::expected<void, std::string> offer(const std::string& id, TelnetCommand message) {
  auto sender = sender_of(id);
  if (!sender) return std::unexpected(not_found(id));
  switch (sender->try_send(std::move(message))) {
    case vaska::async::TrySend::Sent: return {};
    case vaska::async::TrySend::Full: return std::unexpected("发送写命令失败: no available capacity");
    case vaska::async::TrySend::Closed: break;
  }
  return std::unexpected("发送写命令失败: channel closed");
}
}  // namespace

std::expected<void, std::string> write_telnet_text(const std::string& id, std::string text) {
  return offer(id, TextInput{std::move(text)});
}

std::expected<void, std::string> write_telnet_binary(const std::string& id, std::span<const std::uint8_t> bytes) {
  return offer(id, BinaryInput{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

std::expected<void, std::string> resize_telnet_session(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  auto sender = sender_of(id);
  if (!sender) return std::unexpected(not_found(id));
  // A report that finds the queue full is dropped: the next resize sends the size again.
  (void)sender->try_send(WindowSize{cols, rows});
  return {};
}

std::size_t telnet_session_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.size();
}

std::size_t live_telnet_tasks() { return live_tasks.load(); }

void provide_telnet_sessions() {
  session::provide(TelnetOps{
      .start_telnet_session = start_telnet_session,
      .write_telnet_text = write_telnet_text,
      .write_telnet_binary = [](const std::string& id, Bytes bytes) { return write_telnet_binary(id, bytes); },
      .resize_telnet_session = resize_telnet_session,
      .close_telnet_session = close_telnet_session,
  });
}

namespace testing {
void set_connect_timeout(std::chrono::milliseconds limit) { connect_limit_ms.store(limit.count()); }
}  // namespace testing

}  // namespace marvolt::session::telnet
