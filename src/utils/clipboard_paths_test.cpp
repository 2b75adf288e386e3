/*
 * Checks the clipboard reader at two levels: the URI-list parser on fixed texts, and the whole
 * read against a real GTK clipboard on a private X server. The suite's set-up starts Xvfb, opens
 * GTK on it and routes UI tasks to GLib's default main context; ready stays false when the server
 * or GTK does not come up, and the fixture's tests are then skipped. In a test, offer claims the
 * selection and read runs the coroutine on the runtime while pumping GTK on the test's own thread.
 */
#include "utils/clipboard_paths.hpp"

#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace marvolt::clipboard {
namespace {

using namespace std::chrono_literals;

// Comparing whole vectors checks order, duplicates and count at once. In the row with %E9 that
// byte alone is no valid UTF-8, so the expected name ends in the three bytes of U+FFFD.
TEST(PathsFromUriLines, TakesLocalFilesInOrder) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"standard list with CRLF and a comment",
       "# copied\r\nfile:///home/u/a.txt\r\nfile:///home/u/b%20c.txt\r\n", {"/home/u/a.txt", "/home/u/b c.txt"}},
      {"GNOME form: the operation line is not a path",
       "copy\nfile:///srv/one\nfile:///srv/two", {"/srv/one", "/srv/two"}},
      {"cut works the same", "cut\nfile:///srv/x", {"/srv/x"}},
      {"order and duplicates are the clipboard's",
       "file:///z\nfile:///a\nfile:///z\n", {"/z", "/a", "/z"}},
      {"percent-encoded UTF-8 and a localhost authority",
       "file://localhost/tmp/%E6%96%87%E4%BB%B6.txt", {"/tmp/文件.txt"}},
      {"other schemes, other hosts and plain text are skipped",
       "https://example.com/x\nfile://server/share/f\n/not/a/uri\nsftp:///x\n\n   \n", {}},
      {"a name that is not UTF-8 gets U+FFFD", "file:///tmp/caf%E9", {"/tmp/caf\xEF\xBF\xBD"}},
      {"blanks around a line are trimmed", "  file:///tmp/p  \r\n", {"/tmp/p"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_lines(c.text), c.paths) << c.what;
}

// A real clipboard on a private X server: this process owns the selection and reads it
// back the way the page's command does.
class ClipboardOnXvfb : public ::testing::Test {
 protected:
  // Static because one server is shared by the whole suite; -1 means there is no child to stop.
  static inline pid_t xvfb = -1;
  static inline bool ready = false;

  static void SetUpTestSuite() {
    runtime::start();
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    // Xvfb picks a free display itself and writes its number once it accepts clients, so
    // tests running side by side never share one.
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The "3" is the descriptor number Xvfb writes to and must match the target of the dup2 action
    // below.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    const bool spawned = ::posix_spawnp(&xvfb, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The parent's write end is closed by now, so a server that dies early ends the loop through
    // end of file instead of the timeout. The 30 seconds apply to each byte waited for. An answer
    // of "99\n" leaves "99" in number, and a failed spawn leaves it empty.
    while (spawned && ::poll(&p, 1, 30000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return;
    const std::string display = ":" + number;
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    // GDK reads the variables set above while it opens the display, so they must come first. The
    // _check form returns false where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return;
    // This thread plays the UI thread: GTK's default main context, pumped by wait().
    runtime::install_ui_poster([](runtime::UiTask task) {
      // GLib's C callback carries a single pointer, so the task moves to the heap; the destroy
      // notification below deletes it after it has run.
      auto* heap = new runtime::UiTask(std::move(task));
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            (*static_cast<runtime::UiTask*>(p))();
            // Makes the source one-shot; otherwise the same task would run again on the next
            // iteration.
            return G_SOURCE_REMOVE;
          },
          heap, +[](gpointer p) { delete static_cast<runtime::UiTask*>(p); });
    });
    ready = true;
  }

