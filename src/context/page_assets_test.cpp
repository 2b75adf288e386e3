/*
 * Checks the asset provider from table lookup and Brotli decoding up to the URL rules, script
 * policy hashes, content types and the generator's refusals. The tests draw on two sources of
 * data. The generated table is compared with the files under kAssetDir, so both must come from the
 * same folder contents. Tables from hand_table are laid out at run time with the same hash
 * functions the lookup uses, and the HandTable has to stay alive as long as a provider made from
 * it is in use.
 */
#include "context/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <unistd.h>

namespace marvolt::context {

// The fixed table built from testdata/assets.
extern const PageAssetTable kTestAssets;
// A const object at namespace scope has internal linkage by default, so the extern is needed for
// these names to link to the generated source. The order of this list matters:
// ScriptHashesReadCrLfAsLf compares it by position with the script paths in sorted order.
extern const std::span<const PolicyHash> kTestAssetsScriptHashes;
// Expected to hold no entry for "/index.html", so the policy hashes of that page are the shared
// script hashes alone.
extern const PageHashMap kTestAssetsPageHashes;

namespace {

namespace fs = std::filesystem;

// The build has to define this macro, and it must name the folder the fixed table was generated
// from, or the byte comparisons fail.
const fs::path kAssetDir = MARVOLT_TEST_ASSET_DIR;

// The table, the script hashes and the page map belong together; mixing in parts of another
// generated table would pair paths with the wrong hashes.
PageAssetProvider test_assets() {
    return PageAssetProvider(kTestAssets, kTestAssetsScriptHashes, kTestAssetsPageHashes);
}

// Binary mode keeps CR LF pairs as they are on disk, which the script hash test depends on. A file
// that cannot be opened gives an empty string and no error, so a wrong path shows up as a failed
// comparison.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The leading "/" has to go first: joining a path with an absolute one drops the left side, so the
// asset folder would be lost. An empty key would make substr throw.
std::string file_of(std::string_view key) { return read_file(kAssetDir / key.substr(1)); }

std::string as_string(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// The span points into the caller's text, which must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Compresses in one call at quality 5 with a 22-bit window, the same window size the fixed table's
// streams declare. A failed call is recorded as a test failure but does not stop the caller.
std::string brotli(std::string_view data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // Works both ways: the buffer's capacity goes in, the number of bytes written comes out, and
    // the resize below cuts the buffer to it.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small table built in the test, for shapes the fixed table cannot have (no index page,
// damaged streams). One bucket; the search runs until every path has a slot of its own.
struct HandTable {
    // Both lists are complete before any record is built from them, since a growing vector moves
    // its strings and would leave views into them dangling.
    std::vector<std::string> paths;
    std::vector<std::string> streams;
    std::vector<PageAssetRecord> records;
    std::vector<DisplacementPair> pairs;
    PageAssetTable table;
    PageHashMap no_pages;

    // Passes an empty list of script hashes and the empty page map, so these tables serve files
    // but contribute no policy hashes.
    PageAssetProvider provider() const { return PageAssetProvider(table, {}, no_pages); }
};

// Finds a layout by brute force: it tries hash keys and displacement pairs until the n paths land
// in n different slots. With one path the modulo is 1, so the first try succeeds with slot 0. The
// result is held by pointer so that table and no_pages, which sit inside the object, keep their
// addresses when it is returned.
std::unique_ptr<HandTable> hand_table(std::vector<std::pair<std::string, std::string>> path_and_stream) {
    auto t = std::make_unique<HandTable>();
    const auto n = static_cast<std::uint32_t>(path_and_stream.size());
    // The argument was taken by value, so moving the strings out leaves the caller's own copies
    // alone.
    for (auto& [p, s] : path_and_stream) {
        t->paths.push_back(std::move(p));
        t->streams.push_back(std::move(s));
    }
    // At most 999 keys with n * n pairs each are tried; four paths give 16 pairs per key, so 15984
    // tries at worst.
    for (std::uint64_t key = 1; key < 1000; ++key) {
        for (std::uint32_t d1 = 0; d1 < n; ++d1)
            for (std::uint32_t d2 = 0; d2 < n; ++d2) {
                // slot[i] is the place of path i, in the order the paths were given.
                std::vector<std::uint32_t> slot;
                for (const auto& p : t->paths)
                    slot.push_back(displaced_slot(perfect_hashes(key, p), {d1, d2}, n));
                // The set drops duplicates, so a smaller size means a collision. For n = 4, slots
                // 2, 0, 3, 1 pass, while 2, 0, 2, 1 leave a set of three and the next pair is
                // tried.
                if (std::set<std::uint32_t>(slot.begin(), slot.end()).size() != n) continue;
                t->records.resize(n);
                // Records are stored by slot and not in input order, because a lookup goes from
                // the hash straight to the index.
                for (std::uint32_t i = 0; i < n; ++i) t->records[slot[i]] = {t->paths[i], t->streams[i]};
                t->pairs = {{d1, d2}};
                // The key and the pair must be the ones the search settled on, as the lookup
                // computes the slot again from them.
                t->table = {key, t->pairs, t->records};
                return t;
            }
    }
    // Reached when no combination fits, and also for an empty list, where the inner loops have
    // nothing to try. The failure is not fatal, so the caller goes on with an empty table.
    ADD_FAILURE() << "no layout";
    return t;
}

// Gives the padded base64 form used in policy hash sources; the caller adds the quotes and the
// "sha256-" prefix.
std::string sha256_base64(std::string_view text) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    // 32 bytes make 11 groups of four characters, so n is 44. EVP_EncodeBlock also writes a
    // terminating zero, which the buffer has room for and the returned length leaves out.
    const int n = EVP_EncodeBlock(b64, digest, 32);
    return {reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)};
}

TEST(AssetTable, EveryFileSitsInItsOwnSlotAndDecodesToItsBytes) {
    // Keys are rebuilt from the disk in the table's own form: a leading "/" and, through
    // generic_string, forward slashes on every platform. Folders have no entry and are skipped.
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kAssetDir))
        if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kAssetDir).generic_string());

    const PageAssetProvider assets = test_assets();
    const std::vector<AssetEntry> entries = assets.enumerate();
    // Together with the comparison of the two sets at the end, equal counts also rule out a path
    // that is listed twice.
    ASSERT_EQ(entries.size(), on_disk.size());
    std::set<std::string> listed;
    for (std::size_t slot = 0; slot < entries.size(); ++slot) {
        const AssetEntry& e = entries[slot];
        SCOPED_TRACE(std::string(e.path));
        listed.insert(std::string(e.path));
        // Slot order: the lookup of the path lands on this very record.
        EXPECT_EQ(assets.find(e.path), &kTestAssets.entries[slot]);
        // Every stream declares a 22-bit window: first bit set, next three bits 5 (17 + 5).
        ASSERT_FALSE(e.stored.empty());
        // 0x0b is binary 1011, read from the low end: a 1, then 101, which is 5. The mask removes
        // the upper four bits, which are no longer part of the window size and differ between
        // streams.
        EXPECT_EQ(e.stored[0] & 0x0f, 0x0b);
        const auto bytes = assets.fetch(e.path);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(as_string(*bytes), file_of(e.path));
    }
    // Fails both for a file that never reached the table and for an entry whose file is gone from
    // the folder.
    EXPECT_EQ(listed, on_disk);
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
    const PageAssetProvider assets = test_assets();
    EXPECT_TRUE(assets.fetch("/index.html").has_value());
    // Near misses of a key that exists. "/" and "/assets/" miss as well, because turning them into
    // the index page is the work of serve_asset and not of fetch.
    for (const char* key : {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/", "/", "",
                            "/assets", "/assets/", "//index.html", "/./index.html"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(assets.fetch(key).has_value());
    }
    // "/index.html" has 11 characters, so a length of 12 takes in the zero byte. Without the
    // explicit length the view would end before it and name the real file.
    EXPECT_FALSE(assets.fetch(std::string_view("/index.html\0", 12)).has_value());
}

