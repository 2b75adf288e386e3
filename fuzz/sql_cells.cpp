// The SQL client's cell readers over any bytes and type: PostgreSQL values in the binary
// format (postgres_cell), MySQL values as the client library hands them over (mysql_cell),
// the byte rule (cell_from_bytes) and the compact JSON writer. Checks: every value ends in a
// cell whose text is valid UTF-8 and within the cell limit (a cut one says how long it was);
// compact JSON reads back to itself.
#include "runtime/utf8.hpp"
#include "sql/cells.hpp"
#include "sql/mysql_cells.hpp"
#include "sql/postgres_cells.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace marvolt::sql;

namespace {

constexpr std::uint32_t kOids[] = {16,   17,   18,   19,   20,   21,   23,   25,   26,   114,  199,  700,  701,
                                   1000, 1005, 1007, 1009, 1015, 1016, 1021, 1022, 1042, 1043, 1082, 1083, 1114,
                                   1115, 1182, 1183, 1184, 1185, 1186, 1231, 1700, 2950, 2951, 3802, 3807, 705};

void check(const SqlCell& cell) {
  if (cell.value_type.empty()) __builtin_trap();
  if (!cell.value) {
    if (cell.value_type != "null") __builtin_trap();
    return;
  }
  if (!marvolt::utf8::is_valid(*cell.value)) __builtin_trap();
  if (cell.value->size() > kCellTextLimit) __builtin_trap();
  if (cell.truncated_bytes && *cell.truncated_bytes <= cell.value->size()) __builtin_trap();
}

template <class T>
T take(std::string_view& in) {
  T v{};
  const std::size_t n = std::min(sizeof(T), in.size());
  std::memcpy(&v, in.data(), n);
  in.remove_prefix(n);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto mode = take<std::uint8_t>(in);
  switch (mode % 4) {
    case 0: {
      const auto pick = take<std::uint8_t>(in);
      PgType type;
      if (pick < 200) {
        type = *builtin_pg_type(kOids[pick % std::size(kOids)]);
      } else {
        const bool array = pick & 1;
        type = catalogue_pg_type(90000, array ? "_citext" : (pick & 2 ? "citext" : "mood"), array ? 90001 : 0,
                                 array ? "citext" : "");
      }
      check(postgres_cell(type, in));
      break;
    }
    case 1: {
      MysqlColumn column;
      column.type = take<std::uint8_t>(in);
      column.flags = take<std::uint16_t>(in);
      column.length = take<std::uint8_t>(in);
      column.json = column.flags & 0x8000;
      const auto kind = take<std::uint8_t>(in) % 6;
      MysqlValue value = MysqlNull{};
      if (kind == 1) value = take<std::int64_t>(in);
      else if (kind == 2) value = take<std::uint64_t>(in);
      else if (kind == 3) value = take<double>(in);
      else if (kind == 4) {
        MysqlTime t;
        t.year = take<std::uint16_t>(in);
        t.month = take<std::uint8_t>(in);
        t.day = take<std::uint8_t>(in);
        t.hour = take<std::uint8_t>(in);
        t.minute = take<std::uint8_t>(in);
        t.second = take<std::uint8_t>(in);
        t.micros = take<std::uint32_t>(in);
        t.negative = take<std::uint8_t>(in) & 1;
        value = t;
      } else if (kind == 5) {
        const auto extra = take<std::uint16_t>(in);
        value = MysqlBytes{std::string(in), in.size() + (extra & 0x100 ? extra : 0)};
      }
      check(mysql_cell(column, value));
      break;
    }
    case 2: {
      const bool head = !in.empty() && (in[0] & 1);
      check(cell_from_bytes(in, "BLOB", head ? std::optional<std::uint64_t>(in.size() + 1000) : std::nullopt));
      break;
    }
    case 3: {
      if (auto json = compact_json(in)) {
        if (!marvolt::utf8::is_valid(*json)) __builtin_trap();
        if (compact_json(*json) != json) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
