/*
 * Parses version texts under the strict syntax, writes them back and orders them. Parsing cuts the
 * text from its right end: the build part, then the pre-release, then the three numbers, and a
 * breach is answered with an error that quotes the whole input. The comparison relies on what the
 * parser enforced, above all that numeric pre-release identifiers have no leading zeros.
 */
#include "context/semver.hpp"

#include <algorithm>
#include <optional>

namespace marvolt::context {

namespace {

// Empty text is not a number; all_of alone would accept it.
bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    // An empty part is refused, so a bare "1.0.0-" or "1.0.0+" fails instead of passing for a
    // version without that part.
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find('.', start);
        // For the last identifier end is npos, and substr cuts the oversized count down to the
        // rest of the text.
        const std::string_view id = s.substr(start, end - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
        if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop below
    // cannot overflow. Longer numbers are refused.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    auto fail = [&] { return std::unexpected(std::string("not a semantic version: \"") + std::string(text) + "\""); };
    SemanticVersion v;
    std::string_view core = text;
    // The build part goes first because it may contain "-": in "1.0.0+a-b" the dash must not start
    // a pre-release. A second "+" lands in the build text and fails there.
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return fail();
        core = core.substr(0, plus);
    }
    // The first dash splits, so "1.0.0-a-b" keeps "a-b" as its pre-release.
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return fail();
        core = core.substr(0, dash);
    }
    const std::size_t d1 = core.find('.');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return fail();
    auto major = parse_number(core.substr(0, d1));
    auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1));
    auto patch = parse_number(core.substr(d2 + 1));
    if (!major || !minor || !patch) return fail();
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string to_string(const SemanticVersion& v) {
    std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) s += "-" + v.pre;
    if (!v.build.empty()) s += "+" + v.build;
    return s;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) {
        if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        const std::size_t xe = x.find('.'), ye = y.find('.');
        const std::string_view xi = x.substr(0, xe), yi = y.substr(0, ye);
        const bool xn = is_digits(xi), yn = is_digits(yi);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            // Without leading zeros the longer number is the larger, so "9" is below "10" by
            // length alone; equal lengths compare as text. Nothing is converted, so numbers of any
            // length work.
            c = xi.size() != yi.size() ? xi.size() <=> yi.size() : xi.compare(yi) <=> 0;
        } else if (xn != yn) {
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = xi.compare(yi) <=> 0;
        }
        if (c != 0) return c;
        const bool xmore = xe != std::string_view::npos, ymore = ye != std::string_view::npos;
        // All shared identifiers were equal. The side with more left is greater, so "alpha" is
        // below "alpha.1"; if both have ended, the result is equal.
        if (!xmore || !ymore) return xmore <=> ymore;
        x.remove_prefix(xe + 1);
        y.remove_prefix(ye + 1);
    }
}

}  // namespace marvolt::context
