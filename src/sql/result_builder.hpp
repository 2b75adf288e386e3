#pragma once
// Collects the rows of one result within the row cap and the text budget.

#include "sql/cells.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace marvolt::sql {

class ResultBuilder {
 public:
  explicit ResultBuilder(std::size_t row_cap = kRowCap, std::size_t text_budget = kResultTextLimit)
      : row_cap_(row_cap), text_budget_(text_budget) {}

  void set_columns(std::vector<std::string> names) { result_.columns = std::move(names); }
  bool has_columns() const { return !result_.columns.empty(); }
  // Keeps the row; false when the result is full (the row is dropped and `truncated` set):
  // the reader stops there.
  bool add_row(std::vector<SqlCell> cells);

  models::SqlQueryResult& result() { return result_; }
  // The result, moved out: a copy of a full one would hold its rows twice.
  models::SqlQueryResult take() { return std::move(result_); }
  std::size_t rows() const { return result_.rows.size(); }

 private:
  std::size_t row_cap_;
  std::size_t text_budget_;
  std::size_t text_bytes_ = 0;
  models::SqlQueryResult result_;
};

}  // namespace marvolt::sql
