#include "shell/gtk/gtk_backend.hpp"

#include "context/page_assets.hpp"
#include "runtime/app_paths.hpp"
#include "runtime/logging.hpp"
#include "runtime/page_access.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"
#include "runtime/events.hpp"
#include "runtime/large_buffers.hpp"
#include "shell/bridge.hpp"
#include "shell/drop_paths.hpp"
#include "shell/gtk/gl_renderer.hpp"
#include "shell/loop_app.hpp"
#include "shell/page_window.hpp"
#include "shell/window.hpp"

#include <boost/asio/post.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace marvolt::shell::gtk {
namespace {

auto log() { return logging::get("marvolt_lib::shell::gtk"); }

// GLib, GTK and WebKit report into the program's log instead of the console.
GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length >= 0) continue;  // binary fields carry nothing we log
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  auto lvl = spdlog::level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) lvl = spdlog::level::err;
  else if (level & G_LOG_LEVEL_WARNING) lvl = spdlog::level::warn;
  else if (level & G_LOG_LEVEL_MESSAGE) lvl = spdlog::level::info;
  logging::get("gtk")->log(lvl, "[{}] {}", domain, message);
  return G_LOG_WRITER_HANDLED;
}

// Runs `task` on the UI thread: now when already there, else soon.
void on_ui(runtime::UiTask task) {
  if (runtime::on_ui_thread()) {
    task();
  } else {
    runtime::post_ui(std::move(task));
  }
}

class MainWindow final : public ShellWindow {
 public:
  MainWindow(GtkWindow* window, std::string label) : window_(window), label_(std::move(label)) {
    g_object_ref(window_);
  }
  ~MainWindow() override { g_object_unref(window_); }

  std::string label() const override { return label_; }

  void* native_parent() override { return destroyed_ ? nullptr : window_; }

  std::expected<void, std::string> show() override {
    on_ui([this, self = keep()] {
      if (destroyed_) return;
      set_staged(false);
      gtk_widget_show_all(GTK_WIDGET(window_));
      gtk_window_deiconify(window_);
      centre();
      gtk_window_present(window_);
    });
    return {};
  }

