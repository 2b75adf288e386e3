// A drag source for the window drop test, run under the virtual display: a small window at
// the top left that offers one text/uri-list, and the pointer moved with XTest from it to
// (x, y), where the button is released.
//
//   drag_source URI X Y
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

static const char* uri;
static int target_x, target_y, tick_count;
static Display* display;

static void on_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                   gpointer user) {
  gchar* uris[] = {(gchar*)uri, NULL};
  gtk_selection_data_set_uris(data, uris);
  g_print("drag_source: data given\n");
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer user) { g_print("drag_source: drag ended\n"); }

// Every 40 ms: wait for the window (1.2 s), press on it, move in 37 steps, hover, release.
static gboolean tick(gpointer user) {
  const int n = ++tick_count - 30;
  if (n < 1) return G_SOURCE_CONTINUE;
  if (n == 1) {
    XTestFakeMotionEvent(display, -1, 50, 50, 0);
  } else if (n == 2) {
    XTestFakeButtonEvent(display, 1, True, 0);
  } else if (n < 40) {
    XTestFakeMotionEvent(display, -1, 50 + (target_x - 50) * (n - 2) / 37, 50 + (target_y - 50) * (n - 2) / 37, 0);
  } else if (n < 50) {
    XTestFakeMotionEvent(display, -1, target_x + (n % 2), target_y, 0);
  } else if (n == 50) {
    XTestFakeButtonEvent(display, 1, False, 0);
  } else if (n > 80) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  XFlush(display);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    g_printerr("usage: drag_source URI X Y\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  uri = argv[1];
  target_x = atoi(argv[2]);
  target_y = atoi(argv[3]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(window, "drag-end", G_CALLBACK(on_end), NULL);
  gtk_widget_show_all(window);
  display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  g_timeout_add(40, tick, NULL);
  gtk_main();
  return 0;
}
