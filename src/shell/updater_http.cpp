/*
 * Builds the updater's two fetches on the http client and turns its failures into sentences a user
 * can read. Both start from new_request, so they share the redirect rule and the time limits, and
 * both hand over to http::perform. http_get returns whatever status came and leaves judging it to
 * the caller, while http_download accepts 200 alone and streams the body into the caller's
 * descriptor. The download's two callbacks and the checks after perform share `announced` and
 * `written`.
 */
#include "shell/updater_http.hpp"

#include "http/client.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace marvolt::shell::updater {
namespace {

http::Request new_request(std::string_view url, const HttpLimits& limits) {
  http::Request r;
  r.url = std::string(url);
  r.user_agent = "marvolt-updater";
  // A release may sit behind a redirect; it may lead to https only.
  r.redirects = http::Redirects::HttpsOnly;
  r.limits.connect = limits.connect;
  r.limits.stall = limits.stall;
  return r;
}

std::string failure_text(const http::Error& error, const HttpLimits& limits) {
  switch (error.kind) {
    case http::ErrorKind::Aborted: return error.text;
    case http::ErrorKind::Stall:
      // Dividing by 1000.0 keeps fractions: a limit of 1500 ms reads as 1.5 s.
      return fmt::format("the update server sent nothing for {} s", limits.stall.count() / 1000.0);
    default: return fmt::format("cannot reach the update server: {}", error.text);
  }
}

std::string status_text(long status) { return fmt::format("the update server answered HTTP {}", status); }

}  // namespace

std::expected<HttpAnswer, std::string> http_get(std::string_view url, std::size_t max_bytes, const HttpLimits& limits) {
  http::Request r = new_request(url, limits);
  // Set for the check only. The download compares the bytes it receives with Content-Length, which
  // counts a body in its encoded form.
  r.accept_encoding = true;
  r.max_body = max_bytes;
  auto answer = http::perform(std::move(r));
  if (!answer) {
    // Handled here because failure_text does not know the limit and would blame the connection.
    if (answer.error().kind == http::ErrorKind::TooLarge) {
      return std::unexpected(fmt::format("the update server's answer is longer than {} bytes", max_bytes));
    }
    return std::unexpected(failure_text(answer.error(), limits));
  }
  return HttpAnswer{answer->status, std::move(answer->body)};
}

std::expected<std::uint64_t, std::string> http_download(std::string_view url, int fd, std::uint64_t max_bytes,
                                                        const HttpLimits& limits, const DownloadEvents& events) {
  http::Request r = new_request(url, limits);
  // The client's own body limit is lifted; on_body counts against `max_bytes` itself.
  r.max_body = std::numeric_limits<std::size_t>::max();
  std::optional<std::uint64_t> announced;
  std::uint64_t written = 0;
  http::Sink sink;
  // The head: the status must be 200 and the announced length within bounds.
  sink.on_head = [&](const http::ResponseHead& head) -> std::expected<void, std::string> {
    if (head.status != 200) return std::unexpected(status_text(head.status));
    if (auto length = head.header("content-length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      // The length counts only when the whole header value is a number that fits: "12a" leaves
      // `announced` empty, and then `max_bytes` alone bounds the body.
      if (ec == std::errc() && end == length->data() + length->size()) {
        announced = n;
        if (n > max_bytes) {
          return std::unexpected(fmt::format("the update package would be {} bytes, more than the limit of {}", n, max_bytes));
        }
      }
    }
    // Comes after the refusals above, so a rejected answer is never reported as started.
    if (events.started) events.started(announced);
    return {};
  };
  sink.on_body = [&](std::string_view piece) -> std::expected<void, std::string> {
    // Both limits are tested before writing. With 100 bytes announced and 90 written, a piece of
    // 20 is refused and the file stays at 90.
    if (announced && written + piece.size() > *announced) return std::unexpected("the update package is longer than announced");
    if (written + piece.size() > max_bytes) {
      return std::unexpected(fmt::format("the update package is longer than the limit of {} bytes", max_bytes));
    }
    std::size_t done = 0;
    // write() may take only part of a piece, so the rest is offered again from `done`.
    while (done < piece.size()) {
      const ssize_t w = ::write(fd, piece.data() + done, piece.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fmt::format("cannot write the download: {}", std::strerror(errno)));
      }
      done += static_cast<std::size_t>(w);
    }
    written += piece.size();
    if (events.received) events.received(piece.size());
    return {};
  };
  auto answer = http::perform(std::move(r), std::move(sink));
  if (!answer) return std::unexpected(failure_text(answer.error(), limits));
  // A status the head did not see (a body-less answer) is checked here.
  if (answer->status != 200) return std::unexpected(status_text(answer->status));
  // on_body has already refused a longer body, so this catches a shorter one, such as 900 of 1000
  // bytes. Without an announced length there is nothing to compare.
  if (announced && written != *announced) {
    return std::unexpected(fmt::format("the update package ended after {} of {} bytes", written, *announced));
  }
  return written;
}

}  // namespace marvolt::shell::updater
