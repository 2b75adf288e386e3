/*
 * Builds the constant records that describe the application and decides whether a local file falls
 * inside a scope of folder patterns. generated_context takes the settings from application_config,
 * checks those that need parsing or resolving, and ends the process if one fails, so a returned
 * context has passed them all. The scope check works apart from that: scope_allows normalises the
 * file once, and pattern_matches reduces a pattern to a normalised folder plus an optional
 * wildcard, so that both sides compare in the same form.
 */
#include "context/app_config.hpp"

#include "context/permission_scope.hpp"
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
    // The precision bounds the output because a string_view need not end in a null character.
    std::fprintf(stderr, "the generated application context failed during its creation: %.*s\n",
                 static_cast<int>(why.size()), why.data());
    std::fflush(stderr);
    std::exit(101);
}

// A path made absolute and normalised, with the symbolic links of its existing part resolved.
fs::path normalised(const fs::path& p) {
    // The error_code overloads keep file system errors from throwing. Each step has a fallback:
    // the path as given if it cannot be made absolute, then a purely textual clean-up if links
    // cannot be resolved.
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
    // Comparing components rather than characters keeps /home/ab from counting as below /home/a.
    // Equal paths use up both iterators together and give false.
    auto f = folder.begin(), i = inner.begin();
    for (; f != folder.end(); ++f, ++i)
        if (i == inner.end() || *i != *f) return false;
    return i != inner.end();
}

bool pattern_matches(std::string_view pattern, const fs::path& file, const BaseFolderResolver& folders) {
    if (!pattern.starts_with('$')) return false;
    const std::size_t slash = pattern.find('/');
    // Without a slash the position is npos and substr yields the whole pattern. The variable keeps
    // its '$' when it goes to the resolver.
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
            // A '*' inside a longer name, such as "*.txt", is not supported, so the pattern
            // matches nothing. A ".." part is refused too, which keeps the pattern from climbing
            // out of its base folder.
            if (part.find('*') != std::string_view::npos || part == "..") return false;
            // Empty parts are skipped, so "$HOME//x" and "$HOME/x" name the same folder.
            if (!part.empty()) folder /= std::string(part);
            if (next == std::string_view::npos) break;
            rest = rest.substr(next + 1);
        }
    }
    // The file went through the same function, so a base folder reached through a symbolic link
    // still compares equal.
    folder = normalised(folder);
    if (tail.empty()) return file == folder;
    // The last test matters for the root folder, whose parent path is itself and which would
    // otherwise count as its own entry.
    if (tail == "*") return file.has_parent_path() && file.parent_path() == folder && file != folder;
    return strictly_below(file, folder);
}

}  // namespace

// The pointer refers into `windows`, so it holds only while this configuration lives and the
// vector is unchanged. An unknown label gives null.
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
    // The deny list stays empty, so these three patterns alone decide what the scope admits.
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
    // Only the validity of the address matters here: the parsed form is dropped and the
    // configuration keeps the text.
    if (auto url = boost::urls::parse_absolute_uri(config.build.dev_url); !url)
        context_failed("the development server address is not a URL: " + url.error().message());
    PageAssetProvider assets = embedded_page_assets();
    auto version = parse_semantic_version(kVersion);
    if (!version) context_failed(version.error());
    PackageInformation package{std::string(kProductName), std::move(*version), std::string(kProductName)};
    auto permissions = page_permission_authority();
    if (!permissions) context_failed("the page capability cannot be resolved: " + permissions.error());
    // The configuration and permissions are moved into the result, so neither local may be used
    // after this point. The icon only refers to the static pixel array.
    return ApplicationContext{std::move(config), std::move(package),
                              WindowIcon{32, 32, default_window_icon_rgba()}, assets, {},
                              std::move(*permissions)};
}

BaseFolderResolver system_base_folders() { return base_folder_of; }

bool scope_allows(const FileScope& scope, const fs::path& file, const BaseFolderResolver& folders) {
    if (file.empty()) return false;
    const fs::path target = normalised(file);
    // Deny patterns are tried first, so one match there outweighs any allow pattern. A file that
    // matches neither list is refused.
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
    // Scans once from left to right, stepping over each placeholder by its length: 10, 8 or 19
    // characters. With target "linux" and arch "x86_64", "{{target}}/{{arch}}" becomes
    // "linux/x86_64". Inserted values are not scanned again, so a placeholder inside one stays as
    // text.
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
            // Everything else is copied one character at a time, including unknown placeholders
            // and unclosed braces.
            out += endpoint[i++];
        }
    }
    return out;
}

}  // namespace marvolt::context
