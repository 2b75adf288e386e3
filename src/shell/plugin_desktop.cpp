// The page's desktop commands: clipboard text, file dialogs, opening links and folders,
// paths, and restarting the program.

#include "shell/plugin_support.hpp"

#include "commands/desktop.hpp"
#include "context/permission_scope.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"
#include "runtime/quit_hooks.hpp"
#include "runtime/utf8.hpp"
#include "shell/updater_install.hpp"

#include <boost/asio/post.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace marvolt::shell::plugin {
namespace fs = std::filesystem;

namespace {

// Whether the native window system runs (the GTK back-end); the serve back-end has none.
bool have_display() { return gdk_display_get_default() != nullptr; }

// ---- clipboard -------------------------------------------------------------------------

constexpr std::string_view kNoClipboard = "the clipboard needs the desktop window; the serve back-end has none";

// The answer comes later, from GTK's callback, so this returns before the page hears anything. The
// responder's shared pointer is copied onto the heap because the callback carries just one raw
// pointer and call may be gone by then.
void read_text(const PluginCall& call) {
  if (!have_display()) return reject_text(call, kNoClipboard);
  auto* responder = new std::shared_ptr<dispatch::Responder>(call.responder);
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // Takes the heap copy back, so it is freed on both the reject and the resolve path.
        std::unique_ptr<std::shared_ptr<dispatch::Responder>> r(static_cast<std::shared_ptr<dispatch::Responder>*>(data));
        // GTK passes null when the clipboard is empty or its content cannot be turned into text.
        if (!text) {
          (*r)->reject(json::string("the clipboard holds no text"));
          return;
        }
        (*r)->resolve(json::serialize(json::string(utf8::lossy(text))));
      },
      responder);
}

// The argument is checked before the display, so a missing text gets the same error on either
// back-end.
void write_text(const PluginCall& call) {
  auto text = required_string(call, "text");
  if (!text) return;
  if (!have_display()) return reject_text(call, kNoClipboard);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
  // Asks the desktop's clipboard manager to keep the text. Without this the text can vanish when
  // the program ends, since the owning program serves it on request.
  gtk_clipboard_store(clipboard);
  resolve(call, nullptr);
}

// ---- dialogs ---------------------------------------------------------------------------

// Tests without a display name a JSON file {"open": answer, "save": answer} here; each
// call answers its entry as it stands in the file at that moment.
constexpr const char* kDialogResponsesVar = "MARVOLT_DIALOG_RESPONSES";

// Has three outcomes: nothing when the variable is unset or empty, so the real dialog runs; a
// value with error left empty, which is the answer; or a null value with error set. The caller
// must look at error first, because null is also a valid answer: {"open": null} answers like a
// cancelled dialog.
std::optional<json::value> scripted_answer(std::string_view which, std::string& error) {
  const char* file = std::getenv(kDialogResponsesVar);
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  // An unreadable file gives empty text, which fails to parse. That, broken JSON, a document that
  // is no object and a missing entry all end in the one message below.
  const auto* answer = ec ? nullptr : doc.is_object() ? doc.as_object().if_contains(which) : nullptr;
  if (!answer) {
    error = fmt::format("the dialog answer file {} has no \"{}\" entry", file, which);
    return json::value();
  }
  // Copies the entry out, since doc dies with this function.
  return *answer;
}

