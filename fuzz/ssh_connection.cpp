// The connection layer of an authenticated session: the server's channel and global
// messages mixed with what the program does on its channels. Three session channels are
// opened first (their confirmations are up to the input). The first byte says which channel
// types the program accepts when the server opens one; then a list of steps, each a kind
// byte, a length byte and that many bytes:
//   kind % 5 == 0  a server payload (an error ends the connection, as in the session);
//   kind % 5 == 1  the program sends the bytes on channel kind / 5 % 6 + 2;
//   kind % 5 == 2  the program sends EOF (kind / 5 even) or closes that channel;
//   kind % 5 == 3  the program reads everything waiting on its handles, and the windows
//                  re-open as the run loop re-opens them;
//   kind % 5 == 4  the program drops the handle of its channel kind / 5 % 3.
// Checks after every step: the channel table holds exactly the records it counts, every
// record keeps our window within what we granted; nothing we write carries more data than
// the payload bound and the server's maximum packet size, or more than its window; nothing
// follows our EOF or CLOSE on a channel but our CLOSE.
#include "ssh_protocol/channel_table.hpp"
#include "ssh_protocol/config.hpp"
#include "ssh_protocol/connection.hpp"
#include "ssh_protocol/messages.hpp"
#include "ssh_protocol/packet.hpp"
#include "ssh_protocol/session.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

// fuzz-options: -max_len=8192

using namespace vaska;

namespace {

class Program final : public Handler {
 public:
  explicit Program(std::uint8_t accept) : accept_(accept) {}
  asio::awaitable<std::expected<bool, Error>> check_server_key(const PublicKey&) override { co_return true; }
  asio::awaitable<AcceptResult> server_channel_open_session(ChannelId) override { co_return (accept_ & 1) != 0; }
  asio::awaitable<AcceptResult> server_channel_open_agent_forward(ChannelId) override { co_return (accept_ & 2) != 0; }
  asio::awaitable<AcceptResult> server_channel_open_direct_tcpip(ChannelId, std::string_view, std::uint32_t,
                                                                 std::string_view, std::uint32_t) override {
    co_return (accept_ & 4) != 0;
  }
  asio::awaitable<AcceptResult> server_channel_open_x11(Channel c, std::string_view, std::uint32_t) override {
    if (!(accept_ & 8)) co_return false;
    kept.push_back(std::move(c));
    co_return true;
  }
  asio::awaitable<AcceptResult> server_channel_open_forwarded_tcpip(Channel c, std::string_view, std::uint32_t,
                                                                    std::string_view, std::uint32_t) override {
    if (!(accept_ & 16)) co_return false;
    kept.push_back(std::move(c));
    co_return true;
  }
  std::vector<Channel> kept;

