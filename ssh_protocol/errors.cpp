#include "ssh_protocol/errors.hpp"

#include <fmt/format.h>

namespace vaska {

ChannelOpenFailure channel_open_failure_from_code(std::uint32_t code) {
  return code <= 4 ? static_cast<ChannelOpenFailure>(code) : ChannelOpenFailure::Unknown;
}

std::string_view channel_open_failure_name(ChannelOpenFailure r) {
  switch (r) {
    case ChannelOpenFailure::Unknown: return "Unknown";
    case ChannelOpenFailure::AdministrativelyProhibited: return "AdministrativelyProhibited";
    case ChannelOpenFailure::ConnectFailed: return "ConnectFailed";
    case ChannelOpenFailure::UnknownChannelType: return "UnknownChannelType";
    case ChannelOpenFailure::ResourceShortage: return "ResourceShortage";
  }
  return "Unknown";
}

std::string_view error_kind_name(ErrorKind k) {
  static constexpr std::string_view names[] = {
      "CouldNotReadKey", "KexInit", "UnknownAlgo", "NoCommonKexAlgo", "NoCommonKeyAlgo", "NoCommonCipher",
      "NoCommonCompression", "NoCommonMac", "Version", "Kex", "PacketAuth", "Inconsistent", "NotAuthenticated",
      "IndexOutOfBounds", "UnknownKey", "WrongServerSig", "PacketSize", "WrongChannel", "ChannelOpenFailure",
      "Disconnect", "NoHomeDir", "KeyChanged", "HUP", "ConnectionTimeout", "KeepaliveTimeout", "InactivityTimeout",
      "NoAuthMethod", "SendError", "Pending", "DecryptionError", "RequestDenied", "Keys", "IO", "Utf8", "Compress",
      "Decompress", "Join", "Elapsed", "StrictKeyExchangeViolation"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(names) ? names[i] : "Inconsistent";
}

Error Error::from(const TransportError& e) {
  switch (e.code) {
    case TransportErrc::KexInit: return ErrorKind::KexInit;
    case TransportErrc::UnknownAlgo: return ErrorKind::UnknownAlgo;
    case TransportErrc::NoCommonKexAlgo: return ErrorKind::NoCommonKexAlgo;
    case TransportErrc::NoCommonKeyAlgo: return ErrorKind::NoCommonKeyAlgo;
    case TransportErrc::NoCommonCipher: return ErrorKind::NoCommonCipher;
    case TransportErrc::NoCommonCompression: return ErrorKind::NoCommonCompression;
    case TransportErrc::NoCommonMac: return ErrorKind::NoCommonMac;
    case TransportErrc::Version: return ErrorKind::Version;
    case TransportErrc::Kex: return ErrorKind::Kex;
    case TransportErrc::PacketAuth: return ErrorKind::PacketAuth;
    case TransportErrc::Inconsistent: return ErrorKind::Inconsistent;
    case TransportErrc::IndexOutOfBounds: return ErrorKind::IndexOutOfBounds;
    case TransportErrc::UnknownKey: return ErrorKind::UnknownKey;
    case TransportErrc::WrongServerSig: return ErrorKind::WrongServerSig;
    case TransportErrc::PacketSize: return packet_size(e.size);
    case TransportErrc::DecryptionError: return ErrorKind::DecryptionError;
    case TransportErrc::Keys: return {ErrorKind::Keys, e.detail.empty() ? e.text() : e.detail};
    case TransportErrc::IO: return {ErrorKind::IO, e.detail};
    case TransportErrc::Compress: return {ErrorKind::Compress, e.detail.empty() ? "deflate compression error" : e.detail};
    case TransportErrc::Decompress:
      return {ErrorKind::Decompress, e.detail.empty() ? "deflate decompression error" : e.detail};
    case TransportErrc::StrictKeyExchangeViolation: return strict_kex_violation(e.message_type, e.size);
  }
  return ErrorKind::Inconsistent;
}

Error Error::io(const boost::system::error_code& ec) {
  Error e(ErrorKind::IO, ec.message());
  e.detail_debug = fmt::format("Os {{ code: {}, category: \"{}\", message: \"{}\" }}", ec.value(), ec.category().name(),
                               ec.message());
  return e;
}

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::CouldNotReadKey: return "Could not read key";
    case ErrorKind::KexInit: return "Key exchange init failed";
    case ErrorKind::UnknownAlgo: return "Unknown algorithm";
    case ErrorKind::NoCommonKexAlgo: return "No common key exchange algorithm";
    case ErrorKind::NoCommonKeyAlgo: return "No common key algorithm";
    case ErrorKind::NoCommonCipher: return "No common key cipher";
    case ErrorKind::NoCommonCompression: return "No common compression algorithm";
    case ErrorKind::NoCommonMac: return "No common MAC algorithm";
    case ErrorKind::Version: return "invalid SSH version string";
    case ErrorKind::Kex: return "Key exchange failed";
    case ErrorKind::PacketAuth: return "Wrong packet authentication code";
    case ErrorKind::Inconsistent: return "Inconsistent state of the protocol";
    case ErrorKind::NotAuthenticated: return "Not yet authenticated";
    case ErrorKind::IndexOutOfBounds: return "Index out of bounds";
    case ErrorKind::UnknownKey: return "Unknown server key";
    case ErrorKind::WrongServerSig: return "Wrong server signature";
    case ErrorKind::PacketSize: return fmt::format("Bad packet size: {}", size);
    case ErrorKind::WrongChannel: return "Channel not open";
    case ErrorKind::ChannelOpenFailure:
      return fmt::format("Failed to open channel ({})", channel_open_failure_name(reason));
    case ErrorKind::Disconnect: return "Disconnected";
    case ErrorKind::NoHomeDir: return "No home directory when saving host key";
    case ErrorKind::KeyChanged: return fmt::format("Key changed, line {}", size);
    case ErrorKind::HUP: return "Connection closed by the remote side";
    case ErrorKind::ConnectionTimeout: return "Connection timeout";
    case ErrorKind::KeepaliveTimeout: return "Keepalive timeout";
    case ErrorKind::InactivityTimeout: return "Inactivity timeout";
    case ErrorKind::NoAuthMethod: return "No authentication method";
    case ErrorKind::SendError: return "Channel send error";
    case ErrorKind::Pending: return "Pending buffer limit reached";
    case ErrorKind::DecryptionError: return "Failed to decrypt a packet";
    case ErrorKind::RequestDenied: return "The request was rejected by the other party";
    case ErrorKind::Compress: return detail.empty() ? "deflate compression error" : detail;
    case ErrorKind::Decompress: return detail.empty() ? "deflate decompression error" : detail;
    case ErrorKind::Elapsed: return detail.empty() ? "deadline has elapsed" : detail;
    case ErrorKind::Keys:
    case ErrorKind::IO:
    case ErrorKind::Utf8:
    case ErrorKind::Join: return detail;
    case ErrorKind::StrictKeyExchangeViolation:
      return fmt::format("Violation detected during strict key exchange, message {} at seq no {}", message_type, size);
  }
  return "Inconsistent state of the protocol";
}

