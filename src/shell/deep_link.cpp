#include "shell/deep_link.hpp"

#include "runtime/events.hpp"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <unistd.h>

namespace marvolt::shell::deep_link {
namespace fs = std::filesystem;

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> schemes;
  std::optional<std::string> current;
};

State& state() {
  static auto* s = new State();
  return *s;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

std::vector<std::string> schemes_copy() {
  std::lock_guard lock(state().mutex);
  return state().schemes;
}

// A desktop entry's Exec argument, quoted by the Desktop Entry quoting rules.
std::string exec_quoted(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // In the Exec key a literal "%" is written "%%", and the key's own backslashes double.
  std::string escaped;
  for (char c : out) {
    if (c == '%') escaped += "%%";
    else if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  return escaped;
}

fs::path data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".local/share";
}

std::expected<void, std::string> run_quiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GError* error = nullptr;
  gint status = 0;
  const gboolean ok = g_spawn_sync(nullptr, args.data(), nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                            G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (!ok) {
    std::string text = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  if (!g_spawn_check_wait_status(status, &error)) {
    std::string text = error ? error->message : "failed";
    if (error) g_error_free(error);
    return std::unexpected(fmt::format("{}: {}", argv.front(), text));
  }
  return {};
}

// The desktop entry `xdg-mime` names as the user's handler of `mime`; empty when none is.
std::string default_handler(const std::string& mime) {
  std::vector<std::string> argv{"xdg-mime", "query", "default", mime};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  const gboolean ok = g_spawn_sync(nullptr, args.data(), nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                   nullptr, &out, nullptr, &status, nullptr);
  std::string text = ok && out ? out : "";
  g_free(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

void set_schemes(std::vector<std::string> schemes) {
  std::lock_guard lock(state().mutex);
  state().schemes = std::move(schemes);
}

std::optional<std::string> link_of_launch(std::span<const std::string> argv, std::span<const std::string> schemes) {
  if (argv.size() != 2) return std::nullopt;
  auto url = boost::urls::parse_absolute_uri(argv[1]);
  if (!url) return std::nullopt;
  const std::string_view scheme = url->scheme();
  for (const auto& s : schemes) {
    if (iequals(s, scheme)) return argv[1];
  }
  return std::nullopt;
}

void note_first_launch(std::span<const std::string> argv) {
  auto link = link_of_launch(argv, schemes_copy());
  if (!link) return;
  std::lock_guard lock(state().mutex);
  state().current = std::move(link);
}

void note_later_launch(std::span<const std::string> argv) {
  auto link = link_of_launch(argv, schemes_copy());
  if (!link) return;
  {
    std::lock_guard lock(state().mutex);
    state().current = *link;
  }
  runtime::emit(kNewUrlEvent, boost::json::array{boost::json::string(*link)});
}

boost::json::value current() {
  std::lock_guard lock(state().mutex);
  if (!state().current) return nullptr;
  return boost::json::array{boost::json::string(*state().current)};
}

std::string desktop_entry(const fs::path& executable, std::span<const std::string> schemes) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Marvolt\n"
      "Comment=Remote connection terminal and server toolbox\n"
      "Exec={} %u\n"
      "Icon=marvolt\n"
      "Terminal=false\n"
      "Categories=Network;RemoteAccess;System;TerminalEmulator;\n"
      "MimeType={}\n"
      "NoDisplay=false\n",
      exec_quoted(executable.string()), mime);
}

std::expected<void, std::string> register_schemes(std::span<const std::string> schemes) {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program: " + ec.message());
  const fs::path dir = data_home() / "applications";
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  // Written beside and renamed into place, so a reader never sees half an entry.
  const fs::path target = dir / kDesktopFileName;
  const fs::path temp = dir / (std::string(kDesktopFileName) + ".tmp" + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << desktop_entry(executable, schemes);
    if (!out.flush()) return std::unexpected("cannot write " + temp.string());
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::unexpected("cannot write " + target.string());
  }
  // The entry handles every scheme; it becomes the default only of a scheme that has none,
  // so another program the user chose for ssh:// links keeps them.
  for (const auto& s : schemes) {
    const std::string mime = "x-scheme-handler/" + s;
    // With no default of its own a scheme is answered by any entry that handles it, ours
    // included: that is still no choice of the user's.
    if (const auto current = default_handler(mime); !current.empty() && current != kDesktopFileName) continue;
    if (auto r = run_quiet({"xdg-mime", "default", std::string(kDesktopFileName), mime}); !r) return r;
  }
  (void)run_quiet({"update-desktop-database", "-q", dir.string()});  // optional; absent on many systems
  return {};
}

}  // namespace marvolt::shell::deep_link
