// User authentication as the client runs it: the server's answers (SERVICE_ACCEPT, FAILURE,
// SUCCESS, BANNER, PK_OK, keyboard-interactive INFO_REQUEST) between the program's requests
// and its answers to prompts and signature requests. The input is a list of steps, each a
// kind byte, a length byte and that many bytes:
//   kind % 4 == 0  a server payload (an error ends the connection, as in the session);
//   kind % 4 == 1  the program asks (kind / 4 % 5: none, password, public key, a key whose
//                  signature the program makes, keyboard-interactive with the bytes as
//                  submethods or password);
//   kind % 4 == 2  the program reads its answers and answers what asks for it;
//   kind % 4 == 3  the program reads its answers only.
// Checks: every answer names an attempt the program made, in the order made; nothing but the
// service request is written before the server accepts the service; a login is reported
// only after a SUCCESS, and then nothing fails any more; prompts are within their bounds;
// the answers nobody reads stay bounded.
#include "ssh_protocol/auth.hpp"
#include "ssh_protocol/config.hpp"
#include "ssh_protocol/keys.hpp"
#include "ssh_protocol/messages.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/transport.hpp"
#include "ssh_protocol/wire.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

using namespace vaska;

namespace {

class Quiet final : public Handler {
 public:
  asio::awaitable<std::expected<bool, Error>> check_server_key(const PublicKey&) override { co_return true; }
};

std::shared_ptr<const KeyPair> test_key() {
  static std::shared_ptr<const KeyPair> key = [] {
    auto k = KeyPair::generate(KeyKind::Ed25519);
    if (!k) __builtin_trap();
    return std::make_shared<const KeyPair>(std::move(*k));
  }();
  return key;
}

constexpr std::uint8_t kUserauthRequest = 50, kServiceRequest = 5, kSuccess = 52;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = std::make_shared<Config>();
  Transport transport{config};
  auto [reply_tx, reply_rx] = async::bounded<Reply>(kReplyQueueCapacity);
  Authentication auth{reply_tx};
  Quiet handler;
  const SecureBuffer session_id{std::string_view("fuzz-session-id")};
  auto context = [&] { return Authentication::Context{transport, session_id.span(), handler}; };

  std::uint64_t attempts = 0, last_answered = 0;
  bool service_accepted = false, success_seen = false, logged_in = false;

  // What the client wrote since the last look.
  auto check_written = [&] {
    for (const auto& p : vaska::testing::payloads(transport.queued())) {
      if (p.empty()) __builtin_trap();
      if (!service_accepted && p[0] != kServiceRequest) __builtin_trap();
      if (logged_in && p[0] == kUserauthRequest) __builtin_trap();
    }
    (void)transport.flush();
    transport.wire().packet_data.discard();
  };

  auto read_answers = [&](bool answer) {
    while (auto r = reply_rx.try_recv()) {
      const std::uint64_t attempt = attempt_of(*r);
      if (attempt == 0 || attempt > attempts || attempt < last_answered) __builtin_trap();
      last_answered = attempt;
      if (std::holds_alternative<reply::AuthSuccess>(*r)) {
        if (!success_seen) __builtin_trap();
        logged_in = true;
      } else if (logged_in && !std::holds_alternative<reply::AuthSuccess>(*r)) {
        __builtin_trap();
      }
      if (auto* info = std::get_if<reply::AuthInfoRequest>(&*r)) {
        if (info->prompts.size() > kMaxPrompts) __builtin_trap();
        if (answer) {
          req::AuthInfoResponse response;
          for (const auto& prompt : info->prompts) response.responses.emplace_back(std::string_view(prompt.prompt));
          auth.info_response(std::move(response), context());
        }
      } else if (auto* sign = std::get_if<reply::SignRequest>(&*r); sign && answer) {
        SecureBuffer signature;
        if (!test_key()->sign(sign->data.span(), signature)) __builtin_trap();
        SecureBuffer signed_data = std::move(sign->data);
        signed_data.append(signature.span());
        auth.signed_data(req::Signed{std::move(signed_data)}, context());
      }
    }
  };

  std::span<const std::uint8_t> in(data, size);
  while (in.size() >= 2) {
    const std::uint8_t kind = in[0];
    const std::size_t n = std::min<std::size_t>(in[1], in.size() - 2);
    const auto bytes = in.subspan(2, n);
    in = in.subspan(2 + n);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (kind % 4) {
      case 0: {
        if (logged_in || auth.authenticated()) break;  // the connection layer's from here on
        if (!bytes.empty() && bytes[0] == kSuccess) success_seen = true;
        auto r = vaska::testing::run_sync(auth.on_message(bytes, context()));
        if (r && text == std::string_view("\x06\0\0\0\x0cssh-userauth", 17)) service_accepted = true;
        check_written();
        if (!r) {
          (void)r.error().text();
          return 0;
        }
        break;
      }
      case 1: {
        AuthRequestMethod method;
        switch (kind / 4 % 5) {
          case 0: method = auth::None{}; break;
          case 1: method = auth::Password{SecureBuffer(bytes)}; break;
          case 2: method = auth::PublicKey{test_key()}; break;
          case 3: method = auth::FuturePublicKey{test_key()->public_key()}; break;
          default: method = auth::KeyboardInteractive{std::string(text)}; break;
        }
        auth.request(req::Authenticate{"user", std::move(method), ++attempts}, context());
        check_written();
        break;
      }
      default:
        read_answers(kind % 4 == 2);
        check_written();
        break;
    }
    if (auth.authenticated() && !success_seen) __builtin_trap();
    if (reply_rx.size() > kReplyQueueCapacity) __builtin_trap();
  }
  read_answers(false);
  return 0;
}