// Serves both open and save. It returns once the chooser is on screen; the response handler below
// answers the call when the user is done.
void run_dialog(const PluginCall& call, bool save) {
  const std::string_view which = save ? "save" : "open";
  std::string error;
  // Comes before the display check, so scripted answers work where no display exists.
  if (auto answer = scripted_answer(which, error)) {
    if (!error.empty()) return reject_text(call, error);
    return resolve(call, *answer);
  }
  if (!have_display()) {
    return reject_text(call, "file dialogs need the desktop window; the serve back-end has none");
  }
  // A missing option and one that is no string both give empty text, which the code below treats
  // as not set.
  const auto text_option = [&](std::string_view key) -> std::string {
    const auto* v = option(call, key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  const bool directory = option_bool(call, "directory", false);
  const bool multiple = option_bool(call, "multiple", false);
  const std::string title = text_option("title");
  const std::string default_path = text_option("defaultPath");

  // Saving wins over directory: a save call with directory set still asks for a file name.
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The chooser belongs to the calling window (else the main one) and is modal: the window
  // takes no input, so no second chooser opens over the first.
  auto window = target_window(call);
  // A label that names no window also ends up here. If the main window is missing too, parent
  // stays null and the chooser opens without an owner.
  if (!window) window = find_window(commands::kMainWindowLabel);
  auto* parent = window ? static_cast<GtkWindow*>(window->native_parent()) : nullptr;
  // A null title or button label makes GTK use its own default text.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                                              nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // GTK does not allow several choices in save mode, so the page's multiple counts for opening
  // only.
  gtk_file_chooser_set_select_multiple(fc, !save && multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (!default_path.empty()) {
    std::error_code ec;
    // An existing folder is opened as it is. Any other path is split: saving with
    // /home/a/report.txt opens /home/a and fills in report.txt as the name. A bare report.txt has
    // no parent, so the folder is left to GTK.
    if (fs::is_directory(default_path, ec)) {
      gtk_file_chooser_set_current_folder(fc, default_path.c_str());
    } else {
      const fs::path p(default_path);
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      // Saving sets the name as text, since the file need not exist yet; opening selects the file
      // itself.
      if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
      else gtk_file_chooser_set_filename(fc, default_path.c_str());
    }
  }
  if (const auto* filters = option(call, "filters"); filters && filters->is_array()) {
    for (const auto& f : filters->as_array()) {
      const auto* o = f.if_object();
      // Malformed filter entries are passed over rather than failing the whole call.
      if (!o) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (const auto* name = o->if_contains("name"); name && name->is_string()) {
        gtk_file_filter_set_name(filter, std::string(name->as_string()).c_str());
      }
      if (const auto* exts = o->if_contains("extensions"); exts && exts->is_array()) {
        for (const auto& e : exts->as_array()) {
          // Extensions come without the dot: png becomes the pattern *.png.
          if (e.is_string()) gtk_file_filter_add_pattern(filter, fmt::format("*.{}", std::string_view(e.as_string())).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so nothing is freed here.
      gtk_file_chooser_add_filter(fc, filter);
    }
  }

  // What the response handler needs once run_dialog has returned. It holds its own share of the
  // responder and no reference to call.
  struct Pending {
    std::shared_ptr<dispatch::Responder> responder;
    bool multiple;
  };
  // The handler owns this from the moment it runs and deletes it when it ends.
  auto* pending = new Pending{call.responder, !save && multiple};
  // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast needs;
  // the lambda can therefore capture nothing and gets its state through data.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
                     // Stays null when the user cancels or closes the chooser, so the page sees a
                     // resolved null and not an error.
                     json::value answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and its strings: each string is freed in
                       // the loop, after its text is copied, and the list nodes after it.
                       GSList* files = gtk_file_chooser_get_filenames(fc);
                       json::array list;
                       for (GSList* l = files; l; l = l->next) {
                         list.emplace_back(utf8::lossy(static_cast<const char*>(l->data)));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                       // With multiple the page gets a list even for one file; otherwise it gets
                       // the bare path.
                       if (p->multiple) answer = std::move(list);
                       else if (!list.empty()) answer = list.front();
                     }
                     p->responder->resolve(json::serialize(answer));
                     // Drops the reference that gtk_file_chooser_native_new returned. It must come
                     // last, because fc and dialog are the same object.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void dialog_open(const PluginCall& call) { run_dialog(call, false); }
void dialog_save(const PluginCall& call) { run_dialog(call, true); }

// ---- opening links and folders ---------------------------------------------------------

// Hands the URI to the desktop's handler on the pool for blocking work; answers when the
// handler has been started.
void launch_uri(const PluginCall& call, std::string uri) {
  // The lambda owns its copies of the responder and the URI, as it may run after call is gone. The
  // answer is given from a pool thread.
  boost::asio::post(runtime::blocking(), [responder = call.responder, uri = std::move(uri)] {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      // The responder takes JSON already written as text, hence the quoted null.
      responder->resolve("null");
      return;
    }
    std::string text = error ? error->message : "no program opens it";
    if (error) g_error_free(error);
    responder->reject(json::string(fmt::format("failed to open {}: {}", uri, text)));
  });
}

void open_url(const PluginCall& call) {
  auto url = required_string(call, "url");
  if (!url) return;
  // A call without access rights is refused just like a URL outside them.
  if (!call.access || !context::url_allowed(*call.access, *url)) {
    return reject_text(call, fmt::format("Not allowed to open url {}", *url));
  }
  launch_uri(call, *url);
}

// The shell plugin's open would start anything; only web, mail and telephone links go.
void shell_open(const PluginCall& call) {
  auto target = required_string(call, "path");
  if (!target) return;
  // Text that does not parse, such as a plain file path, leaves the scheme empty and is refused
  // below.
  auto url = boost::urls::parse_absolute_uri(*target);
  const std::string scheme = url ? std::string(url->scheme()) : std::string();
  std::string lower;
  // Schemes ignore case, so HTTPS: must pass as https. The ASCII version does not depend on the
  // user's locale. Only this copy is lowered; the link is launched as given.
  for (char c : scheme) lower += static_cast<char>(g_ascii_tolower(c));
  if (lower != "http" && lower != "https" && lower != "mailto" && lower != "tel") {
    return reject_text(call, fmt::format("Not allowed to open {}: only http, https, mailto and tel links open", *target));
  }
  launch_uri(call, *target);
}

// Shows the item in its folder: the folder opens in the file manager.
void reveal_item_in_dir(const PluginCall& call) {
  // A list under paths wins over a single path. Entries that are not strings are dropped, so [1,
  // 2] ends in the same "no path" error as an empty list.
  std::vector<std::string> paths;
  if (const auto* list = member(call, "paths"); list && list->is_array()) {
    for (const auto& p : list->as_array()) {
      if (p.is_string()) paths.emplace_back(p.as_string());
    }
  } else if (const auto* one = member(call, "path"); one && one->is_string()) {
    paths.emplace_back(one->as_string());
  } else {
    return reject_invalid(call, "paths", missing_text(call, "paths"));
  }
  if (paths.empty()) return reject_invalid(call, "paths", "invalid value: no path");
  std::error_code ec;
  // Only the first path is shown. It is made absolute because g_filename_to_uri accepts no
  // relative path.
  const fs::path item = fs::absolute(paths.front(), ec);
  if (ec || !fs::exists(item, ec)) return reject_text(call, fmt::format("path does not exist: {}", paths.front()));
  char* uri = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
  if (!uri) return reject_text(call, fmt::format("path does not exist: {}", paths.front()));
  std::string text = uri;
  g_free(uri);
  launch_uri(call, text);
}

// ---- paths -----------------------------------------------------------------------------

void join(const PluginCall& call) {
  // Works on text alone and never looks at the disk. For example, ["/a", "b/../c", ""] gives /a/c.
  // A later absolute part replaces what came before it: ["/a", "/b"] gives /b.
  const auto* parts = member(call, "paths");
  if (!parts) return reject_invalid(call, "paths", missing_text(call, "paths"));
  if (!parts->is_array()) return reject_invalid(call, "paths", "invalid type: expected a list of texts");
  fs::path joined;
  for (const auto& p : parts->as_array()) {
    if (!p.is_string()) return reject_invalid(call, "paths", "invalid type: expected a list of texts");
    if (!p.as_string().empty()) joined /= std::string_view(p.as_string());
  }
  std::string text = joined.lexically_normal().string();
  // Normalising keeps a trailing slash, so a/b/ is cut to a/b. The size test keeps the root /
  // whole.
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  // An empty list, or one of empty texts, gives the current folder as a dot.
  resolve(call, json::string(text.empty() ? "." : text));
}

// Turns a base directory number and an optional relative path into path text; nothing is opened or
// created. An absolute path replaces the folder.
void resolve_directory(const PluginCall& call) {
  const auto* dir = member(call, "directory");
  if (!dir) return reject_invalid(call, "directory", missing_text(call, "directory"));
  if (!dir->is_int64() && !dir->is_uint64()) return reject_invalid(call, "directory", "invalid type: expected a number");
  auto folder = base_directory(dir->to_number<std::int64_t>());
  if (!folder) return reject_text(call, "unknown path");
  fs::path result = *folder;
  if (const auto* rest = member(call, "path"); rest && rest->is_string() && !rest->as_string().empty()) {
    result /= std::string_view(rest->as_string());
  }
  resolve(call, json::string(result.string()));
}

// ---- process ---------------------------------------------------------------------------

// Closes what a quit closes, then replaces the process with a fresh start of the program's
// file (which an installed update has replaced; the running image's own link would start
// the old one again), with the same arguments. The instance socket closes with the process
// image, so the new start becomes the running copy.
void restart(const PluginCall& call) {
  // The arguments are read first, so a failure here refuses the call while the program is still
  // running untouched.
  std::vector<std::string> args;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The kernel ends each argument with a zero byte: prog\0--x\0 gives prog and --x. Empty
      // arguments are kept, so positions do not shift.
      if (all[i] == '\0') {
        args.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  if (args.empty()) return reject_text(call, "cannot read the program's arguments");
  runtime::run_quit_hooks();
  logging::app()->info("[window] 重启程序");
  // A successful execv runs no destructors or exit handlers, so log lines still buffered would be
  // lost.
  logging::flush();
  // The pointers lead into the strings of args, which must stay unchanged until execv. The closing
  // null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto& program = updater::program_path();
  ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), argv.data());
  // Reached only when execv fails. On success this code is gone and the call gets no answer from
  // it.
  reject_text(call, fmt::format("failed to restart: {}", std::strerror(errno)));
}

}  // namespace

// The handlers above are reached through these rows. The part of a key after the bar is the name
// that command_name puts into argument errors.
void add_desktop_rows(PluginTable& table) {
  table.add("plugin:clipboard-manager|read_text", read_text);
  table.add("plugin:clipboard-manager|write_text", write_text);
  table.add("plugin:dialog|open", dialog_open);
  table.add("plugin:dialog|save", dialog_save);
  table.add("plugin:opener|open_url", open_url);
  table.add("plugin:opener|reveal_item_in_dir", reveal_item_in_dir);
  table.add("plugin:path|join", join);
  table.add("plugin:path|resolve_directory", resolve_directory);
  table.add("plugin:process|restart", restart);
  table.add("plugin:shell|open", shell_open);
}

}  // namespace marvolt::shell::plugin
