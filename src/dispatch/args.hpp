#pragma once
// Argument readers of the command table. Each spec names a key (payload arguments) or an
// injected value (application, calling window, managed state) and reads it from the invoke
// message; a failure is the JSON value the page receives.

#include "dispatch/invoke.hpp"
#include "models/json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::dispatch {

struct ArgumentRequest {
  std::string_view command;
  std::string_view key;
  const InvokeMessage& message;
};

enum class ArgumentSource { Payload, OptionalPayload, Application, CallingWindow, ManagedState, PageChannel };

// A sender to one numbered channel of the calling page.
class PageChannel {
 public:
  PageChannel() = default;
  PageChannel(std::uint32_t id, ChannelSender sender, ChannelBytesSender bytes = {})
      : id_(id), sender_(std::move(sender)), bytes_(std::move(bytes)) {}
  std::uint32_t id() const { return id_; }
  void send(Json message) const {
    if (sender_) sender_(id_, std::move(message));
  }
  // One byte buffer for the page (see ChannelBytesSender); false when the page is gone.
  bool send_bytes(std::string_view bytes, std::shared_ptr<const void> hold = nullptr) const {
    return bytes_ && bytes_(id_, bytes, std::move(hold));
  }

 private:
  std::uint32_t id_ = 0;
  ChannelSender sender_;
  ChannelBytesSender bytes_;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The texts of argument failures.
Json invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view key, std::string_view command);
std::string invalid_channel_text(std::string_view value);
// "__CHANNEL__:" followed by a decimal u32, optionally signed "+".
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

namespace detail {
// The member under `key`, or nullptr when the payload is not an object or lacks the key.
const Json* payload_member(const InvokeMessage& message, std::string_view key);
bool payload_is_bytes(const InvokeMessage& message);
}  // namespace detail

template <class T>
struct Required {
  using value_type = T;
  static constexpr ArgumentSource source = ArgumentSource::Payload;
  std::string_view key;

  std::expected<T, Json> read(const ArgumentRequest& req) const {
    if (detail::payload_is_bytes(req.message)) {
      return std::unexpected(invalid_args(key, req.command, bytes_payload_text(req.command, key)));
    }
    const Json* member = detail::payload_member(req.message, key);
    if (!member) return std::unexpected(invalid_args(key, req.command, missing_key_text(req.command, key)));
    auto value = models::read_value<T>(*member);
    if (!value) return std::unexpected(invalid_args(key, req.command, value.error()));
    return std::move(*value);
  }
};

// A payload argument read in place: its strings (std::string_view members) point into the
// invoke message's payload instead of being copied out, for arguments of many megabytes. The
// message outlives the body's run in every arm (a synchronous call, a task on the pool, a
// coroutine until it returns), so the body may use the value until it answers, never after.
template <class T>
struct Borrowed : Required<T> {
  using value_type = T;
};

template <class T>
struct Optional {
  using value_type = std::optional<T>;
  static constexpr ArgumentSource source = ArgumentSource::OptionalPayload;
  std::string_view key;

  std::expected<std::optional<T>, Json> read(const ArgumentRequest& req) const {
    if (detail::payload_is_bytes(req.message)) {
      return std::unexpected(invalid_args(key, req.command, bytes_payload_text(req.command, key)));
    }
    const Json* member = detail::payload_member(req.message, key);
    if (!member || member->is_null()) return std::optional<T>();
    auto value = models::read_value<T>(*member);
    if (!value) return std::unexpected(invalid_args(key, req.command, value.error()));
    return std::optional<T>(std::move(*value));
  }
};

struct ApplicationArg {
  using value_type = std::shared_ptr<App>;
  static constexpr ArgumentSource source = ArgumentSource::Application;
  std::string_view key;
  std::expected<value_type, Json> read(const ArgumentRequest& req) const { return req.message.app; }
};

struct CallingWindowArg {
  using value_type = std::shared_ptr<Window>;
  static constexpr ArgumentSource source = ArgumentSource::CallingWindow;
  std::string_view key;
  std::expected<value_type, Json> read(const ArgumentRequest& req) const { return req.message.window; }
};

template <class T>
struct StateArg {
  using value_type = std::shared_ptr<T>;
  static constexpr ArgumentSource source = ArgumentSource::ManagedState;
  std::string_view key;
  std::expected<value_type, Json> read(const ArgumentRequest& req) const {
    auto state = managed_state().get<T>();
    if (!state) return std::unexpected(Json(boost::json::string(state_not_managed_text(key, req.command))));
    return state;
  }
};

struct PageChannelArg {
  using value_type = PageChannel;
  static constexpr ArgumentSource source = ArgumentSource::PageChannel;
  std::string_view key;
  std::expected<PageChannel, Json> read(const ArgumentRequest& req) const {
    auto text = Required<std::string>{key}.read(req);
    if (!text) return std::unexpected(std::move(text.error()));
    auto id = parse_channel_reference(*text);
    if (!id) return std::unexpected(Json(boost::json::string(invalid_channel_text(*text))));
    return PageChannel(*id, req.message.channels, req.message.channel_bytes);
  }
};

template <class T>
Required<T> arg(std::string_view key) {
  return {key};
}
template <class T>
Borrowed<T> borrowed(std::string_view key) {
  return {{key}};
}
template <class T>
Optional<T> opt(std::string_view key) {
  return {key};
}
inline ApplicationArg app_handle() { return {}; }
inline CallingWindowArg calling_window() { return {}; }
template <class T>
StateArg<T> state(std::string_view key) {
  return {key};
}
inline PageChannelArg page_channel(std::string_view key) { return {key}; }

}  // namespace marvolt::dispatch
