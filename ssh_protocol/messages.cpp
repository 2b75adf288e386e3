#include "ssh_protocol/messages.hpp"

#include <fmt/format.h>

#include <string_view>

namespace vaska {

std::string message_name(std::uint8_t n) {
  std::string_view name;
  switch (static_cast<MessageNumber>(n)) {
    case MessageNumber::Disconnect: name = "DISCONNECT"; break;
    case MessageNumber::Ignore: name = "IGNORE"; break;
    case MessageNumber::Unimplemented: name = "UNIMPLEMENTED"; break;
    case MessageNumber::Debug: name = "DEBUG"; break;
    case MessageNumber::ServiceRequest: name = "SERVICE_REQUEST"; break;
    case MessageNumber::ServiceAccept: name = "SERVICE_ACCEPT"; break;
    case MessageNumber::ExtInfo: name = "EXT_INFO"; break;
    case MessageNumber::KexInit: name = "KEXINIT"; break;
    case MessageNumber::NewKeys: name = "NEWKEYS"; break;
    case MessageNumber::KexEcdhInit: name = "KEX_INIT"; break;
    case MessageNumber::KexEcdhReply: name = "KEX_REPLY"; break;
    case MessageNumber::UserauthRequest: name = "USERAUTH_REQUEST"; break;
    case MessageNumber::UserauthFailure: name = "USERAUTH_FAILURE"; break;
    case MessageNumber::UserauthSuccess: name = "USERAUTH_SUCCESS"; break;
    case MessageNumber::UserauthBanner: name = "USERAUTH_BANNER"; break;
    case MessageNumber::UserauthPkOk: name = "USERAUTH_PK_OK/INFO_REQUEST"; break;
    case MessageNumber::UserauthInfoResponse: name = "USERAUTH_INFO_RESPONSE"; break;
    case MessageNumber::GlobalRequest: name = "GLOBAL_REQUEST"; break;
    case MessageNumber::RequestSuccess: name = "REQUEST_SUCCESS"; break;
    case MessageNumber::RequestFailure: name = "REQUEST_FAILURE"; break;
    case MessageNumber::ChannelOpen: name = "CHANNEL_OPEN"; break;
    case MessageNumber::ChannelOpenConfirmation: name = "CHANNEL_OPEN_CONFIRMATION"; break;
    case MessageNumber::ChannelOpenFailure: name = "CHANNEL_OPEN_FAILURE"; break;
    case MessageNumber::ChannelWindowAdjust: name = "CHANNEL_WINDOW_ADJUST"; break;
    case MessageNumber::ChannelData: name = "CHANNEL_DATA"; break;
    case MessageNumber::ChannelExtendedData: name = "CHANNEL_EXTENDED_DATA"; break;
    case MessageNumber::ChannelEof: name = "CHANNEL_EOF"; break;
    case MessageNumber::ChannelClose: name = "CHANNEL_CLOSE"; break;
    case MessageNumber::ChannelRequest: name = "CHANNEL_REQUEST"; break;
    case MessageNumber::ChannelSuccess: name = "CHANNEL_SUCCESS"; break;
    case MessageNumber::ChannelFailure: name = "CHANNEL_FAILURE"; break;
  }
  if (name.empty()) return fmt::format("message {}", n);
  return fmt::format("{} ({})", name, n);
}

}  // namespace vaska
