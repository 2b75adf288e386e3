// Remote commands on a live session (each on a channel of its own) against Debian's sshd
// and Dropbear: deadlines, the output cap, merged streams, the monitor script on standard
// input, and what Dropbear refuses.

#include "terminal_support.hpp"

using namespace termtest;
namespace C = marvolt::session;
using Cmd = C::SshSessionCommand;

namespace {

std::optional<C::ExecOutcome> monitor(const std::string& id, std::string script) {
  return ask<C::ExecOutcome>(id, [&](C::Reply<C::ExecOutcome> r) -> Cmd {
    return Cmd::MonitorExec{std::move(script), std::move(r)};
  });
}

}  // namespace

TEST(TerminalExec, CommandsOnTheirOwnChannel) {
  Shell s("exec-sshd");
  const std::string cap_note = "\n" + std::string(ssh::kExecTruncatedNote);
  const struct {
    const char* name;
    std::string command;
    std::optional<std::uint64_t> timeout;
    std::function<void(const C::ExecOutcome&)> check;
  } cases[] = {
      {"stderr merged", "echo out_1; echo err_2 >&2; echo out_3", {},
       [](const C::ExecOutcome& o) {
         ASSERT_TRUE(o) << o.error();
         EXPECT_NE(o->find("out_1"), std::string::npos);
         EXPECT_NE(o->find("err_2"), std::string::npos);
         EXPECT_NE(o->find("out_3"), std::string::npos);
       }},
      {"deadline", "sleep 5; echo late", 1,
       [](const C::ExecOutcome& o) {
         ASSERT_FALSE(o);
         EXPECT_EQ(o.error(), ssh::kExecTimeout);
       }},
      {"output cut at 8 MiB", "head -c 9437184 /dev/zero | tr '\\0' a", 30,
       [&](const C::ExecOutcome& o) {
         ASSERT_TRUE(o) << o.error();
         ASSERT_EQ(o->size(), ssh::kExecOutputCap + cap_note.size());
         EXPECT_EQ(o->find_first_not_of('a'), ssh::kExecOutputCap);
         EXPECT_TRUE(o->ends_with(cap_note));
       }},
      {"exactly 8 MiB is whole", "head -c 8388608 /dev/zero | tr '\\0' b", 30,
       [](const C::ExecOutcome& o) {
         ASSERT_TRUE(o) << o.error();
         EXPECT_EQ(o->size(), ssh::kExecOutputCap);
         EXPECT_EQ(o->find_first_not_of('b'), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Clock::now();
    auto out = exec(s.id, c.command, c.timeout);
    ASSERT_TRUE(out) << "no answer";
    c.check(*out);
    if (c.timeout == 1u) EXPECT_LT(Clock::now() - started, 3s);
  }
  // The monitor's script goes to /bin/sh on its standard input, which then ends.
  auto m = monitor(s.id, "a=4\necho m_$((a * 2))\nread nothing || echo stdin_ended\n");
  ASSERT_TRUE(m && *m) << (m && !*m ? m->error() : "lost");
  EXPECT_EQ(**m, "m_8\nstdin_ended\n");
  // Background kinds run on OpenSSH, and the terminal still answers.
  auto automatic = exec(s.id, "echo probe", 5, /*automatic=*/true);
  ASSERT_TRUE(automatic && *automatic);
  EXPECT_EQ(**automatic, "probe\n");
  EXPECT_TRUE(s.run("echo still_$((1+1))", "still_2"));
}

TEST(TerminalExec, DropbearRefusesBackgroundKindsOnly) {
  Shell s("exec-dropbear", {}, "utf-8", Server::Kind::Dropbear);
  auto automatic = exec(s.id, "echo probe", 5, /*automatic=*/true);
  ASSERT_TRUE(automatic);
  ASSERT_FALSE(*automatic);
  EXPECT_EQ(automatic->error(), ssh::kDropbearRefusal);
  auto m = monitor(s.id, "echo m\n");
  ASSERT_TRUE(m);
  ASSERT_FALSE(*m);
  EXPECT_EQ(m->error(), ssh::kDropbearRefusal);
  auto plain = exec(s.id, "echo plain_$((3*3))");
  ASSERT_TRUE(plain && *plain) << (plain && !*plain ? plain->error() : "lost");
  EXPECT_EQ(**plain, "plain_9\n");
}
