/*
 * Reads and writes the hosts table and the host_tags links. Rows pass through map_host_row, which
 * turns column texts into enums, decrypts secrets and falls back to defaults for unknown values.
 * Writes go the other way: enums are spelled out, secrets encrypted and the group path ensured,
 * then the row is read back with get_host_row so the caller gets what a later read would give. A
 * secret that fails to decrypt reads as null, so update_host_row checks the stored ciphertext
 * before an empty value may overwrite it. The functions use the caller's connection and open no
 * transaction.
 */
#include "repositories/host_repo.hpp"

#include "db/clock.hpp"
#include "repositories/group_repo.hpp"
#include "repositories/json_columns.hpp"
#include "runtime/text.hpp"
#include "runtime/logging.hpp"
#include "utils/crypto.hpp"

#include <fmt/format.h>

namespace marvolt::repositories {

using db::Connection;
using db::StoreError;
using db::StoreResult;
using db::text_value;
using models::Host;

namespace {

// Declares var in the calling scope and returns from the calling function when the read fails, so
// it fits only functions whose result can carry a StoreError. It expands to several statements and
// cannot be the unbraced body of an if. The variable stays wrapped: its value is *var.
#define MARVOLT_READ(var, expr)                                  \
  auto var = (expr);                                             \
  if (!var) return std::unexpected(StoreError(std::move(var.error())))

// The whole table in the listing's column order.
constexpr std::string_view kFindAll =
    "SELECT id, name, protocol, ip, port, username, auth_method, password, private_key, passphrase, certificate, "
    "proxy_enabled, proxy_type, proxy_ip, proxy_port, proxy_username, proxy_password, group_path, description, "
    "os_type, os_distribution, last_connect_timestamp, created_at, updated_at, keepalive_enabled, "
    "keepalive_interval_secs, keepalive_max_count, timeout_connect_secs, timeout_auth_secs, session_log_mode, "
    "session_log_dir, session_log_auto_filename, local_cmd_pre_connect, local_cmd_post_connect, "
    "local_cmd_pre_disconnect, rdp_options, serial_config, x11_forward_enabled, x11_forward_trusted, encoding, "
    "backspace_sequence, telnet_line_ending, jump_host_enabled, jump_host_ids, credential_id, disable_monitoring "
    "FROM hosts ORDER BY created_at DESC, updated_at DESC, id DESC";


auto log() { return logging::get(kHostRepoLogTarget); }

// A failed decryption is logged and becomes null, so one unreadable secret does not cost the
// caller the whole host and the ciphertext is not passed off as the secret. The warning is a
// format string picked at run time, hence fmt::runtime; its one {} takes the error.
std::optional<std::string> decrypt_or_absent(const std::optional<std::string>& stored, std::string_view warning) {
  auto plain = crypto::decrypt_field(stored);
  if (plain) return std::move(*plain);
  log()->warn(fmt::runtime(warning), plain.error());
  return std::nullopt;
}

// The match is exact and case-sensitive. Any other text, "rdp" included, gives Ssh.
models::HostProtocol protocol_from_column(std::string_view s) {
  using P = models::HostProtocol;
  if (s == "RDP") return P::Rdp;
  if (s == "VNC") return P::Vnc;
  if (s == "TELNET") return P::Telnet;
  if (s == "SERIAL") return P::Serial;
  return P::Ssh;
}

// The position in the names table is taken as the enum's numeric value, so the table must follow
// the order of the enumerators, counted from 0. A text that is not in the table gives Password.
models::AuthMethod auth_from_column(std::string_view s) {
  const auto& names = models::EnumTraits<models::AuthMethod>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return static_cast<models::AuthMethod>(i);
  }
  return models::AuthMethod::Password;
}

// Takes the lower-case spellings as well as the capitalised ones that os_column writes. Unknown
// text gives Other.
models::OsType os_from_column(std::string_view s) {
  using O = models::OsType;
  if (s == "linux" || s == "Linux") return O::Linux;
  if (s == "windows" || s == "Windows") return O::Windows;
  if (s == "macos" || s == "Macos" || s == "macOS") return O::Macos;
  if (s == "network" || s == "Network") return O::Network;
  return O::Other;
}

// Unknown text turns logging off, so a bad value does not start a session log.
models::LogMode log_mode_from_column(std::string_view s) {
  if (s == "all") return models::LogMode::All;
  if (s == "printable") return models::LogMode::Printable;
  return models::LogMode::Disabled;
}

// The way back from enum to column text. The enum value is the index into the names table, so a
// new enumerator needs its name at the same position.
template <class E>
std::string spelling(E e) {
  return std::string(models::EnumTraits<E>::names[static_cast<std::size_t>(e)]);
}

// The OS column has its own spellings, indexed by enum value: the array must keep the order of
// OsType, and os_from_column must accept each of its texts.
std::string os_column(models::OsType o) {
  static constexpr std::string_view kNames[] = {"Linux", "Windows", "Macos", "Network", "Other"};
  return std::string(kNames[static_cast<std::size_t>(o)]);
}

// Null and empty text both mean no jump hosts; they are caught here so that only real text goes to
// the JSON reader.
std::vector<std::string> jump_ids_from_column(const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  return text_list_from_json(*text);
}

// The stored text of RDP options, the gateway password inside it encrypted.
StoreResult<std::string> rdp_options_column(models::RdpConnectionOptions options) {
  // A password that already carries the encrypted prefix passes through as it is. update_host_row
  // relies on this when it puts stored ciphertext back into the options, which would otherwise be
  // encrypted twice. The options are taken by value, so the caller's copy keeps its plain
  // password.
  if (options.gateway_password && !options.gateway_password->empty() &&
      !options.gateway_password->starts_with(crypto::kEncryptedPrefix)) {
    auto sealed = crypto::encrypt_field(options.gateway_password);
    if (!sealed) return std::unexpected(StoreError(std::move(sealed.error())));
    options.gateway_password = std::move(*sealed);
  }
  return models::serialize_rdp_connection_options(options);
}

// The stored secrets of a host as they are on disk (ciphertext), to tell which of them this
// machine cannot read.
struct StoredSecrets {
  std::optional<std::string> password, private_key, passphrase, certificate, proxy_password;
  std::optional<std::string> gateway_password;  // inside the stored RDP options
};

// An id with no row gives an empty struct and not an error: no secret then counts as unreadable,
// and update_host_row reports the missing host at its final read. A column that fails to read, or
// RDP text that does not parse, leaves its slot null in the same way.
StoreResult<StoredSecrets> stored_secrets(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare(
      "SELECT password, private_key, passphrase, certificate, proxy_password, rdp_options FROM hosts WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(id))}); !b) return std::unexpected(std::move(b.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  StoredSecrets out;
  if (!*has) return out;
  const auto& row = stmt->row();
  // The slots follow the order of the SELECT, columns 0 to 4. Column 5 is the RDP text, handled
  // after the loop because its password sits inside the options. A change to the SELECT must
  // change both.
  std::optional<std::string>* slots[] = {&out.password, &out.private_key, &out.passphrase, &out.certificate,
                                         &out.proxy_password};
  for (int i = 0; i < 5; ++i) {
    if (auto v = row.opt_text(i)) *slots[i] = std::move(*v);
  }
  if (auto rdp = row.opt_text(5); rdp && *rdp) {
    if (auto options = models::rdp_connection_options_from_text(**rdp)) out.gateway_password = options->gateway_password;
  }
  return out;
}

// A stored secret that is there but cannot be decrypted here (a replaced key file): the page
// was shown no value for it.
bool unreadable(const std::optional<std::string>& stored) {
  return stored && !stored->empty() && !crypto::decrypt_field(stored);
}

// Null and empty text count alike as no secret sent.
bool empties(const std::optional<std::string>& sent) { return !sent || sent->empty(); }

// Encrypts one secret and wraps it as a value ready to bind. The prefix goes in front of the
// error, so the message tells which secret failed.
StoreResult<db::Value> sealed_secret(const std::optional<std::string>& plain, const char* prefix) {
  auto sealed = crypto::encrypt_field(plain);
  if (!sealed) return std::unexpected(StoreError(prefix + sealed.error()));
  return db::opt_text_value(*sealed);
}

}  // namespace

// Only the two letters BS, in either case, give "BS": "bs" and "Bs" do, while " BS" has three
// characters and gives "DEL". Both the row reader and the writers call this, so the column and the
// struct keep to the same two texts.
std::string normalize_backspace_sequence(std::string_view s) {
  if (s.size() == 2 && (s[0] == 'b' || s[0] == 'B') && (s[1] == 's' || s[1] == 'S')) return "BS";
  return "DEL";
}

// Trims, upper-cases and then matches: " cr-lf " gives "CRLF" and "lf" gives "LF". Empty or
// unknown text gives "CRLF".
std::string normalize_telnet_line_ending(std::string_view text) {
  std::string s(text::trim_unicode(text));
  for (auto& c : s) {
    // Only ASCII letters are changed, so the result does not depend on the locale and the bytes of
    // multi-byte UTF-8 characters stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (s == "CRLF" || s == "CR_LF" || s == "CR-LF") return "CRLF";
  if (s == "CR") return "CR";
  if (s == "LF") return "LF";
  return "CRLF";
}

// Ignores case but does not trim: "https" gives Https, while " http" with its leading space falls
// to Socks5 like any unknown text.
models::ProxyType proxy_type_from_column(std::string_view text) {
  std::string s(text);
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (s == "HTTP") return models::ProxyType::Http;
  if (s == "HTTPS") return models::ProxyType::Https;
  return models::ProxyType::Socks5;
}

// Columns are read by name, so the same code serves the listing's column order and a SELECT *. Two
// rules apply to failures: a column read through MARVOLT_READ fails the whole row, while the
// others fall back to a default. A new column must be put under one of them, and be added to
// kFindAll too.
StoreResult<Host> map_host_row(const db::Row& row) {
  Host h;
  MARVOLT_READ(protocol, row.text("protocol"));
  MARVOLT_READ(auth, row.text("auth_method"));
  MARVOLT_READ(os, row.text("os_type"));

  MARVOLT_READ(proxy_password_raw, row.opt_text("proxy_password"));
  // Decrypted before the enabled flag is looked at, so an unreadable proxy password is logged even
  // for a host whose proxy is off.
  auto proxy_password = decrypt_or_absent(*proxy_password_raw, "[host_repo] 代理密码解密失败: {}，回退为 None 而非密文");
  MARVOLT_READ(proxy_enabled, row.integer("proxy_enabled"));
  // With the flag at anything but 1, h.proxy keeps its default, even if the address and port are
  // still in the row. Switching a proxy off therefore hides its details from readers without
  // erasing them.
  if (*proxy_enabled == 1) {
    MARVOLT_READ(proxy_type, row.opt_text("proxy_type"));
    MARVOLT_READ(proxy_ip, row.opt_text("proxy_ip"));
    MARVOLT_READ(proxy_port, row.opt_integer("proxy_port"));
    MARVOLT_READ(proxy_username, row.opt_text("proxy_username"));
    // A null proxy type counts as SOCKS5, the text insert_host_row stores for a host without a
    // proxy.
    h.proxy = models::ProxyConfig{true, proxy_type_from_column(proxy_type->value_or("SOCKS5")), std::move(*proxy_ip),
                                  *proxy_port, std::move(*proxy_username), std::move(proxy_password)};
  }

  MARVOLT_READ(ka_enabled, row.integer("keepalive_enabled"));
  MARVOLT_READ(ka_interval, row.integer("keepalive_interval_secs"));
  MARVOLT_READ(ka_max, row.integer("keepalive_max_count"));
  MARVOLT_READ(t_connect, row.integer("timeout_connect_secs"));
  MARVOLT_READ(t_auth, row.integer("timeout_auth_secs"));
  // The flag is true for exactly 1; the numbers are narrowed from the column's integer to 32 bits.
  h.keepalive = {*ka_enabled == 1, static_cast<std::uint32_t>(*ka_interval), static_cast<std::uint32_t>(*ka_max)};
  h.timeout = {static_cast<std::uint32_t>(*t_connect), static_cast<std::uint32_t>(*t_auth)};

  MARVOLT_READ(log_mode, row.text("session_log_mode"));
  MARVOLT_READ(log_dir, row.opt_text("session_log_dir"));
  MARVOLT_READ(log_auto, row.integer("session_log_auto_filename"));
  h.session_log = {log_mode_from_column(*log_mode), std::move(*log_dir), *log_auto == 1};
  MARVOLT_READ(pre, row.opt_text("local_cmd_pre_connect"));
  MARVOLT_READ(post, row.opt_text("local_cmd_post_connect"));
  MARVOLT_READ(pre_disc, row.opt_text("local_cmd_pre_disconnect"));
  h.local_commands = {std::move(*pre), std::move(*post), std::move(*pre_disc)};

  // Columns later versions added: a value that cannot be read takes the default quietly.
  auto flag = [&](std::string_view column) {
    auto v = row.integer(column);
    return v && *v == 1;
  };
  h.x11_forward = {flag("x11_forward_enabled"), flag("x11_forward_trusted")};
  // Unreadable or unparsable RDP text leaves the options at their default and the host still
  // loads. A gateway password that fails to decrypt becomes null without a log entry, unlike the
  // secrets that go through decrypt_or_absent.
  if (auto rdp = row.opt_text("rdp_options"); rdp && *rdp) {
    if (auto options = models::rdp_connection_options_from_text(**rdp)) {
      if (options->gateway_password && !options->gateway_password->empty()) {
        auto plain = crypto::decrypt_field(options->gateway_password);
        options->gateway_password = plain ? std::move(*plain) : std::nullopt;
      }
      h.rdp_options = std::move(*options);
    }
  }
  // Serial settings follow the same rule: text that does not parse is passed over.
  if (auto serial = row.opt_text("serial_config"); serial && *serial) {
    if (auto config = models::serial_config_from_text(**serial)) h.serial_config = std::move(*config);
  }
  if (auto last = row.opt_integer("last_connect_timestamp")) h.last_connect_timestamp = *last;
  auto encoding = row.text("encoding");
  h.encoding = encoding ? std::move(*encoding) : std::string("UTF-8");
  auto backspace = row.text("backspace_sequence");
  // Normalised on reading as well as on writing, so a row that holds another spelling still yields
  // "BS" or "DEL". The line ending below is treated in the same way.
  h.backspace_sequence = normalize_backspace_sequence(backspace ? *backspace : std::string("DEL"));
  auto line_ending = row.text("telnet_line_ending");
  h.telnet_line_ending = normalize_telnet_line_ending(line_ending ? *line_ending : std::string("CRLF"));
  h.jump_host.enabled = flag("jump_host_enabled");
  // Unlike the columns around it, a failed read here fails the whole row. Null is still fine and
  // gives an empty list.
  MARVOLT_READ(jump_ids, row.opt_text("jump_host_ids"));
  h.jump_host.host_ids = jump_ids_from_column(*jump_ids);
  if (auto cred = row.opt_text("credential_id")) h.credential_id = std::move(*cred);
  h.disable_monitoring = flag("disable_monitoring");

  MARVOLT_READ(password, row.opt_text("password"));
  MARVOLT_READ(private_key, row.opt_text("private_key"));
  MARVOLT_READ(passphrase, row.opt_text("passphrase"));
  MARVOLT_READ(certificate, row.opt_text("certificate"));
  // Null in the result can mean that no secret is stored or that it could not be decrypted. The
  // struct does not tell the two apart, which is why update_host_row goes back to the ciphertext.
  h.password = decrypt_or_absent(*password, "[host_repo] 密码解密失败 (host_id=?): {}，回退为 None");
  h.private_key = decrypt_or_absent(*private_key, "[host_repo] 私钥解密失败 (host_id=?): {}，回退为 None");
  h.passphrase = decrypt_or_absent(*passphrase, "[host_repo] passphrase 解密失败 (host_id=?): {}，回退为 None 而非密文");
  h.certificate = decrypt_or_absent(*certificate, "[host_repo] 证书解密失败 (host_id=?): {}，回退为 None");

  MARVOLT_READ(id, row.text("id"));
  MARVOLT_READ(name, row.text("name"));
  MARVOLT_READ(ip, row.text("ip"));
  MARVOLT_READ(port, row.integer("port"));
  MARVOLT_READ(username, row.text("username"));
  h.id = std::move(*id);
  h.name = std::move(*name);
  h.ip = std::move(*ip);
  h.port = *port;
  h.username = std::move(*username);
  h.protocol = protocol_from_column(*protocol);
  h.auth_method = auth_from_column(*auth);
  h.os_type = os_from_column(*os);

  MARVOLT_READ(group, row.text("group_path"));
  MARVOLT_READ(description, row.opt_text("description"));
  MARVOLT_READ(distribution, row.opt_text("os_distribution"));
  MARVOLT_READ(created, row.integer("created_at"));
  MARVOLT_READ(updated, row.integer("updated_at"));
  h.group = std::move(*group);
  h.description = std::move(*description);
  h.os_distribution = std::move(*distribution);
  h.created_at = *created;
  h.updated_at = *updated;
  // These three are not taken from the row. Tags live in host_tags and are fetched with
  // get_host_tags or get_all_host_tags.
  h.tags.clear();
  h.status.reset();
  h.latency.reset();
  return h;
}

// An unknown id gives an empty optional inside a successful result, so a caller must check both
// levels: the error first, then whether there is a host.
StoreResult<std::optional<Host>> get_host_row(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT * FROM hosts WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(id))}); !b) return std::unexpected(std::move(b.error()));
  auto has = stmt->step();
  if (!has) return std::unexpected(std::move(has.error()));
  if (!*has) return std::optional<Host>();
  auto h = map_host_row(stmt->row());
  if (!h) return std::unexpected(std::move(h.error()));
  return std::optional<Host>(std::move(*h));
}

