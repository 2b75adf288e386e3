#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/channels.hpp"

#include "ssh_protocol/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vaska {

namespace {

constexpr std::string_view kSigNames[] = {"ABRT", "ALRM", "FPE", "HUP", "ILL", "INT",
                                          "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};

class ChannelErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vaska.channel"; }
  std::string message(int) const override { return "channel closed"; }
  boost::system::error_condition default_error_condition(int ev) const noexcept override {
    return boost::system::error_condition(ev, boost::system::generic_category());
  }
};

}  // namespace

boost::system::error_code channel_closed_error() {
  static const ChannelErrorCategory category;
  return {EPIPE, category};
}

std::string_view Sig::name() const {
  if (kind == Kind::Custom) return custom;
  return kSigNames[static_cast<std::size_t>(kind)];
}

std::string Sig::debug() const {
  if (kind == Kind::Custom) return fmt::format("Custom(\"{}\")", custom);
  return std::string(name());
}

std::expected<Sig, Error> sig_from_name(std::span<const std::uint8_t> name) {
  const std::string_view s(reinterpret_cast<const char*>(name.data()), name.size());
  for (std::size_t i = 0; i < std::size(kSigNames); ++i)
    if (s == kSigNames[i]) return Sig{static_cast<Sig::Kind>(i), {}};
  if (auto e = check_utf8(name)) return std::unexpected(*e);
  return Sig::custom_named(std::string(s));
}

std::string debug(const ChannelMsg& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, msg::Open>)
          return fmt::format("Open {{ id: {}, max_packet_size: {}, window_size: {} }}", v.id.debug(),
                             v.max_packet_size, v.window_size);
        else if constexpr (std::is_same_v<T, msg::Data>)
          return fmt::format("Data {{ data: <{} bytes> }}", v.data.size());
        else if constexpr (std::is_same_v<T, msg::ExtendedData>)
          return fmt::format("ExtendedData {{ data: <{} bytes>, ext: {} }}", v.data.size(), v.ext);
        else if constexpr (std::is_same_v<T, msg::Eof>) return "Eof";
        else if constexpr (std::is_same_v<T, msg::Close>) return "Close";
        else if constexpr (std::is_same_v<T, msg::ExitStatus>)
          return fmt::format("ExitStatus {{ exit_status: {} }}", v.exit_status);
        else if constexpr (std::is_same_v<T, msg::ExitSignal>)
          return fmt::format("ExitSignal {{ signal_name: {}, core_dumped: {} }}", v.signal_name.debug(), v.core_dumped);
        else if constexpr (std::is_same_v<T, msg::WindowAdjusted>)
          return fmt::format("WindowAdjusted {{ new_size: {} }}", v.new_size);
        else if constexpr (std::is_same_v<T, msg::Success>) return "Success";
        else if constexpr (std::is_same_v<T, msg::Failure>) return "Failure";
        else if constexpr (std::is_same_v<T, msg::OpenFailure>)
          return fmt::format("OpenFailure({})", channel_open_failure_name(v.reason));
        else if constexpr (std::is_same_v<T, msg::XonXoff>)
          return fmt::format("XonXoff {{ client_can_do: {} }}", v.client_can_do);
        else
          return "Request";  // requests the program sends; their texts stay out of logs
      },
      m);
}

void ChannelShared::set_window(std::uint32_t v) {
  std::unique_lock lock(mutex_);
  window_ = v;
  auto wake = std::move(waiters_);
  waiters_.clear();
  lock.unlock();
  for (auto& n : wake) n.notify();
}

std::uint32_t ChannelShared::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

asio::awaitable<std::optional<std::uint32_t>> ChannelShared::take_window(std::uint32_t want) {
  if (want == 0) co_return std::uint32_t{0};
  async::Notify n;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return std::nullopt;
      if (window_ > 0) {
        const std::uint32_t k = std::min(window_, want);
        window_ -= k;
        co_return k;
      }
      async::detail::subscribe_once(waiters_, n);
    }
    // The window is closed: sleep until the session stores a new one (no polling).
    if (auto woken = co_await n.wait(); !woken) co_return std::nullopt;
  }
}

