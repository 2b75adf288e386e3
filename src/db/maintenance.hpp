#pragma once
// Bodies of the store's path and maintenance commands; failures are the texts the page shows.

#include <expected>
#include <string>
#include <vector>

namespace marvolt::db {

std::expected<std::string, std::string> get_db_path();        // get_db_path
std::expected<std::string, std::string> get_log_dir();        // get_log_dir
std::expected<void, std::string> delete_db_file();            // delete_db_file
std::expected<std::string, std::string> force_migrate_database();  // force_migrate_database
std::vector<std::string> get_init_logs();                     // get_init_logs
std::vector<std::string> get_init_errors();                   // get_init_errors

}  // namespace marvolt::db