// The newest hosts come first; update time and then id break ties, so the order stays the same
// between calls. One row that fails to map fails the whole listing.
StoreResult<std::vector<Host>> find_all(Connection& conn) {
  auto stmt = conn.prepare(kFindAll);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<Host> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    auto h = map_host_row(stmt->row());
    if (!h) return std::unexpected(std::move(h.error()));
    out.push_back(std::move(*h));
  }
  return out;
}

// The query has no ORDER BY, so callers should not rely on the order of the tags. A host without
// tags and an unknown id both give an empty list.
StoreResult<std::vector<std::string>> get_host_tags(Connection& conn, std::string_view host_id) {
  auto stmt = conn.prepare("SELECT tag_name FROM host_tags WHERE host_id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(host_id))}); !b) return std::unexpected(std::move(b.error()));
  std::vector<std::string> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    MARVOLT_READ(tag, stmt->row().text(0));
    out.push_back(std::move(*tag));
  }
  return out;
}

// Gathers the tags of all hosts in one query, where get_host_tags would need one per host. A host
// without tags has no entry in the map, so look it up with find and take a missing key as no tags.
StoreResult<std::unordered_map<std::string, std::vector<std::string>>> get_all_host_tags(Connection& conn) {
  auto stmt = conn.prepare("SELECT host_id, tag_name FROM host_tags");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    const auto row = stmt->row();
    MARVOLT_READ(host, row.text(0));
    MARVOLT_READ(tag, row.text(1));
    // The first tag of a host creates its list; later ones are added to it.
    out[std::move(*host)].push_back(std::move(*tag));
  }
  return out;
}

