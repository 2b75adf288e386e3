#include "session/ssh/tunnel/socks5.hpp"

#include "runtime/utf8.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>

namespace marvolt::session::ssh::tunnel {

std::array<std::uint8_t, 10> socks5_reply(Socks5Rep rep) {
  return {0x05, static_cast<std::uint8_t>(rep), 0x00, 0x01, 0, 0, 0, 0, 0, 0};
}

void Socks5Handshake::feed(std::span<const std::uint8_t> bytes) {
  if (stage_ == Stage::Failed) return;
  // Drop what has been read already, so the buffer holds one message at most (plus what
  // the client sends ahead of our answers).
  if (pos_ > 0 && stage_ != Stage::Done) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> Socks5Handshake::leftover() const {
  if (stage_ != Stage::Done) return {};
  return std::span<const std::uint8_t>(buffer_).subspan(pos_);
}

Socks5Event Socks5Handshake::fail(std::string error, std::vector<std::uint8_t> reply) {
  stage_ = Stage::Failed;
  Socks5Event ev;
  ev.kind = Socks5Event::Kind::Fail;
  ev.error = std::move(error);
  ev.reply = std::move(reply);
  return ev;
}

Socks5Event Socks5Handshake::next() {
  const auto avail = [&] { return buffer_.size() - pos_; };
  const auto at = [&](std::size_t i) { return buffer_[pos_ + i]; };
  for (;;) {
    switch (stage_) {
      case Stage::Greeting: {
        if (avail() < 2) return {};
        if (at(0) != 0x05) return fail("无效的 SOCKS5 请求");
        if (at(1) == 0) return fail("无效的 SOCKS5 认证方法列表");
        methods_ = at(1);
        pos_ += 2;
        stage_ = Stage::Methods;
        continue;
      }
      case Stage::Methods: {
        if (avail() < methods_) return {};
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(pos_);
        const bool no_auth = std::find(first, first + methods_, std::uint8_t{0x00}) != first + methods_;
        pos_ += methods_;
        if (!no_auth) {
          return fail("SOCKS5 客户端需要认证，当前不支持",
                      std::vector<std::uint8_t>(kSocks5NoAcceptableMethod.begin(), kSocks5NoAcceptableMethod.end()));
        }
        stage_ = Stage::Request;
        Socks5Event ev;
        ev.kind = Socks5Event::Kind::Send;
        ev.reply.assign(kSocks5NoAuth.begin(), kSocks5NoAuth.end());
        return ev;
      }
      case Stage::Request: {
        if (avail() < 4) return {};
        if (at(0) != 0x05) return fail("无效的 SOCKS5 请求版本");
        if (at(1) != 0x01) {
          const auto r = socks5_reply(Socks5Rep::CommandNotSupported);
          return fail("不支持的 SOCKS5 命令", std::vector<std::uint8_t>(r.begin(), r.end()));
        }
        atyp_ = at(3);
        if (atyp_ != 1 && atyp_ != 3 && atyp_ != 4) {
          const auto r = socks5_reply(Socks5Rep::AddressTypeNotSupported);
          return fail("不支持的地址类型", std::vector<std::uint8_t>(r.begin(), r.end()));
        }
        pos_ += 4;
        stage_ = Stage::Address;
        continue;
      }
      case Stage::Address: {
        Socks5Event ev;
        ev.kind = Socks5Event::Kind::Connect;
        std::size_t addr_len = 0;
        std::size_t skip = 0;
        if (atyp_ == 1) {
          addr_len = 4;
        } else if (atyp_ == 4) {
          addr_len = 16;
        } else {
          if (avail() < 1) return {};
          if (at(0) == 0) return fail("无效的域名");
          addr_len = at(0);
          skip = 1;
        }
        if (avail() < skip + addr_len + 2) return {};
        const std::uint8_t* a = buffer_.data() + pos_ + skip;
        if (atyp_ == 1) {
          boost::asio::ip::address_v4::bytes_type b;
          std::copy(a, a + 4, b.begin());
          ev.target.host = address_text(boost::asio::ip::address_v4(b));
        } else if (atyp_ == 4) {
          boost::asio::ip::address_v6::bytes_type b;
          std::copy(a, a + 16, b.begin());
          ev.target.host = address_text(boost::asio::ip::address_v6(b));
        } else {
          ev.target.host = utf8::lossy(std::string_view(reinterpret_cast<const char*>(a), addr_len));
        }
        ev.target.port = static_cast<std::uint16_t>((a[addr_len] << 8) | a[addr_len + 1]);
        pos_ += skip + addr_len + 2;
        stage_ = Stage::Done;
        return ev;
      }
      case Stage::Done:
      case Stage::Failed:
        return {};
    }
  }
}

}  // namespace marvolt::session::ssh::tunnel
