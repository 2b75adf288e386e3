#pragma once
// What the MySQL and PostgreSQL sessions share: their outcomes and the limits they work in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::sql {

// Every connect attempt, every statement.
inline constexpr std::chrono::seconds kConnectLimit{8};
inline constexpr std::chrono::seconds kStatementLimit{30};
// How long a cancelled statement is given to report its end before the connection is dropped.
inline constexpr std::chrono::seconds kCancelGrace{5};

struct RunError {
  bool timeout = false;      // the limit passed and the statement was cancelled
  bool has_columns = false;  // the statement returns rows (chooses the time-out text)
  std::string text;
};

template <class T>
using RunResult = std::expected<T, RunError>;

struct CommandOutcome {
  bool has_columns = false;
  std::uint64_t affected = 0;
};

using TextRow = std::vector<std::optional<std::string>>;
using TextRows = std::vector<TextRow>;

// The prefix of the errors a server reports.
inline constexpr std::string_view kServerErrorPrefix = "error returned from database: ";

}  // namespace marvolt::sql
