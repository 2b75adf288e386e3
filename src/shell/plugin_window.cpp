// "plugin:window|...": the page's window commands. Each acts on the window its `label`
// argument names, else on the calling page's window.

#include "shell/plugin_support.hpp"

#include <fmt/format.h>

namespace marvolt::shell::plugin {
namespace {

using Action = ShellWindow::Result (ShellWindow::*)();

std::shared_ptr<ShellWindow> window_or_reject(const PluginCall& call) {
  auto window = target_window(call);
  if (!window) reject_text(call, "window not found");
  return window;
}

PluginHandler act(Action action) {
  return [action](const PluginCall& call) {
    auto window = window_or_reject(call);
    if (!window) return;
    if (auto r = ((*window).*action)(); !r) return reject_text(call, r.error());
    resolve(call, nullptr);
  };
}

PluginHandler ask(std::expected<bool, std::string> (ShellWindow::*query)()) {
  return [query](const PluginCall& call) {
    auto window = window_or_reject(call);
    if (!window) return;
    auto r = ((*window).*query)();
    if (!r) return reject_text(call, r.error());
    resolve(call, *r);
  };
}

void current_monitor(const PluginCall& call) {
  auto window = window_or_reject(call);
  if (!window) return;
  auto monitor = window->current_monitor();
  if (!monitor) return reject_text(call, monitor.error());
  if (!*monitor) return resolve(call, nullptr);
  const MonitorInfo& m = **monitor;
  json::object o;
  o["name"] = m.name ? json::value(json::string(*m.name)) : json::value(nullptr);
  o["size"] = json::object{{"width", m.size.width}, {"height", m.size.height}};
  o["position"] = json::object{{"x", m.position.x}, {"y", m.position.y}};
  o["scaleFactor"] = m.scale_factor;
  resolve(call, o);
}

// A colour as [r, g, b] or [r, g, b, a] (0..255), or null for the default.
void set_background_color(const PluginCall& call) {
  auto window = window_or_reject(call);
  if (!window) return;
  const auto* value = member(call, "value");
  std::optional<context::Rgba> colour;
  if (value && !value->is_null()) {
    const auto* parts = value->if_array();
    if (!parts || parts->size() < 3 || parts->size() > 4) {
      return reject_invalid(call, "value", "invalid type: expected [r, g, b] or [r, g, b, a]");
    }
    std::uint8_t c[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < parts->size(); ++i) {
      const auto& p = (*parts)[i];
      if (!(p.is_int64() || p.is_uint64()) || p.to_number<std::int64_t>() < 0 || p.to_number<std::int64_t>() > 255) {
        return reject_invalid(call, "value", "invalid value: colour parts run from 0 to 255");
      }
      c[i] = static_cast<std::uint8_t>(p.to_number<std::int64_t>());
    }
    colour = context::Rgba{c[0], c[1], c[2], c[3]};
  }
  if (auto r = window->set_background_color(colour); !r) return reject_text(call, r.error());
  resolve(call, nullptr);
}

}  // namespace

void add_window_rows(PluginTable& table) {
  table.add("plugin:window|close", act(&ShellWindow::request_close));
  table.add("plugin:window|current_monitor", current_monitor);
  table.add("plugin:window|is_maximized", ask(&ShellWindow::is_maximized));
  table.add("plugin:window|is_minimized", ask(&ShellWindow::is_minimized));
  table.add("plugin:window|maximize", act(&ShellWindow::maximize));
  table.add("plugin:window|minimize", act(&ShellWindow::minimize));
  table.add("plugin:window|set_background_color", set_background_color);
  table.add("plugin:window|start_dragging", act(&ShellWindow::start_dragging));
  table.add("plugin:window|unmaximize", act(&ShellWindow::unmaximize));
}

}  // namespace marvolt::shell::plugin
