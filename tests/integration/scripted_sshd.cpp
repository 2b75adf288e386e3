// scripted_sshd: the library's scripted SSH server on a loopback TCP port, for the browser
// tests of what a hostile server does to the page. It plays one script for every connection:
//
//   scripted_sshd [--password P] [--ki FILE] [--output FILE] [--echo]
//
//   --password P  password logins with P are accepted (without it the method is not offered)
//   --ki FILE     keyboard-interactive logins: one round whose JSON is in FILE
//                 ({"name":…, "instruction":…, "prompts":[["text", echo], …]}), any answer accepted
//   --output FILE the bytes the shell sends once it has started
//   --echo        what the client types comes back
//
// It prints one JSON object a line on standard output: {"event":"listening","port":N} first,
// then per connection "connection", "auth" (method, user), "responses" (the answers of the
// round), "shell", "input" (data), "closed". The host key is one fresh key for the whole run,
// so a key the user trusted stays trusted for the next connection. Test code only.

#include "ssh_protocol/async/stream.hpp"
#include "ssh_protocol/test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using vaska::MessageNumber;
using vaska::SecureBuffer;
using vaska::WireReader;
using vaska::testing::ClientPacket;
using vaska::testing::TestServer;

struct Round {
  std::string name, instruction;
  std::vector<std::pair<std::string, bool>> prompts;
};

struct Script {
  std::optional<std::string> password;
  std::optional<Round> round;
  std::string output;
  bool echo = false;
};