// Replaces the host's links with the given list; an empty list removes them all. The statements
// run one by one with no transaction here, so a caller that needs all or nothing must open one
// around the call.
StoreResult<void> set_host_tags(Connection& conn, std::string_view host_id, const std::vector<std::string>& tags) {
  const std::string id(host_id);
  if (auto r = conn.execute("DELETE FROM host_tags WHERE host_id = ?1", {text_value(id)}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  for (const auto& name : tags) {
    // The tag is put into tags before the link that names it. OR IGNORE skips a row that would
    // conflict, so a tag already there keeps its own colour and only a new one gets the default.
    if (auto r = conn.execute("INSERT OR IGNORE INTO tags (name, color) VALUES (?1, 'zinc')", {text_value(name)}); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = conn.execute("INSERT INTO host_tags (host_id, tag_name) VALUES (?1, ?2)", {text_value(id), text_value(name)});
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

// Counts by exact group_path: hosts in a deeper path are not added to its parent, hosts without a
// group are counted under the path they are stored with, and a group with no hosts has no entry.
StoreResult<std::vector<std::pair<std::string, std::int64_t>>> count_hosts_per_group(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT group_path, COUNT(1) AS cnt FROM hosts GROUP BY group_path");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    const auto row = stmt->row();
    MARVOLT_READ(path, row.text(0));
    MARVOLT_READ(count, row.integer(1));
    out.emplace_back(std::move(*path), *count);
  }
  return out;
}

// Nothing here makes address, port and user name unique to one host, so the result is a list: two
// saved hosts with the same three values both come back. No match gives an empty list. Secrets are
// not read.
StoreResult<std::vector<HostLocalCommands>> find_host_local_commands(Connection& conn, std::string_view ip,
                                                                     std::int64_t port, std::string_view username) {
  auto stmt = conn.prepare(
      "SELECT id, name, local_cmd_pre_connect, local_cmd_post_connect, local_cmd_pre_disconnect FROM hosts WHERE ip = "
      "?1 AND port = ?2 AND username = ?3");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind({text_value(std::string(ip)), db::int_value(port), text_value(std::string(username))}); !b) {
    return std::unexpected(std::move(b.error()));
  }
  std::vector<HostLocalCommands> out;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) break;
    const auto row = stmt->row();
    MARVOLT_READ(id, row.text(0));
    MARVOLT_READ(name, row.text(1));
    MARVOLT_READ(pre, row.opt_text(2));
    MARVOLT_READ(post, row.opt_text(3));
    MARVOLT_READ(pre_disc, row.opt_text(4));
    out.push_back({std::move(*id), std::move(*name), std::move(*pre), std::move(*post), std::move(*pre_disc)});
  }
  return out;
}

// Prepares the values first, secrets encrypted, and runs the INSERT last, so an encryption error
// leaves no host row behind. The group path is ensured before that and may already exist by then.
// Tags are not written here; that is the work of set_host_tags.
StoreResult<Host> insert_host_row(Connection& conn, const models::CreateHostInput& in) {
  // A host without a group has no path to create.
  if (!in.group.empty()) {
    if (auto r = ensure_group_path(conn, in.group); !r) return std::unexpected(std::move(r.error()));
  }
  const std::string id = in.id ? *in.id : text::new_uuid_v4();
  // Read once and used for both timestamps, so a new host has created_at equal to updated_at.
  const std::int64_t now = db::now_millis();

  db::Value rdp = db::null_value();
  if (in.rdp_options) {
    auto text = rdp_options_column(*in.rdp_options);
    if (!text) return std::unexpected(std::move(text.error()));
    rdp = text_value(std::move(*text));
  }
  // Options that were not given are stored as NULL, which map_host_row reads as the default.
  const db::Value serial =
      in.serial_config ? text_value(models::serialize_serial_config(*in.serial_config)) : db::null_value();
  const std::string jump_ids = text_list_json(in.jump_host.host_ids);

  auto password = sealed_secret(in.password, "加密密码失败: ");
  if (!password) return std::unexpected(std::move(password.error()));
  auto private_key = sealed_secret(in.private_key, "加密私钥失败: ");
  if (!private_key) return std::unexpected(std::move(private_key.error()));
  auto passphrase = sealed_secret(in.passphrase, "加密口令失败: ");
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  auto certificate = sealed_secret(in.certificate, "加密证书失败: ");
  if (!certificate) return std::unexpected(std::move(certificate.error()));
  // A host without a proxy sends a null password through the same call, so the row below needs no
  // special case for it.
  auto proxy_password = sealed_secret(in.proxy ? in.proxy->password : std::nullopt, "加密代理密码失败: ");
  if (!proxy_password) return std::unexpected(std::move(proxy_password.error()));

  // Null when there is no proxy. The proxy columns then get disabled, "SOCKS5" and NULLs.
  const models::ProxyConfig* p = in.proxy ? &*in.proxy : nullptr;
  // Each column beside its value: the statement is made from this one list.
  const std::pair<std::string_view, db::Value> row[] = {
      {"id", text_value(id)},
      {"name", text_value(in.name)},
      {"protocol", text_value(spelling(in.protocol))},
      {"ip", text_value(in.ip)},
      {"port", db::int_value(in.port)},
      {"username", text_value(in.username)},
      {"auth_method", text_value(spelling(in.auth_method))},
      {"password", *password},
      {"private_key", *private_key},
      {"passphrase", *passphrase},
      {"certificate", *certificate},
      {"proxy_enabled", db::bool_value(p && p->enabled)},
      {"proxy_type", text_value(p ? spelling(p->proxy_type) : std::string("SOCKS5"))},
      {"proxy_ip", p ? db::opt_text_value(p->ip) : db::null_value()},
      {"proxy_port", p ? db::opt_int_value(p->port) : db::null_value()},
      {"proxy_username", p ? db::opt_text_value(p->username) : db::null_value()},
      {"proxy_password", *proxy_password},
      {"keepalive_enabled", db::bool_value(in.keepalive.enabled)},
      {"keepalive_interval_secs", db::int_value(in.keepalive.interval_secs)},
      {"keepalive_max_count", db::int_value(in.keepalive.max_count)},
      {"timeout_connect_secs", db::int_value(in.timeout.connect_timeout_secs)},
      {"timeout_auth_secs", db::int_value(in.timeout.auth_timeout_secs)},
      {"session_log_mode", text_value(spelling(in.session_log.mode))},
      {"session_log_dir", db::opt_text_value(in.session_log.log_dir)},
      {"session_log_auto_filename", db::bool_value(in.session_log.auto_filename)},
      {"local_cmd_pre_connect", db::opt_text_value(in.local_commands.pre_connect)},
      {"local_cmd_post_connect", db::opt_text_value(in.local_commands.post_connect)},
      {"local_cmd_pre_disconnect", db::opt_text_value(in.local_commands.pre_disconnect)},
      {"rdp_options", rdp},
      {"serial_config", serial},
      {"x11_forward_enabled", db::bool_value(in.x11_forward.enabled)},
      {"x11_forward_trusted", db::bool_value(in.x11_forward.trusted)},
      {"encoding", text_value(in.encoding)},
      {"backspace_sequence", text_value(normalize_backspace_sequence(in.backspace_sequence))},
      {"telnet_line_ending", text_value(normalize_telnet_line_ending(in.telnet_line_ending))},
      {"jump_host_enabled", db::bool_value(in.jump_host.enabled)},
      {"jump_host_ids", text_value(jump_ids)},
      {"credential_id", db::opt_text_value(in.credential_id)},
      {"group_path", text_value(in.group)},
      {"description", db::opt_text_value(in.description)},
      {"os_type", text_value(os_column(in.os_type))},
      {"os_distribution", db::opt_text_value(in.os_distribution)},
      {"created_at", db::int_value(now)},
      {"updated_at", db::int_value(now)},
      {"disable_monitoring", db::bool_value(in.disable_monitoring)},
  };
  std::string columns;
  std::string placeholders;
  std::vector<db::Value> values;
  values.reserve(std::size(row));
  // Builds the column list, the placeholders and the values in step, so they cannot drift apart.
  // At the third entry two values are stored already, so "protocol" gets ?3 and its value lands in
  // third place.
  for (const auto& [column, value] : row) {
    if (!values.empty()) {
      columns += ",";
      placeholders += ",";
    }
    columns += column;
    placeholders += fmt::format("?{}", values.size() + 1);
    values.push_back(value);
  }
  // Only the fixed column names go into the SQL text; the values are bound. The text is the same
  // for each insert, which suits the statement cache.
  auto stmt = conn.prepare_cached(fmt::format("INSERT INTO hosts ({}) VALUES ({})", columns, placeholders));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));

  // Reading the row back returns the normalised texts and what the database filled in itself, such
  // as last_connect_timestamp, which the list above leaves out. A disabled proxy is stored but is
  // not in the returned host.
  auto back = get_host_row(conn, id);
  if (!back) return std::unexpected(std::move(back.error()));
  if (!*back) return std::unexpected(StoreError("插入后查询主机失败"));
  return std::move(**back);
}

