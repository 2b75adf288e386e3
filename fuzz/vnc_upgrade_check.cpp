// The VNC proxy's upgrade check over any request target and Origin header (the input split at
// its first NUL byte), and the end report's renderings of what the viewer sent. Checks: an
// upgrade passes only with the session's exact token in the query and the page's exact
// origin; a refusal names its reason; a rendered message type stays within its bound.
#include "runtime/page_access.hpp"
#include "session/vnc/proxy.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace marvolt;

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kOrigin = "marvolt-app://localhost";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    runtime::set_page_origin_check([](std::string_view o) { return o == kOrigin; });
    return true;
  }();
  (void)once;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto nul = in.find('\0');
  const std::string_view target = in.substr(0, nul);
  const std::string_view origin = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);

  const auto presented = runtime::query_token(target);
  const auto refusal = session::vnc::check_vnc_upgrade(target, origin, kToken);
  using R = session::vnc::UpgradeRefusal;
  const R expected = !presented                ? R::NoToken
                     : *presented != kToken    ? R::BadToken
                     : origin != kOrigin       ? R::ForeignOrigin
                                               : R::None;
  if (refusal != expected) std::abort();
  if ((refusal == R::None) != session::vnc::refusal_reason(refusal).empty()) std::abort();
  // A token of another length or with one byte changed never matches.
  if (presented && runtime::token_matches(kToken, *presented) != (*presented == kToken)) std::abort();

  const std::string shown = session::vnc::render_message_type("Text", in);
  if (shown.size() > session::vnc::kMaxMessageTypeBytes) std::abort();
  const std::string frame = session::vnc::render_close_frame(1000, in);
  if (frame.rfind("CloseFrame { code: 1000, reason: \"", 0) != 0) std::abort();
  return 0;
}
