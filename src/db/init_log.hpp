#pragma once
// The start-up log of the store: two process-wide lists of texts (log lines and error lines)
// that the page fetches once initialisation reports 100. Start-up, the backup, the repair
// run and the maintenance commands append to them; they are never cleared.

#include <string>
#include <string_view>
#include <vector>

namespace marvolt::db {

// Appends "[HH:MM:SS.mmm] message" and writes "[db] " + that line to standard error.
void log_db_init(std::string_view message);
// Appends the bare message to the error lines and logs "❌ " + message.
void log_db_init_error(std::string_view message);
// The failure that ended the store's start-up, as an error line, unless it only names an
// error line recorded on the way (a missing table found while validating, …).
void log_db_init_failure(std::string_view text);

std::vector<std::string> init_log_lines();
std::vector<std::string> init_error_lines();

}  // namespace marvolt::db
