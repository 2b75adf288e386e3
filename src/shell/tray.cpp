/*
 * Puts an icon with a menu into the desktop's status area when a watcher on the session bus is
 * there to show it. create_tray asks the bus for that watcher, checks the picture, saves it as a
 * PNG the indicator library can load, builds a GTK menu and hands both over. A menu click returns
 * through a plain function that finds the callback by way of one process-wide pointer, set once
 * everything is built. GTK and that pointer belong to the UI thread, which the bus query blocks
 * while it runs.
 */
#include "shell/tray.hpp"

#include "runtime/app_paths.hpp"
#include "runtime/logging.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace marvolt::shell {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "marvolt-tray";

// Whether a session bus can be reached without starting one: the address is given, or the
// per-user bus socket exists.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return false;
  // With an error_code a missing or unreadable folder does not throw; it counts as no socket.
  std::error_code ec;
  return fs::is_socket(fs::path(runtime) / "bus", ec);
}

// True when some process owns the watcher name right now. A missing bus, a failed call and a
// timeout all give false, so the caller sees them as one outcome, NoHost.
bool tray_host_present() {
  if (!session_bus_present()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // NameHasOwner only asks and does not start the service. The 2000 ms limit bounds how long a
  // silent bus can hold up the UI thread.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply) {
    // A gboolean is an int, so g_variant_get must write into one; a bool would be too small.
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return owned;
}

// The icon as a PNG file in a folder of its own, which the indicator names as its theme path.
std::expected<fs::path, std::string> write_icon(const context::WindowIcon& icon) {
  auto data = paths::app_data_dir();
  if (!data) return std::unexpected(data.error());
  const fs::path dir = *data / "tray";
  if (auto ec = paths::ensure_private_dir(dir)) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  // The pixbuf borrows the pixels without copying them, so icon.rgba must outlive it; it is
  // released right after the save. Rows have no padding: a picture 32 pixels wide has a stride of
  // 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  if (!pixbuf) return std::unexpected(std::string("cannot build the tray picture"));
  GError* error = nullptr;
  // The file name without ".png" must equal the icon name given to the indicator, which looks it
  // up in the returned folder.
  const fs::path file = dir / (std::string(kIconName) + ".png");
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "cannot save the tray picture";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return dir;
}

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void(std::string_view)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  // The menu signals keep raw pointers to these strings. When the vector grows, the unique_ptrs
  // move but the strings stay where they are.
  std::vector<std::unique_ptr<std::string>> ids;
};

Tray* the_tray = nullptr;  // UI thread only; lives until the process ends

}  // namespace

std::expected<TrayOutcome, std::string> create_tray(const TraySpec& spec) {
  if (!tray_host_present()) return TrayOutcome::NoHost;
  // Keeps the pixbuf from reading past the buffer: a 32 by 32 picture needs 4096 bytes.
  if (spec.icon.rgba.size() < static_cast<std::size_t>(spec.icon.width) * spec.icon.height * 4 ||
      spec.icon.width == 0) {
    return std::unexpected(std::string("the tray picture is incomplete"));
  }
  auto theme_path = write_icon(spec.icon);
  if (!theme_path) return std::unexpected(theme_path.error());

  auto* tray = new Tray();
  tray->on_menu = spec.on_menu;
  tray->on_icon = spec.on_icon;
  tray->menu = gtk_menu_new();
  if (!tray->menu) return std::unexpected(std::string("cannot create the tray menu"));
  GtkWidget* first = nullptr;
  for (const auto& item : spec.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    if (!widget) return std::unexpected("cannot create the tray menu item " + item.id);
    gtk_widget_set_sensitive(widget, item.enabled);
    tray->ids.push_back(std::make_unique<std::string>(item.id));
    // The plus turns the lambda into the plain function pointer a C callback needs. It can
    // therefore capture nothing, and the item's id travels as the signal's user data.
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                       if (the_tray && the_tray->on_menu) the_tray->on_menu(*static_cast<std::string*>(id));
                     }),
                     tray->ids.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    if (!first) first = widget;
  }
  gtk_widget_show_all(tray->menu);

  tray->indicator = app_indicator_new_with_path(spec.id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                theme_path->c_str());
  if (!tray->indicator) return std::unexpected(std::string("cannot create the tray icon"));
  app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  if (first) app_indicator_set_secondary_activate_target(tray->indicator, first);
  // A new indicator is passive and hidden, so it is activated only after its title and menu are in
  // place.
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  the_tray = tray;
  return TrayOutcome::Created;
}

}  // namespace marvolt::shell
