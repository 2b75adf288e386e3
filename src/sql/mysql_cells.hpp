#pragma once
// MySQL values of the binary row format, as the client library hands them over, read into
// cells.

#include "sql/cells.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace marvolt::sql {

// What the cell reader knows of a result column.
struct MysqlColumn {
  unsigned type = 0;           // the protocol's type code
  unsigned flags = 0;          // UNSIGNED 32, BINARY 128, ENUM 256
  unsigned long length = 0;    // the column's display length
  bool json = false;           // the server marks the column as JSON (MariaDB's format "json")
};

inline constexpr unsigned kMysqlUnsignedFlag = 32;
inline constexpr unsigned kMysqlBinaryFlag = 128;
inline constexpr unsigned kMysqlEnumFlag = 256;

struct MysqlNull {};
struct MysqlTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned long micros = 0;
  bool negative = false;
};
// A byte string; `full_size` is its length when `bytes` holds only its beginning.
struct MysqlBytes {
  std::string bytes;
  std::uint64_t full_size = 0;
};
using MysqlValue = std::variant<MysqlNull, std::int64_t, std::uint64_t, double, MysqlTime, MysqlBytes>;

std::string mysql_type_label(const MysqlColumn& column);
SqlCell mysql_cell(const MysqlColumn& column, const MysqlValue& value);

}  // namespace marvolt::sql
