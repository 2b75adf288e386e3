#pragma once
// Deep links: the program's own scheme and the "ssh" and "telnet" schemes open the program.
// Registration writes a desktop entry for the program under $XDG_DATA_HOME/applications that
// handles every scheme, and makes it the user's default handler (the user's own mimeapps.list
// through `xdg-mime`; nothing of the system's configuration) of each scheme that has none.
// Only the window registers: the serve back-end handles no links of its own. A launch whose only argument is a link of one of
// the schemes carries that link: it becomes the current link, and a link that arrives with
// a later launch is reported to the page as the event "deep-link://new-url" (a list of links).

#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::shell::deep_link {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
inline constexpr std::string_view kDesktopFileName = "marvolt.desktop";

// The configured schemes, set once at start-up.
void set_schemes(std::vector<std::string> schemes);

// The link a launch carries: exactly one argument after the program, an absolute URL whose
// scheme (in any case) is one of `schemes`.
std::optional<std::string> link_of_launch(std::span<const std::string> argv, std::span<const std::string> schemes);

// The first launch: keeps its link as the current one.
void note_first_launch(std::span<const std::string> argv);
// A later launch: keeps its link and reports it to the page.
void note_later_launch(std::span<const std::string> argv);

// The current link as the page's "get_current" answers it: a list of one link, or null.
boost::json::value current();

// The desktop entry's text for the program at `executable`, handling `schemes`.
std::string desktop_entry(const std::filesystem::path& executable, std::span<const std::string> schemes);

// Writes the desktop entry and makes it the default of the schemes without one. Fails on the first step that
// does not work (the caller ignores failures).
std::expected<void, std::string> register_schemes(std::span<const std::string> schemes);

}  // namespace marvolt::shell::deep_link