  std::expected<void, std::string> hide() override {
    on_ui([this, self = keep()] {
      if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_));
    });
    return {};
  }

  Result show_in_place() override {
    return act([this] {
      set_staged(false);
      gtk_widget_show_all(GTK_WIDGET(window_));
    });
  }
  Result unminimize() override {
    return act([this] { gtk_window_deiconify(window_); });
  }
  Result set_focus() override {
    return act([this] { gtk_window_present(window_); });
  }
  Result center() override {
    return act([this] { centre(); });
  }
  Result set_decorations(bool on) override {
    return act([this, on] { gtk_window_set_decorated(window_, on); });
  }
  Result set_size(LogicalSize size) override {
    return act([this, size] {
      // The window system applies the size later; until then the request is the size.
      const int w = std::max(static_cast<int>(size.width), min_width_);
      const int h = std::max(static_cast<int>(size.height), min_height_);
      pending_size_ = std::pair(w, h);
      gtk_window_resize(window_, std::max(w, 1), std::max(h, 1));
    });
  }
  Result minimize() override {
    return act([this] { gtk_window_iconify(window_); });
  }
  Result maximize() override {
    return act([this] { gtk_window_maximize(window_); });
  }
  Result unmaximize() override {
    return act([this] { gtk_window_unmaximize(window_); });
  }
  Result start_dragging() override {
    return act([this] {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  Result set_background_color(std::optional<context::Rgba> colour) override {
    return act([this, colour] {
      const context::Rgba c = colour.value_or(context::Rgba{255, 255, 255, 255});
      const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
      if (view_) webkit_web_view_set_background_color(view_, &rgba);
    });
  }
  Result request_close() override {
    return act([this] { gtk_window_close(window_); });
  }

  std::expected<std::optional<MonitorInfo>, std::string> current_monitor() override {
    if (destroyed_) return std::unexpected(std::string("window closed"));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    MonitorInfo info;
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    info.size = {static_cast<std::uint32_t>(std::max(0, geometry.width * scale)),
                 static_cast<std::uint32_t>(std::max(0, geometry.height * scale))};
    info.position = {geometry.x * scale, geometry.y * scale};
    info.scale_factor = scale;
    return info;
  }

  std::expected<PhysicalPosition, std::string> outer_position() override {
    GdkWindow* gdk_window = realized();
    if (!gdk_window) return std::unexpected(std::string("the window is not on screen"));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    if (pending_position_) return PhysicalPosition{pending_position_->first * scale(), pending_position_->second * scale()};
    return PhysicalPosition{frame.x * scale(), frame.y * scale()};
  }

  std::expected<PhysicalSize, std::string> outer_size() override {
    GdkWindow* gdk_window = realized();
    if (!gdk_window) return std::unexpected(std::string("the window is not on screen"));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    int w = frame.width, h = frame.height;
    if (pending_size_) {
      // The frame around the inner area stays what it is now.
      w = pending_size_->first + std::max(0, frame.width - gdk_window_get_width(gdk_window));
      h = pending_size_->second + std::max(0, frame.height - gdk_window_get_height(gdk_window));
    }
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, w * scale())),
                        static_cast<std::uint32_t>(std::max(0, h * scale()))};
  }

  std::expected<bool, std::string> is_maximized() override { return gtk_window_is_maximized(window_) != FALSE; }
  std::expected<bool, std::string> is_minimized() override { return iconified_; }

  // The window "hidden at creation": WebKitGTK renders no frame for an unmapped view, so
  // the page's first animation frame, on which it asks for the window, would never come.
  // The window is therefore mapped fully transparent, out of the taskbar and without taking
  // the focus, until the page shows it. (Without a compositing window manager the
  // transparency has no effect and the window is seen at once.)
  void show_staged() {
    set_staged(true);
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void mark_destroyed() { destroyed_ = true; }
  void set_self(const std::shared_ptr<MainWindow>& self) { self_ = self; }
  void set_view(WebKitWebView* view) { view_ = view; }
  void set_min_size(int w, int h) {
    min_width_ = w;
    min_height_ = h;
  }
  std::shared_ptr<MainWindow> shared() const { return self_.lock(); }

  // From the window's signals.
  void on_state(GdkWindowState state) { iconified_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  void on_configure(int width, int height) {
    if (pending_size_ && pending_size_->first == width && pending_size_->second == height) pending_size_.reset();
    pending_position_.reset();
  }

 private:
  std::shared_ptr<MainWindow> keep() const { return self_.lock(); }

  template <class F>
  Result act(F f) {
    if (destroyed_) return std::unexpected(std::string("window closed"));
    on_ui([this, self = keep(), f = std::move(f)]() mutable {
      if (!destroyed_) f();
    });
    return {};
  }

  GdkWindow* realized() const { return destroyed_ ? nullptr : gtk_widget_get_window(GTK_WIDGET(window_)); }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  void set_staged(bool staged) {
    gtk_widget_set_opacity(GTK_WIDGET(window_), staged ? 0.0 : 1.0);
    gtk_window_set_skip_taskbar_hint(window_, staged);
    gtk_window_set_skip_pager_hint(window_, staged);
    gtk_window_set_accept_focus(window_, !staged);
  }

  // Centres the window on the monitor it is on (the primary one before it is first shown).
  void centre() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (pending_size_) std::tie(width, height) = *pending_size_;
    const int x = area.x + std::max(0, (area.width - width) / 2);
    const int y = area.y + std::max(0, (area.height - height) / 2);
    gtk_window_move(window_, x, y);
    pending_position_ = std::pair(x, y);
  }

  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  std::string label_;
  std::weak_ptr<MainWindow> self_;
  bool destroyed_ = false;  // UI thread only
  bool iconified_ = false;
  int min_width_ = 1;
  int min_height_ = 1;
  std::optional<std::pair<int, int>> pending_size_;      // requested, not yet applied
  std::optional<std::pair<int, int>> pending_position_;  // likewise
};

