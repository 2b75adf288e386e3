// The file browser's requests on a live terminal session, served by the session's own loop
// and the SFTP engine over the session's connection: a transfer is answered as soon as it is
// accepted and runs on while interactive commands are answered with their results and the
// shell keeps working; a session that closes while a transfer runs leaves that transfer one
// final event and a whole file, and its name can be used again at once.

#include "terminal_support.hpp"

#include "session/sftp/sftp_command.hpp"
#include "session/ssh/session_registry.hpp"

#include <filesystem>
#include <fstream>
#include <random>

using namespace termtest;
namespace sf = marvolt::session::sftp;
using Cmd = marvolt::session::SshSessionCommand;

namespace {

std::optional<sf::SftpResult> sftp_op(const std::string& id, sf::SftpCommand command) {
  return ask<sf::SftpResult>(id, [&](marvolt::session::Reply<sf::SftpResult> r) -> Cmd {
    return Cmd::Sftp{std::move(command), std::move(r)};
  });
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// The stages of the progress events of one operation, in order.
std::vector<std::string> stages(const Page& page, const std::string& op) {
  std::vector<std::string> out;
  for (const auto& e : page.events("sftp-progress"))
    if (text_of(e.payload, "op_id") == op) out.push_back(text_of(e.payload, "stage"));
  return out;
}
std::size_t finals(const Page& page, const std::string& op) {
  std::size_t n = 0;
  for (const auto& s : stages(page, op)) n += s == "done" || s == "error" || s == "cancelled";
  return n;
}

// 8 MiB: about four seconds at the default pace of 2 MiB/s, long enough to act meanwhile.
constexpr std::size_t kTransferBytes = 8u << 20;

}  // namespace

TEST(TerminalSftp, TransfersAreAnsweredFirstOthersWithTheirResult) {
  Shell s("sftp-dispatch");
  const std::string remote = s.server.path("big.bin");
  const std::string local = s.server.path("big.copy");
  const std::string content = random_bytes(kTransferBytes, 7);
  std::ofstream(remote, std::ios::binary) << content;
  std::filesystem::create_directories(s.server.path("tree/sub"));
  std::ofstream(s.server.path("tree/a.txt")) << "a";

  auto accepted = sftp_op(s.id, sf::Download{remote, local, "op-dispatch"});
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(*accepted) << accepted->error();
  EXPECT_TRUE(std::holds_alternative<sf::Done>(**accepted));

  // Interactive commands are answered with their results while the download runs.
  auto listed = sftp_op(s.id, sf::ListDir{s.server.path("tree")});
  ASSERT_TRUE(listed && *listed) << (listed && !*listed ? listed->error() : "lost");
  const auto* entries = std::get_if<sf::Entries>(&**listed);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->entries.size(), 2u);
  EXPECT_EQ(entries->entries[0].name, "sub");
  EXPECT_EQ(entries->entries[1].name, "a.txt");
  auto missing = sftp_op(s.id, sf::Stat{s.server.path("nope")});
  ASSERT_TRUE(missing);
  ASSERT_FALSE(*missing);
  EXPECT_NE(missing->error().find("(2)"), std::string::npos) << missing->error();
  // So does the shell.
  EXPECT_TRUE(s.run("echo after_sftp", "after_sftp"));
  EXPECT_EQ(finals(s.page, "op-dispatch"), 0u) << "the download ended before the other requests were answered";

  ASSERT_TRUE(s.page.wait_for([&] { return finals(s.page, "op-dispatch") > 0; }, 60s));
  EXPECT_EQ(stages(s.page, "op-dispatch").back(), "done");
  EXPECT_EQ(finals(s.page, "op-dispatch"), 1u);
  EXPECT_EQ(read_file(local), content);
}

TEST(TerminalSftp, ASessionClosedDuringATransfer) {
  Shell s("sftp-closing");
  const std::string remote = s.server.path("big.bin");
  const std::string local = s.server.path("big.copy");
  const std::string content = random_bytes(kTransferBytes, 11);
  std::ofstream(remote, std::ios::binary) << content;

  // The persistent channel is open before the session closes.
  auto listed = sftp_op(s.id, sf::ListDir{s.server.path(".")});
  ASSERT_TRUE(listed && *listed) << (listed && !*listed ? listed->error() : "lost");
  auto accepted = sftp_op(s.id, sf::Download{remote, local, "op-closing"});
  ASSERT_TRUE(accepted && *accepted);
  ASSERT_TRUE(s.page.wait_for([&] {
    const auto st = stages(s.page, "op-closing");
    return std::find(st.begin(), st.end(), "progress") != st.end();
  }));

  ASSERT_TRUE(marvolt::session::ssh_close(s.id).has_value());
  ASSERT_TRUE(s.page.wait_event("session-exit", s.id, 10s));
  EXPECT_TRUE(eventually([&] { return !marvolt::session::session_exists(s.id); }));
  EXPECT_EQ(finals(s.page, "op-closing"), 0u) << "the transfer ended with the session's loop";

  // The transfer holds the connection: it ends on its own, once, with the whole file.
  ASSERT_TRUE(s.page.wait_for([&] { return finals(s.page, "op-closing") > 0; }, 60s));
  EXPECT_EQ(stages(s.page, "op-closing").back(), "done");
  EXPECT_EQ(finals(s.page, "op-closing"), 1u);
  EXPECT_EQ(read_file(local), content);
  EXPECT_FALSE(std::filesystem::exists(local + ".marvolt.part"));

  // A new session under the same name browses on a channel of its own.
  ASSERT_TRUE(start(params(s.server, s.id)));
  ASSERT_TRUE(wait_live(s.id));
  auto again = sftp_op(s.id, sf::Stat{remote});
  ASSERT_TRUE(again && *again) << (again && !*again ? again->error() : "lost");
  const auto* entry = std::get_if<sf::Entry>(&**again);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entry.size, std::optional<std::uint64_t>(kTransferBytes));
}
