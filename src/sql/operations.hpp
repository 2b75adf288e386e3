#pragma once
// The SQL client's operations, one per page command: each connects anew from the connection
// description, runs one statement under the statement limit and lets the connection go.

#include "models/sql.hpp"
#include "sql/statements.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::sql {

using models::SqlColumnInfo;
using models::SqlConnectionConfig;
using models::SqlObjectInfo;
using models::SqlQueryResult;

template <class T>
using Answer = std::expected<T, std::string>;

boost::asio::awaitable<Answer<SqlQueryResult>> execute_query(SqlConnectionConfig config, std::string sql);
boost::asio::awaitable<Answer<SqlQueryResult>> read_table(SqlConnectionConfig config, std::string table,
                                                         std::optional<std::uint32_t> limit,
                                                         std::optional<std::uint32_t> offset);
boost::asio::awaitable<Answer<std::vector<SqlObjectInfo>>> list_tables(SqlConnectionConfig config);
boost::asio::awaitable<Answer<std::vector<SqlColumnInfo>>> describe_table(SqlConnectionConfig config, std::string table);
boost::asio::awaitable<Answer<std::uint64_t>> update_row(SqlConnectionConfig config, std::string table,
                                                        std::optional<std::int64_t> rowid,
                                                        std::optional<JsonMap> key_values, JsonMap values);
boost::asio::awaitable<Answer<std::uint64_t>> delete_row(SqlConnectionConfig config, std::string table,
                                                        std::optional<std::int64_t> rowid,
                                                        std::optional<JsonMap> key_values);
boost::asio::awaitable<Answer<std::uint64_t>> insert_row(SqlConnectionConfig config, std::string table, JsonMap values);
boost::asio::awaitable<Answer<void>> test_connection(SqlConnectionConfig config);

// The page size of a table read: 500 when not given, 0 read as 1, at most 5000.
std::uint32_t page_size(std::optional<std::uint32_t> limit);

}  // namespace marvolt::sql