// The page in the web view. Frames wait in the page's bounded queue; one script evaluation
// at a time hands the next batch of them to the page's bridge, and the next batch goes only
// when the web view has run the last one and the page's window has room (page_window.hpp:
// the page acknowledges what it handled and what its terminals consumed, as a page of the
// serve back-end does), so a page that cannot keep up pushes back on the event streams
// instead of piling up scripts.
class WebViewPage final : public PageConnection, public std::enable_shared_from_this<WebViewPage> {
 public:
  // Frames of one evaluation: many small ones, or one large.
  static constexpr std::size_t kBatchBytes = 1024 * 1024;

  WebViewPage(WebKitWebView* view, std::shared_ptr<dispatch::Window> window)
      : view_(view), window_(std::move(window)) {
    g_object_ref(view_);
  }
  ~WebViewPage() override { g_object_unref(view_); }

  void send_frame(FramePtr frame) override {
    if (!queue_.push(std::move(frame))) {
      if (queue_.overrun() && !starting_over_.exchange(true)) runtime::post_ui([self = shared_from_this()] { self->start_over(); });
      return;
    }
    schedule_flush();
  }

  std::shared_ptr<dispatch::Window> window() const override { return window_; }
  std::uint64_t load_generation() const override { return loads_.load(); }

  // The page's messages arrive on the UI thread.
  void acknowledged(const PageAck& ack) override {
    if (flow_.acknowledge(ack)) schedule_flush();
  }

  // UI thread.
  void mark_closed() {
    closed_ = true;
    queue_.clear();
    flow_.reset();
  }

  // A new document replaces the page's: what the old one had not consumed lets go.
  // A new document replaced the page (a reload or the first load): it has lost its channels.
  void document_replaced() {
    flow_.reset();
    loads_.fetch_add(1);
  }

  // The page's process ended: what was in flight will never be run.
  void process_gone() {
    if (!in_flight_.empty()) {
      queue_.delivered(in_flight_);
      in_flight_.clear();
    }
    queue_.clear();
    flow_.reset();
  }

 private:
  void schedule_flush() {
    {
      std::lock_guard lock(mutex_);
      if (flush_scheduled_) return;
      flush_scheduled_ = true;
    }
    runtime::post_ui([self = shared_from_this()] { self->flush(); });
  }

  // UI thread.
  void flush() {
    {
      std::lock_guard lock(mutex_);
      flush_scheduled_ = false;
    }
    if (closed_ || !in_flight_.empty()) return;  // the evaluation's end flushes again
    if (!flow_.may_send()) return;               // the page's next acknowledgement flushes again
    in_flight_ = queue_.take(std::min(kBatchBytes, flow_.room()));
    if (in_flight_.empty()) return;
    flow_.sent(in_flight_);
    std::vector<std::string_view> texts;
    texts.reserve(in_flight_.size());
    for (const auto& f : in_flight_) texts.push_back(f->text);
    const std::string script = receive_script(texts);
    auto* self = new std::shared_ptr<WebViewPage>(shared_from_this());
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<WebViewPage>> page(static_cast<std::shared_ptr<WebViewPage>*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          if (error) g_error_free(error);  // a page that was reloaded meanwhile: the batch is gone with it
          (*page)->evaluated();
        },
        self);
  }

  // The page took nothing while its queue filled and has missed frames it cannot do
  // without: it loads again.
  void start_over() {
    queue_.clear();
    flow_.reset();
    starting_over_ = false;
    if (!closed_) webkit_web_view_reload(view_);
  }

  void evaluated() {
    queue_.delivered(in_flight_);
    in_flight_.clear();  // a stream's bytes are released here, or once the page consumed them
    if (!closed_ && !queue_.empty()) flush();
  }

  WebKitWebView* view_;
  std::shared_ptr<dispatch::Window> window_;
  PageQueue queue_;
  PageWindow flow_;
  std::vector<FramePtr> in_flight_;  // UI thread only
  std::mutex mutex_;
  bool flush_scheduled_ = false;
  bool closed_ = false;  // UI thread only
  std::atomic<bool> starting_over_{false};
  std::atomic<std::uint64_t> loads_{0};
};

