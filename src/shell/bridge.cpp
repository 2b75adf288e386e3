#include "shell/bridge.hpp"

#include "dispatch/command_table.hpp"
#include "models/json.hpp"
#include "runtime/base64.hpp"
#include "runtime/events.hpp"
#include "runtime/large_buffers.hpp"
#include "runtime/logging.hpp"
#include "runtime/ui_thread.hpp"
#include "shell/page_message.hpp"
#include "shell/plugins.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <fmt/format.h>

namespace marvolt::shell {
namespace json = boost::json;

namespace {

auto log() { return logging::get("marvolt_lib::shell"); }

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace

std::string reply_frame(std::uint64_t id, bool ok, std::string_view json_text) {
  // The answer is already JSON text from the dispatcher's writer: spliced, not re-parsed, and
  // copied once, into a frame of its final size (an answer may be a backup of 100 MiB).
  const std::string head = fmt::format(R"({{"kind":"reply","id":{},"ok":{},"{}":)", id, ok ? "true" : "false",
                                       ok ? "value" : "error");
  std::string frame;
  runtime::reserve_large(frame, head.size() + json_text.size() + 1);
  frame.append(head).append(json_text).push_back('}');
  return frame;
}

namespace {

// Appends `v` as JSON text. Written piece by piece through a small buffer: a terminal's
// output is serialized once, straight after what precedes it, and not first copied into a
// frame object and then into a string of its own.
void append_json(std::string& out, const json::value& v) {
  json::serializer writer;
  writer.reset(&v);
  char piece[16384];
  while (!writer.done()) out.append(writer.read(piece, sizeof piece));
}

// An event's payload: an object's members one by one, their strings (a terminal's output is
// most of what the page is sent) by the models' string writer, which copies the runs between
// escapes eight bytes at a time, at a third of the serializer's cost per byte.
void append_payload(std::string& out, const json::value& payload) {
  const auto* object = payload.if_object();
  if (!object) return append_json(out, payload);
  out += '{';
  bool first = true;
  for (const auto& member : *object) {
    if (!first) out += ',';
    first = false;
    models::append_json_string(out, std::string_view(member.key()));
    out += ':';
    if (const auto* text = member.value().if_string()) models::append_json_string(out, std::string_view(*text));
    else append_json(out, member.value());
  }
  out += '}';
}

// The frame of an event, with its members in this order (the page reads a stream's number
// before it parses the rest): kind, then stream and n for a stream event, event, payload,
// then seq for a kept one.
std::string event_frame_text(std::string_view event, const json::value& payload, std::uint64_t stream,
                             std::uint64_t n, std::uint64_t kept_seq) {
  std::string text;
  const auto* data = payload.is_object() ? payload.as_object().if_contains("data") : nullptr;
  text.reserve(96 + event.size() + (data && data->is_string() ? data->as_string().size() + data->as_string().size() / 8 : 0));
  text += R"({"kind":"event",)";
  if (stream != 0) fmt::format_to(std::back_inserter(text), R"("stream":{},"n":{},)", stream, n);
  text += R"("event":)";
  models::append_json_string(text, event);
  text += R"(,"payload":)";
  append_payload(text, payload);
  if (kept_seq != 0) fmt::format_to(std::back_inserter(text), R"(,"seq":{})", kept_seq);
  text += '}';
  return text;
}

}  // namespace

std::string event_frame(std::string_view event, const json::value& payload, std::uint64_t kept_seq) {
  return event_frame_text(event, payload, 0, 0, kept_seq);
}

FramePtr event_frame(const runtime::OutgoingEvent& event) {
  std::string text = event.is_stream()
                         ? event_frame_text(event.event, event.payload, event.stream_id(), event.stream_seq, 0)
                         : event_frame(event.event, event.payload, event.kept_seq);
  auto hold = event.hold(text.size());
  const FrameKind kind = event.is_stream() ? FrameKind::Stream : FrameKind::Event;
  std::string session;
  if (const auto* payload = event.payload.if_object(); payload && event.is_stream()) {
    if (const auto* id = payload->if_contains("id"); id && id->is_string()) session = id->as_string();
  }
  return std::make_shared<const Frame>(
      Frame{std::move(text), std::move(hold), kind, event.stream_id(), std::move(session), event.stream_seq});
}

std::string channel_frame(std::uint32_t channel, const json::value& message) {
  return json::serialize(json::object{{"kind", "channel"}, {"channel", channel}, {"message", message}});
}

std::string channel_bytes_frame(std::uint32_t channel, std::string_view bytes) {
  // Base64 needs no escaping in a JSON string.
  return fmt::format(R"({{"kind":"channel","channel":{},"bytes":"{}"}})", channel,
                     base64::encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

Bridge::Bridge(std::shared_ptr<dispatch::App> app, bool deliver_on_ui, const context::ApplicationContext* context)
    : app_(std::move(app)), deliver_on_ui_(deliver_on_ui), context_(context) {}

void Bridge::on_message(const std::shared_ptr<PageConnection>& page, std::string_view text) {
  PageMessage message = decode_page_message(text);
  if (auto* call = std::get_if<PageInvoke>(&message)) {
    invoke(page, call->id, std::move(call->command), std::move(call->args));
  } else if (auto* refused = std::get_if<PageInvokeRefused>(&message)) {
    if (!refused->warning.empty()) log()->warn("{}", refused->warning);
    page->send(reply_frame(refused->id, false, refused->error));
  } else if (auto* emit = std::get_if<PageEmit>(&message)) {
    auto deliver = [name = std::move(emit->event), value = std::move(emit->payload)] {
      runtime::deliver_page_emit(name, value);
    };
    if (deliver_on_ui_) {
      runtime::post_ui(std::move(deliver));
    } else {
      deliver();
    }
  } else if (const auto* ack = std::get_if<PageAck>(&message)) {
    page->acknowledged(*ack);
  } else if (auto* listen = std::get_if<PageListen>(&message)) {
    // The page's first listener of this name: what was kept for late listeners follows.
    runtime::replay_kept(std::string_view(listen->event),
                         [page](const runtime::OutgoingEvent& e) { page->send_frame(event_frame(e)); });
  } else if (const auto& dropped = std::get<PageMessageDropped>(message); !dropped.reason.empty()) {
    log()->warn("{}", dropped.reason);
  }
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
  message.channel_bytes = [weak, load = page->load_generation()](std::uint32_t channel, std::string_view bytes,
                                                                 std::shared_ptr<const void> hold) {
    auto p = weak.lock();
    if (!p || p->load_generation() != load) return false;
    p->send_frame(std::make_shared<const Frame>(Frame{channel_bytes_frame(channel, bytes), std::move(hold), FrameKind::Answer}));
    return true;
  };
  if (!dispatch::invoke_handler(std::move(message))) {
    responder->reject(json::string(not_found_text(command)));
  }
}

}  // namespace marvolt::shell
