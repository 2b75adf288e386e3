// YMODEM over a serial line: socat joins two pseudo terminals, our serial session opens A,
// and lrzsz's sb or rb (or a device scripted in the test) works on B.

#include "commands/ymodem_commands.hpp"

#include "commands/serial_commands.hpp"
#include "commands/store_test_support.hpp"
#include "runtime/crc.hpp"
#include "runtime/test_support.hpp"
#include "session/serial/serial_test_support.hpp"
#include "ymodem/block.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>


#include <spawn.h>

namespace marvolt::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using session::serial::testing_support::SocatPair;
using testing::call;
using testing::err;
using testing::ok;

std::string sha256_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), {}};
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return fmt::format("{:02x}", fmt::join(std::span(md, len), ""));
}

using test_support::TempDir;

// A file of `size` bytes of every value in `dir`; its path.
fs::path make_file(const TempDir& dir, const std::string& name, std::size_t size, unsigned seed) {
  return dir.make(name, test_support::random_bytes(size, seed));
}

// The "ymodem:event" payloads, in order.
class YmodemEvents {
 public:
  YmodemEvents() {
    runtime::install_event_sink([this](std::string_view event, const boost::json::value& payload) {
      if (event != "ymodem:event") return;
      std::lock_guard lock(mutex_);
      events_.push_back(payload.as_object());
      cv_.notify_all();
    });
  }
  ~YmodemEvents() { runtime::install_event_sink(nullptr); }
  std::vector<boost::json::object> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The types, an error with its message.
  std::vector<std::string> types() {
    std::vector<std::string> t;
    for (const auto& e : all()) {
      t.emplace_back(e.at("type").as_string());
      if (t.back() == "error") t.back() += fmt::format("({})", std::string_view(e.at("message").as_string()));
    }
    return t;
  }
  // Waits for an event that ends a transfer; its type. Given `progress` (a count that grows
  // while the transfer moves, such as the bytes received so far), the limit counts from the
  // last event or growth instead: a slow transfer is waited for as long as it moves.
  std::string wait_end(std::chrono::seconds limit = 60s, std::function<std::uintmax_t()> progress = {}) {
    std::unique_lock lock(mutex_);
    std::string type;
    const auto ended = [&] {
      for (const auto& e : events_) {
        const std::string t(e.at("type").as_string());
        if (t == "completed" || t == "error" || t == "cancelled") {
          type = t;
          return true;
        }
      }
      return false;
    };
    auto moved = Clock::now();
    std::size_t seen = events_.size();
    std::uintmax_t done = progress ? progress() : 0;
    while (!ended()) {
      if (Clock::now() - moved > limit) break;
      cv_.wait_for(lock, progress ? std::chrono::seconds(1) : limit);
      const std::uintmax_t now_done = progress ? progress() : 0;
      if (events_.size() != seen || now_done != done) {
        seen = events_.size();
        done = now_done;
        moved = Clock::now();
      }
    }
    return type;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<boost::json::object> events_;
};

// A program on the device end of the line.
class Device {
 public:
  Device(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& tty) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_addopen(&fa, 2, (cwd / "../device.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Device() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int wait(std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void kill(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
};

class YmodemOverSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    register_serial_commands(table);
    register_ymodem_commands(table);
    ASSERT_EQ(call(table, "serial_create", R"({"id":"ym","portName":")" + pair.a() + R"("})"), ok("null"));
    ::tcflush(pair.b_fd(), TCIOFLUSH);  // the device end raw
  }
  void TearDown() override {
    call(table, "ymodem_cancel", R"({"serialId":"ym"})");
    call(table, "serial_close", R"({"id":"ym"})");
  }
  testing::Answer send(const std::vector<fs::path>& paths, const std::string& config = "null",
                       const std::vector<std::string>& names = {}) {
    boost::json::array files;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      boost::json::object f{{"path", paths[i].string()}};
      if (i < names.size()) f["name"] = names[i];
      files.push_back(f);
    }
    return call(table, "ymodem_send_start",
                R"({"serialId":"ym","files":)" + boost::json::serialize(files) + R"(,"config":)" + config + "}");
  }
  testing::Answer receive(const fs::path& into, const std::string& config = "null") {
    return call(table, "ymodem_receive_start",
                R"({"serialId":"ym","saveDir":")" + into.string() + R"(","config":)" + config + "}");
  }
  std::string status() { return call(table, "ymodem_get_status", R"({"serialId":"ym"})").text; }

