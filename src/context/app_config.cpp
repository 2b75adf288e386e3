#include "context/app_config.hpp"

#include "runtime/app_paths.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace marvolt::context {

// Filled by the build from the page's logo (tools/asset_gen/icon_gen.cpp).
extern const std::array<std::uint8_t, 4096> kDefaultWindowIconRgba;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProductName = "marvolt";
constexpr std::string_view kVersion = "3.1.63";
constexpr std::string_view kIdentifier = "io.marvolt.desktop";
constexpr std::string_view kDevUrl = "http://localhost:1420";
constexpr std::string_view kUpdateEndpoint =
    "https://update.marvolt.invalid/versions/gtk/check/update/{{target}}/{{arch}}/{{current_version}}";
// Public half of the update-signing key, as a base64 minisign public-key file. A public key
// by nature: it can only check signatures, never make them.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzc5MzE4NDM1QjBDMEQxMwpSV1FURFF4YlF4aVRO"
    "eFg1OTNkQjJwOXc0S012d25CU1NkTXUzcm8reG5aZXJYdWxLQzVEcFZnNgo=";

[[noreturn]] void context_failed(std::string_view why) {
    std::fprintf(stderr, "the generated application context failed during its creation: %.*s\n",
                 static_cast<int>(why.size()), why.data());
    std::fflush(stderr);
    std::exit(101);
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

fs::path home_dir() {
    if (auto h = env("HOME")) return *h;
    return "/";
}

fs::path xdg_base(const char* var, const char* fallback_below_home) {
    if (auto v = env(var); v && fs::path(*v).is_absolute()) return *v;
    return home_dir() / fallback_below_home;
}

// An XDG user folder ("PICTURES", "DOWNLOAD", ...) from user-dirs.dirs, else its usual name.
fs::path xdg_user_dir(std::string_view name, const char* fallback) {
    std::ifstream in(xdg_base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    const std::string prefix = "XDG_" + std::string(name) + "_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.starts_with("$HOME")) return home_dir().string() + value.substr(5);
        if (fs::path(value).is_absolute()) return value;
    }
    return home_dir() / fallback;
}

// A path made absolute and normalised, with the symbolic links of its existing part resolved.
fs::path normalised(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = fs::weakly_canonical(abs, ec);
    if (ec) out = abs.lexically_normal();
    // weakly_canonical keeps a trailing separator; compare without it.
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

// `inner` lies strictly below `folder` (component by component).
bool strictly_below(const fs::path& inner, const fs::path& folder) {
    auto f = folder.begin(), i = inner.begin();
    for (; f != folder.end(); ++f, ++i)
        if (i == inner.end() || *i != *f) return false;
    return i != inner.end();
}

bool pattern_matches(std::string_view pattern, const fs::path& file, const BaseFolderResolver& folders) {
    if (!pattern.starts_with('$')) return false;
    const std::size_t slash = pattern.find('/');
    const std::string_view variable = pattern.substr(0, slash);
    std::optional<fs::path> base = folders(variable);
    if (!base || base->empty()) return false;
    fs::path folder = *base;
    std::string_view tail;  // "", "*" or "**"
    if (slash != std::string_view::npos) {
        std::string_view rest = pattern.substr(slash + 1);
        while (!rest.empty()) {
            const std::size_t next = rest.find('/');
            const std::string_view part = rest.substr(0, next);
            if (part == "*" || part == "**") {
                if (next != std::string_view::npos) return false;  // wildcards only at the end
                tail = part;
                break;
            }
            if (part.find('*') != std::string_view::npos || part == "..") return false;
            if (!part.empty()) folder /= std::string(part);
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    folder = normalised(folder);
    if (tail.empty()) return file == folder;
    if (tail == "*") return file.has_parent_path() && file.parent_path() == folder && file != folder;
    return strictly_below(file, folder);
}

}  // namespace

const WindowSettings* ApplicationConfig::window(std::string_view label) const noexcept {
    for (const WindowSettings& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

ApplicationConfig application_config() {
    ApplicationConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.windows.push_back(WindowSettings{});  // the record's defaults are the main window
    c.security.asset_protocol_scope.allow = {"$APPDATA/**", "$PICTURE/**", "$HOME/**"};
    c.build.dev_url = std::string(kDevUrl);
    c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns",  "icons/icon.ico",    "icons/Assets.car"};
    c.bundle.license_file = "LICENSE.rtf";
    c.updater.endpoints = {std::string(kUpdateEndpoint)};
    c.updater.pubkey = std::string(kUpdatePublicKey);
    c.deep_link_schemes = {"marvolt", "ssh", "telnet"};
    return c;
}

std::span<const std::uint8_t> default_window_icon_rgba() noexcept { return kDefaultWindowIconRgba; }

ApplicationContext generated_context() {
    ApplicationConfig config = application_config();
    if (auto url = boost::urls::parse_absolute_uri(config.build.dev_url); !url)
        context_failed("the development server address is not a URL: " + url.error().message());
    PageAssetProvider assets = embedded_page_assets();
    auto version = parse_semantic_version(kVersion);
    if (!version) context_failed(version.error());
    PackageInformation package{std::string(kProductName), std::move(*version), std::string(kProductName)};
    auto permissions = page_permission_authority();
    if (!permissions) context_failed("the page capability cannot be resolved: " + permissions.error());
    return ApplicationContext{std::move(config), std::move(package),
                              WindowIcon{32, 32, default_window_icon_rgba()}, assets, {},
                              std::move(*permissions)};
}

BaseFolderResolver system_base_folders() {
    return [](std::string_view variable) -> std::optional<fs::path> {
        const fs::path home = home_dir();
        const fs::path data = xdg_base("XDG_DATA_HOME", ".local/share");
        if (variable == "$HOME") return home;
        if (variable == "$APPDATA" || variable == "$APPLOCALDATA") return paths::app_data_dir();
        if (variable == "$APPLOG" || variable == "$LOG") return paths::app_log_dir();
        if (variable == "$APPCONFIG") return xdg_base("XDG_CONFIG_HOME", ".config") / paths::kAppFolderName;
        if (variable == "$APPCACHE") return xdg_base("XDG_CACHE_HOME", ".cache") / paths::kAppFolderName;
        if (variable == "$CONFIG") return xdg_base("XDG_CONFIG_HOME", ".config");
        if (variable == "$CACHE") return xdg_base("XDG_CACHE_HOME", ".cache");
        if (variable == "$DATA" || variable == "$LOCALDATA") return data;
        if (variable == "$FONT") return data / "fonts";
        if (variable == "$PICTURE") return xdg_user_dir("PICTURES", "Pictures");
        if (variable == "$AUDIO") return xdg_user_dir("MUSIC", "Music");
        if (variable == "$VIDEO") return xdg_user_dir("VIDEOS", "Videos");
        if (variable == "$DESKTOP") return xdg_user_dir("DESKTOP", "Desktop");
        if (variable == "$DOCUMENT") return xdg_user_dir("DOCUMENTS", "Documents");
        if (variable == "$DOWNLOAD") return xdg_user_dir("DOWNLOAD", "Downloads");
        if (variable == "$PUBLIC") return xdg_user_dir("PUBLICSHARE", "Public");
        if (variable == "$TEMPLATE") return xdg_user_dir("TEMPLATES", "Templates");
        if (variable == "$RUNTIME") {
            if (auto r = env("XDG_RUNTIME_DIR")) return fs::path(*r);
            return std::nullopt;
        }
        if (variable == "$TEMP") {
            std::error_code ec;
            fs::path t = fs::temp_directory_path(ec);
            return ec ? std::nullopt : std::optional<fs::path>(t);
        }
        if (variable == "$EXE" || variable == "$RESOURCE") {
            std::error_code ec;
            fs::path exe = fs::read_symlink("/proc/self/exe", ec);
            return ec ? std::nullopt : std::optional<fs::path>(exe.parent_path());
        }
        return std::nullopt;
    };
}

bool scope_allows(const FileScope& scope, const fs::path& file, const BaseFolderResolver& folders) {
    if (file.empty()) return false;
    const fs::path target = normalised(file);
    for (const std::string& p : scope.deny)
        if (pattern_matches(p, target, folders)) return false;
    for (const std::string& p : scope.allow)
        if (pattern_matches(p, target, folders)) return true;
    return false;
}

std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version) {
    std::string out;
    out.reserve(endpoint.size() + 32);
    std::size_t i = 0;
    while (i < endpoint.size()) {
        const std::string_view rest = endpoint.substr(i);
        if (rest.starts_with("{{target}}")) {
            out += target;
            i += 10;
        } else if (rest.starts_with("{{arch}}")) {
            out += arch;
            i += 8;
        } else if (rest.starts_with("{{current_version}}")) {
            out += current_version;
            i += 19;
        } else {
            out += endpoint[i++];
        }
    }
    return out;
}

}  // namespace marvolt::context