void ChannelShared::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  auto wake = std::move(waiters_);
  waiters_.clear();
  async::Sender<ChannelId> gone = std::move(wake_);
  lock.unlock();
  for (auto& n : wake) n.notify();
}

bool ChannelShared::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ChannelShared::attach_wake(async::Sender<ChannelId> wake) {
  std::lock_guard lock(mutex_);
  if (!closed_) wake_ = std::move(wake);
}

void ChannelShared::consumed(std::size_t n) {
  if (n == 0) return;
  consumed_.fetch_add(n, std::memory_order_acq_rel);
  if (wake_pending_.exchange(true, std::memory_order_acq_rel)) return;
  std::unique_lock lock(mutex_);
  if (!wake_) return;
  auto wake = wake_;
  const auto id = id_;
  lock.unlock();
  wake.try_send(id);
}

std::pair<ChannelRef, async::Receiver<ChannelMsg>> new_channel_ref() {
  auto [tx, rx] = async::bounded<ChannelMsg>(kChannelQueueCapacity);
  ChannelRef ref{std::move(tx), std::make_shared<ChannelShared>(ChannelId{0}, 0)};
  return {std::move(ref), std::move(rx)};
}

void Channel::release_receiver() {
  if (!receiver_) return;
  receiver_.close();
  std::size_t held = 0;
  while (auto m = receiver_.try_recv()) {
    if (auto* d = std::get_if<msg::Data>(&*m)) held += d->data.size();
    else if (auto* e = std::get_if<msg::ExtendedData>(&*m)) held += e->data.size();
  }
  if (shared_) shared_->consumed(held);
  receiver_ = async::Receiver<ChannelMsg>();
}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    release_receiver();
    sender_ = std::move(other.sender_);
    receiver_ = std::move(other.receiver_);
    shared_ = std::move(other.shared_);
    id_ = other.id_;
    max_packet_size_ = other.max_packet_size_;
  }
  return *this;
}

Channel::~Channel() { release_receiver(); }

namespace {
// Data taken from the queue re-opens the client's window by as much.
void count_taken(const std::optional<ChannelMsg>& m, ChannelShared* shared) {
  if (!m || !shared) return;
  if (auto* d = std::get_if<msg::Data>(&*m)) shared->consumed(d->data.size());
  else if (auto* e = std::get_if<msg::ExtendedData>(&*m)) shared->consumed(e->data.size());
}
}  // namespace

asio::awaitable<std::optional<ChannelMsg>> Channel::wait() {
  auto m = co_await receiver_.recv();
  count_taken(m, shared_.get());
  co_return m;
}

std::optional<ChannelMsg> Channel::try_wait() {
  auto m = receiver_.try_recv();
  count_taken(m, shared_.get());
  return m;
}

asio::awaitable<std::expected<void, Error>> Channel::send(ChannelMsg m) {
  // Named locals, not temporaries, around co_await: g++ 12 mishandles the lifetime of
  // temporaries passed by value into a coroutine inside a co_await condition.
  ClientMsg request = req::Channel{id_, std::move(m)};
  const bool sent = co_await sender_.send(std::move(request));
  std::expected<void, Error> r;
  if (!sent) r = std::unexpected(Error(ErrorKind::SendError));
  co_return r;
}

asio::awaitable<std::expected<void, Error>> Channel::request_pty(bool want_reply, std::string term, std::uint32_t cols,
                                                                 std::uint32_t rows, std::uint32_t pix_width,
                                                                 std::uint32_t pix_height,
                                                                 std::vector<std::pair<Pty, std::uint32_t>> modes) {
  ChannelMsg m = msg::RequestPty{want_reply, std::move(term), cols, rows, pix_width, pix_height, std::move(modes)};
  co_return co_await send(std::move(m));
}

asio::awaitable<std::expected<void, Error>> Channel::data(std::span<const std::uint8_t> bytes) {
  ChannelTx tx = make_writer();
  auto r = co_await tx.write_all(bytes);
  if (!r) co_return std::unexpected(Error::io(r.error()));
  co_return std::expected<void, Error>{};
}

ChannelTx Channel::make_writer(std::optional<std::uint32_t> ext) const {
  return ChannelTx(sender_, shared_, id_, ext);
}

ChannelRx Channel::make_reader(std::optional<std::uint32_t> ext) { return ChannelRx(*this, ext); }

