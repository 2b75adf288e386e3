#pragma once
// Texts that cross to the page or another copy of the program are UTF-8: bytes that do not
// form a valid sequence become U+FFFD, as a decoder would show them.

#include <string>
#include <string_view>

namespace marvolt::shell {

std::string valid_utf8(std::string_view bytes);

}  // namespace marvolt::shell
