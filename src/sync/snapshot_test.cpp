// The snapshot commands' bodies: a bundle into a backup and its summary and back, summaries on
// their own, and the small facts a backup records (timestamps, identifiers, the device).

#include "sync/snapshot.hpp"

#include "sync/clock.hpp"
#include "sync/envelope.hpp"
#include "sync/webdav_store.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <variant>

namespace marvolt::sync {
namespace {

using models::DecryptSyncRequest;
using models::UploadSyncRequest;

// Collects only the command's standard output, read until fread returns 0, so the final newline of
// the tool is part of the result. The exit status is not looked at; callers judge by the text
// alone.
std::string shell(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Gets its digest from the sha256sum tool, so the expected values do not come from the code under
// test. The text goes through a file rather than the command line, so its bytes need no shell
// quoting, and the process id in the name keeps test processes running side by side apart.
// sha256sum prints 64 lower-case hex digits first, so chars may be at most 64 for the prefix to be
// digest only.
std::string sha256sum_prefix(const std::string& text, int chars) {
  const std::string path = "/tmp/marvolt-sync-sum-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  // Closing flushes the buffered bytes; it has to happen before sha256sum opens the file, or the
  // digest would cover only a part of the text.
  std::fclose(f);
  const std::string out = shell("sha256sum '" + path + "'");
  std::remove(path.c_str());
  return out.substr(0, static_cast<std::size_t>(chars));
}

// The list lengths here are the counts the summary test expects: two hosts, one snippet, two
// notes, one group, one credential. The host order and the snippet groups have no count in the
// summary. The password, both stored secrets and the note's content are searched for later, so a
// changed text here needs the same change in that list.
UploadSyncRequest sample_request() {
  UploadSyncRequest r;
  r.password = "sync pass";
  r.app_version = "3.1.64";
  // Non-ASCII text, a fraction and a null are in here so that the byte-for-byte comparison of the
  // decrypted bundle also covers how these are written.
  r.data.hosts = {boost::json::parse(R"({"name":"网关","ip":"10.0.0.1","password":"host secret","b":[1,2.5,null]})"),
                  boost::json::parse(R"({"name":"db","ip":"10.0.0.2"})")};
  r.data.host_order = {"h2", "h1"};
  r.data.groups = {boost::json::parse(R"({"path":"prod","parentPath":null})")};
  r.data.snippets = {boost::json::parse(R"({"id":"s1"})")};
  r.data.notes = {boost::json::parse(R"({"id":"n1","content":"private note"})"), boost::json::parse("{}")};
  r.data.credentials = {boost::json::parse(R"({"id":"c1","password":"cred secret"})")};
  r.data.snippet_groups = {boost::json::parse("{}")};
  return r;
}

TEST(SyncSnapshot, ABackupAndItsSummary) {
  const auto request = sample_request();
  // The origin, host name and creation time, is passed in, which lets the test predict the device
  // identifier and the createdAt text exactly.
  auto first = encrypt_data(request, {"build-host", "2025-03-04T05:06:07.5+00:00"});
  auto second = encrypt_data(request, {"build-host", "2025-03-04T05:06:08+00:00"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(first->content, second->content);

  // The checksum covers the compact text of the data alone, not the snapshot around it. That is
  // why both backups share one checksum although their creation times differ.
  const std::string data_text = models::write_text(request.data);
  const std::string checksum = sha256sum_prefix(data_text, 8);
  // The device identifier is the first 16 hex digits of the SHA-256 of host name and platform,
  // joined with no separator: "build-host" and "linux" are hashed as "build-hostlinux".
  const std::string device = sha256sum_prefix("build-hostlinux", 16);
  // Only the size depends on the content. Adding 512 before the division rounds to the nearest
  // KiB: 1535 bytes give 2047 / 1024 = 1, while 1536 give 2048 / 1024 = 2. The doubled braces are
  // fmt's way to write a single one.
  const auto expected_summary = [&](const std::string& content) {
    return fmt::format(
        R"({{"encVersion":2,"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","hosts":2,"snippets":1,"notes":2,"groups":1,"credentials":1,"size":{},"checksum":"{}"}})",
        (content.size() + 512) / 1024, checksum);
  };
  EXPECT_EQ(first->number_content, expected_summary(first->content));
  EXPECT_EQ(second->number_content, expected_summary(second->content));
  EXPECT_EQ(device_id("build-host", "linux"), device);
  // The summary carries no secret.
  for (const char* secret : {"host secret", "cred secret", "private note", "sync pass"}) {
    // The summary is readable without the password, so a secret copied into it would be exposed;
    // the encrypted content must not show one in clear either.
    EXPECT_EQ(first->number_content.find(secret), std::string::npos) << secret;
    EXPECT_EQ(first->content.find(secret), std::string::npos) << secret;
  }

  // Opened: the snapshot as made, the bundle byte for byte.
  auto plain = decrypt_sync_payload(first->content, "sync pass");
  ASSERT_TRUE(plain.has_value());
  // The data text sits unchanged inside the snapshot, and createdAt is the caller's text as given:
  // "07.5" is not rewritten to three decimals.
  EXPECT_EQ(*plain, fmt::format(R"({{"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","deviceId":"{}","createdAt":"2025-03-04T05:06:07.5+00:00","data":{}}})",
                                device, data_text));
  // The summary travels along because decrypt_data decides from it which format the plaintext has;
  // encVersion 2 leads to the snapshot branch filled here.
  auto opened = decrypt_data(DecryptSyncRequest{"sync pass", first->content, first->number_content});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(opened->snapshot.has_value());
  EXPECT_FALSE(opened->legacy_data.has_value());
  EXPECT_EQ(opened->snapshot->data, request.data);
  const std::string reply = models::write_text(*opened);
  EXPECT_TRUE(reply.starts_with(R"({"isLegacy":false,"snapshot":{"schemaVersion":1,)")) << reply.substr(0, 80);
  // The unused alternative is left out of the reply altogether, not written as null.
  EXPECT_EQ(reply.find("legacyData"), std::string::npos);

  auto summary = parse_summary(first->number_content);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // Reading the summary and writing it again must give the same bytes, so key order and number
  // forms survive the round trip.
  EXPECT_EQ(models::write_text(*summary), R"({"isLegacy":false,"summary":)" + first->number_content + "}");
}

TEST(SyncSnapshot, FailuresAndOtherForms) {
  auto request = sample_request();
  request.password.clear();
  // The origin's time is not checked for form: "t" is no timestamp, yet the backup below with the
  // same origin succeeds. So the refusal here comes from the empty password.
  auto refused = encrypt_data(request, {"h", "t"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "密码不能为空");

  // A bundle with nothing in it is a valid backup; its counts are written as 0 rather than left
  // out.
  UploadSyncRequest empty{"pw", "1", {}};
  auto nothing = encrypt_data(empty, {"h", "t"});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_NE(nothing->number_content.find(R"("hosts":0,"snippets":0,"notes":0,"groups":0,"credentials":0)"), std::string::npos);

  // The passwords differ only in case. One message stands for a wrong password and for damaged
  // data.
  auto wrong = decrypt_data({"PW", nothing->content, nothing->number_content});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "解密失败: 密码错误或数据已损坏");

  // A current backup with an older summary is read as an older bundle: all lists empty.
  auto as_legacy = decrypt_data({"pw", nothing->content, "{}"});
  // The summary "{}" has no encVersion, so the older format is chosen although the password opens
  // the content. The snapshot's top-level keys mean nothing to the older reader, and each list it
  // misses becomes empty instead of an error.
  ASSERT_TRUE(as_legacy.has_value()) << as_legacy.error();
  EXPECT_EQ(models::write_text(*as_legacy),
            R"({"isLegacy":true,"legacyData":{"hosts":[],"commands":[],"certificates":[],"groups":[],"commandGroups":[],"notes":[],"noteGroups":[],"forwards":[]}})");
  // A plaintext that is no snapshot.
  auto raw = encrypt_raw("[1,2]", "pw");
  // encrypt_raw seals any text, which gives a content that decrypts properly but has the wrong
  // shape inside.
  ASSERT_TRUE(raw.has_value());
  auto not_snapshot = decrypt_data({"pw", *raw, R"({"encVersion":2})"});
  // An array is read as the fields in order: 1 passes as schemaVersion, then 2 at column 4 meets
  // appVersion, which must be a string.
  ASSERT_FALSE(not_snapshot.has_value());
  EXPECT_EQ(not_snapshot.error(), "解析新版数据失败: invalid type: integer `2`, expected a string at line 1 column 4");
  auto not_legacy = decrypt_data({"pw", *raw, "x"});
  // A summary that is not even JSON also selects the older format. There the first field is a
  // list, so the 1 at column 2 is refused.
  ASSERT_FALSE(not_legacy.has_value());
  EXPECT_EQ(not_legacy.error(), "解析旧版数据失败: invalid type: integer `1`, expected a sequence at line 1 column 2");
  EXPECT_EQ(decrypt_raw(*raw, "pw"), "[1,2]");

  // The middle row shows that choosing and reading differ: enc_version is enough to select the
  // current format, but the reader then demands encVersion and reports it missing at the closing
  // brace, column 17. In the last row "not json" starts like null, so the error falls on its
  // second character.
  const struct {
    const char* text;
    const char* expect;
  } summaries[] = {
      {"{}", R"(ok {"isLegacy":true,"legacySummary":{"hosts":0,"commands":0,"certificates":0,"groups":0,"commandGroups":0,"notes":0,"noteGroups":0,"forwards":0,"size":0}})"},
      {R"({"enc_version":2})", "解析新版摘要失败: missing field `encVersion` at line 1 column 17"},
      {"not json", "解析旧版摘要失败: expected ident at line 1 column 2"},
  };
  for (const auto& c : summaries) {
    auto r = parse_summary(c.text);
    // The "ok " prefix keeps a successful reply distinct from an error text, so one column can
    // hold either result.
    EXPECT_EQ(r ? "ok " + models::write_text(*r) : r.error(), c.expect) << c.text;
  }
}

TEST(SyncSnapshot, SizesTimestampsAndIdentifiers) {
  // The rows sit on both sides of each rounding step. The last is 2^43 bytes, which is 2^33 KiB
  // and too large for 32 bits, so the result stays at the largest value instead of wrapping to 0.
  const struct {
    std::size_t bytes;
    std::uint32_t kib;
  } sizes[] = {{0, 0}, {511, 0}, {512, 1}, {1535, 1}, {1536, 2}, {4398046511104ULL * 2, 4294967295u}};
  for (const auto& s : sizes) EXPECT_EQ(size_in_kib(s.bytes), s.kib) << s.bytes;

  using namespace std::chrono;
  const auto base = sys_days{year{2025} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  // The fraction is left out when zero and otherwise takes three, six or nine digits, the shortest
  // group that loses nothing: 120 microseconds become .000120 and 7 nanoseconds need all nine.
  const struct {
    system_clock::duration extra;
    const char* text;
  } times[] = {
      {{}, "2025-01-02T03:04:05+00:00"},
      {milliseconds{500}, "2025-01-02T03:04:05.500+00:00"},
      {microseconds{120}, "2025-01-02T03:04:05.000120+00:00"},
      {nanoseconds{7}, "2025-01-02T03:04:05.000000007+00:00"},
      {milliseconds{999}, "2025-01-02T03:04:05.999+00:00"},
  };
  for (const auto& t : times) EXPECT_EQ(sync_timestamp(base + t.extra), t.text);
  // This moment is 750 ms before the epoch. The seconds must be rounded down to 23:59:59 with .250
  // left over; rounding toward zero would land in 1970 with a negative fraction.
  EXPECT_EQ(sync_timestamp(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{250}),
            "1969-12-31T23:59:59.250+00:00");

  // The pattern is a random (version 4) UUID in lower case: the third group starts with 4, the
  // fourth with 8, 9, a or b. regex_match needs the whole string to fit, so extra text around the
  // identifier fails too.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_record_id(), b = new_record_id();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_TRUE(std::regex_match(b, uuid)) << b;
  EXPECT_NE(a, b);
  EXPECT_FALSE(host_name().empty());
}

TEST(SyncSnapshot, TheStoreFilesArePrettyJson) {
  // The content holds quotes, a backslash, a newline, a control byte and a non-ASCII character, so
  // the record writer's escaping is held against the general pretty writer; the negative user id
  // checks the sign.
  const models::WebDavSyncRecord record{"3f2504e0-4f89-41d3-9a0c-0305e82c3301", -7, "{\"v\":2,\"ct\":\"a\\b\n\x01中\"}",
                                         "2025-01-02T03:04:05.5+00:00", "{\"encVersion\":2}"};
  EXPECT_EQ(record_file_text(record), models::serialize_pretty(models::write_value(record)));
  auto back = models::read_text<models::WebDavSyncRecord>(record_file_text(record));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, record);
  const models::WebDavSyncIndex index{3, "u", {{"a", 0, "t", "n"}}};
  EXPECT_EQ(index_file_text(index), models::serialize_pretty(models::write_value(index)));

  // A content that needs no escape is a piece of its own: the caller's very bytes, not a copy.
  const models::WebDavSyncRecord plain{"i", 0, "QUJD+/==", "t", "{}"};
  const auto parts = record_file_parts(plain, plain.content);
  // Stops the test here on another split, since the lines below index the three pieces: text
  // before the content, the content, text after it.
  ASSERT_EQ(parts.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(parts[1]));
  // Equal addresses prove that the piece points into the record. The record must therefore outlive
  // the parts made from it.
  EXPECT_EQ(std::get<std::string_view>(parts[1]).data(), plain.content.data());
  EXPECT_EQ(std::get<std::string>(parts[0]) + plain.content + std::get<std::string>(parts[2]),
            models::serialize_pretty(models::write_value(plain)));
}

// A downloaded record file becomes the page's answer: always what reading it strictly and
// writing it compactly gives, byte for byte, or the strict reader's very error, whether the
// content is passed over unread or not.
TEST(SyncSnapshot, ARecordFileBecomesTheAnswerTheStrictReaderWouldGive) {
  // Much longer than the largest piece used below, so the content, and in one case an escape
  // behind it, arrives over many calls.
  const std::string wide(100'000, 'A');
  // Rows carry no expected answer, since the strict reader supplies it; a new case needs only a
  // name and a file. The number past the range is 2^63, one more than a signed 64-bit integer
  // holds.
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"the store's own file", record_file_text({"3f25", 0, "eyJ2IjoyfQ==" + wide, "2025-01-02T03:04:05+00:00", "{\"a\":1}"})},
      {"content first, so the answer outgrows what comes before it", R"({"content":"abc","id":"a longer identifier","userId":-7,"createAt":"t","numberContent":"n"})"},
      {"escapes in the content", R"({"id":"a","userId":0,"content":"a\"b\u00e9\n","createAt":"t","numberContent":""})"},
      {"non-ASCII content", "{\"id\":\"a\",\"userId\":0,\"content\":\"中文\",\"createAt\":\"t\",\"numberContent\":\"\"}"},
      {"members that look like content inside others",
       R"({"id":"\"content\":\"x","extra":{"content":"y","k":[1,"]}",{}]},"userId":0,"content":"z","createAt":"t","numberContent":""})"},
      {"a wrong type after the content", R"({"id":"a","userId":0,"content":"abc","createAt":1,"numberContent":""})"},
      {"a wrong type before it", R"({"id":1,"userId":0,"content":"abc","createAt":"t","numberContent":""})"},
      {"content twice", R"({"id":"a","userId":0,"content":"abc","content":"d","createAt":"t","numberContent":""})"},
      {"content not a string", R"({"id":"a","userId":0,"content":12,"createAt":"t","numberContent":""})"},
      {"no content", R"({"id":"a","userId":0,"createAt":"t","numberContent":""})"},
      {"a control byte in the content", "{\"id\":\"a\",\"userId\":0,\"content\":\"a\x01b\",\"createAt\":\"t\",\"numberContent\":\"\"}"},
      {"an unended content", R"({"id":"a","userId":0,"content":"abc)"},
      {"text after the object", R"({"id":"a","userId":0,"content":"abc","createAt":"t","numberContent":""} x)"},
      {"an array", R"(["content","abc"])"},
      {"empty", ""},
      // What the answer's head is written from, before the content arrives.
      {"the number before the id", R"({"userId":3,"id":"a","content":"abc","createAt":"t","numberContent":""})"},
      {"an escaped id", R"({"id":"\u0041\/b","userId":0,"content":"abc","createAt":"t","numberContent":""})"},
      {"a number that is not whole", R"({"id":"a","userId":1.5,"content":"abc","createAt":"t","numberContent":""})"},
      {"a number past the range", R"({"id":"a","userId":9223372036854775808,"content":"abc","createAt":"t","numberContent":""})"},
      {"the id again after the content", R"({"id":"a","userId":0,"content":"abc","id":"b","createAt":"t","numberContent":""})"},
      {"a long start", "{\"id\":\"" + std::string(5000, 'i') + R"(","userId":0,"content":"abc","createAt":"t","numberContent":""})"},
      {"an escape far into the content", R"({"id":"a","userId":0,"content":")" + wide + R"(\n","createAt":"t","numberContent":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto strict = models::read_text<models::WebDavSyncRecord>(c.file);
    // Compares success first, so neither side is dereferenced without a value. A failed ASSERT
    // leaves only this lambda, and the remaining piece sizes and cases still run.
    const auto check = [&](const std::expected<std::string, std::string>& answer) {
      ASSERT_EQ(answer.has_value(), strict.has_value()) << (answer ? strict.error() : answer.error());
      if (strict) EXPECT_EQ(*answer, models::write_text(*strict));
      else EXPECT_EQ(answer.error(), strict.error());
    };
    check(record_answer_text(c.file));
    // As it arrives from the server: in pieces of any size, its length announced or not, or
    // announced wrong (a large room made present while the pieces are written).
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(piece);
      RecordAnswer answer;
      // Size 7 announces the true length, size 4096 announces 16 MiB for a far smaller file, and
      // size 1 announces nothing. The announced length may thus affect only memory, not the
      // answer.
      if (piece == 7) answer.expect(c.file.size());
      if (piece == 4096) answer.expect(16 << 20);
      // The last piece may be shorter, as substr stops at the end: 17 bytes in sevens arrive as 7,
      // 7 and 3. For the empty file nothing is appended, and finish must still give the strict
      // reader's error.
      for (std::size_t at = 0; at < c.file.size(); at += piece) answer.append(std::string_view(c.file).substr(at, piece));
      // finish is called on an rvalue and uses the answer up, so each piece size starts with a new
      // one.
      check(std::move(answer).finish());
    }
  }
}

}  // namespace
}  // namespace marvolt::sync
