#pragma once
// Builds SFTP payloads and packets field by field for the tests.

#include "ssh_protocol/sftp/codec.hpp"

#include <string_view>

namespace vaska::sftp::testing {

class P {
 public:
  P& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  P& u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<std::uint8_t>(v >> s));
    return *this;
  }
  P& u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    return u32(static_cast<std::uint32_t>(v));
  }
  P& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    return raw(s);
  }
  P& raw(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  P& raw(ByteView s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // The payload as it stands.
  Bytes payload() const { return b_; }
  // The payload with its length in front.
  Bytes packet() const {
    Bytes out;
    P len;
    len.u32(static_cast<std::uint32_t>(b_.size()));
    out = len.b_;
    out.insert(out.end(), b_.begin(), b_.end());
    return out;
  }
  operator Bytes() const { return b_; }

 private:
  Bytes b_;
};

inline std::string as_text(ByteView b) { return std::string(b.begin(), b.end()); }

}  // namespace vaska::sftp::testing
