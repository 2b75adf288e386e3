#pragma once
// The user's SSH algorithm preferences as the page sends them (JSON text), and the name
// checks that admit the entries of a user-chosen list.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaska {

struct SshAlgorithmPreferences {
  std::optional<std::string> mode;  // "modern", "custom"; anything else: compatible lists
  std::optional<std::vector<std::string>> kex;
  std::optional<std::vector<std::string>> hostKeys;
  std::optional<std::vector<std::string>> ciphers;
  std::optional<std::vector<std::string>> macs;
  std::optional<std::vector<std::string>> compression;
  friend bool operator==(const SshAlgorithmPreferences&, const SshAlgorithmPreferences&) = default;
};

// Reads the JSON text (object by key, or an array of the six fields in order). The error
// is the reader's text ("duplicate field `macs`", "invalid length 2, expected struct
// SshAlgorithmPreferences with 6 elements", ...).
std::expected<SshAlgorithmPreferences, std::string> read_ssh_algorithm_preferences(std::string_view json);

// Name checks: trim Unicode white space at both ends, then compare exactly; the canonical
// name, or nothing.
std::optional<std::string_view> kex_algorithm_name(std::string_view entry);
std::optional<std::string_view> host_key_algorithm_name(std::string_view entry);
std::optional<std::string_view> cipher_algorithm_name(std::string_view entry);
std::optional<std::string_view> mac_algorithm_name(std::string_view entry);
std::optional<std::string_view> compression_algorithm_name(std::string_view entry);

// The compatible ("compatibility" / default) lists, in preference order.
const std::vector<std::string_view>& compatible_kex();
const std::vector<std::string_view>& compatible_host_keys();
const std::vector<std::string_view>& compatible_ciphers();
const std::vector<std::string_view>& compatible_macs();
const std::vector<std::string_view>& compatible_compression();

}  // namespace vaska