TEST(AssetTable, LookupTakesBucketAndSlotNumbersFromTheHashHalves) {
    // Pins the hash to fixed numbers. Tables are laid out by these values, so a changed hash would
    // send lookups in an already generated table to the wrong slots.
    const PerfectHashes h = perfect_hashes(0x0123456789abcdefULL, "/assets/App-CbOp6XO8.js");
    EXPECT_EQ(h.g, 0x3aaea043u);
    EXPECT_EQ(h.f1, 0xf1934309u);
    EXPECT_EQ(h.f2, 0x68c79008u);
    // d2 + f1 * d1 + f2 wraps at 32 bits before the modulo.
    EXPECT_EQ(displaced_slot({0, 0xffffffffu, 2}, {2, 1}, 7), (1u + 0xfffffffeu + 2u) % 7);
}

TEST(AssetTable, ScriptHashesReadCrLfAsLf) {
    const PageAssetProvider assets = test_assets();
    const std::vector<PolicyHash> hashes = assets.policy_hashes("/index.html");
    // One entry per ".js" file, in path order, nothing from the (empty) per-page map.
    const std::vector<std::string> scripts = {"/assets/App-x.js", "/assets/index-D_9gmfti.js",
                                              "/webview-compat.js"};
    // These sizes are asserted because the loop and the check of hashes[2] index by position.
    ASSERT_EQ(hashes.size(), scripts.size());
    ASSERT_EQ(kTestAssetsScriptHashes.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        std::string text = file_of(scripts[i]);
        // A CR is dropped only when an LF follows directly: "a\r\nb\rc" becomes "a\nb\rc", with
        // the lone CR kept.
        std::string lf;
        for (std::size_t k = 0; k < text.size(); ++k)
            if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) lf += text[k];
        EXPECT_EQ(hashes[i].kind, PolicyHashKind::script);
        EXPECT_EQ(hashes[i].value, "'sha256-" + sha256_base64(lf) + "'");
        // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote
        // make 53.
        EXPECT_EQ(hashes[i].value.size(), 53u);
    }
    // The CR LF script's hash is not the hash of its stored bytes.
    EXPECT_NE(hashes[2].value, "'sha256-" + sha256_base64(file_of("/webview-compat.js")) + "'");
    EXPECT_EQ(perfect_hash_find(kTestAssetsPageHashes, "/index.html"), nullptr);
}

