// The readers of docker's listings, the error kinds and the argument words of the operations
// (no I/O here, so they build on their own for fuzzing).
#include "docker/operations.hpp"

#include "models/json_text.hpp"
#include "runtime/utf8.hpp"

#include <algorithm>

namespace marvolt::docker {

namespace {

// Only A to Z change. Bytes of multi-byte UTF-8 characters lie outside that range, so Chinese text
// passes through intact and can still be searched for.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The string member `key` of an object (the last one when the key repeats), else empty.
std::string member_text(const models::TextValue& v, std::string_view key) {
  if (v.kind != models::ValueKind::Object) return {};
  // Walks backwards so that the last of several equal keys is met first; the test before the
  // decrement keeps the unsigned index from wrapping when there are no keys.
  for (std::size_t i = v.keys.size(); i-- > 0;) {
    if (v.keys[i] != key) continue;
    // The keys and items run in parallel, so one index serves both.
    const auto& m = v.items[i];
    // The last occurrence decides even when it is not a string: a text followed by a number under
    // the same key gives empty, not the earlier text.
    return m.kind == models::ValueKind::String ? m.text : std::string();
  }
  return {};
}

// Prefers docker's own state and otherwise reads one from the human-readable status, ignoring
// ASCII case. A status that fits no rule, such as "Dead", gives an empty state.
std::string derived_state(std::string_view state, std::string_view status) {
  if (!utf8::trim(state).empty()) return std::string(state);
  const std::string s = lower_ascii(utf8::trim(status));
  // Must stay ahead of the "paused" test: "Up 2 hours (Paused)" counts as running, and moving this
  // line down would turn it into paused.
  if (s.starts_with("up")) return "running";
  if (contains(s, "paused")) return "paused";
  if (contains(s, "restarting")) return "restarting";
  if (s.starts_with("created")) return "created";
  if (s.starts_with("exited")) return "exited";
  return {};
}

// The non-blank lines of an output, each trimmed of Unicode white space.
std::vector<std::string_view> listing_lines(std::string_view output) {
  // The views point into the caller's output, so that text has to outlive the returned list.
  std::vector<std::string_view> out;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // The last line may lack a line feed; then everything is consumed, which ends the loop.
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    // Trimming also takes the carriage return of a CRLF ending.
    line = utf8::trim(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Applies one line parser to every non-blank line in order. The first failure discards the records
// read so far and returns that error, so a caller never gets part of a listing; output without any
// visible line gives an empty vector.
template <class T, class Parse>
std::expected<std::vector<T>, std::string> parse_lines(std::string_view output, Parse parse) {
  std::vector<T> out;
  for (auto line : listing_lines(output)) {
    auto record = parse(line);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

// ---- availability ------------------------------------------------------------------------

models::DockerAvailability classify_docker_error(std::string text) {
  using K = models::DockerErrorKind;
  // Patterns are compared with this lowercased copy and must therefore be written in lower case
  // themselves, as with "未找到 docker", which matches the local runner's own message.
  const std::string l = lower_ascii(text);
  K kind = K::Unknown;
  // The first matching branch wins. Permission errors need a mention of the docker socket or
  // daemon as well, since the bare words could concern any file.
  if (contains(l, "permission denied") && (contains(l, "docker.sock") || contains(l, "docker daemon")))
    kind = K::PermissionDenied;
  else if (contains(l, "cannot connect to the docker daemon") || contains(l, "is the docker daemon running") ||
           contains(l, "error during connect"))
    kind = K::DaemonUnavailable;
  else if ((contains(l, "not found") && contains(l, "docker")) || contains(l, "未找到 docker"))
    kind = K::DockerNotFound;
  // The text is moved out only here, after the copy used for matching was made.
  return models::DockerAvailability{false, std::nullopt, std::move(text), kind};
}

// ---- listings ----------------------------------------------------------------------------

std::expected<models::DockerContainer, std::string> parse_docker_containers(std::string_view line) {
  auto v = models::parse_text(line);
  if (!v) return std::unexpected("解析 Docker 容器列表失败: " + v.error());
  models::DockerContainer c;
  c.id = member_text(*v, "ID");
  c.name = member_text(*v, "Names");
  c.image = member_text(*v, "Image");
  c.image_id = member_text(*v, "ImageID");
  c.command = member_text(*v, "Command");
  c.created_at = member_text(*v, "CreatedAt");
  c.running_for = member_text(*v, "RunningFor");
  c.ports = member_text(*v, "Ports");
  c.status = member_text(*v, "Status");
  // Needs the status to be filled in already, because the state may be derived from it.
  c.state = derived_state(member_text(*v, "State"), c.status);
  c.size = member_text(*v, "Size");
  c.labels = member_text(*v, "Labels");
  return c;
}

std::expected<models::DockerImage, std::string> parse_docker_images(std::string_view line) {
  auto v = models::parse_text(line);
  if (!v) return std::unexpected("解析 Docker 镜像列表失败: " + v.error());
  models::DockerImage i;
  i.id = member_text(*v, "ID");
  i.repository = member_text(*v, "Repository");
  i.tag = member_text(*v, "Tag");
  i.digest = member_text(*v, "Digest");
  i.created_since = member_text(*v, "CreatedSince");
  i.created_at = member_text(*v, "CreatedAt");
  i.size = member_text(*v, "Size");
  return i;
}

std::expected<std::vector<models::DockerContainer>, std::string> list_docker_containers(std::string_view output) {
  return parse_lines<models::DockerContainer>(output, parse_docker_containers);
}

std::expected<std::vector<models::DockerImage>, std::string> list_docker_images(std::string_view output) {
  return parse_lines<models::DockerImage>(output, parse_docker_images);
}

// ---- inspection, logs, actions -----------------------------------------------------------

std::uint32_t clamp_log_tail(std::optional<std::uint32_t> tail) {
  // A missing value becomes 300, 0 becomes 1 and 5000 becomes 2000.
  return std::clamp<std::uint32_t>(tail.value_or(kDefaultLogTail), 1, kMaxLogTail);
}

std::expected<std::string, std::string> parse_container_action(std::string_view action) {
  // The comparison is exact, so "Stop" and "start " are refused; the list is the complete set of
  // words that pass.
  for (std::string_view a : {"start", "stop", "restart", "pause", "unpause"})
    if (action == a) return std::string(a);
  return std::unexpected(std::string("不支持的容器操作"));
}

}  // namespace marvolt::docker
