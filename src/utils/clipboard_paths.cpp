/*
 * Answers a coroutine with the local paths found on the system clipboard. read_file_paths hands
 * the work to the UI thread, where GTK is asked for the offered targets, one form is chosen, its
 * bytes are fetched and then parsed line by line. One heap-allocated Request travels through the
 * GTK callbacks as a raw pointer, and every way out of them ends in finish. The result is then
 * posted back to the executor of the waiting coroutine.
 */
#include "utils/clipboard_paths.hpp"

#include "runtime/text.hpp"
#include "runtime/ui_thread.hpp"
#include "runtime/utf8.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <glib.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace marvolt::clipboard {
namespace {

using Result = std::expected<std::vector<std::string>, std::string>;

// One clipboard read in flight: GTK calls back (possibly at once, when this process owns
// the clipboard) and the last callback finishes it and frees it.
struct Request {
  GtkClipboard* clipboard = nullptr;
  std::move_only_function<void(Result)> complete;
};

// Moves the callback out before deleting its holder, so nothing may touch request after this call.
void finish(Request* request, Result result) {
  auto complete = std::move(request->complete);
  delete request;
  complete(std::move(result));
}

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* request = static_cast<Request*>(user);
  gint length = 0;
  const guchar* bytes = data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  // Contents that could not be fetched count as "no files", not as an error.
  if (!bytes || length <= 0) return finish(request, std::vector<std::string>{});
  finish(request, paths_from_uri_lines(std::string_view(reinterpret_cast<const char*>(bytes),
                                                        static_cast<std::size_t>(length))));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user) {
  auto* request = static_cast<Request*>(user);
  GdkAtom chosen = GDK_NONE;
  // Both forms carry the same list; the standard one is taken when both are offered.
  for (std::string_view wanted : {kUriListTarget, kGnomeCopiedFilesTarget}) {
    // The outer loop sets the preference, not the order of the atoms: for {gnome, uri-list} the
    // first pass looks for uri-list alone and takes the second atom.
    for (gint i = 0; atoms && i < count && chosen == GDK_NONE; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      if (name && wanted == name) chosen = atoms[i];
      g_free(name);
    }
    if (chosen != GDK_NONE) break;
  }
  if (chosen == GDK_NONE) return finish(request, std::vector<std::string>{});
  gtk_clipboard_request_contents(clipboard, chosen, on_contents, request);
}

// Runs on the UI thread, where GTK lives.
void start_read(std::move_only_function<void(Result)> complete) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    complete(std::unexpected(std::string(kCannotOpenClipboard)));
    return;
  }
  // From here the pending GTK callback owns the request. on_targets may run and free it inside the
  // next call, so it is not used afterwards.
  auto* request = new Request{gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD), std::move(complete)};
  gtk_clipboard_request_targets(request->clipboard, on_targets, request);
}

}  // namespace

std::vector<std::string> paths_from_uri_lines(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // The bound is inclusive, and start = end + 1 ends the loop: "a\n" yields "a" (start 2), then an
  // empty line (start 3), then stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text::trim_unicode(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(line.c_str(), &host, nullptr);
    const bool local = name && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) {
      const std::string valid = utf8::lossy(name);
      std::string path(text::trim_unicode(valid));
      if (!path.empty()) paths.push_back(std::move(path));
    }
    g_free(name);
    g_free(host);
  }
  return paths;
}

boost::asio::awaitable<Result> read_file_paths() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result)>(
      [](auto handler) {
        // The executor is taken before handler is moved away. The guard keeps it from running out
        // of work while the read waits on GTK.
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        runtime::post_ui([handler = std::move(handler), work = std::move(work)]() mutable {
          start_read([handler = std::move(handler), work = std::move(work)](Result result) mutable {
            auto ex = work.get_executor();
            // The callback runs on the UI thread; posting moves the coroutine's resumption off it.
            boost::asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace marvolt::clipboard