TEST(AssetTable, DamagedStreamsAreMisses) {
    const std::string good = brotli("<!doctype html>fine");
    std::string truncated = good.substr(0, good.size() - 2);
    // The stream itself is whole here. A decoder that stops at the end of the stream would accept
    // it, so a hit must also require that no input is left over.
    std::string trailing = good + "x";
    auto t = hand_table({{"/ok.html", good},
                         {"/garbage.html", "not a brotli stream at all"},
                         {"/truncated.html", truncated},
                         {"/trailing.html", trailing}});
    const PageAssetProvider assets = t->provider();
    // The undamaged row is the control: it shows that encoding, layout and decoding work in this
    // table before the misses are checked.
    EXPECT_EQ(as_string(assets.fetch("/ok.html").value()), "<!doctype html>fine");
    EXPECT_FALSE(assets.fetch("/garbage.html").has_value());
    EXPECT_FALSE(assets.fetch("/truncated.html").has_value());
    EXPECT_FALSE(assets.fetch("/trailing.html").has_value());
    // A miss falls through to the next candidate: "/garbage" -> "/garbage.html" (damaged) ->
    // "/garbage/index.html" -> "/index.html", absent here.
    EXPECT_EQ(serve_asset(assets, "/garbage").status, 500);
}

TEST(ServeRules, RequestPath) {
    // The rows fix the order of steps: cut at the first "?" or "#", drop one trailing and one
    // leading "/", then decode the escapes; an empty rest becomes "index.html". One slash goes
    // from each end, so "/assets//" gives "assets/" and "//x" gives "/x".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/?x=1", "index.html"},
        {"/#frag", "index.html"},
        {"/#?x", "index.html"},
        {"/assets/App-x.js?v=1#a", "assets/App-x.js"},
        {"/a?b#c?d", "a"},
        {"/assets/", "assets"},
        {"/assets//", "assets/"},
        {"//x", "/x"},
        {"/assets/index-D%5F9gmfti.js", "assets/index-D_9gmfti.js"},
        {"/a%2fb", "a/b"},
        {"/%E4%BD%A0", "\xe4\xbd\xa0"},
        {"/%FF", "\xef\xbf\xbd"},
        {"/%E4%BDx", "\xef\xbf\xbdx"},  // a broken sequence is one U+FFFD
        {"/%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong forms are invalid, byte by byte
        {"/%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogates are invalid
        {"/%zz%4", "%zz%4"},  // a "%" without two hex digits stays
        {"/%3F.js", "?.js"},  // an escaped "?" is part of the path
        {"/%2F", "/"},         // decoded after the trailing "/" rule
    };
    for (const auto& [url, path] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(request_path_of(url), path);
    }
}

TEST(ServeRules, AssetKey) {
    // The key is the path with "/" put in front and backslashes turned into "/". Dot segments and
    // doubled slashes stay, so "../index.html" becomes a key that the exact lookup does not find,
    // instead of climbing out of a folder.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"index.html", "/index.html"},
        {"assets/App-x.js", "/assets/App-x.js"},
        {"assets\\App-x.js", "/assets/App-x.js"},
        {"../index.html", "/../index.html"},
        {"assets/../../index.html", "/assets/../../index.html"},
        {"./index.html", "/./index.html"},
        {"a//b", "/a//b"},
        {"/x", "//x"},
    };
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(asset_key_of(path), key);
    }
}

