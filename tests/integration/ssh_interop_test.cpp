// The interop matrix against Debian's OpenSSH sshd: every key exchange by every host-key
// algorithm, every cipher by every MAC, both compressions, strict key exchange and
// re-keying under load. Each row connects, logs in with a key and runs a command; the
// table of results is printed at the end of each matrix.

#include "ssh_support.hpp"

#include <fmt/format.h>

using namespace sshtest;

namespace {

// These four lists are used twice: joined, they form the server's offer, and one by one they form
// the rows and columns of the matrices. A name added here is therefore both offered and tested.
const std::vector<std::string> kKex = {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
                                       "ecdh-sha2-nistp384", "ecdh-sha2-nistp521", "diffie-hellman-group16-sha512",
                                       "diffie-hellman-group14-sha256", "diffie-hellman-group14-sha1",
                                       "diffie-hellman-group1-sha1"};
const std::vector<std::string> kHostKeys = {"ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                            "ecdsa-sha2-nistp521", "rsa-sha2-256", "rsa-sha2-512", "ssh-rsa"};
const std::vector<std::string> kCiphers = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-ctr",
                                           "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc", "aes256-cbc",
                                           "3des-cbc"};
const std::vector<std::string> kMacs = {"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512", "hmac-sha1-etm@openssh.com",
                                        "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com"};

// Builds the comma-separated form that sshd options take: {"a", "b"} becomes "a,b", and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// One server that offers everything; each row narrows the client's lists.
std::vector<std::string> all_algorithms() {
  // The leading plus adds ssh-rsa to sshd's default list for user keys, so the ed25519 key used
  // for login stays accepted. The other options replace their defaults.
  return {"-o", "KexAlgorithms=" + join(kKex), "-o", "HostKeyAlgorithms=" + join(kHostKeys), "-o",
          "PubkeyAcceptedAlgorithms=+ssh-rsa", "-o", "Ciphers=" + join(kCiphers), "-o", "MACs=" + join(kMacs)};
}

// One cell of a matrix. The test sets the algorithms and the command, and connect_login_exec fills
// in the results.
struct Row {
  const Server* server = nullptr;
  std::shared_ptr<vaska::Config> config = std::make_shared<vaska::Config>();
  std::string command = "echo ok";
  std::string input;
  // results
  std::string error;
  std::string host_key_type;
  ExecResult result;
};

// Connects, logs in with the ed25519 key, runs the command with its input and ends the session. A
// failure at any of the first three steps is reported through `error`, so a test needs to look in
// one place.
asio::awaitable<bool> connect_login_exec(void* arg) {
  auto& r = *static_cast<Row*>(arg);
  auto seen = std::make_shared<std::string>();
  auto h = co_await connect(r.server->port(), r.config, std::make_unique<AcceptingHandler>(seen));
  if (!h) {
    r.error = "connect: " + h.error().text();
    co_return false;
  }
  r.host_key_type = *seen;
  auto key = load_key(r.server->path("user_ed25519"));
  auto ok = co_await h->authenticate_publickey(user(), key);
  if (!ok || !*ok) {
    // A refusal has no error object of its own, so it is written out as "refused"; a failed
    // exchange carries its text.
    r.error = ok ? "refused" : "auth: " + ok.error().text();
    co_return false;
  }
  r.result = co_await exec(*h, r.command, r.input);
  if (!r.result.ok) r.error = r.result.error;
  co_await h->disconnect(vaska::DisconnectCode::ByApplication, "", "");
  // Waits for the session to finish before the coroutine returns. How it ended is not part of the
  // row's result.
  auto end = co_await h->join();
  (void)end;
  co_return true;
}

// Narrows the client to one choice per category. With a single candidate the negotiation either
// picks it or fails, so a passing row cannot have fallen back to another algorithm.
vaska::PreferredAlgorithms only(std::string kex, std::string key, std::string cipher, std::string mac,
                                std::string compression = "none") {
  vaska::PreferredAlgorithms p = vaska::PreferredAlgorithms::defaults();
  // The two extra names are markers and not key exchange methods: one announces support for
  // extension messages, the other for strict key exchange. They are listed again because the
  // assignment replaces the default list.
  p.kex = {kex, "ext-info-c", "kex-strict-c-v00@openssh.com"};
  p.key = {key};
  p.cipher = {cipher};
  p.mac = {mac};
  p.compression = {compression};
  return p;
}

// Prints the columns as numbers with a legend above, since algorithm names are too long for a
// table head. A pair missing from `pass` is shown as "-", which sets combinations that were not
// run apart from failed ones.
void print_table(const std::string& title, const std::vector<std::string>& rows, const std::vector<std::string>& cols,
                 const std::map<std::pair<std::string, std::string>, bool>& pass) {
  std::string out = fmt::format("\n{}\n", title);
  for (std::size_t i = 0; i < cols.size(); ++i) out += fmt::format("  [{}] {}\n", i + 1, cols[i]);
  out += fmt::format("{:<32}", "");
  // The inner call builds the label and the outer one pads it to five characters, so "[1]" lines
  // up with the "pass" and "FAIL" cells below it.
  for (std::size_t i = 0; i < cols.size(); ++i) out += fmt::format(" {:>5}", fmt::format("[{}]", i + 1));
  out += "\n";
  for (auto& r : rows) {
    out += fmt::format("{:<32}", r);
    for (auto& c : cols) {
      auto it = pass.find({r, c});
      out += fmt::format(" {:>5}", it == pass.end() ? "-" : it->second ? "pass" : "FAIL");
    }
    out += "\n";
  }
  std::fputs(out.c_str(), stdout);
}

}  // namespace