struct Backend {
  const context::ApplicationContext* context = nullptr;
  std::shared_ptr<MainWindow> window;
  std::shared_ptr<WebViewPage> page;
  std::unique_ptr<Bridge> bridge;
  WebKitWebView* view = nullptr;
  // The drag from another program now over the web view, and the paths it carries once
  // the web view has asked for its data.
  GdkDragContext* drag = nullptr;
  std::vector<std::string> drag_paths;
};

// ---- files dragged onto the window ------------------------------------------------------
// The web view handles the drag itself (the page sees the HTML drag events, with files but
// without their paths); these handlers only watch it and report the position and, on the
// drop, the local paths to the page.

boost::json::object drag_payload(GtkWidget* widget, int x, int y) {
  const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
  boost::json::object position;
  position["x"] = x * scale;
  position["y"] = y * scale;
  boost::json::object payload;
  payload["position"] = std::move(position);
  return payload;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  const bool entered = backend->drag != context;
  if (entered) {
    backend->drag = context;
    backend->drag_paths.clear();
  }
  runtime::emit(entered ? kDragEnterEvent : kDragOverEvent, drag_payload(widget, x, y));
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  // The window system also sends this just before a drop: the paths are kept for it.
  runtime::emit(kDragLeaveEvent, boost::json::object{});
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  if (!selection || context != backend->drag) return;
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
  const bool uri_list = target && std::string_view(target) == "text/uri-list";
  g_free(target);
  const gint length = gtk_selection_data_get_length(selection);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  if (!uri_list || length <= 0 || !bytes) return;
  auto dropped = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  if (dropped.refused > 0) log()->info("{} dragged item(s) are not local paths and are left out", dropped.refused);
  backend->drag_paths = std::move(dropped.paths);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  auto payload = drag_payload(widget, x, y);
  boost::json::array paths;
  if (context == backend->drag) {
    for (auto& path : backend->drag_paths) paths.emplace_back(path);
  }
  if (paths.empty()) log()->info("a drop on the window carried no local paths");
  else log()->info("a drop on the window of {} local path(s)", paths.size());
  payload["paths"] = std::move(paths);
  backend->drag = nullptr;
  backend->drag_paths.clear();
  runtime::emit(kDragDropEvent, payload);
  return FALSE;
}

void watch_drops(Backend& backend) {
  GtkWidget* view = GTK_WIDGET(backend.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &backend);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &backend);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &backend);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &backend);
}

// The asset scheme: the request is answered from the embedded page on the pool for blocking
// work (decompressing a large chunk takes a while) and finished on the UI thread.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kOrigin) || (uri.size() > kOrigin.size() && uri[kOrigin.size()] != '/')) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  g_object_ref(request);
  boost::asio::post(runtime::blocking(), [request, assets = backend->context->assets,
                                          target = std::string(uri.substr(kOrigin.size()))] {
    auto response = std::make_shared<context::AssetResponse>(context::serve_asset(assets, target));
    runtime::post_ui([request, response] {
      auto* body = new std::string(std::move(response->body));
      GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, body);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* res =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_status(res, static_cast<guint>(response->status), nullptr);
      webkit_uri_scheme_response_set_content_type(res, response->content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
      webkit_uri_scheme_response_set_http_headers(res, headers);
      webkit_uri_scheme_request_finish_with_response(request, res);
      g_object_unref(res);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  });
}

// Messages from the page. Only the page of our own origin speaks to the bridge.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* backend = static_cast<Backend*>(data);
  const char* page_uri = webkit_web_view_get_uri(backend->view);
  const std::string origin_slash = std::string(kOrigin) + "/";
  if (!page_uri || !std::string_view(page_uri).starts_with(origin_slash)) {
    log()->warn("bridge message from a foreign page ignored");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    log()->warn("bridge message that is not a text ignored");
    return;
  }
  char* text = jsc_value_to_string(value);
  backend->bridge->on_message(backend->page, text);
  g_free(text);
}

