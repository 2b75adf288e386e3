#pragma once
// The fixed description the shell is built from: identity, the main window, security and
// local-file scope, updater and deep-link settings, build and packaging settings, the
// package information and the default window icon. Every value is a constant of the
// program; nothing is read from a file and nothing changes while the program runs.

#include "context/page_assets.hpp"
#include "context/permission_authority.hpp"
#include "context/semver.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::context {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One window of the configuration. Sizes are logical pixels.
struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // an asset of the embedded page
    std::string title = "Marvolt";
    double width = 1600;
    double height = 1000;
    double min_width = 1024;
    double min_height = 680;
    std::optional<double> max_width;   // none
    std::optional<double> max_height;  // none
    std::optional<double> x;           // none: centred on its monitor
    std::optional<double> y;
    bool center = true;
    bool visible = false;  // created hidden; shown when the page asks for it
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool decorations = true;  // the setup hook turns them off afterwards
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    Rgba background{9, 9, 11, 255};  // the boot screen's background
    std::optional<std::string> theme;  // none: follow the system's light or dark setting
    bool drag_drop_enabled = true;     // dropped files reach the page with their paths
    bool zoom_hotkeys_enabled = true;
    bool javascript_enabled = true;
    bool devtools = true;
    bool incognito = false;  // persistent profile in the application's per-user folder
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;  // the page's origin is the plain-http form of the scheme
    std::optional<std::string> user_agent;
    std::optional<std::string> proxy_url;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_classname;
    // Settings that act on macOS only.
    bool macos_overlay_title_bar = true;
    bool macos_hidden_title = true;
    bool macos_allow_link_preview = true;
};

// Which local files the shell's local-file protocol may serve to the page. Patterns open
// with a base-folder variable: "$HOME" (the folder), "$HOME/*" (its direct entries) or
// "$HOME/**" (everything below it).
struct FileScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct SecuritySettings {
    std::optional<std::string> csp;      // none
    std::optional<std::string> dev_csp;  // none
    bool freeze_prototype = false;
    bool isolation = false;
    std::vector<std::string> capabilities;  // none of its own
    bool asset_protocol_enabled = true;
    FileScope asset_protocol_scope;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file (public, not a secret)
};

struct BuildSettings {
    std::string frontend_dist = "../dist";
    std::string dev_url;  // checked to be a URL when the context is built
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string license_file;
    std::vector<std::string> resources;
};

struct ApplicationConfig {
    std::string product_name;
    std::string version;
    std::optional<std::string> main_binary_name;  // none
    std::string identifier;
    std::vector<WindowSettings> windows;  // exactly one: the main window
    SecuritySettings security;
    bool with_global_bridge = false;  // the page imports its own bridge library
    UpdaterSettings updater;
    std::vector<std::string> deep_link_schemes;
    BuildSettings build;
    BundleSettings bundle;

    const WindowSettings* window(std::string_view label) const noexcept;
};

struct PackageInformation {
    std::string name;
    SemanticVersion version;
    std::string package_name;
};

// A picture of 32 by 32 pixels, 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // static data, referred to in place
};

struct ApplicationContext {
    ApplicationConfig config;
    PackageInformation package_info;
    WindowIcon default_window_icon;
    PageAssetProvider assets;
    std::vector<std::string> plugin_scripts;  // none
    // What the page may call of the shell's modules and plugins, checked on every call.
    PermissionAuthority permissions;
};

// Builds the context from the program's constants. Called once at start-up on the context
// thread. It has no input, so it cannot fail; were a constant broken, it would report that
// on standard error and end the process with status 101.
ApplicationContext generated_context();

// The configuration alone (what generated_context puts into the record).
ApplicationConfig application_config();

// The default window icon's pixels.
std::span<const std::uint8_t> default_window_icon_rgba() noexcept;

// The folder a base-folder variable ("$APPDATA", "$HOME", "$PICTURE", ...) stands for, or
// nothing when the variable is unknown or the folder cannot be found.
using BaseFolderResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// The resolver of this machine: $APPDATA is the application data folder, $HOME the home
// folder, $PICTURE the XDG pictures folder, and the other XDG folders likewise.
BaseFolderResolver system_base_folders();

// Whether the scope lets the page read `file`: it must match an allow pattern and no deny
// pattern. The file's path is made absolute and normalised first (symbolic links resolved
// where they exist), so ".." and links cannot lead out of a folder.
bool scope_allows(const FileScope& scope, const std::filesystem::path& file,
                  const BaseFolderResolver& folders);

// An update endpoint with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view target,
                                 std::string_view arch, std::string_view current_version);

}  // namespace marvolt::context
