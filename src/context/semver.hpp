#pragma once
// Semantic versions (semver.org 2.0.0): the strict syntax and the precedence order.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace marvolt::context {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // "" when absent
    std::string build;  // "" when absent
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Strict semantic-version syntax: three numbers without leading zeros, optional
// "-pre.release" and "+build" parts of [0-9A-Za-z-] identifiers.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);
std::string to_string(const SemanticVersion& version);

// Precedence: numbers first, a pre-release below its release, pre-release identifiers
// compared one by one (numbers numerically and below texts, texts by bytes, fewer below
// more); build parts take no part.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace marvolt::context
