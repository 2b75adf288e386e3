#include "context/app_config.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace marvolt::context {
namespace {

namespace fs = std::filesystem;

std::string base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n) - static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '=')));
    return out;
}

TEST(ApplicationConfig, MainWindowStartsHiddenAtItsSizeAndLimits) {
    const ApplicationConfig config = application_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowSettings* main = config.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(config.window("other"), nullptr);
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "Marvolt");
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(main->center);
    EXPECT_FALSE(main->x.has_value());
    EXPECT_EQ(main->width, 1600);
    EXPECT_EQ(main->height, 1000);
    EXPECT_EQ(main->min_width, 1024);
    EXPECT_EQ(main->min_height, 680);
    EXPECT_FALSE(main->max_width.has_value());
    EXPECT_FALSE(main->max_height.has_value());
    EXPECT_TRUE(main->resizable);
    EXPECT_TRUE(main->decorations);
    EXPECT_TRUE(main->drag_drop_enabled);
    EXPECT_FALSE(main->incognito);
    EXPECT_FALSE(main->use_https_scheme);
    EXPECT_EQ(main->background, (Rgba{9, 9, 11, 255}));
    EXPECT_FALSE(config.security.csp.has_value());
}

TEST(ApplicationContext, IsBuiltFromTheProgramsConstants) {
    const ApplicationContext context = generated_context();
    EXPECT_EQ(context.config.product_name, "marvolt");
    EXPECT_EQ(context.package_info.name, "marvolt");
    EXPECT_EQ(context.package_info.version, (SemanticVersion{3, 1, 63, "", ""}));
    EXPECT_EQ(to_string(context.package_info.version), context.config.version);
    EXPECT_EQ(context.config.deep_link_schemes, (std::vector<std::string>{"marvolt", "ssh", "telnet"}));

    // The icon: 32 by 32 RGBA in place, with something visible in it.
    EXPECT_EQ(context.default_window_icon.width, 32u);
    EXPECT_EQ(context.default_window_icon.height, 32u);
    ASSERT_EQ(context.default_window_icon.rgba.size(), 4096u);
    int opaque = 0;
    for (std::size_t i = 3; i < 4096; i += 4) opaque += context.default_window_icon.rgba[i] > 128;
    EXPECT_GT(opaque, 200);

    // The embedded page answers its index.
    const AssetResponse index = serve_asset(context.assets, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.content_type, "text/html");
    EXPECT_FALSE(index.body.empty());
}

TEST(ApplicationConfig, UpdaterSettings) {
    const ApplicationConfig config = application_config();
    ASSERT_EQ(config.updater.endpoints.size(), 1u);
    const std::string url = fill_update_endpoint(config.updater.endpoints[0], "linux", "x86_64", config.version);
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_NE(url.find("/versions/"), std::string::npos) << url;
    EXPECT_TRUE(url.ends_with("/check/update/linux/x86_64/3.1.63")) << url;
    EXPECT_EQ(fill_update_endpoint("{{arch}}{{arch}}/{{x}}/{{current_version}", "a", "b", "c"),
              "bb/{{x}}/{{current_version}");

    // The verification key: 152 base64 characters of a minisign public-key file, whose
    // comment names the key id that the key line carries.
    const std::string& key = config.updater.pubkey;
    ASSERT_EQ(key.size(), 152u);
    const std::string file = base64_decode(key);
    const std::string comment = "untrusted comment: minisign public key ";
    ASSERT_TRUE(file.starts_with(comment)) << file;
    const std::size_t nl = file.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string key_id_hex = file.substr(comment.size(), nl - comment.size());
    ASSERT_TRUE(file.ends_with("\n"));
    const std::string line = base64_decode(file.substr(nl + 1, file.size() - nl - 2));
    ASSERT_EQ(line.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
    EXPECT_EQ(line.substr(0, 2), "Ed");
    std::string id_hex;
    for (int i = 9; i >= 2; --i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(line[static_cast<std::size_t>(i)]));
        id_hex += b;
    }
    EXPECT_EQ(id_hex, key_id_hex);
}

TEST(SemanticVersion, ParsesStrictly) {
    EXPECT_EQ(parse_semantic_version("3.1.63").value(), (SemanticVersion{3, 1, 63, "", ""}));
    EXPECT_EQ(parse_semantic_version("0.0.0").value(), (SemanticVersion{0, 0, 0, "", ""}));
    EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+build.5").value(), (SemanticVersion{1, 2, 3, "rc.1", "build.5"}));
    EXPECT_EQ(parse_semantic_version("1.2.3-0a.x-y+001").value(), (SemanticVersion{1, 2, 3, "0a.x-y", "001"}));
    for (const char* bad : {"", "3.1", "3.1.63.1", "v3.1.63", "3.01.63", "3.1.63-", "3.1.63+", "3.1.63-01",
                            "3.1.63-a..b", "3.1.x", "3..63", " 3.1.63", "3.1.63 ", "99999999999999999999.0.0"}) {
        SCOPED_TRACE(bad);
        const auto v = parse_semantic_version(bad);
        ASSERT_FALSE(v.has_value());
        EXPECT_NE(v.error().find("not a semantic version"), std::string::npos);
    }
}

