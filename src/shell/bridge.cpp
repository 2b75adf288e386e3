#include "shell/bridge.hpp"

#include "dispatch/command_table.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/ui_thread.hpp"
#include "shell/plugins.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace marvolt::shell {
namespace json = boost::json;

namespace {

auto log() { return logging::get("marvolt_lib::shell"); }

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace

std::string reply_frame(std::uint64_t id, bool ok, std::string_view json_text) {
  // The answer is already JSON text from the dispatcher's writer: spliced, not re-parsed.
  return fmt::format(R"({{"kind":"reply","id":{},"ok":{},"{}":{}}})", id, ok ? "true" : "false",
                     ok ? "value" : "error", json_text);
}

std::string event_frame(std::string_view event, const json::value& payload) {
  return json::serialize(json::object{{"kind", "event"}, {"event", event}, {"payload", payload}});
}

std::string channel_frame(std::uint32_t channel, const json::value& message) {
  return json::serialize(json::object{{"kind", "channel"}, {"channel", channel}, {"message", message}});
}

Bridge::Bridge(std::shared_ptr<dispatch::App> app, bool deliver_on_ui, const context::ApplicationContext* context)
    : app_(std::move(app)), deliver_on_ui_(deliver_on_ui), context_(context) {}

void Bridge::on_message(const std::shared_ptr<PageConnection>& page, std::string_view text) {
  boost::system::error_code ec;
  // Arguments may nest deeper than Boost's default of 32 (the record readers allow 127).
  json::parse_options options;
  options.max_depth = 128;
  json::value message = json::parse(text, ec, {}, options);
  const json::object* obj = ec ? nullptr : message.if_object();
  const json::string* kind = obj ? (obj->contains("kind") ? obj->at("kind").if_string() : nullptr) : nullptr;
  if (!kind) {
    log()->warn("page message dropped: not a bridge message");
    return;
  }
  if (*kind == "invoke") {
    const json::value* id = obj->if_contains("id");
    const json::value* cmd = obj->if_contains("cmd");
    if (!id || !(id->is_uint64() || (id->is_int64() && id->as_int64() >= 0))) {
      log()->warn("page invoke dropped: no id");
      return;
    }
    const std::uint64_t call_id = id->is_uint64() ? id->as_uint64() : static_cast<std::uint64_t>(id->as_int64());
    if (!cmd || !cmd->is_string()) {
      page->send(reply_frame(call_id, false, R"("invalid invoke message: no command name")"));
      return;
    }
    const json::value* args = obj->if_contains("args");
    invoke(page, call_id, std::string(cmd->as_string()), args ? *args : json::value(json::object()));
    return;
  }
  if (*kind == "emit") {
    const json::value* event = obj->if_contains("event");
    if (!event || !event->is_string() || event->as_string().empty()) {
      log()->warn("page emit dropped: no event name");
      return;
    }
    const json::value* payload = obj->if_contains("payload");
    auto deliver = [name = std::string(event->as_string()), value = payload ? *payload : json::value()] {
      runtime::deliver_page_emit(name, value);
    };
    if (deliver_on_ui_) {
      runtime::post_ui(std::move(deliver));
    } else {
      deliver();
    }
    return;
  }
  log()->warn("page message dropped: unknown kind");
}

void Bridge::invoke(const std::shared_ptr<PageConnection>& page, std::uint64_t id, std::string command,
                    json::value args) {
  // The reply slot holds the page weakly: a reply to a page that has gone is dropped.
  std::weak_ptr<PageConnection> weak = page;
  auto responder = std::make_shared<dispatch::Responder>([weak, id](bool ok, std::string text) {
    if (auto p = weak.lock()) p->send(reply_frame(id, ok, text));
  });

  auto run = [app = app_, context = context_, page, command = std::move(command), args = std::move(args), responder,
              weak]() mutable {
    // Whatever a handler throws is its call's answer; it never reaches the loop.
    try {
      route(app, context, page, command, std::move(args), responder, weak);
    } catch (...) {
      dispatch::answer_exception(*responder, command, std::current_exception());
    }
  };
  if (deliver_on_ui_) {
    runtime::post_ui(std::move(run));
  } else {
    run();
  }
}

void Bridge::route(const std::shared_ptr<dispatch::App>& app, const context::ApplicationContext* context,
                   const std::shared_ptr<PageConnection>& page, const std::string& command, json::value args,
                   const std::shared_ptr<dispatch::Responder>& responder, const std::weak_ptr<PageConnection>& weak) {
  if (command.starts_with(kPluginPrefix)) {
    // Checked before anything of the command runs: the calling window's label and the
    // page's origin against the resolved command table.
    if (!context) {
      responder->reject(json::string(not_allowed_text(command)));
      return;
    }
    const auto window = page->window();
    const std::string label = window ? window->label() : std::string();
    context::CallSource source;
    source.window_label = label;
    source.webview_label = label;
    source.origin = page->origin();
    auto access = context->permissions.check(command, source);
    if (!access) {
      responder->reject(json::string(access.error()));
      return;
    }
    run_plugin(PluginCall{command, args, responder, page, &*access, context, app});
    return;
  }
  dispatch::InvokeMessage message;
  message.command = command;
  message.payload = std::move(args);
  message.window = page->window();
  message.app = app;
  message.responder = responder;
  message.channels = [weak](std::uint32_t channel, dispatch::Json value) {
    if (auto p = weak.lock()) p->send(channel_frame(channel, value));
  };
  if (!dispatch::invoke_handler(std::move(message))) {
    responder->reject(json::string(not_found_text(command)));
  }
}

}  // namespace marvolt::shell
