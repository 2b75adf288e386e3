#pragma once
// Test helpers for key files: a throw-away folder, running ssh-keygen/openssl, and the
// OpenSSH public-key line of a loaded key, to compare with what `ssh-keygen -y` prints.

#include "ssh_protocol/keys.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace vaska::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vaska-keys-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
};

// Runs a shell command line (the tests build it from fixed parts and temp-folder paths).
inline CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* p = popen(("( " + command + " ) 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// "type base64" of a public-key line, without the comment.
inline std::string public_line_head(std::string_view line) {
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::string(line);
  const auto end = line.find_first_of(" \r\n", sp + 1);
  return std::string(line.substr(0, end));
}

// The "type base64" line of a key.
inline std::string public_line(const PublicKey& key) {
  SecureBuffer blob = public_key_blob(key);
  std::string b64(4 * ((blob.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob.data(), static_cast<int>(blob.size()));
  b64.resize(static_cast<std::size_t>(n));
  return std::string(key.key_type_name()) + " " + b64;
}

}  // namespace vaska::testing
