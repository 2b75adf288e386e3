#pragma once
// The algorithm lists a handshake offers, from the user's preferences (JSON text): the
// compatible lists (legacy algorithms last, so old switches and bastions still connect),
// the modern lists, or the user's own picks per category. Whatever the input, five
// complete, non-empty lists come out; nothing here fails.

#include "ssh_protocol/negotiation.hpp"

#include <optional>
#include <string_view>

namespace marvolt::session::ssh {

// The compatible lists; the key-exchange list ends with the four extension markers.
vaska::PreferredAlgorithms all_supported_algorithms();
// The modern lists (no SHA-1 groups, no "ssh-rsa", no CBC, no SHA-1 MACs).
vaska::PreferredAlgorithms modern_algorithms();

// Absent or blank text: the compatible lists. Unreadable JSON: a warning in the log and the
// compatible lists. Mode "modern": the modern lists. Mode "custom": each category's names
// through its lookup (unknown names dropped, order and repeats kept), an empty category
// falling back to its compatible list, and the markers appended to the key exchange with
// adjacent repeats dropped. Any other mode: the compatible lists.
vaska::PreferredAlgorithms build_preferred_algorithms(std::optional<std::string_view> json);

}  // namespace marvolt::session::ssh
