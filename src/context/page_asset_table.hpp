#pragma once
// The static form of the embedded page: a hash-and-displace (CHD) perfect-hash table of
// Brotli streams, filled by the generated source that tools/asset_gen writes at build time.
// Everything here is constant-initialised read-only data; nothing is copied at run time.
//
// A generated source for the symbol S defines, in this namespace:
//   extern const PageAssetTable S;                      the files
//   extern const std::span<const PolicyHash> SScriptHashes;  one entry per ".js" file
//   extern const PageHashMap SPageHashes;               per-page hash lists (empty)

#include "context/siphash.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace marvolt::context {

struct DisplacementPair {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

struct PageAssetRecord {
    std::string_view path;    // "/index.html", "/assets/App-x.js", ...
    std::string_view stream;  // one complete Brotli stream of the file's bytes
};

enum class PolicyHashKind : std::uint8_t { script, style };

// A source hash as a content security policy names it: "'sha256-<base64>'".
struct PolicyHash {
    PolicyHashKind kind = PolicyHashKind::script;
    std::string_view value;
};

struct PageHashRecord {
    std::string_view path;
    std::span<const PolicyHash> hashes;
};

// A perfect-hash map: every entry sits in the slot that the lookup of its path gives.
template <class Entry>
struct PerfectHashMap {
    std::uint64_t key = 0;
    std::span<const DisplacementPair> pairs;
    std::span<const Entry> entries;
};

// The three numbers a lookup takes from the keyed SipHash-1-3 (128-bit) of a key's bytes.
struct PerfectHashes {
    std::uint32_t g = 0;   // picks the bucket
    std::uint32_t f1 = 0;  // scaled by the bucket's d1
    std::uint32_t f2 = 0;  // added as is
};

inline PerfectHashes perfect_hashes(std::uint64_t hash_key, std::string_view key) noexcept {
    const SipHash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

// The slot of a key in a table of `slots` entries, under its bucket's pair; the arithmetic
// wraps at 32 bits before the modulo.
inline std::uint32_t displaced_slot(const PerfectHashes& h, DisplacementPair pair,
                                    std::uint32_t slots) noexcept {
    return (pair.d2 + h.f1 * pair.d1 + h.f2) % slots;
}

// The entry whose path equals `key` (byte for byte, case-sensitive), or nullptr.
template <class Entry>
const Entry* perfect_hash_find(const PerfectHashMap<Entry>& map, std::string_view key) noexcept {
    if (map.pairs.empty() || map.entries.empty()) return nullptr;
    const PerfectHashes h = perfect_hashes(map.key, key);
    const DisplacementPair pair = map.pairs[h.g % static_cast<std::uint32_t>(map.pairs.size())];
    const Entry& entry =
        map.entries[displaced_slot(h, pair, static_cast<std::uint32_t>(map.entries.size()))];
    return entry.path == key ? &entry : nullptr;
}

using PageAssetTable = PerfectHashMap<PageAssetRecord>;
using PageHashMap = PerfectHashMap<PageHashRecord>;

// The table of the page built into the executable.
extern const PageAssetTable kPageAssets;
extern const std::span<const PolicyHash> kPageAssetsScriptHashes;
extern const PageHashMap kPageAssetsPageHashes;

}  // namespace marvolt::context
