/*
 * Makes and checks the two things a request is judged by: a random hex token, taken from the
 * request target's query, and an Origin value, put to a predicate installed at run time. The token
 * functions share no state, so the caller keeps the expected token and passes it in. The predicate
 * sits behind a mutex, and until one is installed each origin is refused.
 */
#include "runtime/page_access.hpp"

#include <boost/url/parse.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <mutex>

namespace marvolt::runtime {

std::expected<std::string, std::string> new_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected("no random bytes for the access token: " +
                           std::string(ERR_reason_error_string(ERR_get_error()) ?: "unknown reason"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  // High digit first: the byte 0xa7 gives 'a' (0xa7 >> 4 is 10), then '7'.
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

bool token_matches(std::string_view expected, std::string_view presented) {
  // The length is no secret (always 64); the digits are compared in constant time.
  if (expected.empty() || presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

std::optional<std::string> query_token(std::string_view target) {
  // Browsers never send a fragment; one that arrives anyway is not part of the query.
  target = target.substr(0, target.find('#'));
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  auto params = url->params();
  auto it = params.find(kTokenParam);
  // A bare `token` without '=' counts as absent; `token=` yields an empty string, which
  // token_matches refuses.
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

namespace {

struct OriginCheck {
  std::mutex mutex;
  std::shared_ptr<const std::function<bool(std::string_view)>> check;
};

OriginCheck& origin_check() {
  static OriginCheck c;
  return c;
}

}  // namespace

void set_page_origin_check(std::function<bool(std::string_view)> check) {
  auto& c = origin_check();
  auto next = std::make_shared<const std::function<bool(std::string_view)>>(std::move(check));
  std::lock_guard lock(c.mutex);
  c.check = std::move(next);
}

bool is_page_origin(std::string_view origin) {
  auto& c = origin_check();
  // The copied pointer keeps the predicate alive if another thread replaces it during the call,
  // which runs unlocked.
  std::shared_ptr<const std::function<bool(std::string_view)>> check;
  {
    std::lock_guard lock(c.mutex);
    check = c.check;
  }
  return check && *check && (*check)(origin);
}

}  // namespace marvolt::runtime