  static void TearDownTestSuite() {
    runtime::install_ui_poster(nullptr);
    // The display is closed before the server is stopped, because Xlib ends the process when its
    // connection breaks.
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_close(d);
    // The check matters because kill with -1 would signal every process this user may signal.
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
    }
    ::unsetenv("DISPLAY");
  }

  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so it never sees a null clipboard.
    if (!ready) GTEST_SKIP() << "no private X server (Xvfb) could be started";
    clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  }

  // Reads the file paths on the runtime, serving GTK's events until they come.
  std::expected<std::vector<std::string>, std::string> read() {
    std::promise<std::expected<std::vector<std::string>, std::string>> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(runtime::io(), read_file_paths(),
                          [&](std::exception_ptr e, std::expected<std::vector<std::string>, std::string> r) {
                            // Turns an exception into the error form, so the promise is fulfilled
                            // on this path too.
                            if (e) r = std::unexpected(std::string("the read threw"));
                            promise.set_value(std::move(r));
                          });
    const auto until = std::chrono::steady_clock::now() + 10s;
    // This process both owns and reads the selection, so a plain wait on the future would leave
    // the GTK callbacks unserved. The iteration does not block, and the short sleep keeps the loop
    // from spinning.
    while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
    return future.get();
  }

  // Offers `data` under each of `targets`, as a file manager does after "Copy".
  void offer(std::vector<std::string> targets, std::string data) {
    offered = std::move(data);
    entries.clear();
    for (auto& t : targets) entries.push_back({t.data(), 0, 0});
    names = std::move(targets);
    // Points the entries at the strings now held in names, after the move above has taken them out
    // of targets.
    for (std::size_t i = 0; i < names.size(); ++i) entries[i].target = names[i].data();
    // GTK stores only the callbacks here and asks for the bytes when somebody requests a target,
    // so the text lives in the fixture and this must stay alive until then. The clear callback has
    // nothing to free.
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        clipboard, entries.data(), static_cast<guint>(entries.size()),
        +[](GtkClipboard*, GtkSelectionData* sd, guint, gpointer self) {
          const auto& text = static_cast<ClipboardOnXvfb*>(self)->offered;
          // The 8 is the number of bits per unit, meaning plain bytes; the same text answers
          // whichever target was asked for.
          gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8,
                                 reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
        },
        +[](GtkClipboard*, gpointer) {}, this));
  }

  GtkClipboard* clipboard = nullptr;
  std::string offered;
  std::vector<std::string> names;
  std::vector<GtkTargetEntry> entries;
};

// The first row lists GNOME's form ahead of the standard one, so both are on offer at once. The
// last row holds a valid file URI under text targets only and must still give an empty list: the
// target names decide, not the contents.
TEST_F(ClipboardOnXvfb, AnswersTheCopiedFilesInOrder) {
  const struct {
    const char* what;
    std::vector<std::string> targets;
    std::string data;
    std::vector<std::string> paths;
  } cases[] = {
      {"three files as a URI list and in GNOME's form",
       {"x-special/gnome-copied-files", "text/uri-list"},
       "file:///data/one.txt\r\nfile:///data/two%20words.txt\r\nfile:///data/three\r\n",
       {"/data/one.txt", "/data/two words.txt", "/data/three"}},
      {"only GNOME's form", {"x-special/gnome-copied-files"}, "cut\nfile:///a\nfile:///b", {"/a", "/b"}},
      {"text but no files", {"UTF8_STRING", "text/plain"}, "file:///not/offered/as/files", {}},
  };
  for (const auto& c : cases) {
    offer(c.targets, c.data);
    auto paths = read();
    // Has to be an ASSERT, since the next line dereferences the result, which is not allowed when
    // it holds an error.
    ASSERT_TRUE(paths) << c.what << ": " << paths.error();
    EXPECT_EQ(*paths, c.paths) << c.what;
  }
  // An empty clipboard holds no file list either.
  gtk_clipboard_clear(clipboard);
  auto paths = read();
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_TRUE(paths->empty());
}

}  // namespace
}  // namespace marvolt::clipboard
