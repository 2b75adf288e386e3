#include "sync/record_file.hpp"

#include "models/json_text.hpp"
#include "runtime/large_buffers.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace marvolt::sync {

using models::WebDavSyncIndex;
using models::WebDavSyncRecord;

namespace {

// Where the members of a record's text break: the file's pretty form and the answer's compact one.
struct Layout {
  std::string_view open, between, colon, close;
};
constexpr Layout kPretty{"{\n  ", ",\n  ", ": ", "\n}"};
constexpr Layout kCompact{"{", ",", ":", "}"};

// The record's text in `layout` before its content's string and after it.
std::pair<std::string, std::string> around_content(const WebDavSyncRecord& record, const Layout& layout) {
  const auto key = [&](std::string& out, std::string_view separator, std::string_view name) {
    out.append(separator).append(1, '"').append(name).append(1, '"').append(layout.colon);
  };
  std::string head;
  key(head, layout.open, "id");
  models::append_json_string(head, record.id);
  key(head, layout.between, "userId");
  head += std::to_string(record.user_id);
  key(head, layout.between, "content");
  std::string tail;
  key(tail, layout.between, "createAt");
  models::append_json_string(tail, record.create_at);
  key(tail, layout.between, "numberContent");
  models::append_json_string(tail, record.number_content);
  tail.append(layout.close);
  return {std::move(head), std::move(tail)};
}

}  // namespace

std::string index_file_text(const WebDavSyncIndex& index) { return models::serialize_pretty(models::write_value(index)); }

std::vector<FilePiece> record_file_parts(const WebDavSyncRecord& record, std::string_view content) {
  auto [head, tail] = around_content(record, kPretty);
  // Pushed one by one: a braced list would copy each piece.
  std::vector<FilePiece> parts;
  parts.reserve(3);
  if (models::is_plain_json_string(content)) {
    head += '"';
    tail.insert(0, 1, '"');
    parts.emplace_back(std::move(head));
    parts.emplace_back(content);
  } else {
    models::append_json_string(head, content);
    parts.emplace_back(std::move(head));
  }
  parts.emplace_back(std::move(tail));
  return parts;
}

std::string record_file_text(const WebDavSyncRecord& record) {
  std::string out;
  for (const auto& part : record_file_parts(record, record.content)) {
    std::visit([&out](const auto& p) { out += p; }, part);
  }
  return out;
}

namespace {

// Reads over the members of a record file's text.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool ran_out() const { return i >= s.size(); }
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // A string from its opening quote; false when it does not end.
  bool skip_string() {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return ++i, true;
    }
    return false;
  }
  bool skip_value() {
    if (at('"')) return skip_string();
    if (at('{') || at('[')) {
      std::size_t depth = 0;
      while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return ++i, true;
        ++i;
      }
      return false;
    }
    const std::size_t from = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ' && s[i] != '\n' && s[i] != '\r' && s[i] != '\t') ++i;
    return i > from;
  }
  // The opening brace of the object.
  bool open() {
    space();
    if (!at('{')) return false;
    ++i;
    return true;
  }
  // The next member's name, quotes included; the cursor stops at its value.
  std::optional<std::string_view> name() {
    space();
    if (!at('"')) return std::nullopt;
    const std::size_t key = i;
    if (!skip_string()) return std::nullopt;
    const std::string_view found = s.substr(key, i - key);
    space();
    if (!at(':')) return std::nullopt;
    ++i;
    space();
    return found;
  }
  // After a member's value: true past a ',', false past the closing '}', none otherwise.
  std::optional<bool> more() {
    space();
    if (at(',')) return ++i, true;
    if (at('}')) return ++i, false;
    return std::nullopt;
  }
};

constexpr std::string_view kContentName = "\"content\"";

// Where the "content" string of a record file sits (its quotes included), when it can be passed
// on as it is: the file is one object with a single "content" member whose string is printable
// ASCII without escapes, as the store writes a backup's ciphertext. Anything else, none: the
// strict reader then reads the whole file.
std::optional<std::pair<std::size_t, std::size_t>> plain_content_span(std::string_view s) {
  Cursor c{s};
  std::optional<std::pair<std::size_t, std::size_t>> found;
  if (!c.open()) return std::nullopt;
  for (;;) {
    const auto name = c.name();
    if (!name) return std::nullopt;
    if (*name == kContentName) {
      if (found || !c.at('"')) return std::nullopt;
      const std::size_t from = c.i++;
      c.i += models::plain_ascii_run(s.substr(c.i));
      if (!c.at('"')) return std::nullopt;
      found.emplace(from, ++c.i);
    } else if (!c.skip_value()) {
      return std::nullopt;
    }
    const auto more = c.more();
    if (!more) return std::nullopt;
    if (!*more) break;
  }
  c.space();
  if (c.i != s.size()) return std::nullopt;
  return found;
}

// The start of a record file as it arrives: where its "content" string opens (the quote), or
// kNotYet while the text ends before that, or none when the file is not of that form.
constexpr std::size_t kNotYet = std::string_view::npos;
std::optional<std::size_t> content_opening(std::string_view s) {
  Cursor c{s};
  const auto failed = [&c]() -> std::optional<std::size_t> {
    if (c.ran_out()) return kNotYet;
    return std::nullopt;
  };
  if (!c.open()) return failed();
  for (;;) {
    const auto name = c.name();
    if (!name) return failed();
    if (*name == kContentName) return c.at('"') ? std::optional(c.i) : failed();
    if (!c.skip_value()) return failed();
    const auto more = c.more();
    if (!more || !*more) return failed();
  }
}

