/*
 * Tells whether an executor runs its handlers one at a time, and wraps those that do not in a
 * strand.
 */
#include "ssh_protocol/async/serial.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace vaska::async {

namespace {

using IoExecutor = asio::io_context::executor_type;

// An io_context's concurrency hint is kept by its scheduler; asio has no public accessor.
bool one_thread(asio::io_context& io) {
#if defined(BOOST_ASIO_HAS_IOCP)
  (void)io;
  // A false answer here costs at most one more strand in serial_executor.
  return false;
#else
  return asio::use_service<asio::detail::scheduler>(io).concurrency_hint() == 1;
#endif
}

}  // namespace

bool is_serial(const asio::any_io_executor& ex) {
  if (const auto* io = ex.target<IoExecutor>()) return one_thread(io->context());
  // target matches the exact stored type, so a strand over another inner executor counts as not
  // serial and gets wrapped again.
  return ex.target<asio::strand<IoExecutor>>() != nullptr || ex.target<asio::strand<asio::any_io_executor>>() != nullptr;
}

asio::any_io_executor serial_executor(const asio::any_io_executor& ex) {
  if (is_serial(ex)) return ex;
  if (const auto* io = ex.target<IoExecutor>()) return asio::make_strand(*io);
  return asio::make_strand(ex);
}

}  // namespace vaska::async
