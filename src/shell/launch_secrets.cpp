#include "shell/launch_secrets.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::shell::launch_secrets {

namespace {

constexpr std::string_view kEnvOptions[] = {"password-env", "passphrase-env"};
constexpr std::string_view kFileOptions[] = {"password-file", "passphrase-file", "private-key-file"};

bool one_of(std::string_view key, std::span<const std::string_view> keys) {
  for (auto k : keys)
    if (k == key) return true;
  return false;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::expected<std::string, std::string> read_file(const std::string& path, const std::string& cwd) {
  const std::string full = path.starts_with('/') || cwd.empty() ? path : cwd + "/" + path;
  const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxSecretFileBytes) {
      ::close(fd);
      return std::unexpected(fmt::format("larger than {} bytes", kMaxSecretFileBytes));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::expected<Secrets, std::string> read(std::span<const std::string> argv, const std::string& cwd, const GetEnv& getenv) {
  Secrets out;
  if (argv.size() < 2 || (argv[1] != "connect" && argv[1] != "ssh")) return out;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (!arg.starts_with("--") || arg.size() == 2) continue;
    std::string key;
    std::string value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      key = std::string(arg.substr(2, eq - 2));
      value = std::string(arg.substr(eq + 1));
    } else {
      key = std::string(arg.substr(2));
      // As the page reads it: the next word is the value unless it is another option.
      if (i + 1 < argv.size() && !argv[i + 1].starts_with('-')) value = argv[++i];
    }
    const bool env = one_of(key, kEnvOptions);
    if (!env && !one_of(key, kFileOptions)) continue;
    value = trimmed(value);
    if (value.empty()) return std::unexpected(fmt::format("--{} needs a value", key));
    if (env) {
      const char* got = getenv(value.c_str());
      if (!got) return std::unexpected(fmt::format("--{} {}: the variable is not set", key, value));
      out.env[value] = got;
    } else {
      auto text = read_file(value, cwd);
      if (!text) return std::unexpected(fmt::format("--{} {}: {}", key, value, text.error()));
      out.files[value] = std::move(*text);
    }
  }
  return out;
}

}  // namespace marvolt::shell::launch_secrets
