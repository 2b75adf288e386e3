/*
 * Hands files and URIs to other programs through GIO, GLib and GTK and reports failures as text.
 * Local paths are made absolute before they are passed on, and open_with_default_app also turns
 * its path into a file URI so that it can end in open_uri_with_default_app. The chooser works in
 * two steps: show_open_with_dialog attaches the file to the dialog and returns, and the response
 * handler later launches the choice. The small deleters tie GLib's objects, errors and strings to
 * a scope.
 */
#include "utils/desktop_process.hpp"

#include "runtime/logging.hpp"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace marvolt::desktop {
namespace {

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

template <class T>
struct GObjectDeleter {
  // Drops one reference; the object lives on while others hold one.
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, GFreeDeleter>;

std::string message_of(GError* error) { return error && error->message ? error->message : "unknown error"; }

// Normalizing works on the text alone: "a/../b" is shortened to "b" and links are not resolved. If
// the absolute path cannot be determined, the path comes back unchanged.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
  GError* raw = nullptr;
  CharPtr uri(g_filename_to_uri(absolute_path(path).c_str(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!uri) return std::unexpected(message_of(error.get()));
  return std::string(uri.get());
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The chooser's answer: start the chosen application with the file, then close the chooser.
void on_open_with_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_OK) {
    // The chooser returns a new reference, which is owned here, while the file is only borrowed
    // from the dialog. The dialog must therefore not be destroyed until the launch call is over.
    ObjectPtr<GAppInfo> app(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
    auto* file = static_cast<GFile*>(g_object_get_data(G_OBJECT(dialog), "marvolt-file"));
    if (app && file) {
      // A one-element list on the stack: the launch only reads it, so nothing has to free it.
      GList files{file, nullptr, nullptr};
      ObjectPtr<GdkAppLaunchContext> context(
          gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(dialog))));
      GError* raw = nullptr;
      if (!g_app_info_launch(app.get(), &files, G_APP_LAUNCH_CONTEXT(context.get()), &raw)) {
        ErrorPtr error(raw);
        logging::app()->warn("打开文件失败: {}", message_of(error.get()));
      }
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

std::expected<void, std::string> open_uri_with_default_app(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return std::unexpected(message_of(error.get()));
  return {};
}

std::expected<void, std::string> open_with_default_app(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(std::move(uri.error()));
  return open_uri_with_default_app(*uri);
}

std::expected<void, std::string> launch_program(const std::string& program, const std::string& file) {
  const std::string target = absolute_path(file);
  GError* raw = nullptr;
  if (ends_with(program, ".desktop")) {
    ObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(program.c_str()));
    if (!info) return std::unexpected(fmt::format("{} is not a valid desktop entry", program));
    ObjectPtr<GFile> gfile(g_file_new_for_path(target.c_str()));
    GList files{gfile.get(), nullptr, nullptr};
    const gboolean ok = g_app_info_launch(G_APP_INFO(info.get()), &files, nullptr, &raw);
    ErrorPtr error(raw);
    if (!ok) return std::unexpected(message_of(error.get()));
    return {};
  }
  // argv straight to exec, no shell: blanks and quotes in either path need no escaping.
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so nothing waits for it and
  // no zombie is left; standard input comes from /dev/null.
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(target.c_str()), nullptr};
  // No search flag is given, so the program must be a path; GLib does not look it up in PATH.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  const gboolean ok = g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return std::unexpected(message_of(error.get()));
  return {};
}

std::expected<void, std::string> show_open_with_dialog(const std::string& path) {
  if (!gdk_display_get_default()) return std::unexpected("no display to show the Open With dialog on");
  // This reference ends with the function, so the dialog needs one of its own for the response,
  // which arrives later.
  ObjectPtr<GFile> gfile(g_file_new_for_path(absolute_path(path).c_str()));
  GtkWidget* dialog = gtk_app_chooser_dialog_new(nullptr, GtkDialogFlags{}, gfile.get());
  // The dialog keeps the file alive until its response; the response launches the choice.
  g_object_set_data_full(G_OBJECT(dialog), "marvolt-file", g_object_ref(gfile.get()), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_with_response), nullptr);
  gtk_widget_show(dialog);
  return {};
}

// The path is taken by value because the coroutine may run on after the caller's string is gone.
boost::asio::awaitable<std::expected<void, std::string>> open_in_file_manager(std::string path) {
  // A named closure: g++ 12 destroys a closure temporary inside a co_await expression twice.
  auto open = [path = std::move(path)] { return open_with_default_app(path); };
  auto outcome = co_await run_blocking(std::move(open));
  // Failure has two layers: the outer one means the worker itself failed, the inner one carries
  // the launch error.
  if (!outcome) co_return std::unexpected("启动文件管理器失败: " + outcome.error());
  if (!*outcome) co_return std::unexpected("打开路径失败: " + outcome->error());
  co_return std::expected<void, std::string>{};
}

}  // namespace marvolt::desktop
