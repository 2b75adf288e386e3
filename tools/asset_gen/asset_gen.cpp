// asset_gen <input_dir> <output.cpp> <symbol>
//
// Turns a folder of page files into a C++ source that holds them as Brotli streams in a
// perfect-hash table (see src/context/page_asset_table.hpp). Paths are the files' paths
// relative to the folder, with a leading "/". The output is deterministic: the same folder
// gives the same source, so rebuilds and compiler caches stay warm.

#include "context/page_asset_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using marvolt::context::DisplacementPair;
using marvolt::context::PerfectHashes;

namespace {

constexpr int kWindowBits = 22;
constexpr std::size_t kBigFile = 1 << 20;  // files this size and up use a faster quality
constexpr int kQualitySmall = 11;
constexpr int kQualityBig = 9;
constexpr std::size_t kBucketLoad = 5;  // keys per bucket on average
constexpr std::uint64_t kFirstHashKey = 0x6d61'7276'6f6c'7431ULL;
constexpr int kMaxHashKeys = 100000;

struct InputFile {
    std::string path;  // "/assets/x.js"
    std::string bytes;
    std::string stream;
};

std::expected<std::string, std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", file.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
    return bytes;
}

std::expected<std::vector<InputFile>, std::string> collect(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return std::unexpected(fmt::format("input folder {} does not exist or is not a folder",
                                           dir.string()));
    std::vector<InputFile> files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string rel = fs::relative(it->path(), dir, ec).generic_string();
        if (ec) break;
        auto bytes = read_file(it->path());
        if (!bytes) return std::unexpected(bytes.error());
        files.push_back({"/" + rel, std::move(*bytes), {}});
    }
    if (ec) return std::unexpected(fmt::format("cannot walk {}: {}", dir.string(), ec.message()));
    if (files.empty())
        return std::unexpected(fmt::format(
            "input folder {} holds no files; build the page first", dir.string()));
    std::sort(files.begin(), files.end(),
              [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    return files;
}

// The window size a stream's header declares (RFC 7932, section 9.1).
int declared_window_bits(std::string_view stream) {
    if (stream.empty()) return 0;
    const unsigned b = static_cast<unsigned char>(stream[0]);
    if ((b & 1) == 0) return 16;
    const unsigned n = (b >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    const unsigned m = (b >> 4) & 7;
    if (m == 1) return 0;  // large-window stream, never written here
    return m != 0 ? 8 + static_cast<int>(m) : 17;
}

std::optional<std::string> brotli_decode(std::string_view stream) {
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (dec == nullptr) return std::nullopt;
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t avail_in = stream.size();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buf[65536];
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(dec);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::expected<std::string, std::string> brotli_encode(const InputFile& file) {
    BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (enc == nullptr) return std::unexpected("out of memory");
    const int quality = file.bytes.size() < kBigFile ? kQualitySmall : kQualityBig;
    BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, kWindowBits);
    BrotliEncoderSetParameter(enc, BROTLI_PARAM_SIZE_HINT,
                              static_cast<std::uint32_t>(std::min<std::size_t>(file.bytes.size(), 1u << 30)));
    std::string out;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
    std::size_t avail_in = file.bytes.size();
    bool ok = true;
    while (true) {
        std::uint8_t buf[65536];
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        if (!BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                         &avail_out, &next_out, nullptr)) {
            ok = false;
            break;
        }
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        if (BrotliEncoderIsFinished(enc)) break;
    }
    BrotliEncoderDestroyInstance(enc);
    if (!ok) return std::unexpected(fmt::format("{}: Brotli compression failed", file.path));
    // Check the stream before it goes into the program.
    if (declared_window_bits(out) != kWindowBits)
        return std::unexpected(fmt::format("{}: stream declares a {}-bit window, not {}", file.path,
                                           declared_window_bits(out), kWindowBits));
    auto back = brotli_decode(out);
    if (!back || *back != file.bytes)
        return std::unexpected(fmt::format("{}: stream does not decode to the file", file.path));
    return out;
}

std::expected<void, std::string> compress_all(std::vector<InputFile>& files) {
    // Largest first, so the slowest file does not start last.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return files[a].bytes.size() > files[b].bytes.size();
    });
    std::vector<std::string> errors(files.size());
    std::atomic<std::size_t> next{0};
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>({8, hw, files.size()});
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
            InputFile& f = files[order[i]];
            auto stream = brotli_encode(f);
            if (stream)
                f.stream = std::move(*stream);
            else
                errors[order[i]] = stream.error();
        }
    };
    std::vector<std::jthread> pool;
    for (std::size_t i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    pool.clear();
    for (const auto& e : errors)
        if (!e.empty()) return std::unexpected(e);
    return {};
}

