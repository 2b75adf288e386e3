// The records of backups and of the WebDAV store: how each reads (from the command's argument
// and from text), how it fails, and the exact bytes of its compact and pretty forms.
#include "models/sync.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>

namespace marvolt::models {
namespace {

struct Case {
  std::string input;
  std::string expected;  // "ok " and the compact form, or the error
};

// Reads straight from text, so errors end with a line and column, and repeated keys are still
// there to be noticed. A successful read is written back, which lets one string check both the
// parsed fields and their output order.
template <class T>
void from_text(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = read_text<T>(c.input);
    EXPECT_EQ(r ? "ok " + write_text(*r) : r.error(), c.expected) << c.input;
  }
}

// Parses to a tree first, as for a command argument: errors carry no position, and a repeated key
// has already collapsed to its last value. The input must be valid JSON, since parse throws on
// anything else before the record is read.
template <class T>
void from_value(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = read_value<T>(boost::json::parse(c.input));
    EXPECT_EQ(r ? "ok " + write_text(*r) : r.error(), c.expected) << c.input;
  }
}

const std::string kEmptyData =
    R"({"hosts":[],"hostOrder":[],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[]})";
// The members of SyncData that have no default; hostOrder and credentials are missing on purpose.
// There are no braces, so that a case can append further members before closing the object.
const std::string kSeven = R"("hosts":[],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[])";

TEST(SyncBundle, DataReadsByKeyOrPositionAndWritesInFieldOrder) {
  // In array form the length in an error is the index of the first absent field that has no
  // default, not the count given. For [[]], hosts is filled from index 0, hostOrder at index 1
  // falls back to its default, and tags at index 2 fails, hence "invalid length 2". Eight elements
  // are enough because the ninth, credentials, has a default. The entries inside hosts come back
  // with their keys sorted, while the bundle's own keys follow the field table.
  from_value<SyncData>({
      {"{" + kSeven + "}", "ok " + kEmptyData},
      {R"({"hosts":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[]})", "missing field `tags`"},
      {R"({"hosts":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[]})", "missing field `tags`"},
      {R"({"hosts":null,"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[]})",
       "invalid type: null, expected a sequence"},
      {"{" + kSeven + R"(,"hostOrder":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"{" + kSeven + R"(,"hostGroups":[1],"version":3})", "ok " + kEmptyData},
      {R"({"noteGroups":[],"notes":[],"snippetGroups":[],"snippets":[],"groups":[],"tags":[],"hostOrder":["x","y"],"hosts":[{"b":1,"a":{"d":2,"c":3}}]})",
       R"(ok {"hosts":[{"a":{"c":3,"d":2},"b":1}],"hostOrder":["x","y"],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[]})"},
      {R"({"hosts":[{"name":"主机","n":2.0,"t":true,"z":null,"big":18446744073709551615,"neg":-5}],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[]})",
       R"(ok {"hosts":[{"big":18446744073709551615,"n":2.0,"name":"主机","neg":-5,"t":true,"z":null}],"hostOrder":[],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[]})"},
      {"[[],[],[],[],[],[],[],[]]", "ok " + kEmptyData},
      {"[[],[],[],[],[],[],[]]", "invalid length 7, expected struct SyncData with 9 elements"},
      {"[[]]", "invalid length 2, expected struct SyncData with 9 elements"},
      {"[[],[],[],[],[],[],[],[],[],[]]", "invalid length 10, expected fewer elements in array"},
      {"[[],{},[],[],[],[],[],[]]", "invalid type: map, expected a sequence"},
      {"\"data\"", "invalid type: string \"data\", expected struct SyncData"},
  });
  // In text: a repeated key fails, in the bundle's own members; inside an element the last wins.
  from_text<SyncData>({
      {"{" + kSeven + R"(,"tags":[]})", "duplicate field `tags` at line 1 column 100"},
      {R"({"hosts":[{"a":1,"a":2}],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[]})",
       R"(ok {"hosts":[{"a":2}],"hostOrder":[],"tags":[],"groups":[],"snippets":[],"snippetGroups":[],"notes":[],"noteGroups":[],"credentials":[]})"},
      {"[[],[],[],[],[],[],[],[],[],[]]", "trailing characters at line 1 column 29"},
  });
}

