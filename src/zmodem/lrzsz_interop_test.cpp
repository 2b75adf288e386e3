// ZMODEM against Debian's lrzsz: sz and rz run on a pseudo terminal, as a remote shell runs
// them, with our handler between the terminal and the "page", driven the way the SSH shell
// loop drives it. Every file is checked with SHA-256.

#include "zmodem/handler.hpp"
#include "zmodem/trace.hpp"
#include "zmodem/zmodem_test_support.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstring>
#include <pty.h>
#include <poll.h>
#include <sys/wait.h>

namespace marvolt::zmodem {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string sha256_of(const fs::path& p) {
  const std::string data = read_file(p);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return fmt::format("{:02x}", fmt::join(std::span(md, len), ""));
}

// A file of `size` bytes whose content depends on `seed`.
void make_file(const fs::path& p, std::uint64_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  Bytes buf(1 << 20);
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    for (std::size_t i = 0; i < n; i += 8) {
      const auto v = rng();
      std::memcpy(buf.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// One byte of a direction flipped once, at a given stream offset.
struct Flip {
  std::uint64_t at = 0;
  std::uint64_t seen = 0;
  bool done = false;
  void apply(Bytes& b) {
    if (!done && seen + b.size() > at) {
      b[static_cast<std::size_t>(at - seen)] ^= 0x20;
      done = true;
    }
    seen += b.size();
  }
};

// A program on a pseudo terminal, the handler reading its output as an SSH shell loop does:
// the send pump, bounded by what the "channel" has not taken yet, the 500 ms checks, the
// peer's deadline and the 8 s final handshake.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const fs::path& cwd, ZmodemTimeouts timeouts = {})
      : h({}, timeouts) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  fs::path save_dir;
  std::vector<ZmodemFileInfo> upload;
  std::optional<Flip> flip_from_peer, flip_to_peer;
  // Called with the bytes the peer has sent so far; may act on the handler or the peer.
  std::function<void(std::uint64_t received)> on_progress;
  // Checked on every pass: true ends the program (for peers that never end by themselves).
  std::function<bool()> stop;
  Collected c;
  ZmodemHandler h;
  std::uint64_t received = 0;

  // Runs until the program has ended and its output is read; its exit status.
  int run(std::chrono::seconds limit = 240s) {
    const auto deadline = Clock::now() + limit;
    auto last_rx = Clock::now();
    auto next_check = Clock::now() + 500ms;
    bool peer_open = true;
    while (peer_open || !out_.empty()) {
      if (stop && pid_ > 0 && stop()) {
        ::kill(pid_, SIGKILL);
        stop = {};
      }
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the transfer did not end in time; handler state " << static_cast<int>(h.state());
        break;
      }
      // The send pump, while the channel takes what it is given.
      bool pumped = false;
      if (peer_open && h.state() == ZmodemHandlerState::Sending && !h.cancel_requested() && out_.size() < (1u << 20)) {
        ZmodemOutputs outs;
        h.continue_sending(h.process_send(), outs);
        pumped = !outs.empty();
        apply(outs);
      }
      pollfd p{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
      const int wait_ms = pumped ? 0 : 50;
      if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) break;
      if (p.revents & POLLOUT) {
        const ssize_t n = ::write(fd_, out_.data(), out_.size());
        if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
        else if (errno != EAGAIN && errno != EINTR) out_.clear();
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        Bytes buf(65536);
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n <= 0) {
          peer_open = false;
          out_.clear();
        } else {
          buf.resize(static_cast<std::size_t>(n));
          if (flip_from_peer) flip_from_peer->apply(buf);
          received += buf.size();
          last_rx = Clock::now();
          apply(h.handle_incoming_data(buf));
          if (on_progress) on_progress(received);
        }
      }
      const auto now = Clock::now();
      if (h.awaiting_final_answer() && now - last_rx >= 8s) apply(h.finish_unconfirmed_upload());
      if (auto d = h.peer_deadline(); d && now >= *d) apply(h.check_peer_timeouts());
      if (now >= next_check) {
        next_check = now + 500ms;
        if (auto outs = h.check_cancel_timeout()) apply(*outs);
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void apply(const ZmodemOutputs& outs) {
    c.add(outs);
    for (const auto& o : outs) {
      if (auto* s = std::get_if<output::SendData>(&o)) {
        Bytes b = s->bytes;
        if (flip_to_peer) flip_to_peer->apply(b);
        out_.insert(out_.end(), b.begin(), b.end());
      } else if (auto* e = std::get_if<output::Event>(&o)) {
        if (std::holds_alternative<event::RequestSaveDir>(e->event)) apply(h.provide_save_dir(save_dir));
        if (std::holds_alternative<event::RequestFiles>(e->event)) apply(h.provide_files(upload));
      }
    }
  }
  pid_t pid() const { return pid_; }
  // The first child of the program (the program a shell started).
  pid_t child() const {
    std::ifstream in(fmt::format("/proc/{}/task/{}/children", pid_, pid_));
    pid_t p = -1;
    in >> p;
    return p;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  Bytes out_;
};

struct Sample {
  std::string name;
  std::uint64_t size;
};

class Lrzsz : public ::testing::Test {
 protected:
  void SetUp() override { ZMODEM_DEBUG = std::getenv("ZMODEM_TEST_TRACE") != nullptr; }
  void TearDown() override { ZMODEM_DEBUG = false; }
  TempDir local, remote;

  std::vector<fs::path> make(const std::vector<Sample>& files, const TempDir& where) {
    std::vector<fs::path> paths;
    unsigned seed = 1;
    for (const auto& f : files) {
      paths.push_back(where / f.name);
      make_file(paths.back(), f.size, seed++);
    }
    return paths;
  }
  void expect_same(const std::vector<Sample>& files, const TempDir& a, const TempDir& b) {
    for (const auto& f : files) {
      ASSERT_TRUE(fs::exists(b / f.name)) << f.name;
      EXPECT_EQ(fs::file_size(b / f.name), f.size) << f.name;
      EXPECT_EQ(sha256_of(a / f.name), sha256_of(b / f.name)) << f.name;
    }
  }
  static std::vector<std::string> sz_args(const std::vector<Sample>& files, std::vector<std::string> flags = {}) {
    std::vector<std::string> argv = {"sz"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    for (const auto& f : files) argv.push_back(f.name);
    return argv;
  }
  std::vector<ZmodemFileInfo> offered(const std::vector<Sample>& files) {
    std::vector<ZmodemFileInfo> out;
    for (const auto& f : files) out.push_back({local / f.name, f.name, 0, std::nullopt});
    return out;
  }
};

const std::vector<Sample> kSizes = {{"zero.bin", 0}, {"one.bin", 1}, {"page.bin", 8192}, {"page plus one.bin", 8193},
                                    {"résumé 文件.txt", 1 << 20}};

TEST_F(Lrzsz, DownloadsFromSz) {
  for (const auto& flags : {std::vector<std::string>{}, std::vector<std::string>{"-e"}}) {
    TempDir into;
    make(kSizes, remote);
    Terminal t(sz_args(kSizes, flags), remote.path());
    t.save_dir = into.path();
    EXPECT_EQ(t.run(), 0) << fmt::format("{}", fmt::join(flags, " "));
    expect_same(kSizes, remote, into);
    const auto finished = t.c.all<event::Finished>();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].success);
    EXPECT_EQ(finished[0].files_count, kSizes.size());
    EXPECT_EQ(t.h.state(), ZmodemHandlerState::Idle);
  }
}

TEST_F(Lrzsz, UploadsToRz) {
  make(kSizes, local);
  Terminal t({"rz"}, remote.path());
  t.upload = offered(kSizes);
  EXPECT_EQ(t.run(), 0);
  expect_same(kSizes, local, remote);
  const auto finished = t.c.all<event::Finished>();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success);
  EXPECT_EQ(t.c.all<event::Complete>().size(), kSizes.size());
}

TEST_F(Lrzsz, OneHundredMebibytesEachWay) {
  const std::vector<Sample> big = {{"big.bin", 100ull << 20}};
  make(big, remote);
  {
    Terminal t(sz_args(big), remote.path());
    t.save_dir = local.path();
    const auto start = Clock::now();
    EXPECT_EQ(t.run(), 0);
    RecordProperty("download_ms", std::to_string((Clock::now() - start) / 1ms));
    expect_same(big, remote, local);
  }
  TempDir back;
  Terminal t({"rz"}, back.path());
  t.upload = {{local / "big.bin", "big.bin", 0, std::nullopt}};
  const auto start = Clock::now();
  EXPECT_EQ(t.run(), 0);
  RecordProperty("upload_ms", std::to_string((Clock::now() - start) / 1ms));
  expect_same(big, local, back);
}

TEST_F(Lrzsz, AFlippedByteIsResentEitherWay) {
  const std::vector<Sample> files = {{"f.bin", 300'000}, {"g.bin", 8193}};
  make(files, remote);
  {  // Between sz and the terminal: in the data of the first file.
    Terminal t(sz_args(files), remote.path());
    t.save_dir = local.path();
    t.flip_from_peer = Flip{150'000};
    EXPECT_EQ(t.run(), 0);
    EXPECT_TRUE(t.flip_from_peer->done);
    expect_same(files, remote, local);
    EXPECT_TRUE(t.c.all<event::Finished>().at(0).success);
  }
  TempDir back;
  Terminal t({"rz"}, back.path());
  t.upload = offered(files);
  t.flip_to_peer = Flip{100'000};  // between the terminal and rz
  EXPECT_EQ(t.run(), 0);
  EXPECT_TRUE(t.flip_to_peer->done);
  expect_same(files, local, back);
}

TEST_F(Lrzsz, CancelsFromEitherSide) {
  const std::vector<Sample> big = {{"c.bin", 20ull << 20}};
  make(big, remote);
  {  // The page's cancel (or Ctrl+C) during a download.
    TempDir into;
    Terminal t(sz_args(big), remote.path());
    t.save_dir = into.path();
    bool cancelled = false;
    t.on_progress = [&](std::uint64_t got) {
      if (!cancelled && got > (2u << 20)) {
        cancelled = true;
        t.apply(t.h.cancel_zmodem_transfer());
      }
    };
    EXPECT_NE(t.run(), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(t.c.all<event::Error>().at(0).message, "传输已取消");
    EXPECT_TRUE(t.c.all<event::Finished>().empty());
  }
  {  // The page's cancel during an upload.
    make(big, local);
    TempDir back;
    Terminal t({"rz"}, back.path());
    t.upload = offered(big);
    bool cancelled = false;
    t.on_progress = [&](std::uint64_t) {
      if (!cancelled && t.h.state() == ZmodemHandlerState::Sending) {
        cancelled = true;
        t.apply(t.h.cancel_zmodem_transfer());
      }
    };
    EXPECT_NE(t.run(), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(t.c.all<event::Error>().at(0).message, "传输已取消");
  }
}

TEST_F(Lrzsz, ARemoteThatStopsOrGoesAway) {
  const std::vector<Sample> big = {{"i.bin", 20ull << 20}};
  make(big, remote);
  const ZmodemTimeouts quick{1000ms, 1s, 6s};
  {  // sz interrupted stops its stream and waits; asked again, it resumes, and the file is whole.
    TempDir into;
    Terminal t(sz_args(big), remote.path(), quick);
    t.save_dir = into.path();
    bool interrupted = false;
    t.on_progress = [&](std::uint64_t got) {
      if (!interrupted && got > (2u << 20)) {
        interrupted = true;
        ::kill(t.pid(), SIGINT);
      }
    };
    EXPECT_EQ(t.run(), 0);
    EXPECT_TRUE(interrupted);
    expect_same(big, remote, into);
    EXPECT_TRUE(t.c.all<event::Finished>().at(0).success);
  }
  {  // rz killed mid-file, its terminal left raw and quiet: the upload ends as failed.
    make(big, local);
    TempDir back;
    Terminal t({"sh", "-c", "rz; exec cat > /dev/null"}, back.path(), quick);
    t.upload = offered(big);
    bool killed = false;
    t.on_progress = [&](std::uint64_t) {
      if (!killed && t.h.state() == ZmodemHandlerState::Sending && t.child() > 0) {
        killed = true;
        ::kill(t.child(), SIGKILL);
      }
    };
    t.stop = [&] { return killed && !t.c.all<event::Error>().empty() && t.h.is_idle(); };
    t.run();
    EXPECT_TRUE(killed);
    const auto errors = t.c.all<event::Error>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, kPeerSilent);
    EXPECT_TRUE(t.c.all<event::Finished>().empty());
  }
}

}  // namespace
}  // namespace marvolt::zmodem