TEST(SshInterop, EveryKeyExchangeWithEveryHostKey) {
  Server sshd(Server::Kind::OpenSsh, all_algorithms());
  ASSERT_TRUE(sshd.ok());
  std::map<std::pair<std::string, std::string>, bool> pass;
  // Nine exchanges by seven host keys make 63 connections. The cipher is fixed to one that
  // authenticates its own packets, so the MAC named here plays no part in the outcome.
  for (const auto& kex : kKex)
    for (const auto& key : kHostKeys) {
      Row r;
      r.server = &sshd;
      r.config->preferred = only(kex, key, "aes256-gcm@openssh.com", "hmac-sha2-256");
      run<bool>(connect_login_exec, &r);
      const bool ok = r.error.empty() && r.result.out == "ok\n" && r.result.status == 0u;
      pass[{kex, key}] = ok;
      // An expectation and not an assertion: the remaining pairs still run and the table is
      // printed complete.
      EXPECT_TRUE(ok) << kex << " x " << key << ": " << r.error;
    }
  print_table("key exchange x host key", kKex, kHostKeys, pass);
}

TEST(SshInterop, EveryCipherWithEveryMac) {
  Server sshd(Server::Kind::OpenSsh, all_algorithms());
  ASSERT_TRUE(sshd.ok());
  std::map<std::pair<std::string, std::string>, bool> pass;
  // Seven ciphers run with all six MACs and the two AEAD ciphers once each, 44 connections in all.
  // The skipped pairs stay out of `pass` and appear as "-".
  for (const auto& cipher : kCiphers)
    for (const auto& mac : kMacs) {
      // The AEAD ciphers carry their own tag: one row is enough.
      const bool aead = cipher.find("gcm") != std::string::npos || cipher.find("chacha") != std::string::npos;
      if (aead && mac != kMacs.front()) continue;
      Row r;
      r.server = &sshd;
      r.config->preferred = only("curve25519-sha256", "ssh-ed25519", cipher, mac);
      // Enough data both ways to cross many packets.
      r.command = "head -c 300000 /dev/zero | tr '\\0' 'x'; cat > /dev/null";
      // The remote side prints its 300,000 bytes and then swallows this input with `cat`, whose
      // exit status becomes that of the command.
      r.input = std::string(200000, 'y');
      run<bool>(connect_login_exec, &r);
      const bool ok = r.error.empty() && r.result.out == std::string(300000, 'x') && r.result.status == 0u;
      pass[{cipher, mac}] = ok;
      // Prints the size of the output and not the output, which may be 300,000 characters long.
      EXPECT_TRUE(ok) << cipher << " x " << mac << ": " << r.error << " (" << r.result.out.size() << " bytes)";
    }
  print_table("cipher x MAC", kCiphers, kMacs, pass);
}

