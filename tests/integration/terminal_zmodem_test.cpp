// ZMODEM through a real SSH terminal: Debian's lrzsz run in the shell of a loopback sshd,
// our shell loop and handler on the other end. Downloads land in the chosen folder under
// names the peer cannot steer outside it, uploads arrive whole, a cancel gives the
// terminal back, and a peer that goes quiet ends the transfer at the handler's limit.

#include "terminal_support.hpp"

#include "session/exec.hpp"

#include <filesystem>
#include <fstream>

#include <csignal>

using namespace termtest;
namespace C = marvolt::session;
namespace fs = std::filesystem;
using Cmd = C::SshSessionCommand;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const fs::path& p, std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);  // every byte value, ZDLE and XON/XOFF among them
  }
  std::ofstream(p, std::ios::binary) << data;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t number_of(const json::value& v, std::string_view key) {
  const auto* p = v.as_object().if_contains(key);
  return p && p->is_uint64() ? p->as_uint64() : p && p->is_int64() ? static_cast<std::uint64_t>(p->as_int64()) : 0;
}
bool flag_of(const json::value& v, std::string_view key) {
  const auto* p = v.as_object().if_contains(key);
  return p && p->is_bool() && p->as_bool();
}

struct Zm {
  Shell& s;
  std::size_t count(std::string_view event) const { return s.page.events(event, s.id).size(); }
  // Waits until the page has seen `n` events of that name.
  bool wait_count(std::string_view event, std::size_t n, std::chrono::milliseconds limit = 60s) const {
    return s.page.wait_for([&] { return count(event) >= n; }, limit);
  }
  json::value last(std::string_view event) const { return s.page.events(event, s.id).back().payload; }
  // The shell has printed its prompt since the last transfer ended. lrzsz answers the
  // end of a batch and then exits; a line typed before that reaches lrzsz, still reading
  // its raw tty, instead of the shell.
  bool prompt_after_transfer() const {
    return s.page.wait_for([&] {
      const auto all = s.page.events({}, s.id);
      std::string after;
      for (const auto& e : all) {
        if (e.name == "zmodem-finished") after.clear();
        else if (e.name == "session-data") after += text_of(e.payload, "data");
      }
      return after.find("# ") != std::string::npos;
    });
  }
  // The prompt answers a command.
  bool answers(const std::string& tag) { return s.run("echo back_" + tag + "_$((40+2))", "back_" + tag + "_42"); }
  // The terminal is back after a transfer that went through.
  bool terminal_back(const std::string& tag) { return prompt_after_transfer() && answers(tag); }
  // After a failed transfer the remote's tty may still hold frames nobody read, and the
  // handler keeps the screen until the peer is quiet. Do what a user does: wait for the
  // clean-up notice, press Ctrl+C (which also flushes the tty's input) until a fresh prompt
  // follows the ^C, and only then type the check. Ctrl+C typed while the tty is still raw
  // is just a byte, so it is pressed again until the signal takes.
  bool terminal_back_after_failure(const std::string& tag) {
    if (!s.page.wait_output(s.id, "Cleanup complete.", 20s)) return false;
    const auto until = Clock::now() + 20s;
    bool fresh = false;
    while (!fresh && Clock::now() < until) {
      s.page.clear_output(s.id);
      type(s.id, "\x15\x03");
      fresh = s.page.wait_for([&] {
        const auto out = s.page.output(s.id);
        const auto at = out.rfind("^C");
        return at != std::string::npos && out.find("# ", at) != std::string::npos;
      }, 2s);
    }
    return fresh && answers(tag);
  }
};

}  // namespace

