/*
 * Builds and checks the credentials of an RDP launch, and reads, writes and deletes the saved
 * passwords of a host. The launch half works in memory: it derives a target from host and port,
 * tests the limits and returns the credential to its caller. The saved half turns host id and
 * password kind into an entry through open_entry, then uses the entry's target as the key of a row
 * in the credential repository. Failures come back as text, with a prefix that names the failed
 * operation unless the entry itself could not be opened.
 */
#include "session/rdp/keychain.hpp"

#include "db/db_error.hpp"
#include "repositories/rdp_credential_repo.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"

#include <fmt/format.h>

namespace marvolt::session::rdp {

namespace {

auto launch_log() { return logging::get("marvolt_lib::session::rdp::linux"); }
auto keychain_log() { return logging::get("marvolt_lib::session::rdp::keychain"); }

constexpr std::string_view kNoEntry = "No matching entry found in secure storage";

// The limit is printed as the caller compared it, so a password of 1,281 letters is reported
// against 2560, its UTF-16 byte limit, and not against 1,280 letters.
std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

std::string_view kind_text(RdpPasswordType kind) { return kind == RdpPasswordType::RdpPassword ? "rdp" : "gateway"; }
std::string_view kind_name(RdpPasswordType kind) {
  return kind == RdpPasswordType::RdpPassword ? "RdpPassword" : "GatewayPassword";
}

// A line break would end the client's answer early and hand the rest to its next question.
std::optional<std::string> launch_check(std::string_view target, std::string_view user, std::string_view password) {
  // The size counts bytes and includes the 8 of "TERMSRV/", so a host of 32,760 bytes is already
  // over the limit before a port is added.
  if (target.empty() || target.size() > kMaxTargetBytes) return too_long("target", kMaxTargetBytes);
  if (user.size() > kMaxUserBytes) return too_long("user", kMaxUserBytes);
  // Each code unit takes two bytes: 1,280 units make 2,560 and pass, 1,281 make 2,562 and fail.
  if (utf16_units(password) * 2 > kMaxPasswordUtf16Bytes) return too_long("password", kMaxPasswordUtf16Bytes);
  if (password.find_first_of("\r\n") != std::string_view::npos) return std::string("Password cannot contain a line break");
  return std::nullopt;
}

// The store's own text after the prefixes of an unavailable or failing store.
std::string store_failure(const db::StoreError& error) {
  const std::string text = error.text();
  // A store that is not open is recognised by its message, so this comparison depends on the error
  // text being exactly the constant.
  if (text == db::kNotInitializedText) return "Couldn't access platform secure storage: " + text;
  return "Platform secure storage failure: " + text;
}

struct Entry {
  std::string user;
  std::string target;
  std::string comment;
};

// Opening an entry fails only when an attribute is too long.
std::expected<Entry, std::string> open_entry(std::string_view host_id, RdpPasswordType kind) {
  // For host id "abc-1" and the gateway kind, the user is "gateway_abc-1", the target
  // "gateway_abc-1.com.marvolt.rdp" and the comment "com.marvolt.rdp password for gateway".
  Entry e;
  e.user = entry_user(host_id, kind);
  e.target = fmt::format("{}.{}", e.user, kServiceId);
  e.comment = fmt::format("{} password for {}", kServiceId, kind_text(kind));
  // This check decides in practice: "rdp_" leaves 509 bytes for the host id and "gateway_" leaves
  // 505. A user within 513 bytes gives a target of at most 529, far below its own limit.
  if (e.user.size() > kMaxUserBytes) return std::unexpected(too_long("user", kMaxUserBytes));
  if (e.target.size() > kMaxTargetBytes) return std::unexpected(too_long("target", kMaxTargetBytes));
  if (e.comment.size() > kMaxCommentBytes) return std::unexpected(too_long("comment", kMaxCommentBytes));
  return e;
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // The lead byte alone counts the character. One of 0xF0 or above starts a four-byte sequence,
    // which UTF-16 writes as a surrogate pair.
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

// The prefix keeps the two passwords of one host apart. Saved rows are found by a target built
// from this text, so changing its form would leave existing rows unreachable.
std::string entry_user(std::string_view host_id, RdpPasswordType kind) {
  return fmt::format("{}_{}", kind_text(kind), host_id);
}

// Host and port are used as given, without trimming or a range check: " host " and 1 give
// "TERMSRV/ host :1".
std::string host_credential_target(std::string_view host, std::int64_t port) {
  if (port == 3389) return fmt::format("TERMSRV/{}", host);
  return fmt::format("TERMSRV/{}:{}", host, port);
}

std::string gateway_credential_target(std::string_view host, std::uint16_t port) {
  if (port == 443) return fmt::format("TERMSRV/{}", host);
  return fmt::format("TERMSRV/{}:{}", host, port);
}

std::expected<LaunchCredential, std::string> save_rdp_host_credentials(std::string_view host, std::int64_t port,
                                                                      std::string_view username,
                                                                      std::string_view password) {
  // The credential owns its copy of the password, so wiping the caller's text does not reach it.
  LaunchCredential c{host_credential_target(host, port), std::string(username), std::string(password)};
  // Logged before the checks, so a refused launch leaves this line too; the password is not part
  // of it.
  launch_log()->info("[RDP/Linux] Saving credentials for target: {}", c.target);
  if (auto bad = launch_check(c.target, c.username, c.password)) return std::unexpected("保存 RDP 凭据失败: " + *bad);
  launch_log()->info("[RDP/Linux] Credentials kept for the client's standard input");
  return c;
}

std::expected<LaunchCredential, std::string> save_rdp_gateway_credentials(std::string_view host, std::uint16_t port,
                                                                         std::string_view username,
                                                                         std::string_view password) {
  LaunchCredential c{gateway_credential_target(host, port), std::string(username), std::string(password)};
  launch_log()->info("[RDP/Linux] Saving gateway credentials for: {}", c.target);
  if (auto bad = launch_check(c.target, c.username, c.password)) return std::unexpected("保存网关凭据失败: " + *bad);
  launch_log()->info("[RDP/Linux] Gateway credentials kept for the client's standard input");
  return c;
}

std::expected<std::string, std::string> read_rdp_password(std::string_view host_id, RdpPasswordType kind) {
  auto entry = open_entry(host_id, kind);
  if (!entry) return std::unexpected(entry.error());
  auto row = repositories::db_get_rdp_credential(entry->target);
  if (!row) return std::unexpected("从密钥链读取密码失败: " + store_failure(row.error()));
  // The outer result tells whether the store answered, the inner one whether a row exists. A row
  // with an empty password is therefore a success with an empty text.
  if (!*row) return std::unexpected("从密钥链读取密码失败: " + std::string(kNoEntry));
  return std::move((*row)->password);
}

// False covers each failure of the read, including a store that is not open or a host id that is
// too long, so it does not prove that no row exists.
bool has_rdp_password(std::string_view host_id, RdpPasswordType kind) { return read_rdp_password(host_id, kind).has_value(); }

std::expected<void, std::string> store_rdp_password(std::string_view host_id, RdpPasswordType kind,
                                                    std::string_view password) {
  // Returns before the entry is opened, so an empty password succeeds even with an oversized host
  // id or a closed store. Clearing a saved password takes delete_rdp_password.
  if (password.empty()) return {};
  auto entry = open_entry(host_id, kind);
  if (!entry) return std::unexpected(entry.error());
  if (utf16_units(password) * 2 > kMaxPasswordUtf16Bytes) {
    return std::unexpected("保存密码到密钥链失败: " + too_long("password", kMaxPasswordUtf16Bytes));
  }
  // The fields are positional: target, user, password, comment. All are strings, so a swapped pair
  // would still compile.
  auto put = repositories::db_put_rdp_credential({entry->target, entry->user, std::string(password), entry->comment});
  if (!put) return std::unexpected("保存密码到密钥链失败: " + store_failure(put.error()));
  keychain_log()->info("[RDP/Keychain] Password saved for {} (type: {})", host_id, kind_name(kind));
  return {};
}

std::expected<void, std::string> delete_rdp_password(std::string_view host_id, RdpPasswordType kind) {
  auto entry = open_entry(host_id, kind);
  if (!entry) return std::unexpected(entry.error());
  auto removed = repositories::db_delete_rdp_credential(entry->target);
  if (!removed) return std::unexpected("从密钥链删除密码失败: " + store_failure(removed.error()));
  // Deleting an absent entry is an error, so a second delete of the same password fails.
  if (!*removed) return std::unexpected("从密钥链删除密码失败: " + std::string(kNoEntry));
  keychain_log()->info("[RDP/Keychain] Password deleted for {} (type: {})", host_id, kind_name(kind));
  return {};
}

}  // namespace marvolt::session::rdp
