#include "shell/updater_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace marvolt::shell::updater {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The state one request's callbacks share.
struct Transfer {
  CURL* curl = nullptr;
  HttpLimits limits;
  Clock::time_point last_byte{};
  curl_off_t seen = -1;
  bool stalled = false;
  std::string abort_reason;  // set by a callback that ends the request
};

int on_progress(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(data);
  const auto at = Clock::now();
  if (now != t->seen) {
    t->seen = now;
    t->last_byte = at;
    return 0;
  }
  if (at - t->last_byte >= t->limits.stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

std::unique_ptr<CURL, CurlFree> new_request(std::string_view url, const HttpLimits& limits, Transfer& t, char* errors) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  t.curl = c;
  t.limits = limits;
  t.last_byte = Clock::now();
  const std::string address(url);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "marvolt-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  return curl;
}

std::string failure_text(const Transfer& t, CURLcode code, const char* errors) {
  if (!t.abort_reason.empty()) return t.abort_reason;
  if (t.stalled) {
    return fmt::format("the update server sent nothing for {} s", t.limits.stall.count() / 1000.0);
  }
  const std::string detail = errors && *errors ? errors : curl_easy_strerror(code);
  return fmt::format("cannot reach the update server: {}", detail);
}

std::string status_text(long status) { return fmt::format("the update server answered HTTP {}", status); }

long status_of(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct GetState {
  Transfer transfer;
  std::string body;
  std::size_t max = 0;
};

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
  auto* s = static_cast<GetState*>(user);
  if (s->body.size() + n > s->max) {
    s->transfer.abort_reason = fmt::format("the update server's answer is longer than {} bytes", s->max);
    return 0;
  }
  s->body.append(data, n);
  return n;
}

struct DownloadState {
  Transfer transfer;
  int fd = -1;
  std::uint64_t max = 0;
  std::optional<std::uint64_t> announced;
  bool started = false;
  std::uint64_t written = 0;
  const DownloadEvents* events = nullptr;
};

// Called once the headers are in: the status must be 200 and the length within bounds.
bool start_download(DownloadState& s) {
  s.started = true;
  const long status = status_of(s.transfer.curl);
  if (status != 200) {
    s.transfer.abort_reason = status_text(status);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(s.transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) {
    s.announced = static_cast<std::uint64_t>(length);
    if (*s.announced > s.max) {
      s.transfer.abort_reason = fmt::format("the update package would be {} bytes, more than the limit of {}", length, s.max);
      return false;
    }
  }
  if (s.events && s.events->started) s.events->started(s.announced);
  return true;
}

std::size_t on_package(char* data, std::size_t, std::size_t n, void* user) {
  auto* s = static_cast<DownloadState*>(user);
  if (!s->started && !start_download(*s)) return 0;
  if (s->announced && s->written + n > *s->announced) {
    s->transfer.abort_reason = "the update package is longer than announced";
    return 0;
  }
  if (s->written + n > s->max) {
    s->transfer.abort_reason = fmt::format("the update package is longer than the limit of {} bytes", s->max);
    return 0;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(s->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      s->transfer.abort_reason = fmt::format("cannot write the download: {}", std::strerror(errno));
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  s->written += n;
  if (s->events && s->events->received) s->events->received(n);
  return n;
}

}  // namespace

std::expected<HttpAnswer, std::string> http_get(std::string_view url, std::size_t max_bytes, const HttpLimits& limits) {
  GetState state;
  state.max = max_bytes;
  char errors[CURL_ERROR_SIZE] = {};
  auto curl = new_request(url, limits, state.transfer, errors);
  if (!curl) return std::unexpected("cannot start an HTTP request");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return std::unexpected(failure_text(state.transfer, code, errors));
  return HttpAnswer{status_of(curl.get()), std::move(state.body)};
}

std::expected<std::uint64_t, std::string> http_download(std::string_view url, int fd, std::uint64_t max_bytes,
                                                        const HttpLimits& limits, const DownloadEvents& events) {
  DownloadState state;
  state.fd = fd;
  state.max = max_bytes;
  state.events = &events;
  char errors[CURL_ERROR_SIZE] = {};
  auto curl = new_request(url, limits, state.transfer, errors);
  if (!curl) return std::unexpected("cannot start an HTTP request");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_package);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return std::unexpected(failure_text(state.transfer, code, errors));
  if (!state.started && !start_download(state)) return std::unexpected(state.transfer.abort_reason);
  if (state.announced && state.written != *state.announced) {
    return std::unexpected(fmt::format("the update package ended after {} of {} bytes", state.written, *state.announced));
  }
  return state.written;
}

}  // namespace marvolt::shell::updater
