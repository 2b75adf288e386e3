#pragma once
// The updater's two HTTP requests (over http/): the check (a small answer kept in memory)
// and the package download (written to a file). TLS is checked against the system's
// certificate store; only http and https are spoken and a redirect may lead to https only.
// Each request fails when connecting takes longer than the connect limit or when no byte
// arrives for the stall limit. Both calls block; run them on the pool for blocking work.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::updater {

struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds stall{30'000};
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// GET `url`; a body longer than `max_bytes` fails the request.
std::expected<HttpAnswer, std::string> http_get(std::string_view url, std::size_t max_bytes, const HttpLimits& limits);

struct DownloadEvents {
  // Once, when the answer's headers are in: its announced length, when it has one.
  std::function<void(std::optional<std::uint64_t>)> started;
  // For every piece written to the file.
  std::function<void(std::size_t)> received;
};

// GET `url` into the open file `fd`. Anything but a 200 answer fails, and so does a body
// longer than `max_bytes`, longer or shorter than announced, or cut off. Answers the number
// of bytes written.
std::expected<std::uint64_t, std::string> http_download(std::string_view url, int fd, std::uint64_t max_bytes,
                                                        const HttpLimits& limits, const DownloadEvents& events);

}  // namespace marvolt::shell::updater
