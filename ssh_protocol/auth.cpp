// User authentication, client side (RFC 4252, keyboard-interactive of RFC 4256, OpenSSH
// certificates). The session never picks a method itself: it writes the request the
// program names and reports every answer on the reply queue. Requests, passwords and
// signatures pass through wiped buffers and never into a log line.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/session.hpp"
#include "ssh_protocol/session_log.hpp"
#include "ssh_protocol/wire.hpp"

namespace vaska {

std::optional<std::uint32_t> method_from_name(std::string_view name) {
  if (name == "none") return 1;
  if (name == "password") return 2;
  if (name == "publickey") return 4;
  if (name == "hostbased") return 8;
  if (name == "keyboard-interactive") return 16;
  return std::nullopt;
}

namespace {

auto& lg() { return slog::encrypted(); }

std::string_view key_algorithm_name(const PublicKey& k) { return k.signature_algorithm(); }

void put_request_head(SecureBuffer& out, std::string_view user) {
  put_u8(out, 50);
  put_string(out, user);
  put_string(out, std::string_view("ssh-connection"));
}

bool write_auth_request(EncryptedState& enc, std::string_view user, const AuthRequestMethod& method) {
  auto& w = enc.write;
  const auto mark = begin_payload(w);
  put_request_head(w, user);
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, auth::None>) {
          put_string(w, std::string_view("none"));
        } else if constexpr (std::is_same_v<T, auth::Password>) {
          put_string(w, std::string_view("password"));
          put_bool(w, false);
          put_string(w, m.password.span());
        } else if constexpr (std::is_same_v<T, auth::PublicKey>) {
          const auto alg = key_algorithm_name(m.key->public_key());
          lg().debug("write_auth_request: key - {}", alg);
          put_string(w, std::string_view("publickey"));
          put_bool(w, false);
          put_string(w, alg);
          write_public_key_blob(m.key->public_key(), w);
        } else if constexpr (std::is_same_v<T, auth::OpenSSHCertificate>) {
          lg().debug("write_auth_request: cert - {}", m.cert.type_name);
          put_string(w, std::string_view("publickey"));
          put_bool(w, false);
          put_string(w, m.cert.type_name);
          put_string(w, m.cert.blob.span());
        } else if constexpr (std::is_same_v<T, auth::FuturePublicKey>) {
          put_string(w, std::string_view("publickey"));
          put_bool(w, false);
          put_string(w, key_algorithm_name(m.key));
          write_public_key_blob(m.key, w);
        } else {
          lg().debug("Keyboard Iinteractive");
          put_string(w, std::string_view("keyboard-interactive"));
          put_string(w, std::string_view(""));
          put_string(w, m.submethods);
        }
      },
      method);
  end_payload(w, mark);
  return true;
}

// The signed request after PK_OK for PublicKey or OpenSSHCertificate.
Result write_signed_auth_request(ClientSession& s, const AuthRequestMethod& method) {
  auto& enc = *s.encrypted;
  const KeyPair* key = nullptr;
  std::string_view alg;
  std::span<const std::uint8_t> blob;
  SecureBuffer own_blob;
  if (auto* pk = std::get_if<auth::PublicKey>(&method)) {
    key = pk->key.get();
    alg = key_algorithm_name(pk->key->public_key());
    own_blob = public_key_blob(pk->key->public_key());
    blob = own_blob.span();
  } else if (auto* c = std::get_if<auth::OpenSSHCertificate>(&method)) {
    key = c->key.get();
    alg = c->cert.type_name;
    blob = c->cert.blob.span();
  } else {
    return {};
  }
  auto& buf = s.auth_buffer;
  buf.clear();
  put_string(buf, enc.session_identifier.span());
  const std::size_t l = buf.size();
  put_request_head(buf, s.auth_user);
  put_string(buf, std::string_view("publickey"));
  put_bool(buf, true);
  put_string(buf, alg);
  put_string(buf, blob);
  // The signature covers everything, the session identifier included.
  SecureBuffer signature;
  auto signed_ok = key->sign(buf.span(), signature);
  if (!signed_ok) return std::unexpected(Error::from(signed_ok.error()));
  const auto mark = begin_payload(enc.write);
  enc.write.append(buf.span().subspan(l));
  enc.write.append(signature.span());
  end_payload(enc.write, mark);
  return {};
}

// Waits on the handle's request queue for one kind of answer; a Disconnect or the queue's
// end gives "Disconnected", anything else is dropped.
template <class Want>
asio::awaitable<std::expected<Want, Error>> wait_for_answer(ClientSession& s) {
  for (;;) {
    auto m = co_await s.requests.recv();
    if (!m) co_return std::unexpected(Error(ErrorKind::Disconnect));
    if (auto* w = std::get_if<Want>(&*m)) co_return std::move(*w);
    if (std::holds_alternative<req::Disconnect>(*m)) co_return std::unexpected(Error(ErrorKind::Disconnect));
  }
}

