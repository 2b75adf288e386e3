#pragma once
// Template bodies of io.hpp.

#include "ssh_protocol/async/select.hpp"
#include "ssh_protocol/async/timer.hpp"

#include <array>

namespace marvolt::session::ssh::tunnel {

template <class T>
asio::awaitable<ReplyOutcome<T>> wait_reply(async::OneshotReceiver<T>& reply, std::chrono::milliseconds limit) {
  async::Timer timer = async::Timer::after(limit);
  async::Select select;
  const std::array<async::Source*, 2> sources{&reply.source(), &timer};
  for (;;) {
    ReplyOutcome<T> out;
    // Nothing is taken from a source that is not ready, so a reply that races the limit is
    // never lost: a ready reply wins.
    if (reply.source().ready()) {
      out.value = reply.try_take();
      out.kind = out.value ? ReplyOutcome<T>::Kind::Value : ReplyOutcome<T>::Kind::Dropped;
      co_return out;
    }
    if (timer.ready()) {
      out.kind = ReplyOutcome<T>::Kind::TimedOut;
      co_return out;
    }
    const auto which = co_await select.wait(sources);
    if (!which) {  // cancelled: the caller is going away
      out.kind = ReplyOutcome<T>::Kind::Dropped;
      co_return out;
    }
  }
}

}  // namespace marvolt::session::ssh::tunnel