// The members before a record's content, "id" and "userId", read from the start of its file
// with an empty content closing it. None when they are not there as texts and a whole number.
std::optional<WebDavSyncRecord> members_before_content(std::string_view start) {
  std::string text(start);
  text.append("\"\"}");
  const auto parsed = models::parse_text(text);
  if (!parsed || parsed->kind != models::ValueKind::Object) return std::nullopt;
  WebDavSyncRecord record;
  bool id = false, user = false;
  for (std::size_t k = 0; k < parsed->keys.size(); ++k) {
    const auto& v = parsed->items[k];
    if (parsed->keys[k] == "id" && v.kind == models::ValueKind::String) {
      record.id = v.text;
      id = true;
    } else if (parsed->keys[k] == "userId" && v.kind == models::ValueKind::Int64) {
      record.user_id = v.int64;
      user = true;
    } else if (parsed->keys[k] == "userId" && v.kind == models::ValueKind::Uint64 &&
               v.uint64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      record.user_id = static_cast<std::int64_t>(v.uint64);
      user = true;
    }
  }
  if (!id || !user) return std::nullopt;
  return record;
}

// The most of a file's start looked through for its content: the store's files hold an id and
// a number before it.
constexpr std::size_t kLongestStart = 4096;

}  // namespace

std::expected<std::string, std::string> record_answer_text(std::string file) {
  if (const auto span = plain_content_span(file)) {
    const auto [from, to] = *span;
    // The rest of the file, read strictly with an empty content in its place.
    std::string rest;
    rest.reserve(file.size() - (to - from) + 2);
    rest.append(file, 0, from).append("\"\"").append(file, to);
    if (auto record = models::read_text<WebDavSyncRecord>(rest)) {
      const auto [head, tail] = around_content(*record, kCompact);
      if (head.size() <= from) {
        // Built where the file's text was: the content moves left, the rest is written around it.
        const std::size_t length = to - from;
        std::memmove(file.data() + head.size(), file.data() + from, length);
        std::memcpy(file.data(), head.data(), head.size());
        file.resize(head.size() + length);
        file += tail;
        return file;
      }
      std::string out;
      out.reserve(head.size() + (to - from) + tail.size());
      out.append(head).append(file, from, to - from).append(tail);
      return out;
    }
  }
  auto record = models::read_text<WebDavSyncRecord>(file);
  if (!record) return std::unexpected(std::move(record.error()));
  return models::write_text(*record);
}

RecordAnswer::~RecordAnswer() { settle(); }

void RecordAnswer::settle() {
  if (populating_.valid()) populating_.wait();
}

void RecordAnswer::expect(std::size_t file_bytes) {
  expected_ = file_bytes;
  // The answer is about as long as the file: a head shorter than the file's, the content and a
  // tail that is not longer than the file's.
  if (!placed_ && !whole_ && !populating_.valid()) populating_ = runtime::reserve_large_meanwhile(out_, file_bytes);
}

void RecordAnswer::append(std::string_view bytes) {
  if (placed_) {
    if (out_.size() + bytes.size() > out_.capacity()) settle();
    out_.append(bytes);
    return;
  }
  before_.append(bytes);
  if (whole_) return;
  const auto from = content_opening(before_);
  if (from && *from != kNotYet) return place(*from);
  if (!from || before_.size() > kLongestStart) keep_whole();
}

void RecordAnswer::keep_whole() {
  whole_ = true;
  settle();
  std::string().swap(out_);
  if (expected_ > before_.size()) runtime::reserve_large(before_, expected_);
}

void RecordAnswer::place(std::size_t content_from) {
  const auto record = members_before_content(std::string_view(before_).substr(0, content_from));
  if (!record) return keep_whole();
  const std::string head = around_content(*record, kCompact).first;
  const std::size_t size = head.size() + before_.size() - content_from;
  if (size > out_.capacity()) {
    settle();
    runtime::reserve_large(out_, size + expected_);
  }
  out_.append(head).append(before_, content_from);
  head_ = head.size();
  before_.resize(content_from);
  placed_ = true;
}

std::expected<std::string, std::string> RecordAnswer::finish() && {
  settle();
  if (!placed_) return record_answer_text(std::move(before_));
  // out_ past the head is the file from its content's opening quote on.
  const std::string_view from_content = std::string_view(out_).substr(head_);
  const std::size_t end = 1 + models::plain_ascii_run(from_content.substr(1));
  if (end < from_content.size() && from_content[end] == '"') {
    // The rest of the file, read strictly with an empty content in its place.
    const std::string_view file_tail = from_content.substr(end + 1);
    std::string rest;
    rest.reserve(before_.size() + 2 + file_tail.size());
    rest.append(before_).append("\"\"").append(file_tail);
    const auto span = plain_content_span(rest);
    if (span && span->first == before_.size()) {
      if (auto record = models::read_text<WebDavSyncRecord>(rest)) {
        auto [head, tail] = around_content(*record, kCompact);
        if (std::string_view(out_).substr(0, head_) == head) {
          out_.resize(head_ + end + 1);
          out_ += tail;
          return std::move(out_);
        }
      }
    }
  }
  // Not of the form guessed (an escape in the content, another member after it, an error):
  // the file read whole.
  std::string file;
  file.reserve(before_.size() + from_content.size());
  file.append(before_).append(from_content);
  out_.clear();
  return record_answer_text(std::move(file));
}

}  // namespace marvolt::sync
