#pragma once
// The index tables of the legacy terminal encodings, generated at build time from the
// encoding index data (tools/encoding_tables/gen_tables.mjs). Each table maps a pointer to a
// code point, 0 meaning that the pointer has none.

#include <cstddef>
#include <cstdint>

namespace marvolt::session::indexes {

extern const std::uint16_t kIndexGb18030[];
extern const std::size_t kIndexGb18030Size;
extern const std::uint32_t kIndexBig5[];
extern const std::size_t kIndexBig5Size;
extern const std::uint16_t kIndexJis0208[];
extern const std::size_t kIndexJis0208Size;
extern const std::uint16_t kIndexJis0212[];
extern const std::size_t kIndexJis0212Size;
extern const std::uint16_t kIndexEucKr[];
extern const std::size_t kIndexEucKrSize;

// One step of the gb18030 four-byte ranges: from `pointer` on, pointers count up from
// `code_point`.
struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};
extern const Gb18030Range kGb18030Ranges[];
extern const std::size_t kGb18030RangesSize;

}  // namespace marvolt::session::indexes
