#include "commands/sql_commands.hpp"

#include "models/sql.hpp"
#include "sql/operations.hpp"

namespace marvolt::commands {

void register_sql_commands(dispatch::CommandTable& table) {
  using dispatch::arg;
  using dispatch::opt;
  using models::SqlConnectionConfig;
  using Text = std::string;
  using Values = sql::JsonMap;

  table.async("sql_test_connection", sql::test_connection, arg<SqlConnectionConfig>("config"));
  table.async("sql_list_tables", sql::list_tables, arg<SqlConnectionConfig>("config"));
  table.async("sql_describe_table", sql::describe_table, arg<SqlConnectionConfig>("config"), arg<Text>("table"));
  table.async("sql_execute_query", sql::execute_query, arg<SqlConnectionConfig>("config"), arg<Text>("sql"));
  table.async("sql_read_table", sql::read_table, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              opt<std::uint32_t>("limit"), opt<std::uint32_t>("offset"));
  table.async("sql_insert_row", sql::insert_row, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              arg<Values>("values"));
  table.async("sql_update_row", sql::update_row, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              opt<std::int64_t>("rowid"), opt<Values>("keyValues"), arg<Values>("values"));
  table.async("sql_delete_row", sql::delete_row, arg<SqlConnectionConfig>("config"), arg<Text>("table"),
              opt<std::int64_t>("rowid"), opt<Values>("keyValues"));
}

}  // namespace marvolt::commands
