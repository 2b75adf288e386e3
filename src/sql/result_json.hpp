#pragma once
// A result written straight into JSON text: large results skip the value tree.

#include "models/sql.hpp"

#include <string>

namespace marvolt::sql {

// The record's JSON form, as the record writer writes it.
std::string result_json(const models::SqlQueryResult& result);

}  // namespace marvolt::sql