// The local-file scope against a throw-away home folder.
class FileScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("marvolt_scope_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        home_ = root_ / "home";
        for (auto d : {"home/Pictures", "home/data/marvolt/backgrounds", "home/docs/deep", "elsewhere"})
            fs::create_directories(root_ / d);
        for (auto f : {"home/notes.txt", "home/Pictures/cat.png", "home/data/marvolt/backgrounds/bg.mp4",
                       "home/docs/deep/a.txt", "elsewhere/secret.txt"})
            std::ofstream(root_ / f) << "x";
        fs::create_symlink(root_ / "elsewhere", home_ / "link-out");
        folders_ = [this](std::string_view v) -> std::optional<fs::path> {
            if (v == "$HOME") return home_;
            if (v == "$PICTURE") return home_ / "Pictures";
            if (v == "$APPDATA") return home_ / "data" / "marvolt";
            return std::nullopt;
        };
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, home_;
    BaseFolderResolver folders_;
};

TEST_F(FileScopeTest, ConfiguredScopeServesTheUsersFoldersOnly) {
    const FileScope scope = application_config().security.asset_protocol_scope;
    EXPECT_EQ(scope.allow, (std::vector<std::string>{"$APPDATA/**", "$PICTURE/**", "$HOME/**"}));
    EXPECT_TRUE(scope.deny.empty());
    const std::pair<fs::path, bool> cases[] = {
        {home_ / "notes.txt", true},
        {home_ / "Pictures/cat.png", true},
        {home_ / "data/marvolt/backgrounds/bg.mp4", true},
        {home_ / "docs/deep/a.txt", true},
        {home_ / "not-yet-there.png", true},
        {root_ / "elsewhere/secret.txt", false},
        {home_ / "../elsewhere/secret.txt", false},
        {home_ / "docs/../../elsewhere/secret.txt", false},
        {home_ / "link-out/secret.txt", false},  // a link that leads out of the folder
        {home_, false},                          // "/**" is what lies below, not the folder
        {root_ / "home-other/x", false},         // a name that only begins like the folder
        {"/etc/passwd", false},
        {"", false},
    };
    for (const auto& [path, allowed] : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(scope_allows(scope, path, folders_), allowed);
    }
}

TEST_F(FileScopeTest, PatternFormsAndDeny) {
    const FileScope direct{{"$HOME/*"}, {}};
    EXPECT_TRUE(scope_allows(direct, home_ / "notes.txt", folders_));
    EXPECT_FALSE(scope_allows(direct, home_ / "docs/deep/a.txt", folders_));
    EXPECT_FALSE(scope_allows(direct, home_, folders_));

    const FileScope folder_only{{"$HOME"}, {}};
    EXPECT_TRUE(scope_allows(folder_only, home_, folders_));
    EXPECT_FALSE(scope_allows(folder_only, home_ / "notes.txt", folders_));

    const FileScope with_deny{{"$HOME/**"}, {"$PICTURE/**"}};
    EXPECT_TRUE(scope_allows(with_deny, home_ / "notes.txt", folders_));
    EXPECT_FALSE(scope_allows(with_deny, home_ / "Pictures/cat.png", folders_));

    const FileScope unknown{{"$NOWHERE/**", "/etc/**", "$HOME/../**"}, {}};
    EXPECT_FALSE(scope_allows(unknown, home_ / "notes.txt", folders_));
    EXPECT_FALSE(scope_allows(unknown, "/etc/passwd", folders_));
    EXPECT_FALSE(scope_allows(unknown, root_ / "elsewhere/secret.txt", folders_));
}

TEST(BaseFolders, FollowTheXdgLayout) {
    const BaseFolderResolver folders = system_base_folders();
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(folders("$HOME"), fs::path(home));
    ASSERT_TRUE(folders("$APPDATA").has_value());
    EXPECT_EQ(folders("$APPDATA")->filename(), "marvolt");
    EXPECT_TRUE(folders("$PICTURE").has_value());
    EXPECT_FALSE(folders("$NOWHERE").has_value());
    EXPECT_FALSE(folders("HOME").has_value());
}

}  // namespace
}  // namespace marvolt::context