TEST(SyncBundle, SnapshotAndLegacyBundleTexts) {
  // Already in compact form and field order, so reading and writing it must give the same bytes.
  // It is 249 characters long, which puts the x of the trailing case at column 251, after one
  // space.
  const std::string snap = R"({"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","deviceId":"d","createdAt":"2025-01-02T03:04:05+00:00","data":)" +
                           kEmptyData + "}";
  // A number out of range or of the wrong type is reported at its last character, a repeated key
  // at its closing quote, and a missing field at the closing brace or bracket of the record. The
  // last two cases fix the nesting limit: 127 levels still parse and fail only because
  // schemaVersion is a sequence, while the 128th opening bracket is itself the error.
  from_text<SyncSnapshot>({
      {snap, "ok " + snap},
      {snap + "\n", "ok " + snap},
      {snap + " x", "trailing characters at line 1 column 251"},
      {R"({"schemaVersion":4294967295,"appVersion":"","platform":"","deviceId":"","createdAt":"","data":[[],[],[],[],[],[],[],[]]})",
       R"(ok {"schemaVersion":4294967295,"appVersion":"","platform":"","deviceId":"","createdAt":"","data":)" + kEmptyData + "}"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion` at line 1 column 34"},
      {R"({"schemaVersion":1,"appVersion":"","platform":"","deviceId":"","createdAt":""})", "missing field `data` at line 1 column 78"},
      {R"({"schema_version":1})", "missing field `schemaVersion` at line 1 column 20"},
      {R"([1,"a","b","c"])", "invalid length 4, expected struct SyncSnapshot with 6 elements at line 1 column 15"},
      {std::string(127, '[') + std::string(127, ']'), "invalid type: sequence, expected u32 at line 1 column 253"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
  });
  const std::string empty_legacy =
      R"(ok {"hosts":[],"commands":[],"certificates":[],"groups":[],"commandGroups":[],"notes":[],"noteGroups":[],"forwards":[]})";
  // Every field has a default, so any object without a wrongly typed member reads as an empty
  // legacy bundle. A successful read therefore doesn't show that a text is a legacy bundle; a
  // caller has to tell the two forms apart some other way.
  from_text<LegacySyncData>({
      {"{}", empty_legacy},
      {"[]", empty_legacy},
      {snap, empty_legacy},  // a current snapshot read the older way: none of its keys is a field
      {R"({"commands":[{"name":"ls"}],"forwards":[1]})",
       R"(ok {"hosts":[],"commands":[{"name":"ls"}],"certificates":[],"groups":[],"commandGroups":[],"notes":[],"noteGroups":[],"forwards":[1]})"},
      {"null", "invalid type: null, expected struct LegacySyncData at line 1 column 4"},
  });
}

TEST(SyncSummaries, ReadAndWrite) {
  const std::string full =
      R"({"encVersion":2,"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","hosts":3,"snippets":2,"notes":1,"groups":4,"credentials":0,"size":12,"checksum":"0a1b2c3d"})";
  // The same summary without credentials, the one field with a default; it must come back as the
  // full text with a count of 0.
  const std::string no_credentials =
      R"({"encVersion":2,"schemaVersion":1,"appVersion":"3.1.64","platform":"linux","hosts":3,"snippets":2,"notes":1,"groups":4,"size":12,"checksum":"0a1b2c3d"})";
  // The short array holds eight values, yet the error says 9: credentials at index 8 takes its
  // default and size at index 9 is the first field that can't. In "not json" the n starts the word
  // null, so the parser objects to the o at column 2.
  from_text<SyncSummary>({
      {full, "ok " + full},
      {no_credentials, "ok " + full},
      {R"({"encVersion":2,"schemaVersion":1,"appVersion":"v","platform":"p","snippets":0,"notes":0,"groups":0,"size":0,"checksum":"c"})",
       "missing field `hosts` at line 1 column 124"},
      {R"({"encVersion":256})", "invalid value: integer `256`, expected u8 at line 1 column 17"},
      {R"({"encVersion":2,"size":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"encVersion":2,"hosts":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {R"({"encVersion":2,"hosts":3.0})", "invalid type: floating point `3.0`, expected u64 at line 1 column 27"},
      {R"({"encVersion":2,"hosts":"3"})", "invalid type: string \"3\", expected u64 at line 1 column 27"},
      {R"({"encVersion":2,"hosts":1,"hosts":1})", "duplicate field `hosts` at line 1 column 33"},
      {R"({"enc_version":2})", "missing field `encVersion` at line 1 column 17"},
      {"{}", "missing field `encVersion` at line 1 column 2"},
      {"not json", "expected ident at line 1 column 2"},
      {R"([2,1,"v","p",1,2,3,4,0,9,"c"])",
       R"(ok {"encVersion":2,"schemaVersion":1,"appVersion":"v","platform":"p","hosts":1,"snippets":2,"notes":3,"groups":4,"credentials":0,"size":9,"checksum":"c"})"},
      {R"([2,1,"v","p",1,2,3,4])", "invalid length 9, expected struct SyncSummary with 11 elements at line 1 column 21"},
  });
  // Extra keys are skipped.
  auto extra = read_text<SyncSummary>(full.substr(0, full.size() - 1) + R"(,"hostGroups":1,"noteGroups":[1],"snippetGroups":{}})");
  // Stops the test here on a failed read, because the next line dereferences the result.
  ASSERT_TRUE(extra.has_value()) << extra.error();
  EXPECT_EQ(write_text(*extra), full);

  // Positions follow the field table, where size comes last, and not the struct, where it comes
  // first: [1,2] sets hosts and commands. The ten-element text is rejected at column 20, the start
  // of the tenth value, once the nine fields are filled.
  from_text<LegacySummary>({
      {"{}", R"(ok {"hosts":0,"commands":0,"certificates":0,"groups":0,"commandGroups":0,"notes":0,"noteGroups":0,"forwards":0,"size":0})"},
      {R"({"enc_version":2,"hosts":5,"commands":2})",
       R"(ok {"hosts":5,"commands":2,"certificates":0,"groups":0,"commandGroups":0,"notes":0,"noteGroups":0,"forwards":0,"size":0})"},
      {"[1,2]", R"(ok {"hosts":1,"commands":2,"certificates":0,"groups":0,"commandGroups":0,"notes":0,"noteGroups":0,"forwards":0,"size":0})"},
      {"[1,2,3,4,5,6,7,8,9,10]", "trailing characters at line 1 column 20"},
      {"not json", "expected ident at line 1 column 2"},
  });
}

TEST(WebDavRecords, ConfigurationReadsWithItsDefaults) {
  // Defaults stand in only for absent members. An empty remotePath stays empty, and a null
  // password is an error and not a request for the default. Keys are matched by case, so Username
  // is skipped as unknown and username remains empty.
  from_value<WebDavConfig>({
      {R"({"url":"https://dav"})",
       R"(ok {"url":"https://dav","username":"","password":"","remotePath":"Marvolt/sync","acceptInvalidCerts":false})"},
      {R"({"url":"u","remotePath":"","Username":"x","extra":{"deep":[1]}})",
       R"(ok {"url":"u","username":"","password":"","remotePath":"","acceptInvalidCerts":false})"},
      {R"({"username":"x"})", "missing field `url`"},
      {R"({"url":"u","password":null})", "invalid type: null, expected a string"},
      {R"({"url":"u","acceptInvalidCerts":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"(["u","me"])", R"(ok {"url":"u","username":"me","password":"","remotePath":"Marvolt/sync","acceptInvalidCerts":false})"},
      {"[]", "invalid length 0, expected struct WebDavConfig with 5 elements"},
      {R"(["u","","","",true,1])", "invalid length 6, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct WebDavConfig"},
  });
  // Both fields are required in either form, and an unknown key doesn't make up for a missing one.
  from_value<WebDavUploadRequest>({
      {R"(["c","n"])", R"(ok {"content":"c","numberContent":"n"})"},
      {R"(["c"])", "invalid length 1, expected struct WebDavUploadRequest with 2 elements"},
      {R"(["c",1])", "invalid type: integer `1`, expected a string"},
      {R"({"content":"c","extra":1})", "missing field `numberContent`"},
  });
  // The nested bundle may be given by position whether the request around it is an object or an
  // array. A wrong type inside is reported under the nested record's name, SyncData.
  from_value<UploadSyncRequest>({
      {R"({"password":"p","appVersion":"1","data":[[],[],[],[],[],[],[],[]]})",
       R"(ok {"password":"p","appVersion":"1","data":)" + kEmptyData + "}"},
      {R"(["p","1",[[],[],[],[],[],[],[],[]]])", R"(ok {"password":"p","appVersion":"1","data":)" + kEmptyData + "}"},
      {R"({"password":"p","appVersion":"1","data":5})", "invalid type: integer `5`, expected struct SyncData"},
  });
}

TEST(WebDavRecords, IndexAndRecordFiles) {
  const std::string item = R"({"id":"a","userId":0,"createAt":"t","numberContent":"n"})";
  // Errors inside a list entry point into that entry: the missing userId is reported at column 85,
  // the closing brace of the item and not of the index. Unknown keys are skipped at both levels. A
  // byte order mark isn't skipped, so a file that starts with one fails at column 1.
  from_text<WebDavSyncIndex>({
      {R"({"version":7,"updatedAt":"u","records":[)" + item + "]}",
       R"(ok {"version":7,"updatedAt":"u","records":[)" + item + "]}"},
      {R"({"version":1,"updatedAt":"u","records":[{"id":"a","userId":0,"createAt":"t","numberContent":"n","x":1}],"other":true})",
       R"(ok {"version":1,"updatedAt":"u","records":[)" + item + "]}"},
      {R"({"updatedAt":"u","records":[]})", "missing field `version` at line 1 column 30"},
      {R"({"version":1,"records":[]})", "missing field `updatedAt` at line 1 column 26"},
      {R"({"version":1,"updatedAt":"u"})", "missing field `records` at line 1 column 29"},
      {R"({"version":1,"updatedAt":"u","records":[{"id":"a","createAt":"t","numberContent":"n"}]})",
       "missing field `userId` at line 1 column 85"},
      {R"({"version":1,"updatedAt":"u","records":[{"id":"a","userId":"0","createAt":"t","numberContent":"n"}]})",
       "invalid type: string \"0\", expected i64 at line 1 column 62"},
      {R"({"version":1,"updatedAt":"u","records":[{"id":"a","userId":0,"createAt":5,"numberContent":"n"}]})",
       "invalid type: integer `5`, expected a string at line 1 column 73"},
      {R"({"version":1,"updatedAt":"u","records":{}})", "invalid type: map, expected a sequence at line 1 column 41"},
      {R"([1,"u"])", "invalid length 2, expected struct WebDavSyncIndex with 3 elements at line 1 column 7"},
      {R"([1,"u",[],4])", "trailing characters at line 1 column 11"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  });
  // The lowest 64-bit integer must survive unchanged. createdAt is not createAt and is dropped as
  // an unknown key.
  from_text<WebDavSyncRecord>({
      {R"({"id":"i","userId":-9223372036854775808,"content":"c","createAt":"t","numberContent":"n","createdAt":"x"})",
       R"(ok {"id":"i","userId":-9223372036854775808,"content":"c","createAt":"t","numberContent":"n"})"},
      {R"(["i",0,"c","t"])", "invalid length 4, expected struct WebDavSyncRecord with 5 elements at line 1 column 15"},
  });

  // The files on the server: pretty, two spaces, no final line break; texts escaped only where
  // JSON needs it.
  WebDavSyncIndex index{1, "2025-06-01T10:00:00+00:00", {}};
  // An empty list stays on one line as [] even in the pretty form.
  EXPECT_EQ(serialize_pretty(write_value(index)),
            "{\n  \"version\": 1,\n  \"updatedAt\": \"2025-06-01T10:00:00+00:00\",\n  \"records\": []\n}");
  // The first numberContent is itself JSON text, so its quotes must come out escaped inside the
  // string. The second mixes a quote, a backslash, a line break and a control character, which
  // need escapes, with a Chinese character, which must stay as raw UTF-8.
  index.records = {{"b", 0, "2025-06-01T10:00:00.5+00:00", "{\"encVersion\":2}"}, {"a", -3, "t", "\"\\\n\x01中"}};
  EXPECT_EQ(serialize_pretty(write_value(index)),
            "{\n"
            "  \"version\": 1,\n"
            "  \"updatedAt\": \"2025-06-01T10:00:00+00:00\",\n"
            "  \"records\": [\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"userId\": 0,\n"
            "      \"createAt\": \"2025-06-01T10:00:00.5+00:00\",\n"
            "      \"numberContent\": \"{\\\"encVersion\\\":2}\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"userId\": -3,\n"
            "      \"createAt\": \"t\",\n"
            "      \"numberContent\": \"\\\"\\\\\\n\\u0001中\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_text(index.records[1]), R"({"id":"a","userId":-3,"createAt":"t","numberContent":"\"\\\n\u0001中"})");
  // The pretty form must read back to an equal index, its escaped texts included.
  auto back = read_text<WebDavSyncIndex>(serialize_pretty(write_value(index)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, index);
}

// write_text goes straight from the fields and looks at a text eight bytes at a time: the bytes
// must be the tree's text for every kind a record holds, with an escape at any offset of a word.
TEST(SyncRecordTexts, StraightTextIsTheTreesText) {
  // Six specials at 18 offsets make 108 texts, each with 17 plain letters around the special. The
  // offsets cover two full eight-byte words and the start of a third: at 7 the special is the last
  // byte of the first word, at 8 the first byte of the second. The three-byte character also
  // straddles the boundary at offsets 6 and 7.
  std::vector<std::string> texts;
  for (const char* special : {"\"", "\\", "\x01", "\n", "\x1f", "\xe4\xb8\xad"}) {
    for (std::size_t at = 0; at < 18; ++at) texts.push_back(std::string(at, 'a') + special + std::string(17 - at, 'b'));
  }
  SyncSnapshot snapshot{1, "3.1.64", "linux", "0123456789abcdef", "2025-01-02T03:04:05+00:00", {}};
  for (const auto& t : texts) {
    snapshot.data.host_order.push_back(t);
    // The name goes in through the tree's serializer, so this input doesn't depend on the straight
    // writer under test. The keys are deliberately unsorted and the values mix a negative
    // fraction, null, an integer and a boolean, so that nested entries are compared too.
    snapshot.data.hosts.push_back(boost::json::parse(
        R"({"z":1,"name":)" + serialize(write_value(t)) + R"(,"a":[{"y":-2.5,"b":null}],"port":22,"ok":true})"));
  }
  EXPECT_EQ(write_text(snapshot), serialize(write_value(snapshot)));
  LegacySyncData legacy;
  legacy.notes = snapshot.data.hosts;
  // The download result has two handwritten writers that must be kept in step. The three cases
  // cover a snapshot, a legacy bundle and neither, where both must write isLegacy as true and
  // nothing more.
  for (const auto& opened : {SyncDownloadResult{snapshot, std::nullopt}, SyncDownloadResult{std::nullopt, legacy},
                             SyncDownloadResult{}}) {
    EXPECT_EQ(write_text(opened), serialize(write_value(opened)));
  }
  // The quote in the version forces an escape in a short text, and size holds the largest 32-bit
  // value.
  const SyncSummary summary{2, 1, "v\"1", "linux", 1, 2, 3, 4, 5, 4294967295u, "0badc0de"};
  EXPECT_EQ(write_text(summary), serialize(write_value(summary)));
  // Covers a list with an empty entry beside a filled one. The chosen texts have a quote at offset
  // 3, the byte 0x01 at offset 4 and 0x1f at offset 5. The lowest 64-bit integer is written as a
  // subtraction because its digits without the sign don't fit a signed literal.
  const std::vector<std::optional<WebDavSyncRecordListItem>> items = {
      std::nullopt, WebDavSyncRecordListItem{texts[3], -9223372036854775807LL - 1, texts[40], texts[77]}};
  EXPECT_EQ(write_text(items), serialize(write_value(items)));
  // And the escapes themselves, read back by another parser.
  for (const auto& t : texts) EXPECT_EQ(boost::json::parse(write_text(t)).as_string(), t) << t;
}

}  // namespace
}  // namespace marvolt::models
