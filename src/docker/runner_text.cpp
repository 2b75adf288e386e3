// The remote runner's texts: quoting, the reference check, the wrapper script and the parse
// of its marked reply (no I/O here, so the parsers build on their own for fuzzing).
#include "docker/runner.hpp"

#include "runtime/text.hpp"
#include "runtime/utf8.hpp"

#include <charconv>

namespace marvolt::docker {

namespace {

bool ref_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '@' || c == '_';
}

std::string joined(const DockerArgs& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// One leading and one trailing line break ("\r\n" tried first), which the script's printf
// statements put around each captured file.
std::string_view strip_one_break(std::string_view s) {
  if (s.starts_with("\r\n")) s.remove_prefix(2);
  else if (s.starts_with('\n')) s.remove_prefix(1);
  if (s.ends_with("\r\n")) s.remove_suffix(2);
  else if (s.ends_with('\n')) s.remove_suffix(1);
  return s;
}

std::expected<std::int32_t, std::string> read_status(std::string_view after_marker) {
  const auto close = after_marker.find("__");
  if (close == std::string_view::npos) return std::unexpected(std::string("远程 Docker 命令退出码格式异常"));
  const std::string_view text = utf8::trim(after_marker.substr(0, close));
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int32_t value = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  // from_chars takes a "-" itself, but not "+"; a second sign is refused either way.
  const bool signed_twice = text.starts_with('+') && digits.starts_with('-');
  auto [end, ec] = std::from_chars(first, last, value);
  if (digits.empty() || signed_twice || ec != std::errc() || end != last || digits == "-")
    return std::unexpected("远程 Docker 命令退出码无效: " + std::string(text));
  return value;
}

}  // namespace

std::string docker_shell_quote(std::string_view text) {
  // Every argument has been checked for NUL by the wrapper before it gets here.
  return text::single_quoted(text, text::InnerQuote::DoubleQuoted).value_or("''");
}

std::expected<void, std::string> validate_docker_object_ref(std::string_view ref) {
  const std::string_view trimmed = utf8::trim(ref);
  if (trimmed.empty()) return std::unexpected(std::string(kRefEmpty));
  if (trimmed.size() > 256) return std::unexpected(std::string(kRefTooLong));
  for (unsigned char c : trimmed)
    if (!ref_char(c)) return std::unexpected(std::string(kRefIllegal));
  if (trimmed.front() == '-') return std::unexpected(std::string(kRefIllegal));
  return {};
}

std::expected<std::string, std::string> docker_wrapper_script(const DockerArgs& args) {
  std::string command = "docker";
  for (const auto& a : args) {
    auto quoted = text::single_quoted(a, text::InnerQuote::DoubleQuoted);
    if (!quoted) return std::unexpected(std::string(kArgumentNul));
    command += ' ';
    command += *quoted;
  }
  // The two capture files live in a private directory made for this call: a predictable
  // name in a shared /tmp could be a planted link. Without mktemp the process id names it,
  // made with mkdir (which refuses an existing name). When neither works the exit marker
  // alone comes back with 125, and the shell's own message before it is the error.
  const std::string statements[] = {
      "umask 077",
      "__calvex_docker_tmp=$(mktemp -d \"${TMPDIR:-/tmp}/.calvex_docker.XXXXXXXX\" 2>/dev/null) || "
      "{ __calvex_docker_tmp=\"${TMPDIR:-/tmp}/.calvex_docker_$$\" && mkdir \"$__calvex_docker_tmp\"; } || "
      "{ printf '\\n__CALVEX_DOCKER_EXIT:%s__\\n' 125; exit 125; }",
      "__calvex_docker_out=\"$__calvex_docker_tmp/out\"",
      "__calvex_docker_err=\"$__calvex_docker_tmp/err\"",
      "trap 'rm -rf \"$__calvex_docker_tmp\"' 0 1 2 15",
      command + " >\"$__calvex_docker_out\" 2>\"$__calvex_docker_err\"",
      "__calvex_docker_status=$?",
      "printf '\\n__CALVEX_DOCKER_STDOUT_BEGIN__\\n'",
      "if [ -f \"$__calvex_docker_out\" ]; then cat \"$__calvex_docker_out\"; fi",
      "printf '\\n__CALVEX_DOCKER_STDOUT_END__\\n'",
      "printf '\\n__CALVEX_DOCKER_STDERR_BEGIN__\\n'",
      "if [ -f \"$__calvex_docker_err\" ]; then cat \"$__calvex_docker_err\"; fi",
      "printf '\\n__CALVEX_DOCKER_STDERR_END__\\n'",
      "printf '\\n__CALVEX_DOCKER_EXIT:%s__\\n' \"$__calvex_docker_status\"",
  };
  std::string script;
  for (const auto& s : statements) {
    if (!script.empty()) script += "; ";
    script += s;
  }
  return script;
}

std::expected<std::string, std::string> wrap_docker_command(const DockerArgs& args) {
  auto script = docker_wrapper_script(args);
  if (!script) return script;
  return "/bin/sh -c " + docker_shell_quote(*script);
}

std::expected<MarkedOutput, std::string> parse_docker_marked_output(std::string_view reply) {
  const auto out_begin = reply.find(kStdoutBegin);
  if (out_begin == std::string_view::npos) {
    const auto exit_at = reply.rfind(kExitMarker);
    if (exit_at == std::string_view::npos) return std::unexpected(std::string("远程 Docker 命令未返回退出码"));
    auto status = read_status(reply.substr(exit_at + kExitMarker.size()));
    if (!status) return std::unexpected(std::move(status.error()));
    std::string_view out = reply.substr(0, exit_at);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.remove_suffix(1);
    return MarkedOutput{std::string(out), std::string(), *status};
  }
  const std::size_t out_from = out_begin + kStdoutBegin.size();
  const auto out_end = reply.find(kStdoutEnd, out_from);
  if (out_end == std::string_view::npos) return std::unexpected(std::string("远程 Docker 命令 stdout 标记缺失"));
  const auto err_begin = reply.find(kStderrBegin, out_end + kStdoutEnd.size());
  if (err_begin == std::string_view::npos) return std::unexpected(std::string("远程 Docker 命令 stderr 标记缺失"));
  const std::size_t err_from = err_begin + kStderrBegin.size();
  const auto err_end = reply.find(kStderrEnd, err_from);
  if (err_end == std::string_view::npos) return std::unexpected(std::string("远程 Docker 命令 stderr 结束标记缺失"));
  const auto exit_at = reply.find(kExitMarker, err_end + kStderrEnd.size());
  if (exit_at == std::string_view::npos) return std::unexpected(std::string("远程 Docker 命令未返回退出码"));
  auto status = read_status(reply.substr(exit_at + kExitMarker.size()));
  if (!status) return std::unexpected(std::move(status.error()));
  return MarkedOutput{std::string(strip_one_break(reply.substr(out_from, out_end - out_from))),
                      std::string(strip_one_break(reply.substr(err_from, err_end - err_from))), *status};
}

std::string failure_text(std::string_view stdout_text, std::string_view stderr_text, std::string_view fallback_prefix,
                         const DockerArgs& args) {
  if (auto e = utf8::trim(stderr_text); !e.empty()) return std::string(e);
  if (auto o = utf8::trim(stdout_text); !o.empty()) return std::string(o);
  return std::string(fallback_prefix) + joined(args);
}

}  // namespace marvolt::docker
