#pragma once
// Starting a task with a join handle. The handle's join() tells a normal end (the task's
// value) from an abnormal one: an exception that escaped the task, or the task cancelled
// (operation_aborted escaping it). Releasing the handle detaches the task.

#include "ssh_protocol/async/oneshot.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <expected>
#include <string>
#include <system_error>

namespace vaska::async {

struct JoinError {
  enum class Kind { Failed, Cancelled, Lost } kind = Kind::Failed;
  std::string text;
};

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(OneshotReceiver<std::expected<T, JoinError>> rx) : rx_(std::move(rx)) {}
  asio::awaitable<std::expected<T, JoinError>> join() {
    auto r = co_await rx_.wait();
    if (!r) co_return std::unexpected(JoinError{JoinError::Kind::Lost, "task dropped without a result"});
    co_return std::move(*r);
  }
  bool finished() const { return rx_.is_terminated() ? true : false; }

 private:
  OneshotReceiver<std::expected<T, JoinError>> rx_;
};

template <class T, class Executor>
JoinHandle<T> spawn(const Executor& ex, asio::awaitable<T> task) {
  auto [tx, rx] = oneshot<std::expected<T, JoinError>>();
  asio::co_spawn(ex, std::move(task),
                 [tx = std::make_shared<OneshotSender<std::expected<T, JoinError>>>(std::move(tx))](
                     std::exception_ptr e, T value) mutable {
                   if (!e) {
                     tx->send(std::move(value));
                     return;
                   }
                   JoinError err;
                   try {
                     std::rethrow_exception(e);
                   } catch (const boost::system::system_error& se) {
                     err.kind = se.code() == asio::error::operation_aborted ? JoinError::Kind::Cancelled
                                                                           : JoinError::Kind::Failed;
                     err.text = se.what();
                   } catch (const std::exception& x) {
                     err.text = x.what();
                   } catch (...) {
                     err.text = "unknown exception";
                   }
                   tx->send(std::unexpected(std::move(err)));
                 });
  return JoinHandle<T>(std::move(rx));
}

}  // namespace vaska::async
