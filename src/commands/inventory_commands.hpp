#pragma once
// The page's host inventory: hosts, host groups and their tags, the tag list and the saved
// credentials. Every command is synchronous and thin: it hands its arguments to one store
// operation and answers with the stored records or the operation's error text.

#include "db/db_error.hpp"
#include "dispatch/command_table.hpp"

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace marvolt::commands {

// A store outcome as the page receives it: the value, or the error's display text alone.
template <class T>
std::expected<T, std::string> store_answer(db::StoreResult<T> result) {
  if (!result) return std::unexpected(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

void register_inventory_commands(dispatch::CommandTable& table);

}  // namespace marvolt::commands
