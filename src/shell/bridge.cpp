#include "shell/bridge.hpp"

#include "dispatch/command_table.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/ui_thread.hpp"
#include "shell/plugins.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <new>
#include <optional>

namespace marvolt::shell {
namespace json = boost::json;

namespace {

auto log() { return logging::get("marvolt_lib::shell"); }

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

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

}  // namespace

std::string reply_frame(std::uint64_t id, bool ok, std::string_view json_text) {
  // The answer is already JSON text from the dispatcher's writer: spliced, not re-parsed.
  return fmt::format(R"({{"kind":"reply","id":{},"ok":{},"{}":{}}})", id, ok ? "true" : "false",
                     ok ? "value" : "error", json_text);
}

std::string event_frame(std::string_view event, const json::value& payload, std::uint64_t kept_seq) {
  json::object frame{{"kind", "event"}, {"event", event}, {"payload", payload}};
  if (kept_seq != 0) frame["seq"] = kept_seq;
  return json::serialize(frame);
}

FramePtr event_frame(const runtime::OutgoingEvent& event) {
  std::string text = event_frame(event.event, event.payload, event.kept_seq);
  auto hold = event.hold(text.size());
  return std::make_shared<const Frame>(Frame{std::move(text), std::move(hold), event.is_stream()});
}

std::string channel_frame(std::uint32_t channel, const json::value& message) {
  return json::serialize(json::object{{"kind", "channel"}, {"channel", channel}, {"message", message}});
}

Bridge::Bridge(std::shared_ptr<dispatch::App> app, bool deliver_on_ui, const context::ApplicationContext* context)
    : app_(std::move(app)), deliver_on_ui_(deliver_on_ui), context_(context) {}

void Bridge::on_message(const std::shared_ptr<PageConnection>& page, std::string_view text) {
  auto too_large = [&] {
    log()->warn("page message of {} bytes refused: too large", text.size());
    if (auto id = leading_call_id(text)) {
      page->send(reply_frame(*id, false, fmt::format(R"("message too large: at most {} bytes")", kMaxPageMessageBytes)));
    }
  };
  if (text.size() > kMaxPageMessageBytes) return too_large();
  boost::system::error_code ec;
  // Arguments may nest deeper than Boost's default of 32 (the record readers allow 127).
  json::parse_options options;
  options.max_depth = 128;
  json::value message;
  try {
    message = json::parse(text, ec, json::make_shared_resource<BoundedResource>(kMaxPageMessageMemory), options);
  } catch (const std::bad_alloc&) {
    return too_large();
  }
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
  if (*kind == "listen") {
    // The page's first listener of this name: what was kept for late listeners follows.
    const json::value* event = obj->if_contains("event");
    if (!event || !event->is_string()) return;
    runtime::replay_kept(std::string_view(event->as_string()),
                         [page](const runtime::OutgoingEvent& e) { page->send_frame(event_frame(e)); });
    return;
  }
  log()->warn("page message dropped: unknown kind");
}

void Bridge::invoke(const std::shared_ptr<PageConnection>& page, std::uint64_t id, std::string command,
                    json::value args) {
  // The reply slot holds the page weakly: a reply to a page that has gone is dropped.
  std::weak_ptr<PageConnection> weak = page;
  page->call_started();
  auto responder = std::make_shared<dispatch::Responder>([weak, id](bool ok, std::string text) {
    if (auto p = weak.lock()) {
      p->send(reply_frame(id, ok, text));
      p->call_answered();
    }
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