gboolean run_task(gpointer data) {
  (*static_cast<runtime::UiTask*>(data))();
  return G_SOURCE_REMOVE;
}

void install_poster() {
  runtime::install_ui_poster([](runtime::UiTask task) {
    // Always deferred (also from the UI thread), in order, at the default priority so that
    // redraws cannot starve it.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new runtime::UiTask(std::move(task)),
                    [](gpointer p) { delete static_cast<runtime::UiTask*>(p); });
  });
}

WebKitWebView* create_web_view(const context::WindowSettings& settings, Backend& backend) {
  // A persistent profile inside the application data folder: the page's storage survives
  // restarts, and is keyed by the scheme's fixed origin. Without a data folder (start-up then
  // stops in the setup hook) the profile lives in memory.
  auto data = paths::app_data_dir();
  WebKitWebsiteDataManager* manager = nullptr;
  if (data) {
    const auto data_dir = *data / "webview";
    (void)paths::ensure_private_dir(data_dir);
    manager = webkit_website_data_manager_new("base-data-directory", (data_dir / "data").c_str(),
                                              "base-cache-directory", (data_dir / "cache").c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, &backend, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &backend);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  // WebKit names every WebGL renderer "Apple GPU": the page learns the display's own, to choose
  // its terminal renderer by what really draws (software rasterizers favour the DOM renderer).
  const std::string renderer = gpu_disabled_by_environment() ? std::string("software rasterizer (acceleration off)")
                                                             : display_gl_renderer().value_or("");
  if (!renderer.empty()) {
    const std::string source =
        "window.__marvoltGpuRenderer=" + boost::json::serialize(boost::json::string(renderer)) + ";";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    log()->info("the display draws with {}", renderer);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);

  WebKitSettings* web_settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(web_settings, settings.javascript_enabled);
  webkit_settings_set_enable_developer_extras(web_settings, settings.devtools);
  // Without a hardware GPU, compositing is done without GL (see accelerated_compositing).
  const char* gpu_variable = std::getenv("CALVEX_DISABLE_WEBVIEW_GPU");
  if (!accelerated_compositing(gpu_variable ? std::optional<std::string_view>(gpu_variable) : std::nullopt, renderer)) {
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log()->info("the web view composites without GL acceleration");
  }
  const GdkRGBA background{settings.background.r / 255.0, settings.background.g / 255.0,
                           settings.background.b / 255.0, settings.background.a / 255.0};
  webkit_web_view_set_background_color(view, &background);
  return view;
}

GtkWindow* create_window(const context::WindowSettings& settings) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(settings.min_width);
  hints.min_height = static_cast<int>(settings.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // The window's own background shows before the page's first paint.
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = fmt::format("window {{ background-color: rgb({},{},{}); }}", settings.background.r,
                                       settings.background.g, settings.background.b);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return window;
}

}  // namespace

bool gpu_disabled_by_environment() {
  const char* value = std::getenv("CALVEX_DISABLE_WEBVIEW_GPU");
  if (!value) return false;
  const std::string_view v = value;
  return v == "1" || v == "true" || v == "TRUE";
}

