/*
 * Checks the SCP protocol code on literal byte strings, with no server or channel. Most tests walk
 * a table of inputs and compare results with the exact values or error texts expected, so
 * rewording an error message breaks them. The download tests go through a helper that writes the
 * reader's events as one string, which lets the same stream be replayed in pieces of several sizes
 * and compared with a single expectation.
 */
#include "ssh_protocol/sftp/scp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vaska::scp;

namespace {

// Makes a view without copying, so the text must outlive its use. A bare literal ends at its first
// zero byte, so inputs holding one are built as std::string with an explicit length.
ByteView view(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(Scp, CommandLinesQuoteForTheRemoteShell) {
  EXPECT_EQ(download_command("/srv/it's.txt"), "scp -f '/srv/it'\\''s.txt'");
  EXPECT_EQ(download_command(""), "scp -f ''");
  // The substitution, the backticks and the newline must come through unchanged between the
  // quotes; only a single quote is rewritten.
  EXPECT_EQ(download_command("/x/$(reboot); `id`\n"), "scp -f '/x/$(reboot); `id`\n'");
  EXPECT_EQ(header_line(12, "a b.txt"), "C0644 12 a b.txt\n");
}

TEST(Scp, UploadTargetsSplitOnSlashOnly) {
  struct Case {
    std::string path, directory, name;
  };
  // Only trailing parts are cleaned up: "/home//u/./a.txt" loses the "." next to the name but
  // keeps the inner "//". A backslash is an ordinary character of the name.
  const Case cases[] = {
      {"/home/u/a.txt", "/home/u", "a.txt"},
      {"/a.txt", "/", "a.txt"},
      {"a.txt", ".", "a.txt"},
      {"./a.txt", ".", "a.txt"},
      {"/home//u/./a.txt", "/home//u", "a.txt"},
      {"/srv/dir/", "/srv", "dir"},
      {"/srv/x/..", "/srv/x", "upload"},
      {"/tmp/a\\b.txt", "/tmp", "a\\b.txt"},
      {"/", ".", "upload"},
      {"", ".", "upload"},
      {"/srv/it's", "/srv", "it's"},
  };
  for (const auto& c : cases) {
    auto t = upload_target(c.path);
    // ASSERT leaves the test here, because the lines below dereference the result.
    ASSERT_TRUE(t) << c.path;
    EXPECT_EQ(t->directory, c.directory) << c.path;
    EXPECT_EQ(t->name, c.name) << c.path;
  }
  EXPECT_EQ(upload_command(*upload_target("/home/u/a.txt")), "scp -t '/home/u'");
  // A newline would end the header line early; other controls are refused as well.
  for (std::string bad : {"/tmp/a\nC0644 1 b", "/tmp/tab\tname", "/tmp/del\x7f", "/tmp/c1\xC2\x85x"})
    EXPECT_EQ(upload_target(bad).error().kind, ScpErrorKind::BadName) << bad;
}

TEST(Scp, HeaderLines) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> size;
    std::string name_or_error;
  };
  // A missing size marks a line that must fail, and the last column then holds the error text in
  // place of the name. The two 20-digit sizes sit on either side of the 64-bit limit: ...615 fits
  // and ...616 doesn't.
  const Case cases[] = {
      {"C0644 12 a.txt\n", 12, "a.txt"},
      {"C0600 +12 with  two spaces\n", 12, "with  two spaces"},
      {"C0644 0 empty\n", 0, "empty"},
      {"C0644 18446744073709551615 big\n", 18446744073709551615ull, "big"},
      {"C0644 12\n", 12, ""},
      {"C0644 12x a\n", std::nullopt, "[SCP_ERROR] SCP 文件头无效"},
      {"C0644 18446744073709551616 a\n", std::nullopt, "[SCP_ERROR] SCP 文件头无效"},
      {"C0644\n", std::nullopt, "[SCP_ERROR] SCP 文件头无效"},
      {"C0644 -1 a\n", std::nullopt, "[SCP_ERROR] SCP 文件头无效"},
      {"C0644 5 ../../etc/passwd\n", std::nullopt, "[SCP_ERROR] SCP 文件名包含 \"/\" 或控制字符，已拒绝"},
      {"C0644 5 a\rb\n", std::nullopt, "[SCP_ERROR] SCP 文件名包含 \"/\" 或控制字符，已拒绝"},
      {"\x01scp: /x: No such file or directory\n", std::nullopt,
       "[SCP_ERROR] SCP 响应异常: \x01scp: /x: No such file or directory\n"},
      {"T1700000000 0 1700000000 0\n", std::nullopt, "[SCP_ERROR] SCP 响应异常: T1700000000 0 1700000000 0\n"},
      {"", std::nullopt, "[SCP_ERROR] SCP 响应异常: "},
      {"\xFFnot C\n", std::nullopt, "[SCP_ERROR] SCP 响应异常: \xEF\xBF\xBDnot C\n"},
  };
  for (const auto& c : cases) {
    auto h = parse_header(view(c.line));
    // Must stop the test on a mismatch: otherwise a header parsed against expectation would
    // dereference an empty `c.size` below.
    ASSERT_EQ(h.has_value(), c.size.has_value()) << c.line;
    if (h) {
      EXPECT_EQ(h->size, *c.size) << c.line;
      EXPECT_EQ(h->name, c.name_or_error) << c.line;
    } else {
      EXPECT_EQ(h.error().text(), c.name_or_error) << c.line;
    }
  }
}

