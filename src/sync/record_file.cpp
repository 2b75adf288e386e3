#include "sync/record_file.hpp"

#include "models/json_text.hpp"

#include <cstdint>
#include <cstring>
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

// Where the "content" string of a record file sits (its quotes included), when it can be passed
// on as it is: the file is one object with a single "content" member whose string is printable
// ASCII without escapes, as the store writes a backup's ciphertext. Anything else, none: the
// strict reader then reads the whole file.
std::optional<std::pair<std::size_t, std::size_t>> plain_content_span(std::string_view s) {
  std::size_t i = 0;
  const auto space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  };
  const auto at = [&](char c) { return i < s.size() && s[i] == c; };
  // A string from its opening quote; false when it does not end.
  const auto skip_string = [&] {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return ++i, true;
    }
    return false;
  };
  const auto skip_value = [&] {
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
  };

  std::optional<std::pair<std::size_t, std::size_t>> found;
  space();
  if (!at('{')) return std::nullopt;
  ++i;
  for (;;) {
    space();
    if (!at('"')) return std::nullopt;
    const std::size_t key = i;
    if (!skip_string()) return std::nullopt;
    const std::string_view name = s.substr(key, i - key);
    space();
    if (!at(':')) return std::nullopt;
    ++i;
    space();
    if (name == "\"content\"") {
      if (found || !at('"')) return std::nullopt;
      const std::size_t from = i++;
      i += models::plain_ascii_run(s.substr(i));
      if (!at('"')) return std::nullopt;
      found.emplace(from, ++i);
    } else if (!skip_value()) {
      return std::nullopt;
    }
    space();
    if (at(',')) {
      ++i;
      continue;
    }
    if (!at('}')) return std::nullopt;
    ++i;
    break;
  }
  space();
  if (i != s.size()) return std::nullopt;
  return found;
}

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

}  // namespace marvolt::sync
