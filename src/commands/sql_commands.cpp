#include "commands/sql_commands.hpp"

#include "models/sql.hpp"
#include "sql/operations.hpp"
#include "sql/result_json.hpp"

namespace marvolt::commands {

namespace {

using Text = std::string;
using TextAnswer = std::expected<dispatch::JsonText, std::string>;

// Results go to the page written straight into JSON text.
TextAnswer as_text(const sql::Answer<models::SqlQueryResult>& r) {
  if (!r) return std::unexpected(r.error());
  return dispatch::JsonText{sql::result_json(*r)};
}

boost::asio::awaitable<TextAnswer> execute_query(models::SqlConnectionConfig config, Text statement) {
  auto r = co_await sql::execute_query(std::move(config), std::move(statement));
  co_return as_text(r);
}

boost::asio::awaitable<TextAnswer> read_table(models::SqlConnectionConfig config, Text table,
                                              std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  auto r = co_await sql::read_table(std::move(config), std::move(table), limit, offset);
  co_return as_text(r);
}

}  // namespace

void register_sql_commands(dispatch::CommandTable& table) {
  using dispatch::arg;
  using dispatch::opt;
  using models::SqlConnectionConfig;
  using Values = sql::JsonMap;

  table.async("sql_test_connection", sql::test_connection, arg<SqlConnectionConfig>("config"));
  table.async("sql_list_tables", sql::list_tables, arg<SqlConnectionConfig>("config"));
  table.async("sql_describe_table", sql::describe_table, arg<SqlConnectionConfig>("config"), arg<Text>("table"));
  table.async("sql_execute_query", execute_query, arg<SqlConnectionConfig>("config"), arg<Text>("sql"));
  table.async("sql_read_table", read_table, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              opt<std::uint32_t>("limit"), opt<std::uint32_t>("offset"));
  table.async("sql_insert_row", sql::insert_row, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              arg<Values>("values"));
  table.async("sql_update_row", sql::update_row, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              opt<std::int64_t>("rowid"), opt<Values>("keyValues"), arg<Values>("values"));
  table.async("sql_delete_row", sql::delete_row, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              opt<std::int64_t>("rowid"), opt<Values>("keyValues"));
}

}  // namespace marvolt::commands