asio::awaitable<Result> future_public_key_signature(ClientSession& s, const auth::FuturePublicKey& fk) {
  lg().debug("public key");
  auto& enc = *s.encrypted;
  auto& buf = s.auth_buffer;
  buf.clear();
  put_string(buf, enc.session_identifier.span());
  const std::size_t l = buf.size();
  put_request_head(buf, s.auth_user);
  put_string(buf, std::string_view("publickey"));
  put_bool(buf, true);
  put_string(buf, key_algorithm_name(fk.key));
  write_public_key_blob(fk.key, buf);
  const std::size_t e = buf.size();
  SecureBuffer data = std::move(buf);
  buf = SecureBuffer();
  if (s.replies.try_send(reply::SignRequest{fk.key, std::move(data)}) != async::TrySend::Sent)
    co_return std::unexpected(Error(ErrorKind::SendError));
  auto answer = co_await wait_for_answer<req::Signed>(s);
  if (!answer) co_return std::unexpected(answer.error());
  buf = std::move(answer->data);
  if (buf.size() != e && buf.size() > l) {
    const auto mark = begin_payload(enc.write);
    enc.write.append(buf.span().subspan(l));
    end_payload(enc.write, mark);
  }
  co_return Result{};
}

asio::awaitable<Result> keyboard_interactive(ClientSession& s, std::span<const std::uint8_t> payload) {
  WireReader r(payload, 1);
  auto name = r.read_string();
  if (!name) co_return std::unexpected(Error::from(name.error()));
  auto instructions = r.read_string();
  if (!instructions) co_return std::unexpected(Error::from(instructions.error()));
  auto lang = r.read_string();
  if (!lang) co_return std::unexpected(Error::from(lang.error()));
  auto count = r.read_u32();
  if (!count) co_return std::unexpected(Error::from(count.error()));
  std::vector<Prompt> prompts;  // grows as prompts are read, whatever the count says
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto p = r.read_string();
    if (!p) co_return std::unexpected(Error::from(p.error()));
    auto echo = r.read_u8();
    if (!echo) co_return std::unexpected(Error::from(echo.error()));
    prompts.push_back(Prompt{utf8_lossy(*p), *echo != 0});
  }
  if (s.replies.try_send(reply::AuthInfoRequest{utf8_lossy(*name), utf8_lossy(*instructions), std::move(prompts)}) !=
      async::TrySend::Sent)
    co_return std::unexpected(Error(ErrorKind::SendError));
  auto answer = co_await wait_for_answer<req::AuthInfoResponse>(s);
  if (!answer) co_return std::unexpected(answer.error());
  auto& w = s.encrypted->write;
  const auto mark = begin_payload(w);
  put_u8(w, 61);
  put_u32(w, static_cast<std::uint32_t>(answer->responses.size()));
  for (const auto& resp : answer->responses) put_string(w, resp.span());
  end_payload(w, mark);
  co_return Result{};
}

}  // namespace

void write_auth_request_if_needed(ClientSession& s, std::string user, AuthRequestMethod method) {
  if (s.encrypted) {
    auto& enc = *s.encrypted;
    bool now = false;
    switch (enc.auth_phase) {
      case AuthPhase::WaitingService:
        lg().debug("sending ssh-userauth service requset");
        if (!enc.service_requested) {
          static constexpr std::uint8_t service_request[] = {5, 0, 0, 0, 12, 's', 's', 'h', '-', 'u',
                                                            's', 'e', 'r', 'a', 'u', 't', 'h'};
          s.sealing_key->write_packet(service_request, s.write_buffer);
          enc.service_requested = true;
        }
        now = enc.service_accepted;
        break;
      case AuthPhase::WaitingAuth:
        now = true;
        if (auto* k = std::get_if<auth::KeyboardInteractive>(&method)) enc.pending_auth.keyboard_interactive = k->submethods;
        else enc.pending_auth.keyboard_interactive.reset();
        break;
      case AuthPhase::EnablingCompression:
      case AuthPhase::Authenticated: break;
    }
    lg().debug("write_auth_request_if_needed: is_waiting = {}", now);
    if (now) write_auth_request(enc, user, method);
    if (now && enc.auth_phase == AuthPhase::WaitingService) {
      // Service already accepted: the request goes out now, the answer is awaited.
      enc.pending_auth = PendingAuth{};
      if (auto* k = std::get_if<auth::KeyboardInteractive>(&method)) enc.pending_auth.keyboard_interactive = k->submethods;
      enc.auth_phase = AuthPhase::WaitingAuth;
    }
  }
  s.auth_user = std::move(user);
  s.auth_method = std::move(method);
}

