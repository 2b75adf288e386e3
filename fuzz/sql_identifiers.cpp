// The SQL client's identifier quoting over any name. Checks: SQLite reads `SELECT 1 AS
// <quoted>` back with the name as the column's name (one identifier, nothing of it taken as
// statement text); the MySQL and PostgreSQL forms read back, quote by quote, to the name's
// dot-separated parts.
#include "sql/statements.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace marvolt::sql;

namespace {

// Reads a dotted path of quoted parts; nothing on the first misplaced character.
bool unquote(std::string_view text, char q, std::vector<std::string>& parts) {
  std::size_t i = 0;
  for (;;) {
    if (i >= text.size() || text[i] != q) return false;
    ++i;
    std::string part;
    for (;;) {
      if (i >= text.size()) return false;
      if (text[i] == q) {
        if (i + 1 < text.size() && text[i + 1] == q) {
          part += q;
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      part += text[i++];
    }
    parts.push_back(std::move(part));
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    ++i;
  }
}

std::vector<std::string> dot_parts(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    parts.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

void check_dotted(const std::string& quoted, std::string_view name, char q) {
  std::vector<std::string> parts;
  if (!unquote(quoted, q, parts) || parts != dot_parts(name)) __builtin_trap();
}

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open_v2(":memory:", &d, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return d;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  check_dotted(quote_mysql_identifier(name), name, '`');
  check_dotted(quote_postgres_identifier(name), name, '"');
  const std::string quoted = quote_sqlite_identifier(name);
  // A name with a NUL cannot come back through SQLite's C strings.
  if (name.find('\0') != std::string_view::npos || name.empty()) return 0;
  const std::string sql = "SELECT 1 AS " + quoted;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(database(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
    // The one statement must compile, whatever the name holds.
    __builtin_trap();
  }
  if (!stmt || tail != sql.data() + sql.size() || sqlite3_column_count(stmt) != 1) __builtin_trap();
  const char* back = sqlite3_column_name(stmt, 0);
  if (!back || name != back) __builtin_trap();
  sqlite3_finalize(stmt);
  return 0;
}
