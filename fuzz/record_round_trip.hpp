#pragma once
// The check the record targets share: a text either reads or is refused with an error text; a
// record read, written and read again writes the same text and (unless the record's written
// form cannot say "absent") is the same record; the text written straight from the record is
// the text of its value tree. Answers the record read, if any.
#include "models/json_text.hpp"

#include <optional>
#include <string>
#include <string_view>

template <class T, bool kSameRecord = true>
std::optional<T> round_trip_record(std::string_view text) {
  auto record = marvolt::models::read_text<T>(text);
  if (!record) {
    if (record.error().empty()) __builtin_trap();
    return std::nullopt;
  }
  const std::string written = marvolt::models::write_text(*record);
  if (written != marvolt::models::serialize(marvolt::models::write_value(*record))) __builtin_trap();
  auto again = marvolt::models::read_text<T>(written);
  if (!again) __builtin_trap();
  if (kSameRecord && !(*again == *record)) __builtin_trap();
  if (marvolt::models::write_text(*again) != written) __builtin_trap();
  return std::move(*record);
}
