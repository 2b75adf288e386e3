#pragma once
// UTF-8 decoding of a stream that arrives in chunks (the output of local terminals).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::session {

// The text of `chunk`, read after the bytes `pending` holds from the previous call. Malformed
// sequences become U+FFFD (one per maximal ill-formed part); a character cut off at the end
// moves into `pending` (at most three bytes) for the next call. Never fails. Bytes still
// pending when the stream ends are never decoded.
std::string decode_utf8_streaming(std::vector<std::uint8_t>& pending, std::string_view chunk);

}  // namespace marvolt::session
