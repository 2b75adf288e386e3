#pragma once
// Small helpers shared by the repositories: running a statement for its effect, and
// reading a row's columns with an early return on the first that fails.

#include "db/connection.hpp"

#include <initializer_list>
#include <string_view>

namespace marvolt::repositories {

inline db::StoreResult<void> run_statement(db::Connection& c, std::string_view sql,
                                           std::initializer_list<db::Value> values) {
  auto r = c.execute(sql, values);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace marvolt::repositories

// Declares `var` from a column read, returning its error from the enclosing function.
#define MARVOLT_READ(var, expr) \
  auto var = (expr);            \
  if (!var) return std::unexpected(std::move(var.error()))