TEST(TerminalZmodem, SzDownloadsIntoTheChosenFolderWithoutLeavingIt) {
  Shell s("zm-download");
  Zm z{s};
  const fs::path remote = s.server.path("remote"), local = s.server.path("local"), folder = local / "chosen";
  fs::create_directories(remote);
  fs::create_directories(folder);
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"empty.bin", 0},       {"one.bin", 1},          {"8192.bin", 8192}, {"8193.bin", 8193},
      {"with space.bin", 1 << 20}, {"résumé 文件.txt", 5000}, {"taken.txt", 300}};
  unsigned seed = 1;
  std::string line = "cd " + quoted(remote.string()) + " && sz -b";
  for (const auto& [name, size] : files) {
    write_file(remote / name, size, seed++);
    line += " " + quoted(name);
  }
  std::ofstream(folder / "taken.txt") << "mine";  // never replaced

  type(s.id, line + "\r");
  ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
  EXPECT_EQ(text_of(z.last("zmodem-detected"), "detection_type"), "sz_download");
  EXPECT_EQ(text_of(z.last("zmodem-request"), "request_type"), "select_dir");
  // An encoding switch is refused while the transfer waits for its folder and runs.
  auto refused = ask<C::EncodingOutcome>(s.id, [](C::Reply<C::EncodingOutcome> r) -> Cmd {
    return Cmd::SetEncoding{"gbk", std::make_shared<C::RequestClaim>(), std::move(r)};
  });
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{folder.string()}));
  ASSERT_TRUE(z.wait_count("zmodem-finished", 1)) << s.page.output(s.id);
  EXPECT_TRUE(flag_of(z.last("zmodem-finished"), "success"));
  EXPECT_EQ(number_of(z.last("zmodem-finished"), "files_count"), files.size());

  EXPECT_EQ(read_file(folder / "taken.txt"), "mine");
  for (const auto& [name, size] : files) {
    const std::string written = name == "taken.txt" ? "taken (1).txt" : name;
    EXPECT_EQ(fs::file_size(folder / written), size) << written;
    EXPECT_TRUE(read_file(folder / written) == read_file(remote / name)) << written;
  }
  // The events carry the names written; the 1 MiB file's progress reaches its size.
  std::vector<std::string> started;
  for (const auto& e : s.page.events("zmodem-file-start", s.id)) started.push_back(text_of(e.payload, "filename"));
  EXPECT_NE(std::find(started.begin(), started.end(), "taken (1).txt"), started.end());
  std::uint64_t top = 0;
  for (const auto& e : s.page.events("zmodem-progress", s.id))
    if (text_of(e.payload, "filename") == "with space.bin") top = std::max(top, number_of(e.payload, "transferred"));
  EXPECT_EQ(top, 1u << 20);
  for (const auto& e : s.page.events("zmodem-complete", s.id)) EXPECT_TRUE(flag_of(e.payload, "success"));
  ASSERT_TRUE(z.terminal_back("a"));

  // A sender naming full paths (and one climbing out) still writes only into the folder.
  const fs::path deep = remote / "d1" / "d2";
  fs::create_directories(deep);
  write_file(deep / "deep.bin", 4000, 77);
  const auto before_local = names_in(local);
  const auto before_folder = names_in(folder).size();
  type(s.id, "sz -b -f " + quoted((deep / ".." / "d2" / "deep.bin").string()) + "\r");
  ASSERT_TRUE(z.wait_count("zmodem-request", 2)) << s.page.output(s.id);
  ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{folder.string()}));
  ASSERT_TRUE(z.wait_count("zmodem-finished", 2));
  EXPECT_TRUE(flag_of(z.last("zmodem-finished"), "success"));
  EXPECT_EQ(names_in(local), before_local);
  ASSERT_EQ(names_in(folder).size(), before_folder + 1);
  const std::string written = text_of(z.last("zmodem-file-start"), "filename");
  EXPECT_EQ(written.find('/'), std::string::npos) << written;
  EXPECT_TRUE(read_file(folder / written) == read_file(deep / "deep.bin")) << written;
  EXPECT_TRUE(z.terminal_back("b"));
}

