#pragma once
// The page <-> core bridge shared by both back-ends. A back-end turns each page of its
// transport into a PageConnection and hands every text the page sends to Bridge; the bridge
// parses it, routes invokes to the plugin table or the dispatcher, and page emits to the
// event emitter. Every message is one JSON text:
//   page -> core  {"kind":"invoke","id":N,"cmd":"...","args":...}
//                 {"kind":"emit","event":"...","payload":...}
//                 {"kind":"listen","event":"..."}   (the page's first listener of that name)
//                 {"kind":"ack"[,"received":N][,"consumer":true][,"streams":[[S,N],...]]}
//                                                   (what the page has handled and consumed;
//                                                   see page_window.hpp)
//   core -> page  {"kind":"reply","id":N,"ok":true,"value":...} / {...,"ok":false,"error":...}
//                 {"kind":"event","event":"...","payload":...[,"seq":N]}
//                 {"kind":"event","stream":S,"n":N,"event":"...","payload":...}
//                 {"kind":"channel","channel":N,"message":...}
//                 {"kind":"channel","channel":N,"bytes":"<base64>"}   (a byte buffer)
// "seq" marks a kept event (runtime/events.hpp): a page that starts listening late gets the
// kept events of that name replayed, and drops a number it has seen already. "stream" and
// "n" (always first) mark an event of an event stream and its number there, which the page
// names when its consumer has taken it.

#include "context/app_config.hpp"
#include "dispatch/invoke.hpp"
#include "runtime/events.hpp"
#include "shell/page_message.hpp"
#include "shell/page_queue.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marvolt::shell {

// One page of a back-end (a web view, or one WebSocket of the serve back-end).
class PageConnection {
 public:
  virtual ~PageConnection() = default;
  // Queues one frame for the page in its bounded queue (shell/page_queue.hpp). Callable from
  // any thread; frames reach the page in the queue's order. A page that has gone drops them.
  virtual void send_frame(FramePtr frame) = 0;
  // A reply or a channel message for one of the page's calls.
  void send(std::string text) { send_frame(answer_frame(std::move(text))); }
  // The window the page belongs to.
  virtual std::shared_ptr<dispatch::Window> window() const = 0;
  // A call of the page started, and later was answered (exactly once each): a back-end may
  // stop reading a page whose answers pile up.
  virtual void call_started() {}
  virtual void call_answered() {}
  // What the page has handled and consumed (shell/page_window.hpp).
  virtual void acknowledged(const PageAck& /*ack*/) {}
  // Counts the page's loads on this connection: a page loaded again has lost its channels.
  virtual std::uint64_t load_generation() const { return 0; }
  // Where the page came from. Both back-ends hand the bridge only pages they served
  // themselves (the web view drops messages of foreign pages, the WebSocket checks Origin).
  virtual context::PageOrigin origin() const { return context::PageOrigin::Local; }
};

// The frames the core sends.
std::string reply_frame(std::uint64_t id, bool ok, std::string_view json_text);
std::string event_frame(std::string_view event, const boost::json::value& payload, std::uint64_t kept_seq = 0);
// The frame of an event from the runtime, charged to its stream.
FramePtr event_frame(const runtime::OutgoingEvent& event);
std::string channel_frame(std::uint32_t channel, const boost::json::value& message);
std::string channel_bytes_frame(std::uint32_t channel, std::string_view bytes);

class Bridge {
 public:
  // `deliver_on_ui`: the back-end receives page messages off the UI thread, so synchronous
  // work has to be moved there first (the serve back-end); the GTK back-end receives them
  // on the UI thread already.
  //
  // `context` carries the permission authority that every "plugin:" call is checked against
  // before its handler runs; without one every such call is refused.
  Bridge(std::shared_ptr<dispatch::App> app, bool deliver_on_ui,
         const context::ApplicationContext* context = nullptr);

  // Handles one message text of `page`. Malformed messages are logged and dropped; an
  // invoke that names its id but is otherwise malformed is answered with an error.
  void on_message(const std::shared_ptr<PageConnection>& page, std::string_view text);

  const std::shared_ptr<dispatch::App>& app() const { return app_; }

 private:
  void invoke(const std::shared_ptr<PageConnection>& page, std::uint64_t id, std::string command,
              boost::json::value args);
  // Checks and runs one call: a plugin command or a command of the table.
  static void route(const std::shared_ptr<dispatch::App>& app, const context::ApplicationContext* context,
                    const std::shared_ptr<PageConnection>& page, const std::string& command, boost::json::value args,
                    const std::shared_ptr<dispatch::Responder>& responder, const std::weak_ptr<PageConnection>& weak);

  std::shared_ptr<dispatch::App> app_;
  bool deliver_on_ui_;
  const context::ApplicationContext* context_;
};

}  // namespace marvolt::shell

namespace marvolt::shell {

// The live pages that `emit` reaches. A back-end attaches a page once it can take messages
// and detaches it when it goes; the registry holds no ownership.
void attach_page(const std::shared_ptr<PageConnection>& page);
void detach_page(const PageConnection* page);
// Sends one frame to every attached page.
void broadcast(const FramePtr& frame);

}  // namespace marvolt::shell
