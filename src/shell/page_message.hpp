#pragma once
// The messages a page sends the core, decoded from their JSON text (see bridge.hpp for the
// shapes). Pure: no logging, no dispatch.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace marvolt::shell {

struct PageInvoke {
  std::uint64_t id = 0;
  std::string command;
  boost::json::value args;  // an empty object when the message has none
};

// An invoke that names its id but cannot run: answered with `error`, a JSON text.
struct PageInvokeRefused {
  std::uint64_t id = 0;
  std::string_view error;
};

struct PageEmit {
  std::string event;  // never empty
  boost::json::value payload;  // null when the message has none
};

// Anything else: dropped, `reason` logged.
struct PageMessageDropped {
  std::string_view reason;
};

using PageMessage = std::variant<PageInvoke, PageInvokeRefused, PageEmit, PageMessageDropped>;

// Arguments may nest deeper than Boost's default of 32 (the record readers allow 127).
inline constexpr std::size_t kPageMessageMaxDepth = 128;

PageMessage decode_page_message(std::string_view text);

}  // namespace marvolt::shell