TEST(TerminalZmodem, RzUploadsTheChosenFiles) {
  Shell s("zm-upload");
  Zm z{s};
  const fs::path remote = s.server.path("inbox"), local = s.server.path("outbox");
  fs::create_directories(remote);
  fs::create_directories(local);
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"empty.bin", 0}, {"8193.bin", 8193}, {"résumé 文件.txt", 1 << 20}, {"with space.bin", 70'000}};
  std::vector<marvolt::models::ZmodemFileInfo> offered;
  unsigned seed = 9;
  for (const auto& [name, size] : files) {
    write_file(local / name, size, seed++);
    offered.push_back({(local / name).string(), name, size, std::nullopt});
  }
  type(s.id, "cd " + quoted(remote.string()) + " && rz -b\r");
  ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
  EXPECT_EQ(text_of(z.last("zmodem-detected"), "detection_type"), "rz_upload");
  EXPECT_EQ(text_of(z.last("zmodem-request"), "request_type"), "select_files");
  ASSERT_TRUE(submit(s.id, Cmd::ZmodemSend{offered}));
  ASSERT_TRUE(z.wait_count("zmodem-finished", 1)) << s.page.output(s.id);
  EXPECT_TRUE(flag_of(z.last("zmodem-finished"), "success"));
  EXPECT_EQ(number_of(z.last("zmodem-finished"), "files_count"), files.size());
  for (const auto& [name, size] : files) {
    ASSERT_TRUE(fs::exists(remote / name)) << name;
    EXPECT_TRUE(read_file(remote / name) == read_file(local / name)) << name;
  }
  const auto starts = s.page.events("zmodem-file-start", s.id);
  ASSERT_EQ(starts.size(), files.size());
  EXPECT_TRUE(flag_of(starts.front().payload, "is_upload"));
  EXPECT_EQ(number_of(starts.back().payload, "total_files"), files.size());
  EXPECT_TRUE(z.terminal_back("u"));
}

// A cancel from the panel or by Ctrl+C, in a download and in an upload: the page hears of
// a failed transfer, lrzsz gives up, and the prompt answers again.
TEST(TerminalZmodem, CancelMidTransferGivesTheTerminalBack) {
  const struct {
    const char* name;
    bool upload;
    bool ctrl_c;
  } cases[] = {{"download-panel", false, false},
               {"download-ctrl-c", false, true},
               {"upload-panel", true, false},
               {"upload-ctrl-c", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell s(std::string("zm-cancel-") + c.name);
    Zm z{s};
    const fs::path remote = s.server.path("r"), local = s.server.path("l");
    fs::create_directories(remote);
    fs::create_directories(local);
    constexpr std::uint64_t kBig = 1ull << 30;  // far more than a loopback moves before the cancel
    if (c.upload) {
      { std::ofstream(local / "big.bin"); }
      fs::resize_file(local / "big.bin", kBig);
      type(s.id, "cd " + quoted(remote.string()) + " && rz -b\r");
      ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
      ASSERT_TRUE(submit(s.id, Cmd::ZmodemSend{{{(local / "big.bin").string(), "big.bin", kBig, std::nullopt}}}));
    } else {
      type(s.id, "cd " + quoted(remote.string()) + " && truncate -s " + std::to_string(kBig) + " big.bin && sz -b big.bin\r");
      ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
      ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{local.string()}));
    }
    ASSERT_TRUE(s.page.wait_for([&] {
      for (const auto& e : s.page.events("zmodem-progress", s.id))
        if (number_of(e.payload, "transferred") > 0) return true;
      return false;
    }));
    if (c.ctrl_c) type(s.id, "\x03");
    else ASSERT_TRUE(submit(s.id, Cmd::ZmodemCancel{}));
    ASSERT_TRUE(z.wait_count("zmodem-finished", 1, 20s));
    EXPECT_FALSE(flag_of(z.last("zmodem-finished"), "success"));
    EXPECT_TRUE(z.terminal_back_after_failure("c")) << s.page.output(s.id);
    EXPECT_TRUE(s.page.events("session-exit", s.id).empty());
  }
}