TEST(ServeAsset, AnswersWithTheFileTheRulesPick) {
    struct Case {
        std::string_view url;
        std::string_view file;  // key of the file whose bytes form the body
        std::string_view type;
    };
    // Candidates are tried in turn: the key, the key with ".html", the key with "/index.html",
    // then "/index.html". "/docs/" loses its slash, misses as "/docs" and "/docs.html", and is
    // found as "/docs/index.html". Rows that end at "/index.html" under another URL went through
    // the whole list.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/assets/App-x.js?v=1#top", "/assets/App-x.js", "text/javascript"},
        {"/assets/index-D%5F9gmfti.js", "/assets/index-D_9gmfti.js", "text/javascript"},
        {"/assets/index-D%5f9gmfti.js", "/assets/index-D_9gmfti.js", "text/javascript"},
        {"/assets\\App-x.js", "/assets/App-x.js", "text/javascript"},
        {"/hosts/list", "/index.html", "text/html"},  // a route of the page
        {"/assets/", "/index.html", "text/html"},
        {"/INDEX.HTML", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
        {"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
        {"/assets/..\\..\\secret", "/index.html", "text/html"},
        {"/%FF", "/index.html", "text/html"},
        {"/missing.js", "/index.html", "text/html"},  // the index page's bytes decide the type
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/logo.svg", "/logo.svg", "image/svg+xml"},
        {"/logo.png", "/logo.png", "image/png"},
        {"/assets/index-czpf132K.css", "/assets/index-czpf132K.css", "text/css"},
        {"/assets/inter-latin-400-normal-abc.woff", "/assets/inter-latin-400-normal-abc.woff",
         "application/font-woff"},
        {"/assets/inter-latin-400-normal-abc.woff2", "/assets/inter-latin-400-normal-abc.woff2",
         "application/font-woff"},
        {"/assets/Symbols-abc.ttf", "/assets/Symbols-abc.ttf", "application/font-sfnt"},
        {"/licenses/LICENSE.txt", "/licenses/LICENSE.txt", "text/plain"},
    };
    const PageAssetProvider assets = test_assets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const AssetResponse r = serve_asset(assets, c.url);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        // HTML bodies are passed on as valid UTF-8, so for pages this equality holds only while
        // the HTML files in the folder are valid UTF-8 themselves.
        EXPECT_EQ(r.body, file_of(c.file));
    }
}

