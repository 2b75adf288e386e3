#pragma once
// The secrets a connect launch names by reference (`--password-env VAR`,
// `--password-file PATH`, ...) are read by the launching process: a variable exists only in
// the shell that started it, and a relative path is relative to its folder. A later copy
// hands what it read over the private single-instance socket with its launch (never on a
// command line); the running copy's page uses those values instead of reading its own.
// A variable that is not set or a file that cannot be read ends the launch with the reason.

#include <cstdlib>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace marvolt::shell::launch_secrets {

// A file named by a secret option is read up to this size (a private key with room to spare).
inline constexpr std::size_t kMaxSecretFileBytes = 256 << 10;

struct Secrets {
  std::map<std::string, std::string> env;    // variable name -> its value
  std::map<std::string, std::string> files;  // path as written -> the file's text
  bool empty() const { return env.empty() && files.empty(); }
  friend bool operator==(const Secrets&, const Secrets&) = default;
};

using GetEnv = std::function<const char*(const char*)>;

// Reads what the connect options of `argv` (the program first, then "connect" or "ssh" and
// its options, as the page parses them) name; nothing for any other launch. A relative path
// is read from `cwd`.
std::expected<Secrets, std::string> read(std::span<const std::string> argv, const std::string& cwd,
                                         const GetEnv& getenv = [](const char* name) { return ::getenv(name); });

}  // namespace marvolt::shell::launch_secrets