asio::awaitable<Result> process_packet(ClientSession& s, std::span<const std::uint8_t> payload) {
  lg().trace("process_packet buf = {} bytes", payload.size());
  if (!s.encrypted) co_return Result{};
  auto& enc = *s.encrypted;
  const int m = payload.empty() ? -1 : payload[0];
  auto unknown = [&]() -> Result {
    lg().debug("unknown message: {} ({} bytes)", m, payload.size());
    return std::unexpected(Error(ErrorKind::Inconsistent));
  };
  switch (enc.auth_phase) {
    case AuthPhase::WaitingService: {
      lg().debug("waiting service request, {} 6", m);
      if (m == 6) {
        WireReader r(payload, 1);
        auto name = r.read_string();
        if (!name) co_return std::unexpected(Error::from(name.error()));
        if (as_text(*name) != "ssh-userauth") co_return Result{};
        enc.service_accepted = true;
        if (!s.auth_method) {
          lg().debug("no auth method");
          co_return Result{};
        }
        enc.pending_auth = PendingAuth{};
        if (auto* k = std::get_if<auth::KeyboardInteractive>(&*s.auth_method))
          enc.pending_auth.keyboard_interactive = k->submethods;
        const auto before = enc.write.size();
        write_auth_request(enc, s.auth_user, *s.auth_method);
        lg().debug("enc: {}", enc.write.size() - before);
        enc.auth_phase = AuthPhase::WaitingAuth;
        co_return Result{};
      }
      if (m == 7) {
        lg().debug("Received EXT_INFO ({} bytes)", payload.size());
        co_return Result{};
      }
      co_return unknown();
    }
    case AuthPhase::WaitingAuth: {
      if (m == 51) {
        lg().debug("userauth_failure");
        WireReader r(payload, 1);
        auto list = r.read_name_list();
        if (!list) co_return std::unexpected(Error::from(list.error()));
        lg().debug("remaining methods {}", utf8_lossy(as_bytes(*list)));
        std::uint32_t methods = 0;
        std::string_view rest = *list;
        for (;;) {
          const auto comma = rest.find(',');
          if (auto bit = method_from_name(rest.substr(0, comma))) methods |= *bit;
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        enc.pending_auth.methods = methods;
        s.auth_method.reset();
        if (s.replies.try_send(reply::AuthFailure{utf8_lossy(as_bytes(*list))}) != async::TrySend::Sent)
          co_return std::unexpected(Error(ErrorKind::SendError));
        if (methods == 0) co_return std::unexpected(Error(ErrorKind::NoAuthMethod));
        co_return Result{};
      }
      if (m == 52) {
        lg().debug("userauth_success");
        if (s.replies.try_send(reply::AuthSuccess{}) != async::TrySend::Sent)
          co_return std::unexpected(Error(ErrorKind::SendError));
        enc.pending_auth = PendingAuth{};
        enc.auth_phase = AuthPhase::EnablingCompression;
        if (enc.incoming_compression == CompressionKind::DelayedZlib)
          init_decompress(CompressionKind::DelayedZlib, enc.decompress);
        co_return Result{};
      }
      if (m == 53) {
        WireReader r(payload, 1);
        auto text = r.read_string();
        if (!text) co_return std::unexpected(Error::from(text.error()));
        if (check_utf8(*text)) co_return Result{};
        co_return co_await s.handler->auth_banner(as_text(*text));
      }
      if (m == 60) {
        if (enc.pending_auth.keyboard_interactive) {
          lg().debug("keyboard_interactive");
          co_return co_await keyboard_interactive(s, payload);
        }
        auto method = std::move(s.auth_method);
        s.auth_method.reset();
        if (!method) co_return Result{};
        if (std::holds_alternative<auth::PublicKey>(*method) || std::holds_alternative<auth::OpenSSHCertificate>(*method))
          co_return write_signed_auth_request(s, *method);
        if (auto* fk = std::get_if<auth::FuturePublicKey>(&*method)) co_return co_await future_public_key_signature(s, *fk);
        co_return Result{};
      }
      if (m == 7) {
        lg().debug("Received EXT_INFO ({} bytes)", payload.size());
        co_return Result{};
      }
      co_return unknown();
    }
    case AuthPhase::EnablingCompression:
    case AuthPhase::Authenticated: co_return co_await handle_authenticated_message(s, payload);
  }
  co_return unknown();
}

}  // namespace vaska