struct PerfectHashLayout {
    std::uint64_t key = 0;
    std::vector<DisplacementPair> pairs;
    std::vector<std::size_t> slot_of;  // file index -> slot
};

// One attempt of hash-and-displace under `key`: buckets are placed largest first, each with
// the first (d1, d2) that sends all its keys to free, distinct slots.
std::optional<PerfectHashLayout> try_layout(std::uint64_t key, const std::vector<InputFile>& files) {
    const std::size_t n = files.size();
    const std::size_t bucket_count = (n + kBucketLoad - 1) / kBucketLoad;
    std::vector<PerfectHashes> hashes;
    hashes.reserve(n);
    for (const auto& f : files) hashes.push_back(marvolt::context::perfect_hashes(key, f.path));

    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<std::size_t> bucket_order(bucket_count);
    std::iota(bucket_order.begin(), bucket_order.end(), 0);
    std::stable_sort(bucket_order.begin(), bucket_order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    PerfectHashLayout layout;
    layout.key = key;
    layout.pairs.assign(bucket_count, {});
    layout.slot_of.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::uint32_t> trial;
    const auto slots = static_cast<std::uint32_t>(n);
    for (std::size_t b : bucket_order) {
        const auto& members = buckets[b];
        if (members.empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < slots && !placed; ++d2) {
                trial.clear();
                bool fits = true;
                for (std::size_t i : members) {
                    const std::uint32_t s = marvolt::context::displaced_slot(hashes[i], {d1, d2}, slots);
                    if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
                        fits = false;
                        break;
                    }
                    trial.push_back(s);
                }
                if (!fits) continue;
                for (std::size_t j = 0; j < members.size(); ++j) {
                    taken[trial[j]] = true;
                    layout.slot_of[members[j]] = trial[j];
                }
                layout.pairs[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    return layout;
}

std::expected<PerfectHashLayout, std::string> find_layout(const std::vector<InputFile>& files) {
    for (int attempt = 0; attempt < kMaxHashKeys; ++attempt) {
        if (auto layout = try_layout(kFirstHashKey + static_cast<std::uint64_t>(attempt), files))
            return *layout;
    }
    return std::unexpected(fmt::format("no perfect hash found for {} paths", files.size()));
}

// The hash a content security policy names for a script: SHA-256 of the text with every
// CR LF read as LF, in standard Base64.
std::string script_hash(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text.push_back(bytes[i]);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha256(), nullptr);
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int b64_len = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
    return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(b64),
                                                        static_cast<std::size_t>(b64_len)));
}

// Bytes as the body of a C++ string literal: printable ASCII as is, the rest as octal
// escapes (the shortest form unless an octal digit follows), split into lines.
void append_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t kLine = 120;
    std::size_t col = 0;
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (col >= kLine) {
            out += "\"\n\"";
            col = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            ++col;
            continue;
        }
        const bool digit_follows = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '7';
        char esc[8];
        const int len = digit_follows ? std::snprintf(esc, sizeof esc, "\\%03o", c)
                                      : std::snprintf(esc, sizeof esc, "\\%o", c);
        out.append(esc, static_cast<std::size_t>(len));
        col += static_cast<std::size_t>(len);
    }
    out += '"';
}