TEST(ServeAsset, TableWithoutIndexAnswers500WithTheRequestPath) {
    auto t = hand_table({{"/a.txt", brotli("hello")}});
    const PageAssetProvider assets = t->provider();
    const AssetResponse ok = serve_asset(assets, "/a.txt");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "text/plain");
    EXPECT_EQ(ok.body, "hello");

    // The message carries the request path after cutting and decoding, without the leading "/".
    // "/A.TXT" fails although "/a.txt" exists, since the lookup is case-sensitive and this table
    // has no index page to fall back to.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/missing?q#f", "asset not found: missing"},
        {"/", "asset not found: index.html"},
        {"/%FF/", "asset not found: \xef\xbf\xbd"},
        {"/A.TXT", "asset not found: A.TXT"},
    };
    for (const auto& [url, body] : cases) {
        SCOPED_TRACE(url);
        const AssetResponse r = serve_asset(assets, url);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.content_type, "text/plain");
        EXPECT_EQ(r.body, body);
    }
}

TEST(ServeAsset, HtmlIsPassedOnAsUtf8OtherFilesUnchanged) {
    // Both files hold the bytes ff fe. In the page each of them becomes its own U+FFFD while the
    // valid c3 a9 stays; in the other file they must arrive untouched.
    auto t = hand_table({{"/index.html", brotli("<!doctype html>caf\xc3\xa9 \xff\xfe end")},
                         {"/blob.bin", brotli(std::string_view("\xff\xfe\x00 raw", 7))}});
    const PageAssetProvider assets = t->provider();
    EXPECT_EQ(serve_asset(assets, "/").body, "<!doctype html>caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end");
    const AssetResponse bin = serve_asset(assets, "/blob.bin");
    // The length is given because of the zero byte; without it the string would end after two
    // bytes.
    EXPECT_EQ(bin.body, std::string("\xff\xfe\x00 raw", 7));
    EXPECT_EQ(bin.content_type, "application/octet-stream");
}

