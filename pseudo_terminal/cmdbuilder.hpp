#pragma once
// The description of a program to start in a pseudo terminal: its arguments, environment
// and working directory, and what process start-up makes of them.
//
//   auto cmd = CommandBuilder::for_program("bash");   // environment: a snapshot of ours
//   cmd.add_arguments(std::vector<std::string>{"-l"});
//   cmd.set_variable("TERM", "xterm-256color");
//   cmd.directory = "/srv";
//
// Names of environment variables are kept exactly as spelled (Unix names are
// case-sensitive). The environment is a snapshot taken when the description is made; later
// changes to the process's environment do not reach it.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillterm {

// Variable name to value, ordered by name.
using Environment = std::map<std::string, std::string, std::less<>>;

class CommandBuilder {
 public:
  // The program alone as the argument list, a snapshot of the environment, no directory.
  static CommandBuilder for_program(std::string program);
  // No arguments: stands for the user's shell (see default_shell).
  static CommandBuilder default_program();

  // Appends each text as one argument, empty texts included. A default-program
  // description takes no arguments: that is refused (an empty sequence appends nothing).
  std::expected<void, std::string> add_arguments(std::span<const std::string> args);
  // Stores the variable, replacing an earlier value of the same name.
  void set_variable(std::string name, std::string value);
  std::optional<std::string> lookup_variable(std::string_view name) const;

  // What the child is given, computed when it starts:
  // the argument vector (the default program resolved; a text holding NUL is refused, as
  // it could not be passed whole),
  std::expected<std::vector<std::string>, std::string> child_argv() const;
  // the working directory: `directory` when it names an existing directory, else HOME when
  // that does, else none (the child keeps ours); relative ones are made absolute,
  std::optional<std::string> child_directory() const;
  // and the "NAME=value" entries in name order (entries holding NUL are refused).
  std::expected<std::vector<std::string>, std::string> environment_block() const;

  std::vector<std::string> arguments;
  std::optional<std::string> directory;
  Environment environment;
};

// A fresh snapshot of the process's environment. An entry is split at its first "=" after
// the first character; entries without one are skipped; a later duplicate name wins.
Environment command_environment();

// The user's shell: SHELL from `env` when set and not empty, else the login shell of the
// user's account, else /bin/bash.
std::string default_shell(const Environment& env);

// The arguments as one line a POSIX shell would read back the same (for messages).
std::string render_command_line(std::span<const std::string> argv);

}  // namespace quillterm