 private:
  std::uint8_t accept_;
};

// Message numbers of the connection layer.
constexpr std::uint8_t kOpen = 90, kConfirmation = 91, kWindowAdjust = 93, kData = 94, kExtendedData = 95, kEof = 96,
                       kClose = 97;

struct Sent {
  bool eof = false, close = false;
  std::uint64_t data = 0;  // since the last grant we saw
};

std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t at) {
  return p.size() < at + 4 ? 0 : load_u32(p.data() + at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto config = std::make_shared<Config>();
  auto [request_tx, request_rx] = async::bounded<ClientMsg>(kRequestQueueCapacity);
  auto [reply_tx, reply_rx] = async::bounded<Reply>(kReplyQueueCapacity);
  ClientSession s(config, std::move(request_rx), std::move(reply_tx));
  Program program(data[0]);
  s.handler = &program;
  // Keys in force both ways (clear ones: the layer above the packets is what is tested).
  s.transport.switch_sending_keys(clear_sealer(), false, CompressionKind::None);
  s.transport.switch_receiving_keys(clear_opener(), false, CompressionKind::None);
  // Logged in ("none" accepted).
  {
    ClientMsg login = req::Authenticate{"user", auth::None{}, 1};
    if (!serve_client_request(s, login)) __builtin_trap();
    SecureBuffer accept, success;
    put_message(accept, MessageNumber::ServiceAccept);
    put_string(accept, std::string_view("ssh-userauth"));
    put_message(success, MessageNumber::UserauthSuccess);
    for (const auto* m : {&accept, &success})
      if (!vaska::testing::run_sync(s.auth.on_message(m->span(), s.auth_context()))) __builtin_trap();
    if (!s.auth.authenticated()) __builtin_trap();
  }

  struct Ours {
    std::optional<async::Receiver<ChannelMsg>> rx;
    std::shared_ptr<ChannelShared> shared;
  };
  std::vector<Ours> ours;
  for (int i = 0; i < 3; ++i) {
    auto [ref, rx] = new_channel_ref();
    ours.push_back({std::move(rx), ref.shared});
    ClientMsg open = req::ChannelOpenSession{std::move(ref)};
    if (!serve_client_request(s, open)) __builtin_trap();
  }

  auto record_of = [&](std::uint32_t recipient) -> ChannelRecord* {
    for (std::uint32_t id = 0; id <= s.channels.next_free_id().value; ++id)
      if (auto* rec = s.channels.find(ChannelId{id}); rec && rec->confirmed && rec->recipient_channel == recipient)
        return rec;
    return nullptr;
  };

  // What we wrote on each server channel number, and the windows the server granted there.
  std::map<std::uint32_t, Sent> sent;
  std::map<std::uint32_t, std::uint64_t> window;
  // A server that gives two live channels one number makes our writes on them
  // indistinguishable here: that number is not checked any more.
  std::set<std::uint32_t> shared_numbers;
  auto grant = [&](std::uint32_t recipient, std::uint64_t amount, bool fresh) {
    if (fresh) {
      if (record_of(recipient)) shared_numbers.insert(recipient);
      sent[recipient] = Sent{};
      window[recipient] = amount;
    } else {
      window[recipient] += amount;
    }
  };

  auto check = [&] {
    for (const auto& p : vaska::testing::payloads(s.transport.queued())) {
      if (p.empty()) __builtin_trap();
      const std::uint8_t m = p[0];
      if (m < kWindowAdjust || m > kClose) continue;
      const std::uint32_t recipient = u32_at(p, 1);
      if (shared_numbers.contains(recipient)) continue;
      auto& st = sent[recipient];
      if (st.close) __builtin_trap();  // nothing after our CLOSE
      if (m == kClose) st.close = true;
      else if (m == kEof) st.eof = true;
      else if (m == kData || m == kExtendedData) {
        if (st.eof) __builtin_trap();
        const std::size_t n = u32_at(p, m == kData ? 5 : 9);
        if (n > kMaxDataPerPayload) __builtin_trap();
        if (auto* rec = record_of(recipient); rec && n > rec->recipient_maximum_packet_size) __builtin_trap();
        st.data += n;
        if (st.data > window[recipient]) __builtin_trap();
      }
    }
    (void)s.transport.flush();
    s.transport.wire().packet_data.discard();

    std::size_t found = 0;
    for (std::uint32_t id = 0; id <= s.channels.next_free_id().value + 1; ++id) {
      auto* rec = s.channels.find(ChannelId{id});
      if (!rec) continue;
      ++found;
      if (rec->sender_channel.value != id) __builtin_trap();
      if (rec->sender_window_size > config->window_size) __builtin_trap();
    }
    if (found != s.channels.size()) __builtin_trap();
  };
  check();

  std::span<const std::uint8_t> in(data + 1, size - 1);
  while (in.size() >= 2) {
    const std::uint8_t kind = in[0];
    const std::size_t n = std::min<std::size_t>(in[1], in.size() - 2);
    const auto bytes = in.subspan(2, n);
    in = in.subspan(2 + n);
    const ChannelId channel{kind / 5u % 6u + 2u};
    switch (kind % 5) {
      case 0: {
        // The windows the server grants, for the window check.
        if (!bytes.empty() && bytes[0] == kConfirmation && bytes.size() >= 13) {
          if (auto* rec = s.channels.find(ChannelId{u32_at(bytes, 1)}); rec && !rec->confirmed)
            grant(u32_at(bytes, 5), u32_at(bytes, 9), true);
        } else if (!bytes.empty() && bytes[0] == kOpen) {
          WireReader r(bytes, 1);
          auto type = r.read_string();
          auto sender = r.read_u32();
          auto win = r.read_u32();
          if (type && sender && win) grant(*sender, *win, true);
        } else if (!bytes.empty() && bytes[0] == kWindowAdjust && bytes.size() >= 9) {
          if (auto* rec = s.channels.find(ChannelId{u32_at(bytes, 1)}); rec && rec->confirmed)
            grant(rec->recipient_channel, u32_at(bytes, 5), false);
        }
        auto r = vaska::testing::run_sync(handle_connection_message(s, bytes));
        if (!r) {
          (void)r.error().text();
          s.channels.end_all();
          return 0;
        }
        break;
      }
      case 1: {
        ClientMsg m = req::Channel{channel, msg::Data{SecureBuffer(bytes)}};
        (void)serve_client_request(s, m);
        break;
      }
      case 2: {
        ClientMsg m = kind / 5 % 2 == 0 ? ClientMsg(req::Channel{channel, msg::Eof{}})
                                        : ClientMsg(req::Channel{channel, msg::Close{}});
        (void)serve_client_request(s, m);
        break;
      }
      case 3:
        for (auto& o : ours) {
          if (!o.rx) continue;
          while (auto m = o.rx->try_recv()) {
            if (auto* d = std::get_if<msg::Data>(&*m)) o.shared->consumed(d->data.size());
            else if (auto* e = std::get_if<msg::ExtendedData>(&*m)) o.shared->consumed(e->data.size());
          }
        }
        while (auto id = s.window_wakeups.try_recv()) s.channels.reopen_window(s.transport, *id);
        break;
      default: ours[kind / 5 % 3].rx.reset(); break;
    }
    check();
  }
  s.channels.end_all();
  return 0;
}
