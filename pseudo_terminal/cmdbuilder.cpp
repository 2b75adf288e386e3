/*
 * Turns a command description into what a child process needs at start-up: an argument vector, a
 * working directory and a block of environment strings. A builder starts from a snapshot of the
 * process environment, callers then change its public fields or use the setters, and the three
 * const methods compute their results from the fields as they stand at the call. An empty argument
 * list is the marker for the default program, so the shell is looked up only when the vector is
 * asked for. Text that cannot be passed on comes back as an error string, with the offending text
 * escaped.
 */
#include "pseudo_terminal/cmdbuilder.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace quillterm {
namespace {

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The text as a double-quoted literal with escapes, so that a NUL or a control is visible.
std::string quoted_debug(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass through unchanged;
        // as signed values they would be below 0x20 and get escaped. ESC (0x1b) becomes \x1b.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  // The error_code overload makes a failed lookup count as "not a directory" instead of throwing.
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string absolute_of(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

std::string passwd_shell() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest, hence the fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A missing account is reported as success with a null result, so both are checked. The strings
  // in pw point into buf, so the shell must be copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_shell) return {};
  return found->pw_shell;
}

}  // namespace

CommandBuilder CommandBuilder::for_program(std::string program) {
  CommandBuilder b;
  b.arguments.push_back(std::move(program));
  b.environment = command_environment();
  return b;
}

CommandBuilder CommandBuilder::default_program() {
  CommandBuilder b;
  b.environment = command_environment();
  return b;
}

std::expected<void, std::string> CommandBuilder::add_arguments(std::span<const std::string> args) {
  if (args.empty()) return {};
  if (arguments.empty()) return std::unexpected(std::string("attempted to add args to a default_prog builder"));
  arguments.insert(arguments.end(), args.begin(), args.end());
  return {};
}

void CommandBuilder::set_variable(std::string name, std::string value) {
  environment.insert_or_assign(std::move(name), std::move(value));
}

std::optional<std::string> CommandBuilder::lookup_variable(std::string_view name) const {
  if (auto it = environment.find(name); it != environment.end()) return it->second;
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> CommandBuilder::child_argv() const {
  // SHELL is read from this builder's environment, so a value set with set_variable decides the
  // program.
  if (arguments.empty()) return std::vector<std::string>{default_shell(environment)};
  for (const auto& a : arguments) {
    if (holds_nul(a)) return std::unexpected("invalid encoding for command line argument " + quoted_debug(a));
  }
  return arguments;
}

std::optional<std::string> CommandBuilder::child_directory() const {
  if (directory && is_directory(*directory)) return absolute_of(*directory);
  if (auto home = lookup_variable("HOME"); home && is_directory(*home)) return absolute_of(*home);
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> CommandBuilder::environment_block() const {
  std::vector<std::string> block;
  block.reserve(environment.size());
  for (const auto& [name, value] : environment) {
    // A name holding "=" would read back as another variable.
    if (name.empty() || holds_nul(name) || name.find('=') != std::string::npos || holds_nul(value)) {
      return std::unexpected("invalid environment variable " + quoted_debug(name));
    }
    block.push_back(name + "=" + value);
  }
  return block;
}

Environment command_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.size() < 2) continue;
    // Searching from index 1 keeps the name from being empty. "A=b=c" splits into "A" and "b=c".
    const auto eq = entry.find('=', 1);
    if (eq == std::string_view::npos) continue;
    env.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::string default_shell(const Environment& env) {
  if (auto it = env.find("SHELL"); it != env.end() && !it->second.empty()) return it->second;
  if (auto shell = passwd_shell(); !shell.empty()) return shell;
  return "/bin/bash";
}

std::string render_command_line(std::span<const std::string> argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument is not plain: it must appear as '' or it would vanish from the line.
    const bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    for (char c : a) {
      if (c == '\'') {
        // A single quote cannot be escaped inside single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        line += "'\\''";
      } else if (c == '\0') {
        line += "\\0";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

}  // namespace quillterm
