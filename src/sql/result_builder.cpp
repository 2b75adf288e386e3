/*
 * Appends rows to a result until one would pass the row cap or the text budget.
 */
#include "sql/result_builder.hpp"

namespace marvolt::sql {

bool ResultBuilder::add_row(std::vector<SqlCell> cells) {
  if (result_.rows.size() >= row_cap_) {
    result_.truncated = true;
    return false;
  }
  std::size_t bytes = 0;
  // NULL cells cost nothing; a total equal to the budget still fits.
  for (const auto& c : cells) bytes += c.value ? c.value->size() : 0;
  if (text_bytes_ + bytes > text_budget_) {
    result_.truncated = true;
    return false;
  }
  text_bytes_ += bytes;
  result_.rows.push_back(std::move(cells));
  return true;
}

}  // namespace marvolt::sql
