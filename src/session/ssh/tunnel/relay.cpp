#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "session/ssh/tunnel/relay.hpp"

#include "runtime/logging.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/tunnel/io.hpp"
#include "session/ssh/tunnel/limits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <exception>
#include <vector>

namespace marvolt::session::ssh::tunnel {

namespace {

struct DirectionResult {
  std::uint64_t bytes = 0;
  bool ended = false;  // the source reached its end
  std::optional<std::string> error;
};

// One direction: read, write all, repeat; at the source's end flush and (when asked)
// shut the destination's sending direction.
asio::awaitable<DirectionResult> copy_direction(async::ByteStream& from, async::ByteStream& to, HttpBodyFramer* framer,
                                                bool pass_end) {
  std::vector<std::uint8_t> buffer(kRelayBufferSize);
  DirectionResult r;
  bool body_done = framer && framer->done();
  for (;;) {
    // A channel lends its packets, so what it received goes out without a copy of ours.
    auto n = co_await from.read_view(buffer);
    if (!n) {
      r.error = io_error_text(n.error());
      co_return r;
    }
    if (n->empty()) break;
    std::span<const std::uint8_t> chunk = *n;
    std::optional<std::string> framing_error;
    if (framer) {
      if (body_done) continue;  // one request per connection: later bytes are dropped
      const auto step = framer->feed(chunk);
      chunk = chunk.first(step.forward);
      body_done = step.done;
      framing_error = step.error;
    }
    if (!chunk.empty()) {
      auto w = co_await async::write_all(to, chunk);
      if (!w) {
        r.error = io_error_text(w.error());
        co_return r;
      }
      r.bytes += chunk.size();
    }
    if (framing_error) {
      r.error = std::move(framing_error);
      co_return r;
    }
  }
  r.ended = true;
  if (pass_end) {
    auto f = co_await to.flush();
    if (f) {
      auto s = co_await to.shutdown();
      if (!s) r.error = io_error_text(s.error());
    } else {
      r.error = io_error_text(f.error());
    }
  }
  co_return r;
}

// Stops the other direction once one fails (or, for `first_end`, once one finishes).
struct StopWhen {
  bool first_end = false;
  asio::cancellation_type_t operator()(const std::exception_ptr& e, const DirectionResult& r) const {
    return (e || r.error || first_end) ? asio::cancellation_type::terminal : asio::cancellation_type::none;
  }
};

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

// Both directions of a relay, each ended when the other fails (or, for `first_end`, ends).
struct BothDirections {
  std::array<std::size_t, 2> order{};
  std::exception_ptr e_up;
  DirectionResult up;
  std::exception_ptr e_down;
  DirectionResult down;
};

// Runs on a serial executor (see `on_serial_executor`): the group signals the other
// direction from whichever thread ends one, and the launch may signal both; run one handler
// at a time, those signals never meet a direction that is finishing on another thread.
asio::awaitable<BothDirections> run_both(async::ByteStream& a, async::ByteStream& b, HttpBodyFramer* framer, bool pass_end,
                                         StopWhen stop) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, e_up, up, e_down, down] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, copy_direction(a, b, framer, pass_end), asio::deferred),
          asio::co_spawn(ex, copy_direction(b, a, nullptr, pass_end), asio::deferred))
          .async_wait(stop, asio::use_awaitable);
  BothDirections r;
  r.order = order;
  r.e_up = e_up;
  r.up = std::move(up);
  r.e_down = e_down;
  r.down = std::move(down);
  co_return r;
}

}  // namespace

asio::awaitable<std::expected<RelayCounts, std::string>> relay_tunnel_streams(async::ByteStream& local,
                                                                              TunnelChannelStream& channel,
                                                                              HttpBodyFramer* framer) {
  const StopWhen on_failure;
  auto relaying = run_both(local, channel, framer, true, on_failure);
  auto [order, e_up, up, e_down, down] = co_await on_serial_executor(std::move(relaying));
  co_await channel.close_channel();
  // The first direction to finish decides which error is reported.
  const auto error_of = [&](std::size_t i) -> std::optional<std::string> {
    const auto& e = i == 0 ? e_up : e_down;
    const auto& r = i == 0 ? up : down;
    if (e) return exception_text(e);
    return r.error;
  };
  for (std::size_t i : order)
    if (auto err = error_of(i)) co_return std::unexpected(std::move(*err));
  co_return RelayCounts{up.bytes, down.bytes};
}

asio::awaitable<void> relay_x11_streams(const std::string& session_id, TunnelChannelStream& channel,
                                        async::ByteStream& x_server) {
  StopWhen first_end;
  first_end.first_end = true;
  auto relaying = run_both(x_server, channel, nullptr, false, first_end);
  auto [order, e_up, up, e_down, down] = co_await on_serial_executor(std::move(relaying));
  const auto log = logging::get("marvolt_lib::session::ssh::x11");
  const std::size_t first = order[0];
  const auto& e = first == 0 ? e_up : e_down;
  const auto& r = first == 0 ? up : down;
  const char* direction = first == 0 ? "X Server -> SSH" : "SSH -> X Server";
  if (e || r.error) log->debug("[ssh:{}] X11 转发: {} 结束: {}", session_id, direction, e ? exception_text(e) : *r.error);
  else log->debug("[ssh:{}] X11 转发: {}: {} 字节", session_id, direction, r.bytes);
  co_await channel.close_channel();
}

}  // namespace marvolt::session::ssh::tunnel
