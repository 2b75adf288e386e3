/*
 * Turns an error value into the text the user sees and decides whether its channel can stay in
 * use. Both functions branch on `kind`, which also settles what the other fields mean: `value` is
 * a packet type for one kind and a number of bytes, seconds or entries for others. Neither changes
 * the error. The bracketed class code doesn't settle the channel's fate: [PROTOCOL_ERROR] covers
 * kinds that retire the channel and kinds that keep it.
 */
#include "ssh_protocol/sftp/error.hpp"

#include <fmt/format.h>

namespace vaska::sftp {

std::string SftpError::text() const {
  switch (kind) {
    case SftpErrorKind::ParseU32: return "[PROTOCOL_ERROR] 解析 u32 越界";
    case SftpErrorKind::ParseU64: return "[PROTOCOL_ERROR] 解析 u64 越界";
    case SftpErrorKind::ParseString: return "[PROTOCOL_ERROR] 解析 string 越界";
    case SftpErrorKind::PathEncoding: return "[ENCODING_ERROR] SFTP 路径包含无法还原的字符，请刷新目录后重试";
    case SftpErrorKind::EmptyReply: return "[PROTOCOL_ERROR] SFTP 响应为空";
    case SftpErrorKind::ReplyType:
      switch (context) {
        case ReplyContext::Handle: return fmt::format("[PROTOCOL_ERROR] SFTP 响应类型不匹配: {}", value);
        case ReplyContext::Attrs: return fmt::format("[PROTOCOL_ERROR] SFTP 响应类型不匹配(期望 ATTRS/STATUS): {}", value);
        case ReplyContext::ReadDir: return fmt::format("[PROTOCOL_ERROR] SFTP 响应类型不匹配(READDIR): {}", value);
        case ReplyContext::Read: return fmt::format("[PROTOCOL_ERROR] SFTP 响应类型不匹配(READ): {}", value);
        case ReplyContext::Status: return "[PROTOCOL_ERROR] SFTP 响应类型不匹配(期望 STATUS)";
      }
      // Reached only when `context` matches none of the cases above. Without the break, control
      // would run into Remote and print a `code` and `message` that reply_type() never fills in.
      break;
    case SftpErrorKind::Remote: return fmt::format("[REMOTE_ERROR] 远端返回错误({}): {}", code, message);
    case SftpErrorKind::ReplyTimeout: return "[TIMEOUT] 读取 SFTP 响应超时";
    case SftpErrorKind::SendTimeout: return "[TIMEOUT] SFTP 发送数据超时，服务器无响应";
    case SftpErrorKind::SendFailed: return "[CHANNEL_CLOSED] 发送 SFTP 数据失败: " + message;
    case SftpErrorKind::StreamClosed: return "[CHANNEL_CLOSED] SFTP 通道已关闭";
    case SftpErrorKind::StreamEof: return "[CHANNEL_CLOSED] SFTP 通道 EOF";
    case SftpErrorKind::ServerClosed: return "[CHANNEL_CLOSED] 服务器关闭了 SFTP 通道";
    case SftpErrorKind::OversizeLength:
      return "[PROTOCOL_ERROR] SFTP 通道收到非协议数据（可能是服务器 .bashrc 中的 OSC 133 shell integration "
             "干扰）。\n请修改服务器的 ~/.bashrc，将 OSC 133 配置包裹在 `if [[ $- == *i* ]]; then ... fi` 中。";
    case SftpErrorKind::Garbage:
      // Whole-number division rounds down, so a `value` of 2,047 bytes is shown as 1KB.
      return fmt::format(
          "[PROTOCOL_ERROR] SFTP 通道收到过量非协议数据（{}KB），服务器可能未正确隔离 SFTP 子系统。\n"
          "请检查服务器 SSH 配置，确保 SFTP 通道不被 shell 启动脚本污染。",
          value / 1024);
    case SftpErrorKind::InitTimeout: return fmt::format("[TIMEOUT] SFTP 初始化超时 ({}秒)", value);
    case SftpErrorKind::InitNoVersion: return "[PROTOCOL_ERROR] SFTP 初始化失败: 未收到有效的 VERSION 响应";
    case SftpErrorKind::SubsystemRefused: return "[PROTOCOL_ERROR] SFTP 初始化失败: 服务器拒绝了 sftp 子系统请求";
    case SftpErrorKind::ListingTooLarge:
      return fmt::format("[PROTOCOL_ERROR] SFTP 目录条目过多（超过 {} 条），已停止读取", value);
    case SftpErrorKind::DataTooLong:
      // `code` holds the length asked for and `value` the length received, so the two arguments
      // must keep this order.
      return fmt::format("[PROTOCOL_ERROR] SFTP DATA 响应超出请求长度（请求 {} 字节，收到 {} 字节）", code, value);
    case SftpErrorKind::TooManyLate:
      return "[CHANNEL_CLOSED] SFTP 通道上超时未答的请求过多，需要重新打开通道";
    case SftpErrorKind::TooManyOutstanding: return "[INTERNAL_ERROR] SFTP 同时等待的请求过多";
    case SftpErrorKind::HeldTooLarge:
      return fmt::format("[PROTOCOL_ERROR] SFTP 待取的响应超过 {}MB，服务器的响应与请求不符", value / (1024 * 1024));
    case SftpErrorKind::UnknownRequest: return "[INTERNAL_ERROR] SFTP 等待的请求不存在";
  }
  return "[INTERNAL_ERROR] SFTP";
}

// Kinds not listed here keep the channel, so a new kind that ruins the stream has to be added by
// hand. One ReplyTimeout leaves the channel in use; TooManyLate is what retires it once unanswered
// requests pile up.
bool SftpError::retires_channel() const {
  switch (kind) {
    case SftpErrorKind::SendTimeout:
    case SftpErrorKind::SendFailed:
    case SftpErrorKind::StreamClosed:
    case SftpErrorKind::StreamEof:
    case SftpErrorKind::ServerClosed:
    case SftpErrorKind::OversizeLength:
    case SftpErrorKind::Garbage:
    case SftpErrorKind::SubsystemRefused:
    case SftpErrorKind::TooManyLate:
    case SftpErrorKind::HeldTooLarge:
      return true;
    default:
      return false;
  }
}

}  // namespace vaska::sftp