// Builds an UPDATE from the fields the input carries, so a column whose field is absent keeps its
// value. The order matters: the rules for unreadable secrets are applied to a copy of the input
// first, then the assignments are collected, run as one statement, and the row is read back.
StoreResult<Host> update_host_row(Connection& conn, std::string_view id, const models::UpdateHostInput& update) {
  // A secret this machine cannot decrypt reaches the page as no value, and the page sends the
  // proxy and the RDP options back whole, so an empty secret there would erase one the user
  // never saw, let alone changed. An empty or null secret therefore clears only a secret the
  // page was shown; an unreadable one keeps its ciphertext (as credentials do).
  auto stored = stored_secrets(conn, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // A working copy, because the steps below turn some patches back to absent and put a stored
  // gateway password into the options.
  models::UpdateHostInput u = update;
  for (auto [patch, on_disk] : {std::pair{&u.password, &stored->password}, std::pair{&u.private_key, &stored->private_key},
                                std::pair{&u.passphrase, &stored->passphrase},
                                std::pair{&u.certificate, &stored->certificate}}) {
    // Null and empty text both ask to clear. If the stored password cannot be decrypted and the
    // page sends "", the patch becomes absent and the column is left out of the UPDATE. If it can
    // be decrypted, the patch stays and the column becomes NULL.
    const bool clears = patch->is_cleared() || (patch->is_set() && patch->value().empty());
    if (clears && unreadable(*on_disk)) *patch = models::Patch<std::string>::absent();
  }
  // Settled here and used where the proxy is written: its other columns are still updated and only
  // the password column is left out.
  const bool keep_proxy_password = u.proxy && empties(u.proxy->password) && unreadable(stored->proxy_password);
  // Applies only when new options are sent. Clearing the options as a whole still removes them,
  // the unreadable password included.
  if (u.rdp_options.is_set() && empties(u.rdp_options.value().gateway_password) &&
      unreadable(stored->gateway_password)) {
    auto options = u.rdp_options.value();
    options.gateway_password = stored->gateway_password;  // kept sealed as it is
    u.rdp_options = models::Patch<models::RdpConnectionOptions>::set(std::move(options));
  }

  std::vector<std::string> assignments;
  std::vector<db::Value> values;
  // Adds one assignment and its value together. The placeholders are plain question marks, matched
  // by position, so the two lists must keep the same length and order.
  auto set = [&](std::string_view column, db::Value v) {
    assignments.push_back(std::string(column) + " = ?");
    values.push_back(std::move(v));
  };

  if (u.protocol) set("protocol", text_value(spelling(*u.protocol)));
  if (u.auth_method) set("auth_method", text_value(spelling(*u.auth_method)));
  if (u.os_type) set("os_type", text_value(os_column(*u.os_type)));
  if (u.name) set("name", text_value(*u.name));
  if (u.ip) set("ip", text_value(*u.ip));
  if (u.port) set("port", db::int_value(*u.port));
  if (u.username) set("username", text_value(*u.username));

  // A host secret the page leaves out keeps what is stored; one it sends empty or null is
  // cleared on purpose; a new value replaces it.
  struct Secret {
    const models::Patch<std::string>* field;
    const char* column;
    const char* prefix;
  };
  for (const Secret& s : {Secret{&u.password, "password", "加密密码失败: "},
                          Secret{&u.private_key, "private_key", "加密私钥失败: "},
                          Secret{&u.passphrase, "passphrase", "加密口令失败: "},
                          Secret{&u.certificate, "certificate", "加密证书失败: "}}) {
    // Absent covers both a field the page left out and one made absent above to keep its
    // ciphertext.
    if (s.field->is_absent()) continue;
    // Absent is ruled out by now, so a patch that is not set is a cleared one.
    if (!s.field->is_set() || s.field->value().empty()) {
      set(s.column, db::null_value());  // the page cleared it on purpose
      continue;
    }
    // An encryption error returns here before the UPDATE has been built, so the host row stays as
    // it was.
    auto sealed = sealed_secret(s.field->value(), s.prefix);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    set(s.column, std::move(*sealed));
  }

  // The three-state texts: a set value replaces, a cleared one removes the stored value.
  auto patch_text = [](const models::Patch<std::string>& p) {
    // An empty text that is set is stored as empty text, not as NULL as it would be for a secret.
    return p.is_set() ? text_value(p.value()) : db::null_value();
  };
  // The check for absent must come first: patch_text would turn an absent patch into NULL and wipe
  // the column.
  if (!u.description.is_absent()) set("description", patch_text(u.description));
  if (!u.os_distribution.is_absent()) set("os_distribution", patch_text(u.os_distribution));

  if (u.group) {
    set("group_path", text_value(*u.group));
    // The assignment above is only queued, so the group path is still made before the UPDATE that
    // points to it runs.
    if (auto r = ensure_group_path(conn, *u.group); !r) return std::unexpected(std::move(r.error()));
  }
  // The proxy is replaced as a whole: a null address, port or user name in it clears that column.
  // An absent proxy leaves them all alone.
  if (u.proxy) {
    const auto& p = *u.proxy;
    auto proxy_password = sealed_secret(p.password, "加密代理密码失败: ");
    if (!proxy_password) return std::unexpected(std::move(proxy_password.error()));
    set("proxy_enabled", db::bool_value(p.enabled));
    set("proxy_type", text_value(spelling(p.proxy_type)));
    set("proxy_ip", db::opt_text_value(p.ip));
    set("proxy_port", db::opt_int_value(p.port));
    set("proxy_username", db::opt_text_value(p.username));
    // When the stored password is to be kept, the value just encrypted is dropped and the column
    // stays out of the statement.
    if (!keep_proxy_password) set("proxy_password", std::move(*proxy_password));
  }
  // This group and those below are written whole, not field by field, so the caller must send each
  // member, including the ones it did not change.
  if (u.keepalive) {
    set("keepalive_enabled", db::bool_value(u.keepalive->enabled));
    set("keepalive_interval_secs", db::int_value(u.keepalive->interval_secs));
    set("keepalive_max_count", db::int_value(u.keepalive->max_count));
  }
  if (u.timeout) {
    set("timeout_connect_secs", db::int_value(u.timeout->connect_timeout_secs));
    set("timeout_auth_secs", db::int_value(u.timeout->auth_timeout_secs));
  }
  if (u.session_log) {
    set("session_log_mode", text_value(spelling(u.session_log->mode)));
    set("session_log_dir", db::opt_text_value(u.session_log->log_dir));
    set("session_log_auto_filename", db::bool_value(u.session_log->auto_filename));
  }
  // A null command inside the group removes the stored one.
  if (u.local_commands) {
    set("local_cmd_pre_connect", db::opt_text_value(u.local_commands->pre_connect));
    set("local_cmd_post_connect", db::opt_text_value(u.local_commands->post_connect));
    set("local_cmd_pre_disconnect", db::opt_text_value(u.local_commands->pre_disconnect));
  }
  // Set writes the serialised options with the gateway password encrypted, cleared writes NULL,
  // and absent matches neither branch and changes nothing. The serial settings below work alike.
  if (u.rdp_options.is_set()) {
    auto text = rdp_options_column(u.rdp_options.value());
    if (!text) return std::unexpected(std::move(text.error()));
    set("rdp_options", text_value(std::move(*text)));
  } else if (u.rdp_options.is_cleared()) {
    set("rdp_options", db::null_value());
  }
  if (u.serial_config.is_set()) {
    set("serial_config", text_value(models::serialize_serial_config(u.serial_config.value())));
  } else if (u.serial_config.is_cleared()) {
    set("serial_config", db::null_value());
  }
  if (u.x11_forward) {
    set("x11_forward_enabled", db::bool_value(u.x11_forward->enabled));
    set("x11_forward_trusted", db::bool_value(u.x11_forward->trusted));
  }
  if (u.encoding) set("encoding", text_value(*u.encoding));
  // Normalised as in insert_host_row, so an update cannot store a spelling that an insert would
  // not.
  if (u.backspace_sequence) set("backspace_sequence", text_value(normalize_backspace_sequence(*u.backspace_sequence)));
  if (u.telnet_line_ending) set("telnet_line_ending", text_value(normalize_telnet_line_ending(*u.telnet_line_ending)));
  // The list of ids replaces the stored one; it is not merged with it.
  if (u.jump_host) {
    set("jump_host_enabled", db::bool_value(u.jump_host->enabled));
    set("jump_host_ids", text_value(text_list_json(u.jump_host->host_ids)));
  }
  // Empty text unlinks the credential by storing NULL; an absent field keeps the link.
  if (u.credential_id) set("credential_id", u.credential_id->empty() ? db::null_value() : text_value(*u.credential_id));
  if (u.disable_monitoring) set("disable_monitoring", db::bool_value(*u.disable_monitoring));
  if (u.last_connect_timestamp) set("last_connect_timestamp", db::int_value(*u.last_connect_timestamp));
  set("updated_at", db::int_value(db::now_millis()));

  std::string joined;
  // The list holds at least updated_at, so SET is never left empty, even when the input carries no
  // fields. With a new name and port the text reads "name = ?, port = ?, updated_at = ?".
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i) joined += ", ";
    joined += assignments[i];
  }
  // The id belongs to the last placeholder, the one in the WHERE clause, so it must be added after
  // all the assignments. In the example of name and port it is the fourth value.
  values.push_back(text_value(std::string(id)));
  // The text depends on which fields were sent, so each combination of fields is a statement of
  // its own for the cache.
  auto stmt = conn.prepare_cached(fmt::format("UPDATE hosts SET {} WHERE id = ?", joined));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(values); !b) return std::unexpected(std::move(b.error()));
  if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));

  auto back = get_host_row(conn, id);
  if (!back) return std::unexpected(std::move(back.error()));
  // An UPDATE that matches no row is not an error in SQL, so an unknown id is found out only here,
  // when the read-back comes up empty.
  if (!*back) return std::unexpected(StoreError("未找到主机"));
  return std::move(**back);
}

#undef MARVOLT_READ

}  // namespace marvolt::repositories
