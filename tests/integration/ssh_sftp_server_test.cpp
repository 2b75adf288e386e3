// The SFTP client against Debian's sftp-server, started as a child on two pipes: every
// request the file browser and the transfers make, on a throw-away folder.

#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/sftp/client.hpp"
#include "ssh_protocol/sftp/scp.hpp"
#include "sftp_support.hpp"
#include "ssh_support.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace vaska::sftp;
using namespace std::chrono_literals;

#define CO_EXPECT_OK(r)                                            \
  do {                                                             \
    if (!(r)) {                                                    \
      ADD_FAILURE() << #r << " failed: " << (r).error().text();   \
      co_return false;                                             \
    }                                                              \
  } while (0)

namespace {

const char* kServer = "/usr/lib/openssh/sftp-server";

struct Folder {
  std::string path;
  Folder() {
    char tmpl[] = "/tmp/vaska-sftp-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().text(); }

// Writes `content` with up to `depth` WRITEs of 32 KiB in flight.
asio::awaitable<std::expected<void, SftpError>> upload(SftpClient& c, std::string_view path, const Bytes& content,
                                                       std::size_t depth) {
  auto h = co_await c.open(path, open_flags::kWrite | open_flags::kCreate | open_flags::kTruncate);
  if (!h) co_return std::unexpected(h.error());
  std::size_t off = 0;
  std::optional<SftpError> failure;
  while (!failure && (off < content.size() || c.outstanding() > 0)) {
    while (off < content.size() && c.outstanding() < depth) {
      const std::size_t n = std::min<std::size_t>(32'768, content.size() - off);
      auto id = c.queue_write(*h, off, ByteView(content).subspan(off, n));
      if (!id) co_return std::unexpected(id.error());
      off += n;
    }
    auto a = co_await c.wait_any(10s);
    if (!a) failure = a.error();
    else if (!a->reply) failure = a->reply.error();
    else if (auto ok = expect_ok(*a->reply); !ok) failure = ok.error();
  }
  auto closed = co_await c.close(*h);
  if (failure) co_return std::unexpected(*failure);
  co_return closed;
}

// Reads the whole file with up to `depth` READs of `chunk` bytes in flight, each reply put
// at its own request's offset.
asio::awaitable<std::expected<Bytes, SftpError>> download(SftpClient& c, std::string_view path, std::size_t depth,
                                                          std::uint32_t chunk) {
  auto h = co_await c.open(path, open_flags::kRead);
  if (!h) co_return std::unexpected(h.error());
  Bytes out;
  std::map<RequestId, std::uint64_t> offset_of;
  std::uint64_t next = 0;
  bool eof = false;
  std::optional<SftpError> failure;
  while (!failure && (!eof || !offset_of.empty())) {
    while (!eof && offset_of.size() < depth) {
      auto id = c.queue_read(*h, next, chunk);
      if (!id) co_return std::unexpected(id.error());
      offset_of[*id] = next;
      next += chunk;
    }
    auto a = co_await c.wait_any(10s);
    if (!a) {
      failure = a.error();
      break;
    }
    const auto at = offset_of.at(a->id);
    offset_of.erase(a->id);
    if (!a->reply) {
      failure = a->reply.error();
      break;
    }
    auto d = expect_data(std::move(*a->reply), a->requested);
    if (!d) failure = d.error();
    else if (!*d) eof = true;
    else {
      if (out.size() < at + (*d)->length) out.resize(at + (*d)->length);
      std::copy((*d)->data().begin(), (*d)->data().end(), out.begin() + static_cast<std::ptrdiff_t>(at));
      if ((*d)->length < chunk) eof = true;  // a regular file is read in full chunks until its end
    }
  }
  (void)co_await c.close(*h);
  if (failure) co_return std::unexpected(*failure);
  co_return out;
}

struct Ctx {
  Folder dir;
};

// Ends the server when the test body leaves, so the client's reader sees the end of its
// output and the pool can finish.
struct Running {
  std::shared_ptr<sftptest::ProcessStream> process;
  ~Running() {
    if (process) process->kill();
  }
};

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

asio::awaitable<bool> file_operations(void* arg) {
  auto& ctx = *static_cast<Ctx*>(arg);
  const Folder& d = ctx.dir;
  // Named first: g++ 12 cannot keep a braced list alive across a co_await in one expression.
  auto ex = co_await asio::this_coro::executor;
  const std::vector<std::string> argv{kServer};
  Running server{sftptest::ProcessStream::start(ex, argv, d.path)};
  if (!server.process) {
    ADD_FAILURE() << "cannot start " << kServer;
    co_return false;
  }
  {
    SftpClient c(ex, server.process);
    auto v = co_await c.init();
    CO_EXPECT_OK(v);
    EXPECT_EQ(*v, 3u);

    // Folders.
    CO_EXPECT_OK(co_await c.mkdir(d / "sub"));
    EXPECT_TRUE(fs::is_directory(d / "sub"));
    EXPECT_EQ(error_text(co_await c.mkdir(d / "sub")), "[REMOTE_ERROR] 远端返回错误(4): Failure");

    // Up and down again, pipelined.
    const Bytes content = random_bytes(3 * 1024 * 1024 + 123, 7);
    CO_EXPECT_OK(co_await upload(c, d / "sub/f.bin", content, 16));
    EXPECT_EQ(file_bytes(d / "sub/f.bin"), content);
    auto back = co_await download(c, d / "sub/f.bin", 8, 65'536);
    CO_EXPECT_OK(back);
    EXPECT_EQ(*back, content);
    auto empty = co_await upload(c, d / "empty", {}, 4);
    CO_EXPECT_OK(empty);
    auto empty_back = co_await download(c, d / "empty", 4, 65'536);
    CO_EXPECT_OK(empty_back);
    EXPECT_TRUE(empty_back->empty());

    // Attributes.
    auto st = co_await c.stat(d / "sub/f.bin");
    CO_EXPECT_OK(st);
    EXPECT_EQ(st->size, content.size());
    EXPECT_EQ(kind_from_attrs(*st), "file");
    EXPECT_TRUE(st->mtime.has_value());
    CO_EXPECT_OK(co_await c.set_permissions(d / "sub/f.bin", 0100751));
    struct stat sb {};
    ::stat((d / "sub/f.bin").c_str(), &sb);
    EXPECT_EQ(sb.st_mode & 07777, 0751u);
    auto dev = co_await c.lstat("/dev/null");
    CO_EXPECT_OK(dev);
    EXPECT_EQ(kind_from_attrs(*dev), "other");
    EXPECT_EQ(*dev->permissions & 0xF000, 0x2000u);

    // Links: LSTAT sees the link, STAT its target; a dangling one has no target.
    fs::create_symlink("f.bin", d / "sub/link");
    fs::create_symlink("nowhere", d / "sub/dangling");
    auto link = co_await c.lstat(d / "sub/link");
    CO_EXPECT_OK(link);
    EXPECT_EQ(*link->permissions & 0xF000, 0xA000u);
    auto target = co_await c.stat(d / "sub/link");
    CO_EXPECT_OK(target);
    EXPECT_EQ(target->size, content.size());
    EXPECT_EQ(error_text(co_await c.stat(d / "sub/dangling")), "[REMOTE_ERROR] 远端返回错误(2): No such file");

    // Renames: onto a free name, and onto a name taken (the server refuses to replace).
    CO_EXPECT_OK(co_await c.rename(d / "sub/f.bin", d / "sub/g.bin"));
    EXPECT_TRUE(fs::exists(d / "sub/g.bin"));
    write_file(d / "sub/taken", "old");
    EXPECT_EQ(error_text(co_await c.rename(d / "sub/g.bin", d / "sub/taken")),
              "[REMOTE_ERROR] 远端返回错误(4): Failure");
    EXPECT_EQ(file_bytes(d / "sub/taken"), (Bytes{'o', 'l', 'd'}));

    // Removal.
    CO_EXPECT_OK(co_await c.remove(d / "sub/g.bin"));
    EXPECT_FALSE(fs::exists(d / "sub/g.bin"));
    EXPECT_EQ(error_text(co_await c.remove(d / "sub/g.bin")), "[REMOTE_ERROR] 远端返回错误(2): No such file");
    EXPECT_TRUE(starts_with(error_text(co_await c.remove(d / "sub")), "[REMOTE_ERROR] 远端返回错误("));

    // Listings: "." and ".." left out; a name that is not UTF-8 marked.
    write_file(d / "sub/f\xFF", "x");
    auto list = co_await c.list_dir(d / "sub");
    CO_EXPECT_OK(list);
    std::map<std::string, NameEntry> by_name;
    for (auto& e : list->entries) by_name[e.name] = e;
    std::set<std::string> names;
    for (auto& [n, e] : by_name) names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"dangling", "f\xEF\xBF\xBD", "link", "taken"}));
    EXPECT_TRUE(by_name["f\xEF\xBF\xBD"].lossy);
    EXPECT_FALSE(by_name["taken"].lossy);
    EXPECT_EQ(by_name["link"].longname.substr(0, 1), "l");
    EXPECT_EQ(by_name["taken"].longname.substr(0, 1), "-");
    EXPECT_EQ(by_name["taken"].attrs.size, 3u);
    EXPECT_EQ(list->rejected, 0u);
    // A path built from the lossy name cannot be sent back.
    auto lossy = co_await c.stat(d / "sub/f\xEF\xBF\xBD");
    EXPECT_EQ(error_text(lossy), "[ENCODING_ERROR] SFTP 路径包含无法还原的字符，请刷新目录后重试");
    fs::create_directory(d / "void");
    auto none = co_await c.list_dir(d / "void");
    CO_EXPECT_OK(none);
    EXPECT_TRUE(none->entries.empty());
    EXPECT_EQ(error_text(co_await c.list_dir(d / "missing")), "[REMOTE_ERROR] 远端返回错误(2): No such file");

    // Reads past the end and from handles already closed.
    auto h = co_await c.open(d / "sub/taken", open_flags::kRead);
    CO_EXPECT_OK(h);
    auto past = co_await c.read(*h, 100, 10);
    CO_EXPECT_OK(past);
    EXPECT_FALSE(past->has_value());
    CO_EXPECT_OK(co_await c.close(*h));
    EXPECT_TRUE(starts_with(error_text(co_await c.read(*h, 0, 10)), "[REMOTE_ERROR] 远端返回错误("));
    EXPECT_FALSE(c.retired());
    EXPECT_EQ(c.dropped_replies(), 0u);
  }
  co_return true;
}

TEST(SftpServer, FileOperations) {
  sshtest::setup_logging();
  Ctx ctx;
  EXPECT_TRUE(sshtest::run(file_operations, &ctx));
}

asio::awaitable<bool> killed_between_requests(void* arg) {
  auto& ctx = *static_cast<Ctx*>(arg);
  auto ex = co_await asio::this_coro::executor;
  const std::vector<std::string> argv{kServer};
  Running server{sftptest::ProcessStream::start(ex, argv, ctx.dir.path)};
  if (!server.process) co_return false;
  SftpClient c(ex, server.process);
  CO_EXPECT_OK(co_await c.init());
  CO_EXPECT_OK(co_await c.stat(ctx.dir.path));
  server.process->kill(SIGKILL);
  server.process->reap();
  // The request cannot be written any more, and the server's output has ended: whichever
  // the client notices first retires it.
  auto after = co_await c.stat(ctx.dir.path);
  const std::string text = error_text(after);
  EXPECT_TRUE(text == "[CHANNEL_CLOSED] 发送 SFTP 数据失败: Broken pipe" || text == "[CHANNEL_CLOSED] SFTP 通道 EOF")
      << text;
  EXPECT_TRUE(c.retired());
  auto next = co_await c.mkdir(ctx.dir / "x");
  EXPECT_EQ(error_text(next), error_text(after));
  EXPECT_FALSE(next ? true : next.error().sent);  // nothing more was sent
  EXPECT_FALSE(fs::exists(ctx.dir / "x"));
  co_return true;
}

TEST(SftpServer, ServerKilledBetweenRequestsRetiresTheClient) {
  Ctx ctx;
  EXPECT_TRUE(sshtest::run(killed_between_requests, &ctx));
}



// ---------------------------------------------------------------------------------------
// The SCP codec against the server's own scp in source and sink mode.

namespace scp = vaska::scp;

asio::awaitable<bool> write_zero(vaska::async::ByteStream& s) {
  const std::uint8_t zero[1] = {scp::kZero};
  co_return (co_await vaska::async::write_all(s, zero)).has_value();
}

// Fetches one file from "scp -f": the content, or the error text.
asio::awaitable<std::string> scp_fetch(std::shared_ptr<sftptest::ProcessStream> s) {
  scp::DownloadReader reader;
  std::string content;
  std::vector<std::uint8_t> buf(65'536);
  if (!co_await write_zero(*s)) co_return "write failed";
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n || *n == 0) co_return reader.end_of_stream().text();
    ByteView in(buf.data(), *n);
    for (;;) {
      auto ev = reader.next(in);
      if (!ev) co_return ev.error().text();
      if (std::holds_alternative<scp::DownloadReader::NeedMore>(*ev)) break;
      if (std::holds_alternative<scp::DownloadReader::Header>(*ev)) {
        const bool go = co_await write_zero(*s);  // named: g++ 12 miscompiles a co_await behind &&
        if (!go) co_return "write failed";
      }
      if (auto* d = std::get_if<scp::DownloadReader::Data>(&*ev)) content.append(d->bytes.begin(), d->bytes.end());
      if (std::holds_alternative<scp::DownloadReader::Done>(*ev)) {
        (void)co_await write_zero(*s);
        co_return content;
      }
    }
  }
}

asio::awaitable<std::string> scp_ack(vaska::async::ByteStream& s) {
  scp::AckReader ack;
  std::uint8_t b[1];
  while (!ack.result()) {
    auto n = co_await s.read_some(b);
    if (!n || *n == 0) co_return ack.end_of_stream().text();
    ack.feed(ByteView(b, *n));
  }
  co_return *ack.result() ? "ok" : ack.result()->error().text();
}

// Sends one file to "scp -t": "ok" or the first error text.
asio::awaitable<std::string> scp_send(std::shared_ptr<sftptest::ProcessStream> s, std::string name, Bytes content) {
  if (auto a = co_await scp_ack(*s); a != "ok") co_return a;
  const std::string header = scp::header_line(content.size(), name);
  if (!co_await vaska::async::write_all(*s, ByteView(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())))
    co_return "write failed";
  if (auto a = co_await scp_ack(*s); a != "ok") co_return a;
  if (!co_await vaska::async::write_all(*s, content)) co_return "write failed";
  if (!co_await write_zero(*s)) co_return "write failed";
  co_return co_await scp_ack(*s);
}

asio::awaitable<bool> scp_both_ways(void* arg) {
  auto& ctx = *static_cast<Ctx*>(arg);
  const Folder& d = ctx.dir;
  auto ex = co_await asio::this_coro::executor;
  const Bytes content = random_bytes(200'000, 3);
  {
    const auto target = scp::upload_target(d / "up.bin");
    CO_EXPECT_OK(target);
    const std::vector<std::string> argv{"/usr/bin/scp", "-t", target->directory};
    Running sink{sftptest::ProcessStream::start(ex, argv, d.path)};
    EXPECT_EQ(co_await scp_send(sink.process, target->name, content), "ok");
  }
  EXPECT_EQ(file_bytes(d / "up.bin"), content);
  {
    const std::vector<std::string> argv{"/usr/bin/scp", "-f", d / "up.bin"};
    Running source{sftptest::ProcessStream::start(ex, argv, d.path)};
    const std::string got = co_await scp_fetch(source.process);
    EXPECT_TRUE(got == std::string(content.begin(), content.end())) << got.substr(0, 200);
  }
  {
    const std::vector<std::string> argv{"/usr/bin/scp", "-f", d / "missing"};
    Running source{sftptest::ProcessStream::start(ex, argv, d.path)};
    EXPECT_EQ(co_await scp_fetch(source.process),
              "[SCP_ERROR] SCP 响应异常: \x01scp: " + (d / "missing") + ": No such file or directory\n");
  }
  {
    // The sink refuses a target folder that does not exist once it has the header.
    const std::vector<std::string> argv{"/usr/bin/scp", "-t", d / "no/such/dir"};
    Running sink{sftptest::ProcessStream::start(ex, argv, d.path)};
    const Bytes one(1, 'x');
    const std::string r = co_await scp_send(sink.process, "x", one);
    EXPECT_TRUE(starts_with(r, "[SCP_ERROR] scp: ")) << r;
  }
  co_return true;
}

TEST(SftpServer, ScpSourceAndSinkOfTheServer) {
  Ctx ctx;
  EXPECT_TRUE(sshtest::run(scp_both_ways, &ctx));
}

}  // namespace
