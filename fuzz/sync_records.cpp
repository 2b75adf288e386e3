// The readers of what the sync store and a backup hold, over JSON text: the snapshot, the
// older bundle, the bundle, both summaries, index.json, a record file and an index entry. The
// first byte picks the record. Checks: a text either reads or is refused with an error; a
// record read, written and read again writes the same text and is the same record; the pretty
// form of the files on the server reads back the same record; a record file turned into the
// page's answer, whole or as it arrives in pieces, is what the strict reader and writer give, or
// the strict reader's error.
#include "models/json_text.hpp"
#include "models/sync.hpp"
#include "record_round_trip.hpp"
#include "sync/record_file.hpp"
#include "sync/snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

using namespace marvolt::models;

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto record = round_trip_record<T>(text);
  if (!record) return;
  auto pretty = read_text<T>(serialize_pretty(write_value(*record)));
  if (!pretty || !(*pretty == *record)) __builtin_trap();
}

void summary(std::string_view text) {
  auto r = marvolt::sync::parse_summary(text);
  if (!r && r.error().empty()) __builtin_trap();
  if (r && r->summary.has_value() == r->legacy_summary.has_value()) __builtin_trap();
}

// The answer is checked twice: from the whole file, and built while the file arrives in
// pieces of a size taken from the text's length.
void record_answer(std::string_view text) {
  const auto strict = read_text<WebDavSyncRecord>(text);
  const auto check = [&strict](const std::expected<std::string, std::string>& answer) {
    if (answer.has_value() != strict.has_value()) __builtin_trap();
    if (strict ? *answer != write_text(*strict) : answer.error() != strict.error()) __builtin_trap();
  };
  check(marvolt::sync::record_answer_text(std::string(text)));
  marvolt::sync::RecordAnswer arriving;
  const std::size_t piece = 1 + text.size() % 13;
  if (text.size() % 2 == 0) arriving.expect(text.size());
  for (std::size_t at = 0; at < text.size(); at += piece) arriving.append(text.substr(at, piece));
  check(std::move(arriving).finish());
}

using Check = void (*)(std::string_view);
constexpr Check kRecords[] = {
    round_trip<SyncSnapshot>,      round_trip<LegacySyncData>,   round_trip<SyncData>,
    round_trip<SyncSummary>,       round_trip<LegacySummary>,    round_trip<WebDavSyncIndex>,
    round_trip<WebDavSyncRecord>,  round_trip<WebDavSyncRecordListItem>, summary,
    record_answer,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  kRecords[data[0] % (sizeof kRecords / sizeof kRecords[0])](text);
  return 0;
}