std::string Error::debug() const {
  const auto name = error_kind_name(kind);
  switch (kind) {
    case ErrorKind::PacketSize: return fmt::format("{}({})", name, size);
    case ErrorKind::ChannelOpenFailure: return fmt::format("{}({})", name, channel_open_failure_name(reason));
    case ErrorKind::KeyChanged: return fmt::format("{} {{ line: {} }}", name, size);
    case ErrorKind::StrictKeyExchangeViolation:
      return fmt::format("{} {{ message_type: {}, sequence_number: {} }}", name, message_type, size);
    case ErrorKind::IO:
      return fmt::format("{}({})", name, detail_debug.empty() ? fmt::format("\"{}\"", detail) : detail_debug);
    case ErrorKind::Keys:
    case ErrorKind::Utf8:
    case ErrorKind::Compress:
    case ErrorKind::Decompress:
    case ErrorKind::Join:
    case ErrorKind::Elapsed: return fmt::format("{}(\"{}\")", name, text());
    default: return std::string(name);
  }
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `need` set when it is invalid
// (need = bytes of the bad sequence) or incomplete (need = 0).
std::size_t utf8_step(std::span<const std::uint8_t> b, std::size_t i, std::size_t& bad_len, bool& incomplete) {
  const std::uint8_t c = b[i];
  incomplete = false;
  bad_len = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else
    return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= b.size()) {
      incomplete = true;
      return 0;
    }
    const std::uint8_t x = b[i + k];
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      bad_len = k;
      return 0;
    }
  }
  return n;
}

}  // namespace

std::optional<Error> check_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t bad = 0;
    bool incomplete = false;
    const std::size_t n = utf8_step(b, i, bad, incomplete);
    if (n == 0) {
      if (incomplete) return Error(ErrorKind::Utf8, fmt::format("incomplete utf-8 byte sequence from index {}", i));
      return Error(ErrorKind::Utf8, fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i));
    }
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t bad = 0;
    bool incomplete = false;
    const std::size_t n = utf8_step(b, i, bad, incomplete);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += incomplete ? b.size() - i : bad;
      continue;
    }
    out.append(reinterpret_cast<const char*>(b.data() + i), n);
    i += n;
  }
  return out;
}

}  // namespace vaska