std::string render(const std::vector<InputFile>& files, const PerfectHashLayout& layout,
                   std::string_view symbol, std::string_view source_dir) {
    std::string out;
    std::size_t total = 0;
    for (const auto& f : files) total += f.stream.size();
    out.reserve(total * 2 + 4096);
    out += fmt::format("// Generated by asset_gen from {} ({} files): do not edit.\n", source_dir,
                       files.size());
    out += "#include \"context/page_asset_table.hpp\"\n\nnamespace marvolt::context {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += fmt::format("// {} ({} bytes)\nconstexpr char kStream{}[] =\n", files[i].path,
                           files[i].bytes.size(), i);
        append_literal(out, files[i].stream);
        out += ";\n\n";
    }

    std::vector<std::size_t> by_slot(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) by_slot[layout.slot_of[i]] = i;
    out += "constexpr PageAssetRecord kRecords[] = {\n";
    for (std::size_t i : by_slot) {
        out += "    {std::string_view{";
        append_literal(out, files[i].path);
        out += fmt::format(", {}}}, std::string_view{{kStream{}, {}}}}},\n", files[i].path.size(), i,
                           files[i].stream.size());
    }
    out += "};\n\nconstexpr DisplacementPair kPairs[] = {\n";
    for (const auto& p : layout.pairs) out += fmt::format("    {{{}u, {}u}},\n", p.d1, p.d2);
    out += "};\n\n";

    std::vector<std::string> hashes;
    for (const auto& f : files)
        if (f.path.ends_with(".js")) hashes.push_back(script_hash(f.bytes));
    if (!hashes.empty()) {
        out += "constexpr PolicyHash kScriptHashes[] = {\n";
        for (const auto& h : hashes)
            out += fmt::format("    {{PolicyHashKind::script, \"{}\"}},\n", h);
        out += "};\n\n";
    }
    out += "}  // namespace\n\n";
    out += fmt::format("extern const PageAssetTable {0};\n"
                       "constinit const PageAssetTable {0}{{0x{1:016x}ULL, kPairs, kRecords}};\n\n",
                       symbol, layout.key);
    out += fmt::format("extern const std::span<const PolicyHash> {0}ScriptHashes;\n"
                       "constinit const std::span<const PolicyHash> {0}ScriptHashes{{{1}}};\n\n",
                       symbol, hashes.empty() ? "" : "kScriptHashes");
    out += fmt::format("extern const PageHashMap {0}PageHashes;\n"
                       "constinit const PageHashMap {0}PageHashes{{0, {{}}, {{}}}};\n\n",
                       symbol);
    out += "}  // namespace marvolt::context\n";
    return out;
}

std::expected<void, std::string> write_atomically(const fs::path& target, const std::string& text) {
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    fs::path tmp = target;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(fmt::format("cannot write {}", tmp.string()));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) return std::unexpected(fmt::format("cannot write {}", tmp.string()));
    }
    fs::rename(tmp, target, ec);
    if (ec) return std::unexpected(fmt::format("cannot rename {}: {}", tmp.string(), ec.message()));
    return {};
}

bool valid_symbol(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::expected<void, std::string> run(const fs::path& input, const fs::path& output,
                                     std::string_view symbol) {
    if (!valid_symbol(symbol))
        return std::unexpected(fmt::format("'{}' is not a C++ identifier", symbol));
    auto files = collect(input);
    if (!files) return std::unexpected(files.error());
    if (files->size() > 0xffffffffu) return std::unexpected("too many files");
    if (auto r = compress_all(*files); !r) return r;
    auto layout = find_layout(*files);
    if (!layout) return std::unexpected(layout.error());
    fs::path name = input.lexically_normal();
    if (name.filename().empty()) name = name.parent_path();
    return write_atomically(output, render(*files, *layout, symbol, name.filename().string()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: asset_gen <input_dir> <output.cpp> <symbol>\n", stderr);
        return 2;
    }
    if (auto r = run(argv[1], argv[2], argv[3]); !r) {
        fmt::print(stderr, "asset_gen: {}\n", r.error());
        return 1;
    }
    return 0;
}
