// key_decode_bench: loading a passphrase-protected Ed25519 key in OpenSSH's format (bcrypt
// at -a 16 and -a 100) beside `ssh-keygen -y -P`, which does the same derivation and prints
// the public key. Each run is timed (theirs as a whole process, ours in-process, alternating
// so both see the same machine load); medians are compared. The public key we derive must
// be the one ssh-keygen prints. Exits 1 when it is not, or when a ratio is over 1.2.
//   key_decode_bench [RUNS]
#include "session/ssh/key_decode.hpp"

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPass = "bench passphrase";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv with standard output into `out_path` (or /dev/null); the exit status.
int spawn(const std::vector<std::string>& args, const std::string& out_path = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string public_line(const vaska::PublicKey& key) {
  vaska::SecureBuffer blob = vaska::public_key_blob(key);
  std::string b64(4 * ((blob.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob.data(), static_cast<int>(blob.size()));
  b64.resize(static_cast<std::size_t>(n));
  return std::string(key.key_type_name()) + " " + b64;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char tmpl[] = "/tmp/key-decode-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 2;
  const std::filesystem::path dir(tmpl);
  bool ok = true;
  std::printf("%-34s %12s %12s %8s\n", "figure", "ours ms", "ssh-keygen", "ratio");
  for (const char* rounds : {"16", "100"}) {
    const std::string key = (dir / (std::string("ed25519_a") + rounds)).string();
    if (spawn({"ssh-keygen", "-q", "-t", "ed25519", "-a", rounds, "-N", kPass, "-C", "bench", "-f", key}) != 0) {
      std::fprintf(stderr, "ssh-keygen could not make the key\n");
      return 2;
    }
    const std::string printed = key + ".printed";
    if (spawn({"ssh-keygen", "-y", "-P", kPass, "-f", key}, printed) != 0) return 2;
    std::string expected = read_file(printed);
    expected = expected.substr(0, expected.find(' ', expected.find(' ') + 1));
    expected = expected.substr(0, expected.find('\n'));

    const std::string text = read_file(key);
    std::vector<double> theirs, ours;
    std::string derived;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      if (spawn({"ssh-keygen", "-y", "-P", kPass, "-f", key}) != 0) return 2;
      theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      auto pair = marvolt::session::ssh::decode_private_key(text, kPass);
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!pair) {
        std::fprintf(stderr, "decode failed: %s\n", pair.error().c_str());
        return 1;
      }
      derived = public_line((*pair)->public_key());
    }
    const double o = median(ours), t = median(theirs), ratio = o / t;
    std::printf("%-34s %12.1f %12.1f %8.2f\n", (std::string("ed25519 bcrypt -a ") + rounds).c_str(), o, t, ratio);
    if (derived != expected) {
      std::printf("  public key differs:\n  ours       %s\n  ssh-keygen %s\n", derived.c_str(), expected.c_str());
      ok = false;
    }
    if (ratio > 1.2) {
      std::printf("  ratio over 1.2\n");
      ok = false;
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("%s\n", ok ? "ok: public keys match, ratios within 1.2" : "FAILED");
  return ok ? 0 : 1;
}
