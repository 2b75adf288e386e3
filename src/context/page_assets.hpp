#pragma once
// The embedded page as the shell sees it: a provider over the static asset table, and the
// rules by which the shell's asset scheme turns a request into a response.

#include "context/page_asset_table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::context {

struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> stored;  // the compressed stream, in place
};

// Read-only view of a table and its hash lists; cheap to copy, safe on any thread.
class PageAssetProvider {
public:
    PageAssetProvider(const PageAssetTable& table, std::span<const PolicyHash> script_hashes,
                      const PageHashMap& page_hashes) noexcept
        : table_(&table), script_hashes_(script_hashes), page_hashes_(&page_hashes) {}

    // Nothing to set up: the table is static data.
    void prepare() const noexcept {}

    // The decompressed bytes of the file with this key ("/index.html"), or nothing when the
    // key is absent or its stream does not decode. Every call decompresses anew.
    std::optional<std::vector<std::uint8_t>> fetch(std::string_view key) const;

    // Every record's path and stored stream, in slot order.
    std::vector<AssetEntry> enumerate() const;

    // The script hash list followed by the entries the per-page map holds for `page_path`.
    std::vector<PolicyHash> policy_hashes(std::string_view page_path) const;

    // The record of a key, or nullptr; one hash and one comparison, no allocation.
    const PageAssetRecord* find(std::string_view key) const noexcept;

    // Like fetch(), into a text buffer (the body of a response).
    std::optional<std::string> fetch_text(std::string_view key) const;

private:
    const PageAssetTable* table_;
    std::span<const PolicyHash> script_hashes_;
    const PageHashMap* page_hashes_;
};

// The provider of the page built into the executable.
PageAssetProvider embedded_page_assets() noexcept;

// One answer of the asset scheme. The shell adds "Access-Control-Allow-Origin" with the
// page's own origin to every answer, the 500 one included; no other header is implied.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Answers a request of the asset scheme. `url_after_origin` is the request URL's text after
// the page's origin: path, query and fragment as they came ("/assets/x.js?v=1#a", "/", "").
// A file that is absent falls back to "<path>.html", "<path>/index.html" and "/index.html";
// when all are absent the answer is 500 "asset not found: <request path>" (logged at error).
AssetResponse serve_asset(const PageAssetProvider& assets, std::string_view url_after_origin);

// The pieces of serve_asset, exposed for the shell and the tests.

// Query and fragment dropped, one trailing "/" dropped, percent-decoded (bytes that are not
// UTF-8 become U+FFFD), "" -> "index.html", else one leading "/" dropped.
std::string request_path_of(std::string_view url_after_origin);

// Components split at "/" and "\" and joined with "/" behind a leading "/". "." and ".."
// stay in the key, so they match no record.
std::string asset_key_of(std::string_view request_path);

// The content type of a response from the request path and the served bytes: ".svg" by
// extension, else file signatures (images, fonts, audio, video, archives, documents, HTML),
// else the extension.
std::string content_type_of(std::string_view request_path, std::span<const std::uint8_t> bytes);

// The type an extension alone gives ("js" -> "text/javascript"); "" means no extension.
std::string_view content_type_of_extension(std::string_view extension) noexcept;

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

}  // namespace marvolt::context
