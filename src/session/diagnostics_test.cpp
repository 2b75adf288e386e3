/*
 * Checks the diagnostic captures of plain connections and of SSH sessions through their free
 * functions: a start opens a capture under an identifier, records add events, a finish sets the
 * outcome, and a report reads the result back. The captures outlive a single call and are reached
 * by identifier alone, so the tests share them and use different identifiers. Written reports are
 * compared as JSON text once their changing times are made fixed. Further tests cover the size
 * limits, the time stamp format and use from several threads at once.
 */
#include "session/connection_diagnostics.hpp"
#include "session/ssh/diagnostics.hpp"

#include "models/json.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

namespace marvolt::session {
namespace {

namespace json = boost::json;

std::string written(const json::value& v) { return models::serialize(v); }

// The report's JSON text with every time stamp and elapsed time replaced by a fixed one, so
// that it can be compared with a fixture text.
std::string steady_text(const json::value& v) {
  std::string text = written(v);
  // The pattern needs a quoted value, so `"endedAt":null` stays as it is. A running capture
  // therefore still reads differently from a finished one, whose end becomes "T".
  text = std::regex_replace(text, std::regex(R"re("(ts|startedAt|endedAt)":"[^"]*")re"), "\"$1\":\"T\"");
  // Digits are required here too, so a `durationMs` of null is left alone and can be checked in
  // the fixture text.
  text = std::regex_replace(text, std::regex(R"re("(elapsedMs|durationMs)":[0-9]+)re"), "\"$1\":0");
  return text;
}

// ---- connection captures ---------------------------------------------------------------

TEST(ConnectionDiagnostics, EvictionRestartAndUnknownIdentifiers) {
  // These are 121 starts, ev-0 to ev-120, against a limit of 120 captures, so the last start
  // pushes out ev-0. Captures left by an earlier test would be older still and go first, so they
  // do not change the result.
  for (int i = 0; i <= 120; ++i) start_connection_diagnostic("ev-" + std::to_string(i), "serial", "/dev/ttyS0", {}, nullptr);
  EXPECT_FALSE(connection_diagnostic_report("ev-0").has_value());
  for (int i = 1; i <= 120; ++i) ASSERT_TRUE(connection_diagnostic_report("ev-" + std::to_string(i))) << i;

  // Restarting ev-1 (the oldest) moves it to the back and resets its timeline.
  record_connection_diagnostic("ev-1", "info", "p", "old event", {});
  start_connection_diagnostic("ev-1", "telnet", "host", std::string("label"), json::object{{"a", 1}});
  // The restart has moved ev-1 behind ev-120, which leaves ev-2 as the oldest. This one start over
  // the limit must therefore remove ev-2; had the restart kept its old place, ev-1 would go
  // instead.
  start_connection_diagnostic("ev-new", "rdp", "10.0.0.1:3389", {}, nullptr);
  EXPECT_FALSE(connection_diagnostic_report("ev-2").has_value());
  auto restarted = connection_diagnostic_report("ev-1");
  ASSERT_TRUE(restarted.has_value());
  ASSERT_EQ(restarted->events.size(), 1u);
  EXPECT_EQ(restarted->events[0].message, "diagnostic capture started");
  EXPECT_EQ(restarted->protocol, "telnet");

  // Without a capture recording and finishing change nothing.
  record_connection_diagnostic("absent", "error", "p", "m", {});
  finish_connection_diagnostic("absent", "failed", "r");
  EXPECT_FALSE(connection_diagnostic_report("absent").has_value());
}

TEST(ConnectionDiagnostics, LevelsFinishesAndTheEventLimit) {
  start_connection_diagnostic("lv", "serial", "COM1", {}, nullptr);
  // The level is matched as a whole word without regard to case: "WARN" and "Error" count, while
  // "warning" and "error " with its trailing space do not. The level is still stored as it was
  // given.
  const struct {
    std::string level;
    bool sets_last_error;
  } levels[] = {{"WARN", true}, {"Error", true}, {"warning", false}, {"fatal", false}, {"info", false}, {"error ", false}};
  // Carries the expected error from one row to the next, so the order of the rows matters. After
  // the second row it is "ph-Error: msg", and the four rows that follow must leave it there.
  std::optional<std::string> last;
  for (const auto& l : levels) {
    record_connection_diagnostic("lv", l.level, "ph-" + l.level, "msg", {});
    auto r = connection_diagnostic_report("lv");
    ASSERT_TRUE(r.has_value());
    if (l.sets_last_error) last = "ph-" + l.level + ": msg";
    EXPECT_EQ(r->last_error, last) << l.level;
    EXPECT_EQ(r->events.back().level, l.level);
  }

  finish_connection_diagnostic("lv", "failed", "first");
  // The first finish wins, so this one must not replace the outcome or the reason. A finished
  // capture still takes events, as the record after it shows.
  finish_connection_diagnostic("lv", "ok", "second");
  record_connection_diagnostic("lv", "info", "after", "finish", {});
  auto r = connection_diagnostic_report("lv");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcome, "failed");
  EXPECT_EQ(r->final_reason, "first");
  EXPECT_EQ(r->last_error, last);  // a finish sets no error
  EXPECT_EQ(r->events.back().phase, "after");

  // 700 events are kept: the 701st pushes out the start event.
  start_connection_diagnostic("lim", "serial", "COM2", {}, nullptr);
  // The start event is already one of the 700, so 699 records fill the capture exactly and nothing
  // is pushed out yet.
  for (int i = 1; i <= 699; ++i) record_connection_diagnostic("lim", "info", "p", std::to_string(i), {});
  EXPECT_EQ(connection_diagnostic_report("lim")->events.front().message, "diagnostic capture started");
  record_connection_diagnostic("lim", "info", "p", "700", {});
  auto full = connection_diagnostic_report("lim");
  ASSERT_EQ(full->events.size(), 700u);
  EXPECT_EQ(full->events.front().message, "1");
  EXPECT_EQ(full->events.back().message, "700");
}

TEST(ConnectionDiagnostics, WrittenFormKeepsKeyOrderAndNulls) {
  start_connection_diagnostic("form", "serial", "/dev/ttyUSB0", {}, json::object{{"baudRate", 115200}});
  record_connection_diagnostic("form", "warn", "open", "busy", json::array{1, "x"});
  auto running = connection_diagnostic_report("form");
  ASSERT_TRUE(running.has_value());
  // Comparing the whole text pins the order of the keys and shows that absent values are written
  // as null rather than left out. A lookup key by key would notice neither a changed order nor, in
  // many cases, a missing key.
  EXPECT_EQ(steady_text(models::write_value(*running)),
            R"({"version":1,"id":"form","protocol":"serial","target":"/dev/ttyUSB0","label":null,)"
            R"("startedAt":"T","endedAt":null,"outcome":null,"finalReason":null,"lastError":"open: busy",)"
            R"("summary":{"baudRate":115200},"events":[)"
            R"({"ts":"T","elapsedMs":0,"level":"info","phase":"lifecycle","message":"diagnostic capture started","details":{"version":1}},)"
            R"({"ts":"T","elapsedMs":0,"level":"warn","phase":"open","message":"busy","details":[1,"x"]}]})");
  // The fixture text hides the times, so they are checked apart from it: a small elapsed time for
  // the start event, and stamps that give UTC as "+00:00" and not as "Z".
  EXPECT_LT(running->events[0].elapsed_ms, 1000u);
  EXPECT_TRUE(running->started_at.ends_with("+00:00"));
  EXPECT_TRUE(running->events[1].ts.ends_with("+00:00"));

  finish_connection_diagnostic("form", "closed", "user");
  const std::string text = steady_text(models::write_value(*connection_diagnostic_report("form")));
  EXPECT_NE(text.find(R"("endedAt":"T","outcome":"closed","finalReason":"user")"), std::string::npos) << text;
}

// ---- bounds shared by both captures -------------------------------------------------------

TEST(DiagnosticBounds, MessagesDetailsAndTheByteBudget) {
  start_connection_diagnostic("big", "telnet", "h", {}, nullptr);
  // A message of exactly the limit is the boundary case and must come back whole, without the cut
  // marker.
  const std::string exact(kMaxEventMessageBytes, 'm');
  // One byte below the limit plus a character of three UTF-8 bytes makes a message two bytes too
  // long, with the limit falling inside that character.
  std::string long_message(kMaxEventMessageBytes - 1, 'm');
  long_message += "中";  // the cut must not split it
  record_connection_diagnostic("big", "info", "p", exact, {});
  record_connection_diagnostic("big", "error", "p", long_message, {});
  record_connection_diagnostic("big", "info", "p", "bad \xff utf-8", {});
  auto r = connection_diagnostic_report("big");
  ASSERT_TRUE(r.has_value());
  // Index 0 holds the start event, so the records of this test begin at index 1.
  EXPECT_EQ(r->events[1].message, exact);
  const std::string& cut = r->events[2].message;
  EXPECT_LE(cut.size(), kMaxEventMessageBytes);
  EXPECT_TRUE(cut.ends_with(kCutMarker));
  // With the marker taken off, nothing but 'm' may remain. A leftover byte of the split character
  // would make this comparison fail.
  EXPECT_EQ(cut.substr(0, cut.size() - kCutMarker.size()), std::string(cut.size() - kCutMarker.size(), 'm'));
  // The last error is built from the message after cutting, so it cannot carry the full oversized
  // text.
  EXPECT_EQ(*r->last_error, "p: " + cut);
  // The byte FF can't occur in UTF-8. It is replaced by U+FFFD and the text around it is kept.
  EXPECT_EQ(r->events[3].message, "bad \ufffd utf-8");

  // Details: a value whose JSON text fits is kept; a larger one becomes its cut text.
  json::object fits{{"k", std::string(kMaxEventDetailsBytes - 10, 'd')}};
  // The braces, the key and the quotes add 8 bytes to the string, so the text is 2 bytes below the
  // limit. The assertion guards this precondition of the "fits" case.
  ASSERT_LE(written(fits).size(), kMaxEventDetailsBytes);
  json::array quotes;
  for (int i = 0; i < 4000; ++i) quotes.push_back(json::string("\"q\""));  // escapes grow when written again
  record_connection_diagnostic("big", "info", "p", "fits", json::value(fits));
  record_connection_diagnostic("big", "info", "p", "quotes", json::value(quotes));
  r = connection_diagnostic_report("big");
  EXPECT_EQ(*r->events[4].details, json::value(fits));
  const auto& cut_details = *r->events[5].details;
  ASSERT_TRUE(cut_details.is_string());
  // The limit applies to the cut text as it is written again, not to its raw length. One array
  // element takes 7 bytes as JSON text, but 13 once that text is itself a JSON string, because its
  // quotes and backslashes are escaped a second time.
  EXPECT_LE(written(cut_details).size(), kMaxEventDetailsBytes);
  EXPECT_TRUE(std::string_view(cut_details.as_string()).starts_with(R"(["\"q\"",)"));
  EXPECT_TRUE(std::string_view(cut_details.as_string()).ends_with(kCutMarker));

  // A capture holds at most 1 MiB of events: large events push out the oldest first, and
  // the SSH capture counts them as dropped.
  SshDiagnosticStart s;
  s.id = "budget";
  start_ssh_diagnostic(s);
  // The 100 bytes of room cover the quotes, so the chunk stays below the details limit and is not
  // cut. The budget of the whole capture is then what removes events.
  const json::value chunk = json::string(std::string(kMaxEventDetailsBytes - 100, 'x'));
  for (int i = 0; i < 100; ++i) record_ssh_diagnostic("budget", "info", "p", std::to_string(i), chunk);
  auto ssh = ssh_diagnostic_report("budget");
  ASSERT_TRUE(ssh.has_value());
  std::size_t held = 0;
  for (const auto& e : ssh->events) held += written(models::write_value(e)).size();
  EXPECT_LE(held, kMaxCaptureEventBytes);
  // The lower bound catches a capture that drops more than it has to. Dropping should stop as soon
  // as the rest fits, so the free space left over is about one event; two full details leave a
  // margin.
  EXPECT_GT(held, kMaxCaptureEventBytes - 2 * kMaxEventDetailsBytes);
  EXPECT_TRUE(ssh->events_truncated);
  // The total is the start event plus 100 records and includes the events pushed out, so the
  // dropped count is the total less those still held.
  EXPECT_EQ(ssh->event_count_total, 101u);
  EXPECT_EQ(ssh->truncated_event_count, 101u - ssh->events.size());
  EXPECT_EQ(ssh->events.back().message, "99");
}

// ---- SSH captures -----------------------------------------------------------------------

SshDiagnosticStart ssh_start(const std::string& id) {
  SshDiagnosticStart s;
  s.id = id;
  s.host = "example.test";
  s.port = 2222;
  s.username = "deploy";
  s.auth_method = "password";
  s.password = "fixture-password-1";
  s.private_key = "   ";
  s.passphrase = std::nullopt;
  s.certificate = " c ";
  s.proxy_type = "socks5";
  s.proxy_host = "proxy.test";
  s.cols = 120;
  s.rows = 40;
  s.debug_source = "pane";
  s.debug_seq = 7;
  s.keepalive_enabled = true;
  s.keepalive_interval_secs = 30;
  s.keepalive_max_count = 3;
  s.timeout_connect_secs = 10;
  s.timeout_auth_secs = 20;
  s.remote_shell = "\t";
  s.local_post_connect = "echo hi";
  s.encoding = "utf-8";
  return s;
}

TEST(SshDiagnostics, SummaryFlagsAndItsWrittenForm) {
  auto s = ssh_start("sum");
  start_ssh_diagnostic(s);
  auto r = ssh_diagnostic_report("sum");
  ASSERT_TRUE(r.has_value());
  // A proxy host without a port is no proxy; blank secrets are not given.
  EXPECT_EQ(steady_text(models::write_value(*r)),
            R"({"version":1,"id":"sum","startedAt":"T","endedAt":null,"durationMs":null,"outcome":null,)"
            R"("finalReason":null,"lastError":null,"eventCountTotal":1,"eventsTruncated":false,"truncatedEventCount":0,)"
            R"("summary":{"id":"sum","host":"example.test","port":2222,"username":"deploy","authMethod":"password",)"
            R"("hasPassword":true,"hasPrivateKey":false,"hasPassphrase":false,"hasCertificate":true,"viaJumpHost":false,)"
            R"("viaProxy":false,"proxyType":"socks5","proxyHost":"proxy.test","proxyPort":null,"cols":120,"rows":40,)"
            R"("force":false,"debugSource":"pane","debugSeq":7,"keepaliveEnabled":true,"keepaliveIntervalSecs":30,)"
            R"("keepaliveMaxCount":3,"timeoutConnectSecs":10,"timeoutAuthSecs":20,"remoteShellConfigured":false,)"
            R"("localPreConnectConfigured":false,"localPostConnectConfigured":true,"localPreDisconnectConfigured":false,)"
            R"("x11ForwardEnabled":false,"encoding":"utf-8","jumpHosts":[]},"events":[)"
            R"({"ts":"T","elapsedMs":0,"level":"info","phase":"lifecycle","message":"diagnostic capture started","details":{"version":1}}]})");

  // With a proxy port but two jump hosts: through the hosts, not the proxy.
  s.id = "hops";
  s.password = "   ";
  s.proxy_port = 1080;
  // The values are matched to the fields by position: the last four are password, private key,
  // passphrase and certificate. A field added in the middle of the struct would shift them. The
  // password " p " is not blank despite its spaces, so it counts as given.
  models::JumpHostInfo a{"j1", "first", "a.test", 22, "u", "password", " p ", std::nullopt, std::nullopt, std::nullopt};
  // The passphrase is an ideographic space, which must count as blank just like ASCII white space.
  models::JumpHostInfo b{"j2", "second", "b.test", 2200, "v", "key", std::nullopt, "fixture-key-2", "\u3000", "cert"};
  s.jump_hosts = {a, b};
  start_ssh_diagnostic(s);
  r = ssh_diagnostic_report("hops");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->summary.has_password);
  EXPECT_TRUE(r->summary.via_jump_host);
  EXPECT_FALSE(r->summary.via_proxy);
  EXPECT_EQ(r->summary.proxy_port, 1080);
  ASSERT_EQ(r->summary.jump_hosts.size(), 2u);
  EXPECT_EQ(written(models::write_value(r->summary.jump_hosts[1])),
            R"({"index":1,"id":"j2","name":"second","host":"b.test","port":2200,"username":"v","authMethod":"key",)"
            R"("hasPassword":false,"hasPrivateKey":true,"hasPassphrase":false,"hasCertificate":true})");
  EXPECT_EQ(r->summary.jump_hosts[0].index, 0u);
  EXPECT_TRUE(r->summary.jump_hosts[0].has_password);
  const std::string text = written(models::write_value(*r));
  // The search runs over the whole report, jump hosts and events included. " p " is looked for
  // with its spaces because a bare "p" occurs in ordinary keys such as "port".
  for (const char* secret : {"fixture-password-1", "fixture-key-2", " p ", "cert\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // The proxy host and port stay set, so removing the jump hosts is the change that turns
  // `via_proxy` on: jump hosts take precedence over a proxy.
  s.jump_hosts.clear();
  s.id = "proxied";
  start_ssh_diagnostic(s);
  EXPECT_TRUE(ssh_diagnostic_report("proxied")->summary.via_proxy);
}

TEST(SshDiagnostics, EvictionRestartAndTheEventLimit) {
  for (int i = 0; i <= 80; ++i) start_ssh_diagnostic(ssh_start("s-" + std::to_string(i)));
  EXPECT_FALSE(ssh_diagnostic_report("s-0").has_value());
  ASSERT_TRUE(ssh_diagnostic_report("s-1").has_value());
  // Gives s-1 a second event and a last error, so that the checks after the restart can show that
  // both are cleared.
  record_ssh_diagnostic("s-1", "error", "auth", "denied", {});
  start_ssh_diagnostic(ssh_start("s-1"));
  start_ssh_diagnostic(ssh_start("s-81"));
  EXPECT_FALSE(ssh_diagnostic_report("s-2").has_value());
  auto restarted = ssh_diagnostic_report("s-1");
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ(restarted->events.size(), 1u);
  EXPECT_EQ(restarted->event_count_total, 1u);
  EXPECT_FALSE(restarted->last_error.has_value());

  start_ssh_diagnostic(ssh_start("many"));
  // Counting from 2 makes the message equal to the event's place, as the start event is the first.
  // Event 601 exceeds the limit of 600 by one, so the start event goes and "2" becomes the front.
  for (int i = 2; i <= 601; ++i) record_ssh_diagnostic("many", "info", "p", std::to_string(i), {});
  auto r = ssh_diagnostic_report("many");
  ASSERT_EQ(r->events.size(), 600u);
  EXPECT_EQ(r->event_count_total, 601u);
  EXPECT_TRUE(r->events_truncated);
  EXPECT_EQ(r->truncated_event_count, 1u);
  EXPECT_EQ(r->events.front().message, "2");
}

TEST(SshDiagnostics, FinishOutcomes) {
  // A finish as "failed", in any case of letters, is logged at level error and supplies the last
  // error if there was none. An error recorded earlier is kept, so "auth: denied" is not replaced
  // by "lifecycle: R". Other outcomes log at info and set no error.
  const struct {
    std::string outcome;
    bool error_first;  // an error event before the finish
    std::string level;
    std::optional<std::string> last_error;
  } cases[] = {
      {"FAILED", false, "error", "lifecycle: R"},
      {"failed", true, "error", "auth: denied"},
      {"closed", false, "info", std::nullopt},
      {"closed", true, "info", "auth: denied"},
      {"ended", false, "info", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "fin-" + std::to_string(n++);
    start_ssh_diagnostic(ssh_start(id));
    if (c.error_first) record_ssh_diagnostic(id, "Error", "auth", "denied", {});
    // Makes sure that some time passes, so that the check for at least 3 ms proves a measured
    // duration and not a default of zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    finish_ssh_diagnostic(id, c.outcome, "R");
    auto r = ssh_diagnostic_report(id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->last_error, c.last_error) << c.outcome;
    const auto& fin = r->events.back();
    EXPECT_EQ(fin.level, c.level);
    EXPECT_EQ(fin.phase, "lifecycle");
    EXPECT_EQ(fin.message, "diagnostic capture finished");
    ASSERT_TRUE(fin.details.has_value());
    // The duration in the details must equal the elapsed time of the finish event itself. The
    // report's own duration is compared separately and may be slightly smaller, but not larger.
    EXPECT_EQ(written(*fin.details),
              R"({"durationMs":)" + std::to_string(fin.elapsed_ms) + R"(,"outcome":")" + c.outcome + R"(","reason":"R"})");
    EXPECT_GE(fin.elapsed_ms, *r->duration_ms);
    EXPECT_GE(*r->duration_ms, 3u);
    // Kept to show that a second finish adds no event: the total stays at 2, or at 3 when an error
    // was recorded first.
    const auto total = r->event_count_total;

    // A second finish changes nothing and records nothing.
    finish_ssh_diagnostic(id, "closed", "again");
    auto again = ssh_diagnostic_report(id);
    EXPECT_EQ(again->event_count_total, total);
    EXPECT_EQ(again->outcome, c.outcome);
    EXPECT_EQ(again->final_reason, "R");
    EXPECT_EQ(again->ended_at, r->ended_at);
  }
}

// ---- time stamps and threads --------------------------------------------------------------

TEST(DiagnosticTime, StampsReadBackWithPython) {
  using namespace std::chrono;
  const system_clock::time_point base = sys_days{year{2026} / 12 / 19} + hours(10) + minutes(4) + seconds(5);
  // The fraction is written in groups of three digits, as many as the value needs: none, 3, 6 or
  // 9. Zeros inside a group stay, so 120 ms gives ".120" and 5 ns gives ".000000005".
  const struct {
    nanoseconds extra;
    std::string text;
  } cases[] = {
      {nanoseconds(0), "2026-12-19T10:04:05+00:00"},
      {milliseconds(120), "2026-12-19T10:04:05.120+00:00"},
      {microseconds(123456), "2026-12-19T10:04:05.123456+00:00"},
      {microseconds(1), "2026-12-19T10:04:05.000001+00:00"},
      {nanoseconds(123456789), "2026-12-19T10:04:05.123456789+00:00"},
      {nanoseconds(5), "2026-12-19T10:04:05.000000005+00:00"},
  };
  const std::string path = testing::TempDir() + "/stamps.txt";
  {
    // The stream lives in its own block so that it is flushed and closed before Python opens the
    // file.
    std::ofstream out(path);
    for (const auto& c : cases) {
      const std::string text = utc_rfc3339(base + duration_cast<system_clock::duration>(c.extra));
      EXPECT_EQ(text, c.text);
      out << text << "\n";
    }
    // The value of the current time can't be known in advance, so this stamp goes last. It is
    // checked by Python being able to parse it and by the number of lines.
    out << utc_now_rfc3339() << "\n";
  }
  // Each stamp as Python reads it: seconds since the epoch with microseconds, and the offset.
  const std::string command = "python3 -c \"import sys, datetime\n"
                              "for line in open(sys.argv[1]):\n"
                              "  t = datetime.datetime.fromisoformat(line.strip())\n"
                              "  print(int(t.timestamp()), t.microsecond, t.utcoffset().total_seconds())\" " + path;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) got += buf;
  // Python ends with a non-zero status if it rejects a stamp, so this check covers the last line
  // as well, whose value is not compared.
  ASSERT_EQ(pclose(p), 0) << got;
  std::remove(path.c_str());
  const auto epoch = duration_cast<seconds>(base.time_since_epoch()).count();
  std::string expected;
  for (const auto& c : cases) {
    // Python keeps microseconds, and the cast cuts off the rest in the same way: 123456789 ns
    // gives 123456, and 5 ns gives 0.
    expected += std::to_string(epoch) + " " + std::to_string(duration_cast<microseconds>(c.extra).count()) + " 0.0\n";
  }
  EXPECT_EQ(got.substr(0, expected.size()), expected);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), static_cast<long>(std::size(cases)) + 1);
}

TEST(DiagnosticThreads, StartsRecordsFinishesAndReportsAtOnce) {
  // Threads share a few identifiers, so starts replace captures that others are recording
  // into, finishing and reading.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while threads are running. `go` is shared by
    // reference and outlives the threads, as they are joined before the test ends.
    threads.emplace_back([t, &go] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 300; ++i) {
        const std::string id = "thr-" + std::to_string((t + i) % 5);
        // A thread starts captures at i = t, 50 + t and so on, six times in all, and there the
        // identifier number is 2t modulo 5. Threads 0 to 4 thus start numbers 0, 2, 4, 1 and 3, so
        // all five captures exist at the end.
        if (i % 50 == t) {
          start_ssh_diagnostic(ssh_start(id));
          start_connection_diagnostic(id, "serial", "COM", {}, json::object{{"t", t}});
        }
        record_ssh_diagnostic(id, i % 7 == 0 ? "warn" : "info", "p", std::to_string(i), json::value(i));
        record_connection_diagnostic(id, "info", "p", std::to_string(i), {});
        if (i % 97 == 0) {
          finish_ssh_diagnostic(id, "closed", "done");
          finish_connection_diagnostic(id, "closed", "done");
        }
        if (auto r = ssh_diagnostic_report(id)) {
          EXPECT_LE(r->events.size(), kMaxSshEvents);
        }
        if (auto r = connection_diagnostic_report(id)) {
          EXPECT_LE(r->events.size(), kMaxConnectionEvents);
        }
      }
    });
  }
  // Set after all the threads have been created, so that they begin together and overlap as much
  // as possible.
  go = true;
  for (auto& th : threads) th.join();
  for (int k = 0; k < 5; ++k) {
    auto r = ssh_diagnostic_report("thr-" + std::to_string(k));
    ASSERT_TRUE(r.has_value());
    // Whatever order the threads ran in, the events held and the events dropped must add up to the
    // total. A lost update to either count would show here.
    EXPECT_EQ(r->event_count_total, r->events.size() + r->truncated_event_count);
  }
}

}  // namespace
}  // namespace marvolt::session