std::string receive_script(std::span<const std::string_view> texts) {
  constexpr std::string_view kOpen = "try{window.__marvoltReceive(", kClose = ")}catch(e){}\n";
  std::size_t size = 0;
  for (const auto& text : texts) size += kOpen.size() + text.size() + 2 + kClose.size();
  std::string script;
  // Frames hold few characters that need escaping: the room grows only for those.
  runtime::reserve_large(script, size + size / 16);
  boost::json::serializer writer;
  for (const auto& text : texts) {
    // A JSON string literal is a JavaScript string literal; each call stands alone, so a
    // throwing handler does not lose the rest of the batch. The frame is escaped straight
    // into the script, with no copy of it in between.
    script += kOpen;
    writer.reset(boost::json::string_view(text.data(), text.size()));
    while (!writer.done()) {
      if (script.capacity() - script.size() < 64) script.reserve(script.capacity() + script.capacity() / 2 + 64);
      const std::size_t used = script.size();
      script.resize_and_overwrite(script.capacity(), [&writer, used](char* p, std::size_t n) {
        return used + writer.read(p + used, n - used).size();
      });
    }
    script += kClose;
  }
  return script;
}

int run(const context::ApplicationContext& context, const ShellOptions& options) {
  g_log_set_writer_func(log_writer, nullptr, nullptr);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* text = "Failed to setup app: cannot open the display (start with --serve to use a browser)";
    logging::app()->error("{}", text);
    std::fprintf(stderr, "%s\n", text);
    return 1;
  }
  install_poster();
  // The program's local proxies (VNC) take upgrades only from the window's page.
  runtime::set_page_origin_check([](std::string_view origin) { return origin == kOrigin; });

  const context::WindowSettings settings =
      context.config.windows.empty() ? context::WindowSettings{} : context.config.windows.front();

  Backend backend;
  backend.context = &context;
  auto app = std::make_shared<LoopApp>([] { runtime::post_ui([] { gtk_main_quit(); }); });
  backend.bridge = std::make_unique<Bridge>(app, /*deliver_on_ui=*/false, &context);
  set_running_app(app);

  GtkWindow* window = create_window(settings);
  backend.window = std::make_shared<MainWindow>(window, settings.label);
  backend.window->set_self(backend.window);
  backend.window->set_min_size(static_cast<int>(settings.min_width), static_cast<int>(settings.min_height));
  register_window(backend.window);
  backend.view = create_web_view(settings, backend);
  watch_drops(backend);
  backend.window->set_view(backend.view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(backend.view));
  backend.page = std::make_shared<WebViewPage>(backend.view, backend.window);
  attach_page(backend.page);

  // A close request (title bar, the system's shortcut, the taskbar) is the program's to
  // decide: the window closes only when it allows it.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* b = static_cast<Backend*>(data);
                     return close_requested(b->window) ? FALSE : TRUE;
                   }),
                   &backend);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     static_cast<Backend*>(data)->window->on_state(event->new_window_state);
                     return FALSE;
                   }),
                   &backend);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                     static_cast<Backend*>(data)->window->on_configure(event->width, event->height);
                     return FALSE;
                   }),
                   &backend);

  // Closing the window ends the window system's part, and the loop with it.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* b = static_cast<Backend*>(data);
                     b->window->mark_destroyed();
                     b->page->mark_closed();
                     gtk_main_quit();
                   }),
                   &backend);

  g_signal_connect(backend.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Backend*>(data)->page->document_replaced();
                   }),
                   &backend);
  g_signal_connect(backend.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                     log()->error("page failed to load {}: {}", uri ? uri : "", error ? error->message : "");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(backend.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     log()->error("the web view's page process ended ({})",
                                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended");
                     static_cast<Backend*>(data)->page->process_gone();
                   }),
                   &backend);

  webkit_web_view_load_uri(backend.view, (std::string(kOrigin) + "/").c_str());
  if (settings.visible) {
    backend.window->show();
  } else {
    backend.window->show_staged();
  }

  int setup_failure = 0;
  runtime::post_ui([&] {
    if (!options.setup) return;
    if (auto result = options.setup(); !result) {
      setup_failure = report_setup_failure(result.error());
      gtk_main_quit();
    }
  });

  gtk_main();

  unregister_window(settings.label);
  set_running_app(nullptr);
  detach_page(backend.page.get());
  backend.page->mark_closed();
  backend.window->mark_destroyed();
  return setup_failure ? setup_failure : app->code();
}

}  // namespace marvolt::shell::gtk