TEST(SshInterop, CompressionStrictKexAndRekeyUnderLoad) {
  // One configuration of server options and client settings. Fields left out of a row take these
  // defaults: no compression, strict key exchange on.
  struct Variant {
    std::string name;
    std::vector<std::string> server;
    std::string compression = "none";
    bool strict = true;
    // 1 GiB is far more than the few megabytes a row moves, so the client does not re-key by
    // volume unless a row lowers the limit.
    std::uint64_t client_rekey_bytes = 1ull << 30;
  };
  std::vector<Variant> variants = {
      {"zlib@openssh.com", {"-o", "Compression=yes"}, "zlib@openssh.com"},
      {"strict kex off", {}, "none", false},
      {"server rekey 64K", {"-o", "RekeyLimit=64K 0"}},
      {"client rekey 100K", {}, "none", true, 100 * 1024},
      {"zlib + client rekey", {"-o", "Compression=yes"}, "zlib@openssh.com", true, 100 * 1024},
      // The server re-keys every 64 KiB after login: its inflate must read every packet
      // of ours compressed, the re-exchange's own included.
      {"zlib + server rekey 64K", {"-o", "Compression=yes", "-o", "RekeyLimit=64K 0"}, "zlib@openssh.com"},
  };
  std::map<std::pair<std::string, std::string>, bool> pass;
  std::vector<std::string> names;
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    names.push_back(v.name);
    // The options differ from row to row, so each variant starts its own server.
    Server sshd(Server::Kind::OpenSsh, v.server);
    ASSERT_TRUE(sshd.ok());
    Row r;
    r.server = &sshd;
    auto p = only("curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "hmac-sha2-256",
                  v.compression);
    // Strict key exchange needs the marker from both sides, so leaving it out of the client's list
    // is enough to turn it off.
    if (!v.strict) p.kex = {"curve25519-sha256", "ext-info-c"};
    r.config->preferred = p;
    // At 100 * 1024 = 102,400 bytes, the 1,500,000 bytes of input cross the limit fourteen times
    // when sent uncompressed, so re-keying happens in the middle of the transfer.
    r.config->limits.rekey_after_bytes_written = v.client_rekey_bytes;
    // `od` writes about three characters per random byte, roughly 6,000,000, of which the first
    // 3,000,000 are kept. Random digits keep the stream from compressing to almost nothing; as
    // their content is not known in advance, the check below compares the length.
    r.command = "head -c 2000000 /dev/urandom | od -An -tx1 | head -c 3000000; cat > /dev/null";
    r.input = std::string(1'500'000, 'z');
    run<bool>(connect_login_exec, &r);
    const bool ok = r.error.empty() && r.result.out.size() == 3'000'000 && r.result.status == 0u;
    pass[{v.name, "result"}] = ok;
    EXPECT_TRUE(ok) << r.error << " out=" << r.result.out.size();
  }
  print_table("compression, strict kex, re-keying", names, {"result"}, pass);
}

TEST(SshInterop, DropbearConnectsAuthenticatesAndExecutes) {
  Server db(Server::Kind::Dropbear);
  ASSERT_TRUE(db.ok());
  struct Variant {
    std::string name, kex, key, cipher, mac, compression;
  } variants[] = {
      {"default lists", "", "", "", "", ""},
      {"ecdh-p256, rsa, aes128-ctr", "ecdh-sha2-nistp256", "rsa-sha2-256", "aes128-ctr", "hmac-sha2-256", "none"},
      {"group14, ecdsa, chacha", "diffie-hellman-group14-sha256", "ecdsa-sha2-nistp256",
       "chacha20-poly1305@openssh.com", "hmac-sha1", "none"},
      {"zlib@openssh.com", "curve25519-sha256", "ssh-ed25519", "aes256-ctr", "hmac-sha2-256", "zlib@openssh.com"},
  };
  std::map<std::pair<std::string, std::string>, bool> pass;
  std::vector<std::string> names;
  for (const auto& v : variants) {
    names.push_back(v.name);
    Row r;
    r.server = &db;
    // An empty kex leaves the library's default lists in place, so the first row tests an ordinary
    // negotiation with Dropbear and the others one fixed set each.
    if (!v.kex.empty()) r.config->preferred = only(v.kex, v.key, v.cipher, v.mac, v.compression);
    // Uses all three results at once: "ok" on standard output, the byte count 100000 on standard
    // error and an exit status of 5, so a lost stream or status shows up.
    r.command = "echo ok; head -c 100000 /dev/zero | wc -c >&2; exit 5";
    run<bool>(connect_login_exec, &r);
    const bool ok = r.error.empty() && r.result.out == "ok\n" && r.result.err == "100000\n" && r.result.status == 5u;
    pass[{v.name, "result"}] = ok;
    EXPECT_TRUE(ok) << v.name << ": " << r.error << " out=" << r.result.out << " status=" << r.result.status.value_or(-1);
  }
  print_table("Dropbear", names, {"result"}, pass);
}
