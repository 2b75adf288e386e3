#include "ssh_protocol/transport_error.hpp"

#include <fmt/format.h>

namespace vaska {

std::string_view transport_errc_name(TransportErrc code) {
  switch (code) {
    case TransportErrc::KexInit: return "KexInit";
    case TransportErrc::UnknownAlgo: return "UnknownAlgo";
    case TransportErrc::NoCommonKexAlgo: return "NoCommonKexAlgo";
    case TransportErrc::NoCommonKeyAlgo: return "NoCommonKeyAlgo";
    case TransportErrc::NoCommonCipher: return "NoCommonCipher";
    case TransportErrc::NoCommonCompression: return "NoCommonCompression";
    case TransportErrc::NoCommonMac: return "NoCommonMac";
    case TransportErrc::Version: return "Version";
    case TransportErrc::Kex: return "Kex";
    case TransportErrc::PacketAuth: return "PacketAuth";
    case TransportErrc::Inconsistent: return "Inconsistent";
    case TransportErrc::IndexOutOfBounds: return "IndexOutOfBounds";
    case TransportErrc::UnknownKey: return "UnknownKey";
    case TransportErrc::WrongServerSig: return "WrongServerSig";
    case TransportErrc::PacketSize: return "PacketSize";
    case TransportErrc::DecryptionError: return "DecryptionError";
    case TransportErrc::Keys: return "Keys";
    case TransportErrc::IO: return "IO";
    case TransportErrc::Compress: return "Compress";
    case TransportErrc::Decompress: return "Decompress";
    case TransportErrc::StrictKeyExchangeViolation: return "StrictKeyExchangeViolation";
  }
  return "Unknown";
}

std::string TransportError::text() const {
  switch (code) {
    case TransportErrc::KexInit: return "Key exchange init failed";
    case TransportErrc::UnknownAlgo: return "Unknown algorithm";
    case TransportErrc::NoCommonKexAlgo: return "No common key exchange algorithm";
    case TransportErrc::NoCommonKeyAlgo: return "No common key algorithm";
    case TransportErrc::NoCommonCipher: return "No common key cipher";
    case TransportErrc::NoCommonCompression: return "No common compression algorithm";
    case TransportErrc::NoCommonMac: return "No common MAC algorithm";
    case TransportErrc::Version: return "invalid SSH version string";
    case TransportErrc::Kex: return "Key exchange failed";
    case TransportErrc::PacketAuth: return "Wrong packet authentication code";
    case TransportErrc::Inconsistent: return "Inconsistent state of the protocol";
    case TransportErrc::IndexOutOfBounds: return "Index out of bounds";
    case TransportErrc::UnknownKey: return "Unknown server key";
    case TransportErrc::WrongServerSig: return "Wrong server signature";
    case TransportErrc::PacketSize: return fmt::format("Bad packet size: {}", size);
    case TransportErrc::DecryptionError: return "Failed to decrypt a packet";
    case TransportErrc::Compress: return detail.empty() ? "deflate compression error" : detail;
    case TransportErrc::Decompress: return detail.empty() ? "deflate decompression error" : detail;
    case TransportErrc::Keys:
    case TransportErrc::IO: return detail;
    case TransportErrc::StrictKeyExchangeViolation:
      return fmt::format("Violation detected during strict key exchange, message {} at seq no {}", message_type, size);
  }
  return "Unknown error";
}

std::string TransportError::debug() const {
  switch (code) {
    case TransportErrc::PacketSize: return fmt::format("PacketSize({})", size);
    case TransportErrc::StrictKeyExchangeViolation:
      return fmt::format("StrictKeyExchangeViolation {{ message_type: {}, sequence_number: {} }}", message_type, size);
    case TransportErrc::Keys:
    case TransportErrc::IO:
    case TransportErrc::Compress:
    case TransportErrc::Decompress: return fmt::format("{}({:?})", transport_errc_name(code), text());
    default: return std::string(transport_errc_name(code));
  }
}

}  // namespace vaska