TEST(Scp, LinesEndAtTheNewlineOrAreCutAndTakeNothingMore) {
  LineReader r;
  EXPECT_EQ(r.feed(view("abc")), 3u);
  EXPECT_FALSE(r.complete());
  // Takes "d" and the newline, 2 bytes, and leaves "rest" with the caller. The line is joined from
  // both calls.
  EXPECT_EQ(r.feed(view("d\nrest")), 2u);
  EXPECT_TRUE(r.complete());
  EXPECT_EQ(std::string(r.line().begin(), r.line().end()), "abcd\n");
  EXPECT_EQ(r.feed(view("more")), 0u);

  LineReader long_line;
  const std::string big(70'000, 'x');
  // 70,000 bytes without a newline are cut at 65,537, one more than kMaxLine.
  EXPECT_EQ(long_line.feed(view(big)), kMaxLine + 1);
  EXPECT_TRUE(long_line.complete());
  EXPECT_EQ(long_line.line().size(), kMaxLine + 1);
}

TEST(Scp, Acknowledgements) {
  struct Case {
    std::string bytes;
    std::string result;  // "ok", the error text, or "more" when incomplete
    std::size_t taken;
  };
  // `taken` shows that "rest" is left alone. In the second case it is 1 status byte, 28 of text
  // and the newline, making 30.
  const Case cases[] = {
      {std::string("\0rest", 5), "ok", 1},
      {"\x01scp: /srv: Permission denied\nrest", "[SCP_ERROR] scp: /srv: Permission denied", 30},
      {"\x02  fatal \r\n", "[SCP_ERROR] fatal", 11},
      {"\x01partial", "more", 8},
  };
  for (const auto& c : cases) {
    AckReader a;
    EXPECT_EQ(a.feed(view(c.bytes)), c.taken) << c.result;
    const auto& r = a.result();
    // The empty optional has to be ruled out first, since both later tests look inside it.
    EXPECT_EQ(!r ? "more" : *r ? "ok" : r->error().text(), c.result);
  }
  AckReader nothing;
  EXPECT_EQ(nothing.end_of_stream().text(), "[CHANNEL_CLOSED] SCP 响应读取失败: early eof");
  // The status byte arrived but its line never ended, so the error is a refusal with an empty
  // message and the partial text is dropped.
  AckReader cut;
  cut.feed(view("\x01no newline"));
  EXPECT_EQ(cut.end_of_stream().text(), "[SCP_ERROR] ");
}

// Runs the source's bytes through the reader in pieces of `piece` bytes; describes the
// events: "H<size>", "D<bytes>", "done", or the error text; "|eof: <text>" when the
// stream ends first.
std::string download(const std::string& stream, std::size_t piece) {
  DownloadReader r;
  // Data is gathered across events and written out once at the end, so the description doesn't
  // depend on how the stream was cut.
  std::string out, data;
  for (std::size_t at = 0;; at += piece) {
    // Tested before substr(), so an empty stream goes straight to end_of_stream() without next()
    // being called.
    if (at >= stream.size()) return out + (data.empty() ? "" : "D" + data) + "|eof: " + r.end_of_stream().text();
    ByteView in = view(std::string_view(stream).substr(at, piece));
    // Each piece has to be drained until NeedMore. The next piece starts at a fixed offset, so
    // bytes left in `in` would be lost, and end_of_stream() would be asked in an outdated state.
    for (;;) {
      auto ev = r.next(in);
      if (!ev) return out + (data.empty() ? "" : "D" + data) + ev.error().text();
      if (std::holds_alternative<DownloadReader::NeedMore>(*ev)) break;
      if (auto* h = std::get_if<DownloadReader::Header>(&*ev)) out += "H" + std::to_string(h->header.size);
      if (auto* d = std::get_if<DownloadReader::Data>(&*ev)) data.append(d->bytes.begin(), d->bytes.end());
      if (std::holds_alternative<DownloadReader::Done>(*ev)) return out + (data.empty() ? "" : "D" + data) + "done";
    }
  }
}

TEST(Scp, DownloadStreams) {
  struct Case {
    const char* name;
    std::string stream;
    std::string events;
  };
  // In the third case the data holds a 1, a newline and a zero byte, so only the count of 4 from
  // the header can tell where it ends. The explicit lengths, such as 16 for a 10-byte header, 5
  // data bytes and a status, keep the zero bytes in the strings.
  const Case cases[] = {
      {"a file", std::string("C0644 5 a\nhello\0", 16), "H5Dhellodone"},
      {"an empty file", std::string("C0644 0 e\n\0", 11), "H0done"},
      {"data that looks like protocol", std::string("C0644 4 a\n\x01\n\0C\0", 15), std::string("H4D\x01\n\0Cdone", 11)},
      {"a non-zero status after the data", "C0644 2 a\nhi\x01scp: read error\n", "H2Dhi[SCP_ERROR] scp: read error"},
      {"a missing file", "\x01scp: /x: No such file or directory\n",
       "[SCP_ERROR] SCP 响应异常: \x01scp: /x: No such file or directory\n"},
      {"the stream ends in the data", "C0644 10 a\nhalf", "H10Dhalf|eof: [CHANNEL_CLOSED] SCP 提前结束"},
      {"the stream ends before the header", "", "|eof: [CHANNEL_CLOSED] SCP 读取失败: early eof"},
      {"the stream ends before the status", "C0644 2 a\nhi", "H2Dhi|eof: [CHANNEL_CLOSED] SCP 读取失败: early eof"},
  };
  // Pieces of 1 byte make every state resume in mid-work, 3 cuts across the borders between parts,
  // and 4096 delivers each of these streams whole. All three must give the same events.
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}})
      EXPECT_EQ(download(c.stream, piece), c.events) << c.name << ", pieces of " << piece;
}

}  // namespace