// A peer that starts a transfer and then says nothing: the transfer ends at the handler's
// silence limit (3 s here), with the cancel sequence, and the terminal answers again.
TEST(TerminalZmodem, ASilentPeerEndsTheTransferAtTheTimeLimit) {
  const struct {
    const char* name;
    const char* header;  // ZRQINIT (a sender starts) or ZRINIT (a receiver is ready)
    bool upload;
  } cases[] = {{"sender", "**\\030B00000000000000\\r\\n\\021", false},
               {"receiver", "**\\030B0100000023be50\\r\\n\\021", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("zm-silent-") + c.name;
    {
      std::lock_guard lock(Route::mutex);
      Route::zmodem_timeouts[id] = {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(3000)};
    }
    Shell s(id);
    Zm z{s};
    const fs::path local = s.server.path("l");
    fs::create_directories(local);
    write_file(local / "f.bin", 100'000, 3);
    // Raw and without echo, so nothing we send comes back as if from the peer; what we send
    // is read and dropped, as a real peer would, so that none of it reaches the shell's line
    // editor once the tty is sane again (bytes such as M-C-j switch its editing mode).
    type(s.id, std::string("stty raw -echo; printf '") + c.header + "'; timeout --foreground 6 cat >/dev/null; stty sane\r");
    ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
    const auto given = Clock::now();
    if (c.upload) ASSERT_TRUE(submit(s.id, Cmd::ZmodemSend{{{(local / "f.bin").string(), "f.bin", 100'000, std::nullopt}}}));
    else ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{local.string()}));
    ASSERT_TRUE(z.wait_count("zmodem-finished", 1, 20s));
    const auto took = Clock::now() - given;
    EXPECT_FALSE(flag_of(z.last("zmodem-finished"), "success"));
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 8s);  // the limit, not the 8 s handshake wait nor the real 60 s
    EXPECT_TRUE(z.terminal_back_after_failure("s")) << s.page.output(s.id);
    std::lock_guard lock(Route::mutex);
    Route::zmodem_timeouts.erase(id);
  }
}

// The progress of a transfer has passed `bytes`.
bool past(Zm& z, std::uint64_t bytes) {
  return z.s.page.wait_for([&] {
    for (const auto& e : z.s.page.events("zmodem-progress", z.s.id))
      if (number_of(e.payload, "transferred") > bytes) return true;
    return false;
  });
}

// An exec on the session while a transfer streams is not run: it fails at once with
// RECV_FAILED, in a download and in an upload, and the transfer goes on whole. Once the
// transfer is over, the session runs commands again.
TEST(TerminalZmodem, AnExecDuringATransferFailsWithRecvFailed) {
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    Shell s(upload ? "zm-exec-up" : "zm-exec-down");
    Zm z{s};
    const fs::path remote = s.server.path("r"), local = s.server.path("l");
    fs::create_directories(remote);
    fs::create_directories(local);
    constexpr std::size_t kSize = 48u << 20;
    if (upload) {
      write_file(local / "f.bin", kSize, 21);
      type(s.id, "cd " + quoted(remote.string()) + " && rz -b\r");
      ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
      ASSERT_TRUE(submit(s.id, Cmd::ZmodemSend{{{(local / "f.bin").string(), "f.bin", kSize, std::nullopt}}}));
    } else {
      write_file(remote / "f.bin", kSize, 21);
      type(s.id, "cd " + quoted(remote.string()) + " && sz -b f.bin\r");
      ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
      ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{local.string()}));
    }
    ASSERT_TRUE(past(z, 0));
    const auto asked = Clock::now();
    const auto answer = run_on_runtime(C::send_exec_cmd(s.id, "echo ran_$((6*7))", std::nullopt, false));
    EXPECT_LT(Clock::now() - asked, 5s);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error().code, "RECV_FAILED");
    EXPECT_EQ(answer.error().message, "接收 exec 响应失败: channel closed");
    EXPECT_TRUE(z.s.page.events("zmodem-finished", s.id).empty()) << "the transfer ended before the exec";

    ASSERT_TRUE(z.wait_count("zmodem-finished", 1, 180s));
    EXPECT_TRUE(flag_of(z.last("zmodem-finished"), "success"));
    EXPECT_TRUE(read_file(remote / "f.bin") == read_file(local / "f.bin"));
    ASSERT_TRUE(z.terminal_back("x"));
    const auto later = run_on_runtime(C::send_exec_cmd(s.id, "echo ran_$((6*7))", std::nullopt, false));
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(*later, "ran_42\n");
  }
}

