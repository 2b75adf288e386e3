#pragma once
// One-shot reply slots: one value from one sender to one receiver. Releasing the sender
// without sending is visible to the receiver (wait() gives nothing); a sender can tell that
// the receiver has gone (send() gives false, the value is dropped).

#include "ssh_protocol/async/queue.hpp"

#include <optional>
#include <utility>

namespace vaska::async {

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;

  // Consumes the slot. False when the receiver is gone.
  bool send(T value) {
    const bool ok = tx_.try_send(std::move(value)) == TrySend::Sent;
    tx_.reset();
    return ok;
  }
  bool receiver_gone() const { return tx_.is_closed(); }
  explicit operator bool() const { return static_cast<bool>(tx_); }

 private:
  Sender<T> tx_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;

  // The value, or nothing when the sender was released without sending.
  asio::awaitable<std::optional<T>> wait() { return rx_.recv(); }
  std::optional<T> try_take() { return rx_.try_recv(); }
  bool is_terminated() const { return rx_.is_terminated(); }
  Receiver<T>& source() { return rx_; }

 private:
  Receiver<T> rx_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = bounded<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

// A signal without payload.
struct Signal {};

}  // namespace vaska::async
