#include "context/page_assets.hpp"

#include "runtime/utf8.hpp"

#include "runtime/logging.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace marvolt::context {
namespace {

constexpr std::size_t kChunk = 4096;

// Decodes a whole Brotli stream; nothing when it is damaged or has trailing bytes.
template <class Buffer>
std::optional<Buffer> decode_stream(std::string_view stream) {
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (dec == nullptr) return std::nullopt;
    Buffer out;
    out.reserve(stream.size());
    std::array<std::uint8_t, kChunk> chunk;
    const auto* in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t left = stream.size();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        // Feed at most one 4 KiB input block at a time.
        std::size_t avail_in = std::min(left, kChunk);
        const std::uint8_t* next_in = in;
        std::uint8_t* next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        const std::size_t used = static_cast<std::size_t>(next_in - in);
        in += used;
        left -= used;
        out.insert(out.end(), chunk.data(), next_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && left == 0) break;  // truncated
    }
    BrotliDecoderDestroyInstance(dec);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || left != 0) return std::nullopt;
    return out;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte XX; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool starts_with_bytes(std::span<const std::uint8_t> b, std::size_t at, std::string_view sig) noexcept {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// HTML as the WHATWG MIME Sniffing standard recognises it: after leading white space, one of
// its patterns (letters in any case) followed by a tag-terminating byte (space or ">").
bool sniff_html(std::span<const std::uint8_t> b) noexcept {
    static constexpr std::string_view kPatterns[] = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",  "<BR", "<P",   "<!--"};
    std::size_t i = 0;
    while (i < b.size() && (b[i] == 0x09 || b[i] == 0x0a || b[i] == 0x0c || b[i] == 0x0d || b[i] == 0x20))
        ++i;
    for (std::string_view p : kPatterns) {
        if (b.size() < i + p.size() + 1) continue;
        bool same = true;
        for (std::size_t k = 0; k < p.size() && same; ++k) {
            std::uint8_t c = b[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
            same = c == static_cast<std::uint8_t>(p[k]);
        }
        const std::uint8_t end = b[i + p.size()];
        if (same && (end == 0x20 || end == 0x3e)) return true;
    }
    return false;
}

// The "ftyp" box of the ISO base media format: its major brand, or "".
std::string_view iso_brand(std::span<const std::uint8_t> b) noexcept {
    if (!starts_with_bytes(b, 4, "ftyp") || b.size() < 12) return {};
    return {reinterpret_cast<const char*>(b.data() + 8), 4};
}

// A recognised file kind's type, or "" when the leading bytes name none.
std::string_view sniff_signature(std::span<const std::uint8_t> b) noexcept {
    using namespace std::string_view_literals;
    // Images.
    if (starts_with_bytes(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(b, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts_with_bytes(b, 0, "GIF87a"sv) || starts_with_bytes(b, 0, "GIF89a"sv)) return "image/gif";
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WEBP"sv)) return "image/webp";
    if (starts_with_bytes(b, 0, "BM"sv) && b.size() >= 18 && le32(b, 6) == 0) {
        // Two bytes alone are too weak: also ask for a known header size.
        const std::uint32_t header = le32(b, 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124)
            return "image/bmp";
    }
    if (starts_with_bytes(b, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(b, 0, "II*\x00"sv) || starts_with_bytes(b, 0, "MM\x00*"sv)) return "image/tiff";
    const std::string_view brand = iso_brand(b);
    if (brand == "avif" || brand == "avis") return "image/avif";
    // Fonts.
    if (starts_with_bytes(b, 0, "wOFF"sv) || starts_with_bytes(b, 0, "wOF2"sv)) return "application/font-woff";
    if (starts_with_bytes(b, 0, "\x00\x01\x00\x00\x00"sv) || starts_with_bytes(b, 0, "OTTO\x00"sv))
        return "application/font-sfnt";
    // Audio.
    if (starts_with_bytes(b, 0, "ID3"sv) || starts_with_bytes(b, 0, "\xff\xfb"sv)) return "audio/mpeg";
    if (starts_with_bytes(b, 0, "OggS"sv)) return "audio/ogg";
    if (starts_with_bytes(b, 0, "fLaC"sv)) return "audio/x-flac";
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WAVE"sv)) return "audio/x-wav";
    // Video.
    if (brand == "isom" || brand == "iso2" || brand == "iso5" || brand == "mp41" || brand == "mp42" ||
        brand == "avc1" || brand == "dash" || brand == "M4V ")
        return "video/mp4";
    if (starts_with_bytes(b, 0, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
    // Archives and programs.
    if (starts_with_bytes(b, 0, "PK\x03\x04"sv)) return "application/zip";
    if (starts_with_bytes(b, 0, "\x1f\x8b\x08"sv)) return "application/gzip";
    if (starts_with_bytes(b, 0, "7z\xbc\xaf\x27\x1c"sv)) return "application/x-7z-compressed";
    if (starts_with_bytes(b, 0, "\x00" "asm"sv)) return "application/wasm";
    // Documents.
    if (starts_with_bytes(b, 0, "%PDF-"sv)) return "application/pdf";
    if (starts_with_bytes(b, 0, "{\\rtf"sv)) return "application/rtf";
    if (sniff_html(b)) return "text/html";
    return {};
}

}  // namespace

const PageAssetRecord* PageAssetProvider::find(std::string_view key) const noexcept {
    return perfect_hash_find(*table_, key);
}

std::optional<std::vector<std::uint8_t>> PageAssetProvider::fetch(std::string_view key) const {
    const PageAssetRecord* record = find(key);
    if (record == nullptr) return std::nullopt;
    return decode_stream<std::vector<std::uint8_t>>(record->stream);
}

std::optional<std::string> PageAssetProvider::fetch_text(std::string_view key) const {
    const PageAssetRecord* record = find(key);
    if (record == nullptr) return std::nullopt;
    return decode_stream<std::string>(record->stream);
}

std::vector<AssetEntry> PageAssetProvider::enumerate() const {
    std::vector<AssetEntry> out;
    out.reserve(table_->entries.size());
    for (const PageAssetRecord& r : table_->entries)
        out.push_back({r.path, {reinterpret_cast<const std::uint8_t*>(r.stream.data()), r.stream.size()}});
    return out;
}

std::vector<PolicyHash> PageAssetProvider::policy_hashes(std::string_view page_path) const {
    std::vector<PolicyHash> out(script_hashes_.begin(), script_hashes_.end());
    if (const PageHashRecord* page = perfect_hash_find(*page_hashes_, page_path))
        out.insert(out.end(), page->hashes.begin(), page->hashes.end());
    return out;
}

std::string utf8_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

std::string request_path_of(std::string_view url) {
    url = url.substr(0, std::min(url.find('?'), url.find('#')));
    if (url.ends_with('/')) url.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(url));
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

std::string asset_key_of(std::string_view request_path) {
    std::string key;
    key.reserve(request_path.size() + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = request_path.find_first_of("/\\", start);
        key += '/';
        key.append(request_path.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return key;
}

std::string_view content_type_of_extension(std::string_view ext) noexcept {
    if (ext.empty() || ext == "bin") return "application/octet-stream";
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
    if (ext == "csv") return "text/csv";
    if (ext == "html") return "text/html";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "jsonld") return "application/ld+json";
    if (ext == "mp4") return "video/mp4";
    if (ext == "rtf") return "application/rtf";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
    return "text/html";
}

std::string content_type_of(std::string_view request_path, std::span<const std::uint8_t> bytes) {
    const std::size_t slash = request_path.find_last_of("/\\");
    const std::string_view name =
        slash == std::string_view::npos ? request_path : request_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext == "svg") return std::string(content_type_of_extension(ext));
    const std::string_view sniffed = sniff_signature(bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
    return std::string(content_type_of_extension(ext));
}

AssetResponse serve_asset(const PageAssetProvider& assets, std::string_view url_after_origin) {
    const std::string path = request_path_of(url_after_origin);
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const std::string& candidate : candidates) {
        const std::string key = asset_key_of(candidate);
        std::optional<std::string> body = assets.fetch_text(key);
        if (!body) continue;
        if (key.ends_with(".html")) *body = utf8_lossy(*body);
        const auto* data = reinterpret_cast<const std::uint8_t*>(body->data());
        std::string type = content_type_of(path, {data, body->size()});
        return {200, std::move(type), std::move(*body)};
    }
    std::string message = "asset not found: " + path;
    logging::get("marvolt_lib::assets")->error("{}", message);
    return {500, "text/plain", std::move(message)};
}

}  // namespace marvolt::context