void report(json::object event) {
  std::cout << json::serialize(event) << std::endl;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "scripted_sshd: cannot read " << path << "\n";
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text_of(vaska::Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

asio::awaitable<bool> send_failure(TestServer& srv, const Script& script) {
  SecureBuffer b;
  vaska::put_message(b, MessageNumber::UserauthFailure);
  std::vector<std::string> methods;
  if (script.password) methods.emplace_back("password");
  if (script.round) methods.emplace_back("keyboard-interactive");
  vaska::put_name_list(b, methods);
  vaska::put_bool(b, false);
  co_return co_await srv.send(b.span());
}

// The logins until one succeeds; false when the client went away first.
asio::awaitable<bool> authenticate(TestServer& srv, const Script& script) {
  auto service = co_await srv.next_of(MessageNumber::ServiceRequest);
  if (!service) co_return false;
  SecureBuffer accept;
  vaska::put_message(accept, MessageNumber::ServiceAccept);
  vaska::put_string(accept, std::string_view("ssh-userauth"));
  if (auto sent = co_await srv.send(accept.span()); !sent) co_return false;
  for (;;) {
    auto request = co_await srv.next_of(MessageNumber::UserauthRequest);
    if (!request) co_return false;
    WireReader r(request->payload.span(), 1);
    const std::string user = text_of(*r.read_string());
    (void)r.read_string();  // the service
    const std::string method = text_of(*r.read_string());
    if (method == "password" && script.password) {
      (void)r.read_bool();
      const std::string given = text_of(*r.read_string());
      report({{"event", "auth"}, {"method", method}, {"user", user}, {"accepted", given == *script.password}});
      if (given == *script.password) co_return co_await srv.send_userauth_success();
      if (auto sent = co_await send_failure(srv, script); !sent) co_return false;
      continue;
    }
    if (method == "keyboard-interactive" && script.round) {
      report({{"event", "auth"}, {"method", method}, {"user", user}});
      SecureBuffer info;
      vaska::put_message(info, vaska::kUserauthInfoRequest);
      vaska::put_string(info, std::string_view(script.round->name));
      vaska::put_string(info, std::string_view(script.round->instruction));
      vaska::put_string(info, std::string_view(""));
      vaska::put_u32(info, static_cast<std::uint32_t>(script.round->prompts.size()));
      for (const auto& [text, echo] : script.round->prompts) {
        vaska::put_string(info, std::string_view(text));
        vaska::put_bool(info, echo);
      }
      if (auto sent = co_await srv.send(info.span()); !sent) co_return false;
      auto answer = co_await srv.next_of(MessageNumber::UserauthInfoResponse);
      if (!answer) co_return false;
      WireReader a(answer->payload.span(), 1);
      const std::uint32_t n = a.read_u32().value_or(0);
      json::array responses;
      for (std::uint32_t i = 0; i < n && i < 64; ++i) responses.emplace_back(text_of(a.read_string().value_or(vaska::Bytes{})));
      report({{"event", "responses"}, {"responses", responses}});
      // An abandoned round (no answers) is refused.
      if (n == 0 && !script.round->prompts.empty()) {
        if (auto sent = co_await send_failure(srv, script); !sent) co_return false;
        continue;
      }
      co_return co_await srv.send_userauth_success();
    }
    if (auto sent = co_await send_failure(srv, script); !sent) co_return false;
  }
}

// Sends bytes on the channel as the client's window allows; false when the client went away.
asio::awaitable<bool> send_data(TestServer& srv, std::uint32_t channel, std::string_view bytes) {
  while (!bytes.empty()) {
    while (srv.client_window() == 0) {
      auto p = co_await srv.next();
      if (!p) co_return false;
    }
    const std::size_t n = std::min<std::size_t>({bytes.size(), 32'768, static_cast<std::size_t>(srv.client_window())});
    auto b = TestServer::channel_data(channel, vaska::as_bytes(bytes.substr(0, n)));
    srv.take_client_window(n);
    if (auto sent = co_await srv.send(b.span()); !sent) co_return false;
    bytes.remove_prefix(n);
  }
  co_return true;
}

asio::awaitable<void> shell(TestServer& srv, const Script& script, std::uint32_t channel) {
  for (;;) {
    auto p = co_await srv.next();
    if (!p) co_return;
    WireReader r(p->payload.span(), 1);
    switch (static_cast<MessageNumber>(p->number)) {
      case MessageNumber::ChannelRequest: {
        (void)r.read_u32();
        const std::string type = text_of(*r.read_string());
        const bool want_reply = r.read_bool().value_or(false);
        if (want_reply) {
          auto ok = TestServer::channel_message(MessageNumber::ChannelSuccess, channel);
          if (auto sent = co_await srv.send(ok.span()); !sent) co_return;
        }
        if (type == "shell") {
          report({{"event", "shell"}});
          if (auto sent = co_await send_data(srv, channel, script.output); !sent) co_return;
        }
        break;
      }
      case MessageNumber::ChannelData: {
        (void)r.read_u32();
        const std::string data = text_of(*r.read_string());
        report({{"event", "input"}, {"data", data}});
        if (script.echo) {
          if (auto sent = co_await send_data(srv, channel, data); !sent) co_return;
        }
        break;
      }
      case MessageNumber::ChannelOpen: {
        // One session is all this server offers (the page's automatic commands are refused).
        (void)r.read_string();
        const std::uint32_t theirs = r.read_u32().value_or(0);
        SecureBuffer refuse;
        vaska::put_message(refuse, MessageNumber::ChannelOpenFailure);
        vaska::put_u32(refuse, theirs);
        vaska::put_u32(refuse, 1);
        vaska::put_string(refuse, std::string_view("one session only"));
        vaska::put_string(refuse, std::string_view(""));
        if (auto sent = co_await srv.send(refuse.span()); !sent) co_return;
        break;
      }
      case MessageNumber::GlobalRequest: {
        (void)r.read_string();
        if (r.read_bool().value_or(false)) {
          const std::uint8_t failure[] = {vaska::number_of(MessageNumber::RequestFailure)};
          if (auto sent = co_await srv.send(failure); !sent) co_return;
        }
        break;
      }
      case MessageNumber::ChannelClose: {
        auto close = TestServer::channel_message(MessageNumber::ChannelClose, channel);
        (void)co_await srv.send(close.span());
        co_return;
      }
      default: break;
    }
  }
}

asio::awaitable<void> serve(tcp::socket socket, const Script& script, vaska::KeyPair host, int n) {
  TestServer::Options options;
  options.host_key = std::move(host);
  auto srv = std::make_shared<TestServer>(std::make_unique<vaska::async::TcpStream>(std::move(socket)), options);
  report({{"event", "connection"}, {"n", n}});
  const bool shaken = co_await srv->handshake();
  bool logged_in = false;
  if (shaken) logged_in = co_await authenticate(*srv, script);
  if (logged_in) {
    if (auto channel = co_await srv->accept_channel(); channel) co_await shell(*srv, script, *channel);
  }
  co_await srv->close();
  // The reader ends with the client's end of the stream; nothing of the server is used after.
  for (;;) {
    auto rest = co_await srv->next();
    if (!rest) break;
  }
  report({{"event", "closed"}, {"n", n}});
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Script& script, const vaska::KeyPair& host) {
  for (int n = 1;; ++n) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), script, host, n), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Script script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) {
        std::cerr << "scripted_sshd: " << a << " needs a value\n";
        std::exit(2);
      }
      return std::string(argv[++i]);
    };
    if (a == "--password") {
      script.password = value();
    } else if (a == "--ki") {
      const json::value v = json::parse(read_all(value()));
      Round round;
      round.name = std::string(v.at("name").as_string());
      round.instruction = std::string(v.at("instruction").as_string());
      for (const auto& p : v.at("prompts").as_array()) {
        round.prompts.emplace_back(std::string(p.at(0).as_string()), p.at(1).as_bool());
      }
      script.round = std::move(round);
    } else if (a == "--output") {
      script.output = read_all(value());
    } else if (a == "--echo") {
      script.echo = true;
    } else {
      std::cerr << "scripted_sshd: unknown argument " << a << "\n";
      return 2;
    }
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto host = *vaska::KeyPair::generate(vaska::KeyKind::Ed25519);
  report({{"event", "listening"}, {"port", acceptor.local_endpoint().port()}});
  asio::co_spawn(io, accept_loop(acceptor, script, host), asio::detached);
  io.run();
}