std::unique_ptr<ChannelIo> Channel::into_io(Channel channel) { return std::make_unique<ChannelIo>(std::move(channel)); }

asio::awaitable<std::expected<std::size_t, boost::system::error_code>> ChannelTx::write_some(
    std::span<const std::uint8_t> src) {
  if (src.empty()) co_return std::size_t{0};
  const auto want = static_cast<std::uint32_t>(std::min(src.size(), kMaxLentWrite));
  auto n = co_await shared_->take_window(want);
  if (!n) co_return std::unexpected(channel_closed_error());
  // The session reads the bytes where they are; the lender withdraws them if this
  // coroutine stops early (its frame destroyed or its wait cancelled).
  async::Lender lender;
  ClientMsg request = req::LentData{id_, ext_, lender.lend(src.first(*n))};
  const bool queued = co_await sender_.send(std::move(request));
  if (!queued) co_return std::unexpected(channel_closed_error());
  const bool used = co_await lender.settled();
  if (!used) co_return std::unexpected(channel_closed_error());
  co_return static_cast<std::size_t>(*n);
}

asio::awaitable<std::expected<void, boost::system::error_code>> ChannelTx::write_all(std::span<const std::uint8_t> src) {
  while (!src.empty()) {
    auto n = co_await write_some(src);
    if (!n) co_return std::unexpected(n.error());
    src = src.subspan(*n);
  }
  co_return std::expected<void, boost::system::error_code>{};
}

asio::awaitable<std::expected<void, boost::system::error_code>> ChannelTx::shutdown() {
  ClientMsg request = req::Channel{id_, msg::Eof{}};
  const bool sent = co_await sender_.send(std::move(request));
  if (!sent) co_return std::unexpected(channel_closed_error());
  co_return std::expected<void, boost::system::error_code>{};
}

asio::awaitable<bool> ChannelRx::next_pending(bool wait) {
  for (;;) {
    if (eof_) {
      channel_->close_receiver();
      co_return false;
    }
    auto m = channel_->try_wait();
    if (!m) {
      if (!wait) co_return false;
      m = co_await channel_->wait();
      if (!m) co_return false;
    }
    if (auto* d = std::get_if<msg::Data>(&*m); d && !ext_) {
      if (d->data.empty()) continue;
      pending_.emplace(std::move(d->data));
      offset_ = 0;
      co_return true;
    }
    if (auto* e = std::get_if<msg::ExtendedData>(&*m); e && ext_ && e->ext == *ext_) {
      if (e->data.empty()) continue;
      pending_.emplace(std::move(e->data));
      offset_ = 0;
      co_return true;
    }
    // The end of the stream comes after the bytes read before it.
    if (std::holds_alternative<msg::Eof>(*m)) eof_ = true;
    // Any other message is not part of this byte stream.
  }
}

asio::awaitable<std::expected<std::size_t, boost::system::error_code>> ChannelRx::read_some(std::span<std::uint8_t> dst) {
  // Fills `dst` from what is queued already and waits only when nothing is: a reader that
  // fell behind catches up in few large reads, and a queued message costs no wait at all.
  std::size_t got = 0;
  while (got < dst.size()) {
    if (pending_ && offset_ < pending_->size()) {
      const std::size_t k = std::min(dst.size() - got, pending_->size() - offset_);
      std::memcpy(dst.data() + got, pending_->data() + offset_, k);
      offset_ += k;
      got += k;
      continue;
    }
    pending_.reset();
    const bool more = co_await next_pending(got == 0);
    if (!more) break;
  }
  co_return got;
}

asio::awaitable<std::expected<std::span<const std::uint8_t>, boost::system::error_code>> ChannelRx::read_view(
    std::size_t max) {
  // The message lent last time is done with now.
  if (pending_ && offset_ == pending_->size()) pending_.reset();
  if (!pending_) {
    const bool more = co_await next_pending(true);
    if (!more) co_return std::span<const std::uint8_t>{};
  }
  const std::size_t k = std::min(max, pending_->size() - offset_);
  std::span<const std::uint8_t> v(pending_->data() + offset_, k);
  offset_ += k;
  co_return v;
}

}  // namespace vaska
