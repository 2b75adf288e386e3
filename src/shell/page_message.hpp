#pragma once
// The messages a page sends the core, decoded from their JSON text (see bridge.hpp for the
// shapes), within the bounds of a page message. Pure: no logging, no dispatch.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace marvolt::shell {

// The largest page message taken (a file's contents travel in one), and the most memory its
// JSON may take once parsed: a list of byte numbers takes about 16 bytes a byte. A message
// beyond either is refused (its call, when the id can be read, answered with an error).
inline constexpr std::size_t kMaxPageMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPageMessageMemory = 160 * 1024 * 1024;
// Arguments may nest deeper than Boost's default of 32 (the record readers allow 127).
inline constexpr std::size_t kPageMessageMaxDepth = 128;

struct PageInvoke {
  std::uint64_t id = 0;
  std::string command;
  boost::json::value args;  // an empty object when the message has none
};

// An invoke that names its id but cannot run: answered with `error`, a JSON text, and
// `warning` logged when there is one.
struct PageInvokeRefused {
  std::uint64_t id = 0;
  std::string error;
  std::string warning;
};

struct PageEmit {
  std::string event;           // never empty
  boost::json::value payload;  // null when the message has none
};

// The page's first listener of an event name.
struct PageListen {
  std::string event;
};

// The most stream acknowledgements one ack message carries (a page has a few terminals).
inline constexpr std::size_t kMaxAckStreams = 1024;

// What the page has handled and consumed (shell/page_window.hpp): how many of the core's
// messages it has handled since it started, that it acknowledges its streams from now on,
// and per stream the number of the last event its consumer has taken.
struct PageAck {
  std::optional<std::uint64_t> received;
  bool consumer = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> streams;  // (stream, number)
};

// Anything else: dropped, `reason` logged when there is one.
struct PageMessageDropped {
  std::string reason;
};

using PageMessage = std::variant<PageInvoke, PageInvokeRefused, PageEmit, PageListen, PageAck, PageMessageDropped>;

PageMessage decode_page_message(std::string_view text);

}  // namespace marvolt::shell
