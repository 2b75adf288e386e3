// The record readers over JSON text, as records arrive from the page and from stored columns:
// hosts, the host inputs of create and update, the credential inputs, snippets and their
// groups. The first byte picks the record. Checks: a text either reads or is refused with an
// error; a record read, written and read again writes the same text, and is the same record
// (but for the update inputs, whose written form has no "absent": it writes null).
#include "models/host.hpp"
#include "models/inventory.hpp"
#include "models/json_text.hpp"
#include "record_round_trip.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace marvolt::models;

namespace {

template <class T, bool kSameRecord = true>
void round_trip(std::string_view text) {
  (void)round_trip_record<T, kSameRecord>(text);
}

using Check = void (*)(std::string_view);
constexpr Check kRecords[] = {
    round_trip<Host>,       round_trip<CreateHostInput>,       round_trip<UpdateHostInput, false>,
    round_trip<Credential>, round_trip<CreateCredentialInput>, round_trip<UpdateCredentialInput, false>,
    round_trip<Snippet>,    round_trip<SnippetGroup>,          round_trip<JumpHostInfo>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kRecords[data[0] % std::size(kRecords)](std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
