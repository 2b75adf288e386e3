#include "shell/page_message.hpp"

#include <boost/json/parse.hpp>

namespace marvolt::shell {
namespace json = boost::json;

PageMessage decode_page_message(std::string_view text) {
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = kPageMessageMaxDepth;
  json::value message = json::parse(text, ec, {}, options);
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
    if (!cmd || !cmd->is_string()) return PageInvokeRefused{call_id, R"("invalid invoke message: no command name")"};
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
  return PageMessageDropped{"page message dropped: unknown kind"};
}

}  // namespace marvolt::shell
