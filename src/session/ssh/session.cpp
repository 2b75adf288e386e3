#include "session/ssh/session.hpp"

#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "session/terminal_encoding.hpp"

#include <mutex>
#include <unordered_map>

namespace marvolt::session::ssh {

namespace {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using ById = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct EncodingEntry {
  std::string name;
  std::uint64_t generation = 0;
};

struct Encodings {
  std::mutex mutex;
  ById<EncodingEntry> map;
};
Encodings& encodings() {
  static Encodings* e = new Encodings();  // used by every session task until the process ends
  return *e;
}

}  // namespace

std::string get_session_encoding(std::string_view session_id) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  if (auto it = e.map.find(session_id); it != e.map.end()) return it->second.name;
  return std::string(kDefaultEncoding);
}

void set_session_encoding(const std::string& session_id, std::string encoding, std::uint64_t generation) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  e.map.insert_or_assign(session_id, EncodingEntry{std::move(encoding), generation});
}

std::expected<std::string, std::string> update_session_encoding(std::expected<std::string, std::string> outcome,
                                                                std::string_view session_id) {
  if (outcome) {
    auto& e = encodings();
    std::lock_guard lock(e.mutex);
    if (auto it = e.map.find(session_id); it != e.map.end()) it->second.name = *outcome;
  }
  return outcome;
}

std::optional<std::uint64_t> session_encoding_generation(std::string_view session_id) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  if (auto it = e.map.find(session_id); it != e.map.end()) return it->second.generation;
  return std::nullopt;
}

void remove_session_encoding(std::string_view session_id, std::uint64_t generation) {
  auto& e = encodings();
  std::lock_guard lock(e.mutex);
  if (auto it = e.map.find(session_id); it != e.map.end() && it->second.generation <= generation) e.map.erase(it);
}

std::string decode_exec_output(std::string_view session_id, std::span<const std::uint8_t> output) {
  const std::string encoding = get_session_encoding(session_id);
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  auto decoder = TerminalDecoder::create(encoding);
  if (!decoder) {
    logging::get(kSessionLogTarget)->warn("[ssh] failed to decode exec output with {}: {}", encoding, decoder.error());
    return utf8::lossy(bytes);
  }
  std::string text = decoder->decode(bytes, false);
  text += decoder->decode({}, true);
  return text;
}

}  // namespace marvolt::session::ssh