  dispatch::CommandTable table;
  SocatPair pair;
  YmodemEvents events;
  TempDir here, there;
};

struct Sample {
  std::string name;
  std::size_t size;
};
const std::vector<Sample> kBatch = {{"zero.bin", 0}, {"one.bin", 1}, {"page.bin", 8192}, {"page plus one.bin", 8193},
                                    {"résumé 文件.txt", 300'000}};

TEST_F(YmodemOverSerial, ReceivesABatchFromSbInEveryCheckMode) {
  for (const std::string config : {"null", R"({"checksumMode":"checksum"})"}) {
    TempDir from, into;
    std::vector<std::string> argv = {"sb"};
    for (std::size_t i = 0; i < kBatch.size(); ++i) {
      make_file(from, kBatch[i].name, kBatch[i].size, static_cast<unsigned>(i + 1));
      argv.push_back(kBatch[i].name);
    }
    YmodemEvents local;
    ASSERT_EQ(receive(into.path(), config), ok("null")) << config;
    EXPECT_EQ(status(), R"("receiving")");
    Device sb(argv, from.path(), pair.b());
    EXPECT_EQ(local.wait_end(), "completed") << config;
    EXPECT_EQ(sb.wait(), 0);
    for (const auto& f : kBatch) EXPECT_EQ(sha256_of(into / f.name), sha256_of(from / f.name)) << f.name << config;
    EXPECT_EQ(local.all().back().at("file_count").to_number<std::int64_t>(), static_cast<std::int64_t>(kBatch.size()));
    EXPECT_EQ(status(), R"("idle")");
  }
}

// The batch to lrzsz's rb. rb discards its input right after each answer it writes; a block
// that reaches it in that instant is lost and sent again after the sender's time-out, so the
// transfer takes longer the busier the machine: it is waited for as long as bytes arrive.
TEST_F(YmodemOverSerial, SendsABatchToRbInBothBlockSizes) {
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < kBatch.size(); ++i) paths.push_back(make_file(here, kBatch[i].name, kBatch[i].size, 10 + i));
  // rb takes about two seconds per file (it waits for a second EOT): 128-byte blocks get two.
  // It flushes its line as it exits, so its last ACK may never leave: a short time-out ends
  // the batch soon after (once the end block went out twice).
  const std::vector<std::pair<std::string, std::vector<Sample>>> runs = {
      {R"({"timeoutMs":2000})", kBatch}, {R"({"blockSize":128,"timeoutMs":2000})", {kBatch[3], kBatch[4]}}};
  for (const auto& [config, files] : runs) {
    std::vector<fs::path> chosen;
    for (const auto& f : files) chosen.push_back(here / f.name);
    TempDir into;
    YmodemEvents local;
    Device rb({"rb"}, into.path(), pair.b());
    ASSERT_EQ(send(chosen, config), ok("null"));
    const auto received = [&into] {
      std::uintmax_t bytes = 0;
      std::error_code ec;
      for (const auto& f : fs::directory_iterator(into.path(), ec)) bytes += f.file_size(ec);
      return bytes;
    };
    EXPECT_EQ(local.wait_end(30s, received), "completed") << config << fmt::format(" {}", fmt::join(local.types(), " "));
    EXPECT_EQ(rb.wait(), 0);
    for (const auto& f : files) EXPECT_EQ(sha256_of(into / f.name), sha256_of(here / f.name)) << f.name << config;
    const auto types = local.types();
    EXPECT_EQ(types.front(), "started");
    EXPECT_EQ(std::count(types.begin(), types.end(), "fileComplete"), static_cast<long>(files.size()));
  }
}

TEST_F(YmodemOverSerial, ALongNameAndAFlippedByte) {
  // A name and size beyond 128 bytes go out in a 1024-byte block 0, which rb reads.
  const std::string long_name = std::string(150, 'l') + ".bin";
  const auto p = make_file(here, "l", 5000, 3);
  {
    TempDir into;
    YmodemEvents local;
    Device rb({"rb"}, into.path(), pair.b());
    ASSERT_EQ(send({p}, R"({"timeoutMs":3000})", {long_name}), ok("null"));
    EXPECT_EQ(local.wait_end(), "completed") << fmt::format("{}", fmt::join(local.types(), " "));
    EXPECT_EQ(rb.wait(), 0);
    EXPECT_EQ(sha256_of(into / long_name), sha256_of(p));
  }
  // One byte flipped between the line and rb: the block is resent.
  SocatPair second;
  std::atomic<bool> run{true}, flipped{false};
  std::thread relay([&] {
    const int a = pair.b_fd(), b = ::open(second.a().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(b, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(b, TCSANOW, &t);
    std::size_t seen = 0;
    char buf[4096];
    while (run) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(a, buf, sizeof buf);
        if (n > 0) {
          if (!flipped && seen + n > 3000) {
            buf[3000 - seen] ^= 0x08;
            flipped = true;
          }
          seen += n;
          (void)!::write(b, buf, n);
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(b, buf, sizeof buf);
        if (n > 0) (void)!::write(a, buf, n);
      }
    }
    ::close(b);
  });
  TempDir into;
  YmodemEvents local;
  Device rb({"rb"}, into.path(), second.b());
  EXPECT_EQ(send({p}, R"({"timeoutMs":3000})"), ok("null"));
  EXPECT_EQ(local.wait_end(), "completed") << fmt::format("{}", fmt::join(local.types(), " "));
  EXPECT_EQ(rb.wait(), 0);
  run = false;
  relay.join();
  EXPECT_TRUE(flipped);
  EXPECT_EQ(sha256_of(into / "l"), sha256_of(p));
}

TEST_F(YmodemOverSerial, CancelsFromEitherEnd) {
  const auto big = make_file(here, "big.bin", 2'000'000, 4);
  {  // rb refuses an absolute name with its cancel sequence (which its exit may flush away).
    TempDir into;
    YmodemEvents local;
    Device rb({"rb"}, into.path(), pair.b());
    ASSERT_EQ(send({big}, R"({"timeoutMs":500,"maxRetries":3})", {"/etc/evil"}), ok("null"));
    const std::string end = local.wait_end();
    EXPECT_TRUE(end == "cancelled" || end == "error") << end;
    EXPECT_FALSE(fs::exists("/etc/evil"));
    rb.wait();
    EXPECT_EQ(status(), R"("idle")");
  }
  {  // ymodem_cancel while rb receives: five CAN, "cancelled", the entry removed.
    TempDir into;
    YmodemEvents local;
    Device rb({"rb"}, into.path(), pair.b());
    ASSERT_EQ(send({big}), ok("null"));
    for (int i = 0; i < 500 && local.types().size() < 3; ++i) std::this_thread::sleep_for(10ms);  // a progress event
    ASSERT_EQ(call(table, "ymodem_cancel", R"({"serialId":"ym"})"), ok("null"));
    EXPECT_EQ(local.wait_end(), "cancelled");
    EXPECT_NE(rb.wait(), 0);
    EXPECT_EQ(call(table, "ymodem_cancel", R"({"serialId":"ym"})"), err("传输会话不存在"));
    EXPECT_EQ(status(), R"("idle")");
  }
}

TEST_F(YmodemOverSerial, TimeOuts) {
  {  // sb starts 15 s after our receive: the repeated "C" finds it.
    TempDir from, into;
    make_file(from, "late.bin", 3000, 5);
    YmodemEvents local;
    ASSERT_EQ(receive(into.path()), ok("null"));
    Device sb({"sb", "--delay-startup", "15", "late.bin"}, from.path(), pair.b());
    EXPECT_EQ(local.wait_end(90s), "completed") << boost::json::serialize(local.all().back());
    EXPECT_EQ(sha256_of(into / "late.bin"), sha256_of(from / "late.bin"));
    sb.wait();
  }
  {  // rb killed mid-file: the block is resent after each time-out, then the send fails.
    const auto p = make_file(here, "k.bin", 500'000, 6);
    TempDir into;
    YmodemEvents local;
    Device rb({"rb"}, into.path(), pair.b());
    ASSERT_EQ(send({p}, R"({"timeoutMs":300,"maxRetries":3})"), ok("null"));
    for (int i = 0; i < 500 && local.types().size() < 3; ++i) std::this_thread::sleep_for(10ms);
    rb.kill(SIGKILL);
    rb.wait();
    EXPECT_EQ(local.wait_end(), "error");
    EXPECT_EQ(local.all().back().at("message").as_string(), "重试次数超限");
  }
}

TEST_F(YmodemOverSerial, ABlockZeroWithoutSizeAndTheEndOfTheSession) {
  // A device scripted on our block encoder: block 0 with no size, data with 0x1A padding.
  TempDir into;
  ASSERT_EQ(receive(into.path()), ok("null"));
  EXPECT_EQ(pair.receive_at_device(1), "C");
  ymodem::Bytes info = {'n', 'o', 's', 'i', 'z', 'e', 0};
  info.resize(128, 0);
  const auto wire = [](const ymodem::Bytes& b) { return std::string(b.begin(), b.end()); };
  pair.send_from_device(wire(ymodem::encode_block({info, false, 0}, true)));
  EXPECT_EQ(pair.receive_at_device(2), "\x06" "C");
  ymodem::Bytes data(128, 'd');
  std::fill(data.begin() + 100, data.end(), ymodem::PAD);
  pair.send_from_device(wire(ymodem::encode_block({data, false, 1}, true)));
  EXPECT_EQ(pair.receive_at_device(1), "\x06");
  pair.send_from_device("\x04");
  EXPECT_EQ(pair.receive_at_device(1), "\x15");
  pair.send_from_device("\x04");
  EXPECT_EQ(pair.receive_at_device(2), "\x06" "C");
  EXPECT_EQ(std::ifstream(into / "nosize").rdbuf() ? fs::file_size(into / "nosize") : 0u, 100u);

  // The serial session ends mid-transfer: an "error" event, and the entry is gone.
  ASSERT_EQ(call(table, "serial_close", R"({"id":"ym"})"), ok("null"));
  EXPECT_EQ(events.wait_end(), "error");
  EXPECT_EQ(events.all().back().at("message").as_string(), "串口会话已断开");
  EXPECT_EQ(status(), R"("idle")");
  EXPECT_EQ(call(table, "ymodem_cancel", R"({"serialId":"ym"})"), err("传输会话不存在"));
}

TEST_F(YmodemOverSerial, RefusalsOfTheCommands) {
  const auto p = make_file(here, "a", 10, 7);
  EXPECT_EQ(call(table, "ymodem_send_start", R"({"serialId":"nope","files":[{"path":"/x"}]})"),
            err("串口会话 nope 不存在"));
  EXPECT_EQ(call(table, "ymodem_receive_start", R"({"serialId":"nope","saveDir":"/tmp"})"), err("串口会话 nope 不存在"));
  EXPECT_EQ(send({p, here / "missing", p}), err("文件不存在: " + (here / "missing").string()));
  EXPECT_EQ(send({}), err("文件列表为空"));
  EXPECT_EQ(status(), R"("idle")");
  EXPECT_EQ(call(table, "ymodem_get_status", R"({"serialId":"never"})"), ok(R"("idle")"));
  // A running send refuses a receive before anything reaches the line.
  ASSERT_EQ(send({p}), ok("null"));
  EXPECT_EQ(status(), R"("sending")");
  EXPECT_EQ(receive(here.path()), err("该串口已有正在进行的传输"));
  EXPECT_EQ(pair.receive_at_device(1, 300ms), "");
  EXPECT_EQ(send({p}), err("该串口已有正在进行的传输"));
  // The configuration's reader.
  EXPECT_FALSE(call(table, "ymodem_send_start", R"({"serialId":"ym","files":[],"config":{"blockSize":null}})").ok);
  EXPECT_FALSE(call(table, "ymodem_send_start", R"({"serialId":"ym","files":[],"config":{"maxRetries":300}})").ok);
  EXPECT_EQ(events.types().front(), "started");
  EXPECT_EQ(events.all().front().at("serial_id").as_string(), "ym");
}

}  // namespace
}  // namespace marvolt::commands