TEST(ContentType, SvgThenSignaturesThenExtension) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view path;
        std::string_view bytes;
        std::string_view type;
    };
    // Rows with zero bytes carry the sv suffix, since a plain literal would end at its first zero.
    // The "ftyp" literal is split because "\x18f" would be read as one longer hex escape. In
    // "dir.v2/LICENSE" the dot belongs to the folder, so the file counts as having no extension.
    const Case cases[] = {
        // HTML as the sniffing standard sees it: white space, any case, a terminating byte.
        {"index.html", "<!doctype html>\n<html>", "text/html"},
        {"page", " \t\r\n\f<HTML lang=en>", "text/html"},
        {"page", "<!DocType Html>", "text/html"},
        {"page", "<!-- note -->", "text/html"},
        {"page", "<p>", "text/html"},
        {"page", "<script>x</script>", "text/html"},
        {"page", "<html", "application/octet-stream"},     // no terminating byte
        {"page", "<htmlx>", "application/octet-stream"},
        {"page", "<br/>", "application/octet-stream"},     // "/" does not terminate a tag
        {"page", "x<html>", "application/octet-stream"},
        {"a.js", "<!doctype html>", "text/html"},          // the bytes win over the extension
        {"a.txt", "<b>bold</b>", "text/html"},
        // ".svg" goes by its extension before anything else.
        {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"logo.svg", "\x89PNG\r\n\x1a\n"sv, "image/svg+xml"},
        {"logo.svg", "<html>", "image/svg+xml"},
        // Signatures.
        {"x.txt", "\x89PNG\r\n\x1a\n\0\0"sv, "image/png"},
        {"x", "\xff\xd8\xff\xe0"sv, "image/jpeg"},
        {"x", "GIF89a", "image/gif"},
        {"x", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
        {"x", "\0\0\1\0\1\0"sv, "image/vnd.microsoft.icon"},
        {"x", "wOFF\0\1"sv, "application/font-woff"},
        {"x", "wOF2\0\1"sv, "application/font-woff"},
        {"x", "\0\1\0\0\0\x0c"sv, "application/font-sfnt"},
        {"x", "OTTO\0\x0c"sv, "application/font-sfnt"},
        {"x", "ID3\4\0"sv, "audio/mpeg"},
        {"x", "OggS\0"sv, "audio/ogg"},
        {"x", "\0\0\0\x18" "ftypisom"sv, "video/mp4"},
        {"x", "PK\3\4"sv, "application/zip"},
        {"x", "\x1f\x8b\x08\0"sv, "application/gzip"},
        {"x", "\0asm\1\0\0\0"sv, "application/wasm"},
        {"x", "%PDF-1.7", "application/pdf"},
        {"notes.txt", "BM is a bitmap's first two letters", "text/plain"},  // too weak for BMP
        // Extensions, when the bytes name no kind.
        {"a.js", "export {}", "text/javascript"},
        {"a.mjs", "export {}", "text/javascript"},
        {"a.css", "a{}", "text/css"},
        {"a.less", "a{}", "text/css"},
        {"a.sass", "a{}", "text/css"},
        {"a.styl", "a{}", "text/css"},
        {"a.csv", "1,2", "text/csv"},
        {"a.ico", "", "image/vnd.microsoft.icon"},
        {"a.json", "{}", "application/json"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.mp4", "", "video/mp4"},
        {"a.bin", "", "application/octet-stream"},
        {"a.rtf", "", "application/rtf"},
        {"a.txt", "plain", "text/plain"},
        {"a.html", "no tag here", "text/html"},
        {"a.xyz", "data", "text/html"},             // any other extension
        {"LICENSE", "MIT", "application/octet-stream"},  // no extension
        {"dir.v2/LICENSE", "MIT", "application/octet-stream"},
        {"", "", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + std::string(c.bytes));
        EXPECT_EQ(content_type_of(c.path, bytes_of(c.bytes)), c.type);
    }
}

TEST(AssetGen, RefusesAMissingOrEmptyFolderWithAClearMessage) {
    // The process id keeps runs at the same time apart, and the remove_all below clears what an
    // earlier run with the same id left behind.
    const fs::path dir = fs::temp_directory_path() / ("asset_gen_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The input folder holds a subfolder but no file, so the generator has to count files and not
    // directory entries.
    fs::create_directories(dir / "empty" / "sub");
    const fs::path out = dir / "out.cpp";
    const fs::path err = dir / "err.txt";
    // Quotes keep paths with spaces in one piece for the shell. Each run overwrites the error
    // file, so the checks after a run read that run's message.
    auto run = [&](const fs::path& input) {
        const std::string cmd = std::string("'") + MARVOLT_ASSET_GEN + "' '" + input.string() + "' '" +
                                out.string() + "' kX 2>'" + err.string() + "'";
        return std::system(cmd.c_str());
    };
    EXPECT_NE(run(dir / "absent"), 0);
    EXPECT_NE(read_file(err).find("does not exist"), std::string::npos) << read_file(err);
    EXPECT_NE(run(dir / "empty"), 0);
    EXPECT_NE(read_file(err).find("holds no files"), std::string::npos) << read_file(err);
    // A refused run must leave no output behind, as a build could take it for a finished source.
    EXPECT_FALSE(fs::exists(out));
    // The checks above are EXPECTs, which carry on after a failure, so the folder is removed even
    // then.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace marvolt::context
