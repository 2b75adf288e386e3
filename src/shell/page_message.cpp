#include "shell/page_message.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <new>
#include <optional>

namespace marvolt::shell {
namespace json = boost::json;

namespace {

// Memory for one message's JSON, counted: past the cap an allocation fails (std::bad_alloc),
// and the parse with it.
class BoundedResource final : public json::memory_resource {
 public:
  explicit BoundedResource(std::size_t cap) : cap_(cap) {}

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    if (used_.fetch_add(n) + n > cap_) {
      used_.fetch_sub(n);
      throw std::bad_alloc();
    }
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(n);
    return ::operator new(n, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t(align));
    }
    used_ -= n;
  }
  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

  std::size_t cap_;
  std::atomic<std::size_t> used_{0};  // a message's values may be copied on other threads
};

// The call id at the start of an invoke message ("{\"kind\":\"invoke\",\"id\":7,"), to answer
// a message too large to read whole.
std::optional<std::uint64_t> leading_call_id(std::string_view text) {
  const std::string_view head = text.substr(0, 128);
  const auto at = head.find("\"id\":");
  if (at == std::string_view::npos || head.find("\"invoke\"") == std::string_view::npos) return std::nullopt;
  std::uint64_t id = 0;
  const char* begin = head.data() + at + 5;
  auto [end, ec] = std::from_chars(begin, head.data() + head.size(), id);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return id;
}

PageMessage too_large(std::string_view text) {
  std::string warning = fmt::format("page message of {} bytes refused: too large", text.size());
  if (auto id = leading_call_id(text)) {
    return PageInvokeRefused{*id, fmt::format(R"("message too large: at most {} bytes")", kMaxPageMessageBytes),
                             std::move(warning)};
  }
  return PageMessageDropped{std::move(warning)};
}

std::optional<std::uint64_t> count_of(const json::value& v) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

PageMessage decode_ack(const json::object& obj) {
  PageAck ack;
  if (const json::value* received = obj.if_contains("received")) {
    ack.received = count_of(*received);
    if (!ack.received) return PageMessageDropped{"page ack dropped: a count that is not a number"};
  }
  if (const json::value* consumer = obj.if_contains("consumer")) ack.consumer = consumer->is_bool() && consumer->as_bool();
  if (const json::value* streams = obj.if_contains("streams")) {
    const json::array* list = streams->if_array();
    if (!list || list->size() > kMaxAckStreams) return PageMessageDropped{"page ack dropped: a bad list of streams"};
    for (const json::value& item : *list) {
      const json::array* pair = item.if_array();
      std::optional<std::uint64_t> stream, number;
      if (pair && pair->size() == 2) {
        stream = count_of((*pair)[0]);
        number = count_of((*pair)[1]);
      }
      if (!stream || !number) return PageMessageDropped{"page ack dropped: a bad stream acknowledgement"};
      ack.streams.emplace_back(*stream, *number);
    }
  }
  if (!ack.received && ack.streams.empty()) return PageMessageDropped{"page ack dropped: no count"};
  return ack;
}

}  // namespace

PageMessage decode_page_message(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return too_large(text);
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = kPageMessageMaxDepth;
  json::value message;
  try {
    message = json::parse(text, ec, json::make_shared_resource<BoundedResource>(kMaxPageMessageMemory), options);
  } catch (const std::bad_alloc&) {
    return too_large(text);
  }
  const json::object* obj = ec ? nullptr : message.if_object();
  const json::value* kind_value = obj ? obj->if_contains("kind") : nullptr;
  const json::string* kind = kind_value ? kind_value->if_string() : nullptr;
  if (!kind) return PageMessageDropped{"page message dropped: not a bridge message"};
  if (*kind == "invoke") {
    const json::value* id = obj->if_contains("id");
    const json::value* cmd = obj->if_contains("cmd");
    if (!id || !(id->is_uint64() || (id->is_int64() && id->as_int64() >= 0))) {
      return PageMessageDropped{"page invoke dropped: no id"};
    }
    const std::uint64_t call_id = id->is_uint64() ? id->as_uint64() : static_cast<std::uint64_t>(id->as_int64());
    if (!cmd || !cmd->is_string()) return PageInvokeRefused{call_id, R"("invalid invoke message: no command name")", {}};
    const json::value* args = obj->if_contains("args");
    return PageInvoke{call_id, std::string(cmd->as_string()), args ? *args : json::value(json::object())};
  }
  if (*kind == "emit") {
    const json::value* event = obj->if_contains("event");
    if (!event || !event->is_string() || event->as_string().empty()) {
      return PageMessageDropped{"page emit dropped: no event name"};
    }
    const json::value* payload = obj->if_contains("payload");
    return PageEmit{std::string(event->as_string()), payload ? *payload : json::value()};
  }
  if (*kind == "listen") {
    const json::value* event = obj->if_contains("event");
    if (!event || !event->is_string()) return PageMessageDropped{};
    return PageListen{std::string(event->as_string())};
  }
  if (*kind == "ack") return decode_ack(*obj);
  return PageMessageDropped{"page message dropped: unknown kind"};
}

}  // namespace marvolt::shell