// The remote sz killed in the middle of a file (it sends no cancel; the shell's own text
// follows): the transfer ends as failed within the handler's bounds, the cut file is
// reported failed and not left in the folder, and the terminal comes back.
TEST(TerminalZmodem, ASenderKilledMidFileLeavesNoPartialFile) {
  const std::string id = "zm-killed";
  {
    std::lock_guard lock(Route::mutex);
    Route::zmodem_timeouts[id] = {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds(3000)};
  }
  Shell s(id);
  Zm z{s};
  const fs::path remote = s.server.path("r"), local = s.server.path("l");
  fs::create_directories(remote);
  fs::create_directories(local);
  type(s.id, "cd " + quoted(remote.string()) + " && truncate -s 1G big.bin && sh -c 'echo $$ > sz.pid; exec sz -b big.bin'; stty sane\r");
  ASSERT_TRUE(z.wait_count("zmodem-request", 1)) << s.page.output(s.id);
  ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{local.string()}));
  ASSERT_TRUE(past(z, 1u << 20));
  const pid_t sz = std::stoi(read_file(remote / "sz.pid"));
  ASSERT_EQ(::kill(sz, SIGKILL), 0);
  ASSERT_TRUE(z.wait_count("zmodem-finished", 1, 40s)) << s.page.output(s.id);
  EXPECT_FALSE(flag_of(z.last("zmodem-finished"), "success"));
  const auto ends = s.page.events("zmodem-complete", s.id);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(text_of(ends[0].payload, "filename"), "big.bin");
  EXPECT_FALSE(flag_of(ends[0].payload, "success"));
  EXPECT_TRUE(names_in(local).empty()) << ::testing::PrintToString(names_in(local));
  EXPECT_TRUE(z.terminal_back_after_failure("k")) << s.page.output(s.id);
  EXPECT_TRUE(s.page.events("session-exit", s.id).empty());
  std::lock_guard lock(Route::mutex);
  Route::zmodem_timeouts.erase(id);
}

// lrzsz's sz told to escape every control character, then 100 MiB each way: every file
// arrives byte for byte.
TEST(TerminalZmodem, EscapedControlsAndOneHundredMebibytesEachWay) {
  Shell s("zm-large");
  Zm z{s};
  const fs::path remote = s.server.path("r"), local = s.server.path("l"), back = s.server.path("b");
  for (const auto& d : {remote, local, back}) fs::create_directories(d);
  write_file(remote / "ctl.bin", 2u << 20, 31);  // every byte value, all controls among them
  write_file(remote / "big.bin", 100u << 20, 32);
  std::size_t round = 0;
  const auto download = [&](const std::string& line) {
    type(s.id, line + "\r");
    ASSERT_TRUE(z.wait_count("zmodem-request", ++round)) << s.page.output(s.id);
    ASSERT_TRUE(submit(s.id, Cmd::ZmodemReceive{local.string()}));
    ASSERT_TRUE(z.wait_count("zmodem-finished", round, 240s));
    EXPECT_TRUE(flag_of(z.last("zmodem-finished"), "success"));
    ASSERT_TRUE(z.terminal_back(std::to_string(round)));
  };
  ASSERT_NO_FATAL_FAILURE(download("cd " + quoted(remote.string()) + " && sz -e -b ctl.bin"));
  EXPECT_TRUE(read_file(local / "ctl.bin") == read_file(remote / "ctl.bin"));
  ASSERT_NO_FATAL_FAILURE(download("sz -b big.bin"));
  EXPECT_TRUE(read_file(local / "big.bin") == read_file(remote / "big.bin"));
  fs::remove(remote / "ctl.bin");

  type(s.id, "cd " + quoted(back.string()) + " && rz -b\r");
  ASSERT_TRUE(z.wait_count("zmodem-request", ++round)) << s.page.output(s.id);
  ASSERT_TRUE(submit(s.id, Cmd::ZmodemSend{{{(local / "big.bin").string(), "big.bin", 100u << 20, std::nullopt}}}));
  ASSERT_TRUE(z.wait_count("zmodem-finished", round, 240s));
  EXPECT_TRUE(flag_of(z.last("zmodem-finished"), "success"));
  EXPECT_TRUE(read_file(back / "big.bin") == read_file(remote / "big.bin"));
  EXPECT_TRUE(z.terminal_back("up"));
}
