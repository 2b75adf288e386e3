/*
 * Turns a JSON text of SSH algorithm preferences into an SshAlgorithmPreferences, and keeps the
 * tables of algorithm names that single entries can be matched against. The text is first parsed
 * into a value tree; an object then gets a second, streaming pass that looks for repeated fields
 * before its fields are picked by name, while an array is read by position. Both forms end in the
 * same per-field reader. Reading does not compare the listed names with the tables: that is a
 * separate step, made one entry at a time through the lookup functions at the end. The first
 * problem found ends the reading and comes back as text.
 */
#include "ssh_protocol/preferences.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vaska {
namespace {

// The index in this array ties the code together: it selects the flag in seen, the target in
// read_field and the position in the array form. A reordering here must be repeated in
// read_field's slots.
constexpr std::array<std::string_view, 6> kFields = {"mode", "kex", "hostKeys", "ciphers", "macs", "compression"};

// Finds a field name given twice in the top-level object (the value tree keeps only one).
struct DuplicateFinder {
  // basic_parser requires these four limits from its handler; the largest size_t means no limit of
  // its own.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  // Counts open objects and arrays together, so keys of the top-level object are met at depth 1.
  // In {"kex":[{"kex":1}]} the inner key is at depth 3 and is not a repeat.
  int depth = 0;
  // Collects a key that the parser delivers in pieces; on_key brings the last piece.
  std::string key;
  std::array<bool, 6> seen{};
  // Holds the first repeated field only, as a view into kFields, so it does not depend on the key
  // buffer.
  std::optional<std::string_view> duplicate;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { ++depth; return true; }
  bool on_object_end(std::size_t, boost::system::error_code&) { --depth; return true; }
  bool on_array_begin(boost::system::error_code&) { ++depth; return true; }
  bool on_array_end(std::size_t, boost::system::error_code&) { --depth; return true; }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) { key.append(s); return true; }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    key.append(s);
    // Only names from kFields are tracked; a repeated unknown key goes unnoticed.
    if (depth == 1 && !duplicate) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (key == kFields[i]) {
          if (seen[i]) duplicate = kFields[i];
          seen[i] = true;
        }
      }
    }
    // Needed for nested and unknown keys too: without it "kex" followed by "macs" would be
    // compared as "kexmacs".
    key.clear();
    return true;
  }
  bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

// Describes a value for the error texts, with its content for scalars: 5 gives integer `5`, while
// arrays and objects are named by kind alone.
std::string type_name(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: return fmt::format("floating point `{}`", v.get_double());
    case boost::json::kind::string: return fmt::format("string \"{}\"", std::string_view(v.get_string()));
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  return "value";
}

std::expected<std::optional<std::string>, std::string> read_text(const boost::json::value& v) {
  // Null is a success that holds an empty optional, which callers must keep apart from the error
  // state of the expected.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(v)));
  return std::optional<std::string>(std::string(v.get_string()));
}

std::expected<std::optional<std::vector<std::string>>, std::string> read_list(const boost::json::value& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  if (!v.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", type_name(v)));
  // An empty array yields a present but empty list, unlike null, which yields no list.
  std::vector<std::string> out;
  for (const auto& e : v.get_array()) {
    // One element that is not a string, null included, rejects the whole list.
    if (!e.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(e)));
    out.emplace_back(e.get_string());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

// Expects i below 6. The tests on t and l ask whether reading failed, not whether a value is
// present, so a null is stored as an empty optional.
std::expected<void, std::string> read_field(SshAlgorithmPreferences& p, std::size_t i, const boost::json::value& v) {
  if (i == 0) {
    auto t = read_text(v);
    if (!t) return std::unexpected(t.error());
    p.mode = std::move(*t);
    return {};
  }
  auto l = read_list(v);
  if (!l) return std::unexpected(l.error());
  // Slot 0 is a placeholder, since mode is a single text and has returned above; the rest follow
  // the order of kFields.
  std::optional<std::vector<std::string>>* slots[] = {nullptr, &p.kex, &p.hostKeys, &p.ciphers, &p.macs, &p.compression};
  *slots[i] = std::move(*l);
  return {};
}

// Unicode White_Space at both ends (ASCII and the multi-byte spaces in UTF-8).
std::string_view trim(std::string_view s) {
  static constexpr std::string_view kSpaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  // Each pass removes at most one space character, and the loop ends on a pass that removes none.
  // A blank followed by U+00A0 takes two removing passes, of one byte and then two.
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    const char c = s.front();
    // The range from tab to carriage return covers the five ASCII control spaces. Bytes of a
    // multi-byte character fall outside it whether char is signed or not.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (auto sp : kSpaces)
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        changed = true;
        break;
      }
  }
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    const char c = s.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    // Matching bytes from the end is sound for valid UTF-8: each listed sequence starts with a
    // lead byte, so it cannot match the tail of a longer character.
    for (auto sp : kSpaces)
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        changed = true;
        break;
      }
  }
  return s;
}

