#pragma once
// Test helpers for the updater: keys and signatures made by Debian's minisign, and the
// manifest the update server answers with.

#include "runtime/base64.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace marvolt::shell::updater::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command + " (is Debian's minisign installed?)");
  }
}

// A key pair of Debian's minisign, without a password.
struct MinisignKey {
  std::filesystem::path pub, sec;

  MinisignKey(const std::filesystem::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    run(fmt::format("minisign -G -f -W -p {} -s {}", quoted(pub), quoted(sec)));
  }
  // The public-key file's text, and the base64 of it as the configuration keeps keys.
  std::string file_text() const { return read_file(pub); }
  std::string config_text() const {
    const std::string text = file_text();
    return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Signs `file` into `signature` (prehashed unless `legacy`), with the trusted comment.
  std::string sign(const std::filesystem::path& file, const std::filesystem::path& signature, const std::string& comment,
                   bool legacy = false) const {
    run(fmt::format("minisign -S {} -s {} -m {} -x {} -t '{}'", legacy ? "-l" : "", quoted(sec), quoted(file),
                    quoted(signature), comment));
    return read_file(signature);
  }
};

inline std::string base64_of(std::string_view text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A 200 answer of the update server.
inline std::string manifest_json(std::string_view version, std::string_view url, std::string_view signature_text,
                                 std::string_view notes = "Fixes\nand more") {
  std::string escaped;
  for (char c : notes) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return fmt::format(R"({{"version":"{}","notes":"{}","pub_date":"2026-01-31T08:05:09Z","url":"{}","signature":"{}"}})",
                     version, escaped, url, base64_of(signature_text));
}

}  // namespace marvolt::shell::updater::testing