// Returns the table's own view rather than the trimmed entry, so the result stays valid after the
// entry's text is gone. The match is exact and case-sensitive: " aes256-ctr\n" is found,
// "AES256-CTR" is not.
std::optional<std::string_view> check(const std::vector<std::string_view>& admitted, std::string_view entry) {
  const std::string_view t = trim(entry);
  for (auto n : admitted)
    if (n == t) return n;
  return std::nullopt;
}

}  // namespace

std::expected<SshAlgorithmPreferences, std::string> read_ssh_algorithm_preferences(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec) return std::unexpected(ec.message());
  SshAlgorithmPreferences p;
  if (v.is_object()) {
    boost::json::basic_parser<DuplicateFinder> finder(boost::json::parse_options{});
    // The false says that no more input follows this chunk. The same text has already parsed
    // without error above.
    finder.write_some(false, json.data(), json.size(), ec);
    // Checked before any field is read, so a repeated field is reported ahead of a wrong type.
    if (auto d = finder.handler().duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *d));
    const auto& obj = v.get_object();
    // Walks the known names rather than the object's keys: unknown keys are ignored, missing ones
    // leave their member untouched, and type errors surface in kFields order, not in document
    // order.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = obj.find(kFields[i]);
      if (it == obj.end()) continue;
      if (auto r = read_field(p, i, it->value()); !r) return std::unexpected(r.error());
    }
    return p;
  }
  if (v.is_array()) {
    const auto& arr = v.get_array();
    // The array form has no optional tail: all six positions must be present, with null for an
    // unset one. Five elements give "invalid length 5", and seven fail below with a different
    // ending.
    if (arr.size() < kFields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected struct SshAlgorithmPreferences with 6 elements", arr.size()));
    if (arr.size() > kFields.size())
      return std::unexpected(fmt::format("invalid length {}, expected 6 elements in sequence", arr.size()));
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (auto r = read_field(p, i, arr[i]); !r) return std::unexpected(r.error());
    return p;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct SshAlgorithmPreferences", type_name(v)));
}

const std::vector<std::string_view>& compatible_kex() {
  // Built on the first call and shared afterwards; the views point at string literals, so names
  // handed out by check last as long as the program.
  static const std::vector<std::string_view> v = {
      "curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
      "ecdh-sha2-nistp521", "diffie-hellman-group16-sha512", "diffie-hellman-group14-sha256",
      "diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1"};
  return v;
}
const std::vector<std::string_view>& compatible_host_keys() {
  static const std::vector<std::string_view> v = {"ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                  "ecdsa-sha2-nistp521", "rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"};
  return v;
}
const std::vector<std::string_view>& compatible_ciphers() {
  static const std::vector<std::string_view> v = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com",
                                                  "aes256-ctr", "aes192-ctr", "aes128-ctr", "aes256-cbc",
                                                  "aes192-cbc", "aes128-cbc", "3des-cbc"};
  return v;
}
const std::vector<std::string_view>& compatible_macs() {
  static const std::vector<std::string_view> v = {"hmac-sha2-512-etm@openssh.com", "hmac-sha2-256-etm@openssh.com",
                                                  "hmac-sha2-512", "hmac-sha2-256", "hmac-sha1-etm@openssh.com",
                                                  "hmac-sha1"};
  return v;
}
const std::vector<std::string_view>& compatible_compression() {
  // Here "none" is an ordinary admitted name; the cipher and MAC tables do not list it, so it is
  // refused there.
  static const std::vector<std::string_view> v = {"none", "zlib", "zlib@openssh.com"};
  return v;
}

// Each of these lookups gives nullopt for a name outside its own table, and also for an entry that
// is blank after trimming.
std::optional<std::string_view> kex_algorithm_name(std::string_view e) { return check(compatible_kex(), e); }
std::optional<std::string_view> host_key_algorithm_name(std::string_view e) { return check(compatible_host_keys(), e); }
std::optional<std::string_view> cipher_algorithm_name(std::string_view e) { return check(compatible_ciphers(), e); }
std::optional<std::string_view> mac_algorithm_name(std::string_view e) { return check(compatible_macs(), e); }
std::optional<std::string_view> compression_algorithm_name(std::string_view e) {
  return check(compatible_compression(), e);
}

}  // namespace vaska
