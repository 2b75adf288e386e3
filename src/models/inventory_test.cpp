/*
 * Pins down the JSON forms of the inventory records: what is accepted, the exact error text for
 * what is not, and the exact text written. Table-driven cases feed JSON through a parsed value
 * tree into read_value and compare either the rewritten record or the error with a literal string.
 * Later tests write C++ records and read them back by both the tree and the text route. The
 * literals fix key order, null handling and wording, so a change to a record's table shows up
 * here.
 */
#include "models/inventory.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>

namespace marvolt::models {
namespace {

// boost::json::parse throws on malformed text, so a typo in a case's input ends the test with an
// exception and not with a record error.
json::value parse(std::string_view text) { return boost::json::parse(text); }

// Folds success and failure into one string so a case needs a single comparison. The "ok " prefix
// keeps written output apart from an error message. Input goes through a value tree, which has no
// text positions, so the expected errors carry no line or column.
template <class T>
std::string outcome(std::string_view text) {
  auto r = read_value<T>(parse(text));
  return r ? "ok " + write_text(*r) : r.error();
}

struct Case {
  std::string input;
  std::string expected;  // "ok <written form>" or the exact error
};

// EXPECT_EQ does not stop the loop, so one run reports all failing cases, each with its input.
template <class T>
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

// Compact and in table order, so the same string serves as input and as expected output. Adding a
// space or moving a key would break the cases that expect "ok " + kNote.
const std::string kNote =
    R"({"id":"n1","title":"t","content":"<p>x</p>","plainText":"x","groupId":"default","type":0,"tags":["a"],)"
    R"("syncStatus":0,"version":1,"createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})";

// The value is JSON text, so a string needs its own quotes, as in "\"y\"". An existing key keeps
// its position, which lets the result double as expected output; a new key goes to the end.
std::string note_with(const std::string& key, const std::string& value) {
  auto o = parse(kNote).as_object();
  o[key] = parse(value);
  return serialize(o);
}

// Boost.JSON's erase may move the last pair into the gap, so the key order of the result is not
// dependable. That is harmless here because the result is used for an error case, not as expected
// output.
std::string note_without(const std::string& key) {
  auto o = parse(kNote).as_object();
  o.erase(key);
  return serialize(o);
}

TEST(NoteRecords, ObjectAndArrayForms) {
  // The cases separate three kinds of refusal: 1.5 is the wrong type for version, 2147483648 the
  // right type but out of range, and a wrong element count is a length error. Unknown keys,
  // including the snake_case plain_text, are dropped. Ten elements are too few and twelve too
  // many, even when the twelfth is null.
  run_cases<Note>({
      {kNote, "ok " + kNote},
      {note_with("type", "7"), "ok " + note_with("type", "7")},
      {note_with("extra", "[1,{}]"), "ok " + kNote},
      {note_with("plain_text", "\"y\"") , "ok " + kNote},
      {note_without("plainText"), "missing field `plainText`"},
      {note_with("plainText", "null"), "invalid type: null, expected a string"},
      {note_with("version", "1.5"), "invalid type: floating point `1.5`, expected i32"},
      {note_with("version", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {note_with("tags", "\"a\""), "invalid type: string \"a\", expected a sequence"},
      {note_with("tags", "[1]"), "invalid type: integer `1`, expected a string"},
      {R"(["n1","t","c","p","g",1,[],0,1,"a"])", "invalid length 10, expected struct Note with 11 elements"},
      {R"(["n1","t","c","p","g",1,[],0,1,"a","b"])",
       R"(ok {"id":"n1","title":"t","content":"c","plainText":"p","groupId":"g","type":1,"tags":[],"syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})"},
      {R"(["n1","t","c","p","g",1,[],0,1,"a","b",null])", "invalid length 12, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Note"},
  });
  // A misspelt parent_id does not fail; it is ignored and the parent reads as null.
  run_cases<NoteGroup>({
      {R"({"id":"g","name":"n","syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})",
       R"(ok {"id":"g","name":"n","parentId":null,"syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})"},
      {R"({"id":"g","name":"n","parent_id":"p","syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})",
       R"(ok {"id":"g","name":"n","parentId":null,"syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})"},
      {R"(["g","n",null,0,1,"a"])", "invalid length 6, expected struct NoteGroup with 7 elements"},
      {R"(["g","n",null,0,1,"a","b"])",
       R"(ok {"id":"g","name":"n","parentId":null,"syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})"},
      {R"({"id":"g","name":"n","syncStatus":0,"version":1,"createdAt":"a"})", "missing field `updatedAt`"},
  });
}

TEST(SnippetRecords, ParamsKeepTheirValues) {
  // The version is the largest 32-bit integer, so this input also checks that the upper limit
  // itself is accepted.
  const std::string snippet =
      R"({"id":"s","name":"n","content":"ls {{dir}}","description":"","groupId":"0","tags":[],)"
      R"("params":[{"b":1,"a":[null,true,1.5,"x"]},3,"s"],"syncStatus":0,"version":2147483647,"createdAt":"a","updatedAt":"b"})";
  auto r = read_value<Snippet>(parse(snippet));
  ASSERT_TRUE(r) << r.error();
  // Fatal on purpose: the next line indexes params[0].
  ASSERT_EQ(r->params.size(), 3u);
  EXPECT_EQ(r->params[0], parse(R"({"b":1,"a":[null,true,1.5,"x"]})"));
  // Written params are value trees: keys come out in byte order.
  EXPECT_NE(write_text(*r).find(R"("params":[{"a":[null,true,1.5,"x"],"b":1},3,"s"])"), std::string::npos);
  // Holds even if writing reorders the keys inside params, because Boost.JSON compares objects
  // without regard to key order.
  EXPECT_EQ(*read_value<Snippet>(write_value(*r)), *r);

  auto without_params = parse(snippet).as_object();
  without_params.erase("params");
  // The second and third inputs lack most required keys, yet the bad value is what gets reported:
  // present values are read before missing keys are looked for. A double is refused for version
  // even without a fraction, and is quoted as `1.0`.
  run_cases<Snippet>({
      {serialize(without_params), "missing field `params`"},
      {R"({"params":null})", "invalid type: null, expected a sequence"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {std::string(R"(["s","n","c","d","g",[],[],0,1,"a","b",1])"), "invalid length 12, expected fewer elements in array"},
  });
  // Unknown keys are skipped whatever their value, here an array and a string.
  run_cases<SnippetGroup>({
      {R"({"id":"g","name":"n","syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b","snippets":[],"parentId":"x"})",
       R"(ok {"id":"g","name":"n","syncStatus":0,"version":1,"createdAt":"a","updatedAt":"b"})"},
      {R"(["g","n",0,1,"a"])", "invalid length 5, expected struct SnippetGroup with 6 elements"},
  });
}

TEST(CredentialInputs, CreateRecord) {
  // Variant names match by exact case, so neither "key" nor "Password" will do. An empty username
  // stays "" and does not turn into null. In the length error the count named is the full ten,
  // although nine elements are enough.
  run_cases<CreateCredentialInput>({
      {R"({"name":"c","credentialType":"PASSWORD"})",
       R"(ok {"id":null,"name":"c","username":null,"credentialType":"PASSWORD","privateKey":null,"passphrase":null,"certificate":null,"password":null,"description":null,"syncEnabled":false})"},
      {R"({"name":"c","credentialType":"key"})", "unknown variant `key`, expected `KEY` or `PASSWORD`"},
      {R"({"name":"c","credentialType":"Password"})", "unknown variant `Password`, expected `KEY` or `PASSWORD`"},
      {R"({"name":"c","credential_type":"KEY"})", "missing field `credentialType`"},
      {R"({"credentialType":"KEY"})", "missing field `name`"},
      {R"({"name":"c","credentialType":"KEY","syncEnabled":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"c","credentialType":"KEY","username":""})",
       R"(ok {"id":null,"name":"c","username":"","credentialType":"KEY","privateKey":null,"passphrase":null,"certificate":null,"password":null,"description":null,"syncEnabled":false})"},
      {R"([null,"c",null,"KEY",null,null,null,null,null])",
       R"(ok {"id":null,"name":"c","username":null,"credentialType":"KEY","privateKey":null,"passphrase":null,"certificate":null,"password":null,"description":null,"syncEnabled":false})"},
      {R"([null,"c",null,"KEY",null,null,null,null])", "invalid length 8, expected struct CreateCredentialInput with 10 elements"},
      {R"([null,"c",null,"KEY",null,null,null,null,null,true,1])", "invalid length 11, expected fewer elements in array"},
      {R"("c")", "invalid type: string \"c\", expected struct CreateCredentialInput"},
  });
}

TEST(CredentialInputs, UpdateRecordStates) {
  // One input covers four states: null clears a Patch, null leaves a std::optional empty, "" sets
  // a Patch, and the unmentioned description stays absent.
  auto r = read_value<UpdateCredentialInput>(parse(R"({"username":null,"name":null,"syncEnabled":null,"password":""})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->username.is_cleared());
  EXPECT_FALSE(r->name);
  EXPECT_FALSE(r->sync_enabled);
  EXPECT_TRUE(r->password.is_set());
  EXPECT_TRUE(r->description.is_absent());
  // An empty object and an empty array both mean "change nothing" and must equal a default-built
  // record.
  EXPECT_EQ(*read_value<UpdateCredentialInput>(parse("{}")), UpdateCredentialInput{});
  EXPECT_EQ(*read_value<UpdateCredentialInput>(parse("[]")), UpdateCredentialInput{});

  // Positions follow the table: name, username, credentialType. The six fields past the end must
  // come out absent, not cleared.
  auto three = read_value<UpdateCredentialInput>(parse(R"(["n","u","KEY"])"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->name, std::optional<std::string>("n"));
  EXPECT_EQ(three->username, Patch<std::string>::set("u"));
  EXPECT_EQ(three->credential_type, CredentialType::Key);
  EXPECT_TRUE(three->password.is_absent());

  // Null by position means the same as null by key: kept for name, cleared for username.
  auto nulls = read_value<UpdateCredentialInput>(parse("[null,null]"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->name);
  EXPECT_TRUE(nulls->username.is_cleared());

  // Ten nulls against nine fields: a surplus element is an error even if it holds nothing.
  EXPECT_EQ(outcome<UpdateCredentialInput>("[null,null,null,null,null,null,null,null,null,null]"),
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(outcome<UpdateCredentialInput>(R"({"credentialType":"key"})"),
            "unknown variant `key`, expected `KEY` or `PASSWORD`");
  EXPECT_EQ(outcome<UpdateCredentialInput>("null"), "invalid type: null, expected struct UpdateCredentialInput");
}

TEST(TagAndGroupInputs, Forms) {
  run_cases<CreateTagInput>({
      {R"({"name":"t","color":"Red"})", R"(ok {"name":"t","color":"Red"})"},
      {R"({"name":"t"})", "missing field `color`"},
      {R"({"color":"red"})", "missing field `name`"},
      {R"({"name":"t","color":null})", "invalid type: null, expected a string"},
      {R"(["t"])", "invalid length 1, expected struct CreateTagInput with 2 elements"},
      {R"(["t","#12"])", R"(ok {"name":"t","color":"#12"})"},
      {R"(["t","x","y"])", "invalid length 3, expected fewer elements in array"},
  });
  // Shows the quiet result of a camelCase parentPath: the record reads well but its parent is
  // null.
  run_cases<CreateGroupInput>({
      {R"({"path":"a/b"})", R"(ok {"path":"a/b","parent_path":null})"},
      {R"({"path":"a/b","parentPath":"a"})", R"(ok {"path":"a/b","parent_path":null})"},
      {R"({"path":"x","parent_path":"y"})", R"(ok {"path":"x","parent_path":"y"})"},
      {R"(["a"])", "invalid length 1, expected struct CreateGroupInput with 2 elements"},
      {R"(["a",null])", R"(ok {"path":"a","parent_path":null})"},
      {R"({"path":null})", "invalid type: null, expected a string"},
  });
}

TEST(InventoryWriters, NullsAndKeyOrder) {
  // The optional members stay unset so that the expected text shows them as null instead of
  // leaving their keys out.
  Credential c;
  c.id = "c1";
  c.name = "n";
  c.credential_type = CredentialType::Password;
  c.created_at = 1700000000000;
  c.updated_at = 1700000000001;
  EXPECT_EQ(write_text(c),
            R"({"id":"c1","name":"n","username":null,"credentialType":"PASSWORD","privateKey":null,"passphrase":null,)"
            R"("certificate":null,"password":null,"description":null,"syncEnabled":false,"createdAt":1700000000000,)"
            R"("updatedAt":1700000000001})");
  EXPECT_EQ(write_text(Group{"top", std::nullopt}), R"({"path":"top","parent_path":null})");
  EXPECT_EQ(write_text(GroupTag{"g", "t"}), R"({"group_path":"g","tag_name":"t"})");
  // A vector is written as an array in its own order, with no sorting by name or colour.
  EXPECT_EQ(write_text(std::vector<Tag>{{"a", "zinc"}, {"b", "red"}}),
            R"([{"name":"a","color":"zinc"},{"name":"b","color":"red"}])");
}

}  // namespace
}  // namespace marvolt::models

namespace marvolt::models {
namespace {

// Checks both routes, through a value tree and through JSON text, since they use different readers
// beneath the same tables. The ASSERTs return from this helper only, so a failure does not keep
// the caller from trying its remaining records.
template <class T>
void expect_round_trip(const T& value) {
  auto from_tree = read_value<T>(write_value(value));
  ASSERT_TRUE(from_tree) << from_tree.error();
  EXPECT_EQ(*from_tree, value);
  auto from_text = read_text<T>(write_text(value));
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, value);
}

TEST(InventoryRoundTrip, WrittenFormsReadBack) {
  // Mixes non-ASCII text, quotes, a newline, a backslash and an empty tag, so both escaping and
  // its reversal are exercised.
  expect_round_trip(Note{"n", "标题", "<b>\"x\"</b>\n", "x\\y", "default", 1, {"a", ""}, 0, 3, "2024-01-01T00:00:00.000Z", "z"});
  // A negative status and the largest 32-bit version test the integer limits; the next record
  // repeats the trip with no parent.
  expect_round_trip(NoteGroup{"g", "n", "parent", -1, 2147483647, "a", "b"});
  expect_round_trip(NoteGroup{"g", "n", std::nullopt, 0, 1, "a", "b"});
  expect_round_trip(Snippet{"s", "n", "ls", "", "0", {"t"}, {json::value(nullptr), json::value(1.5), json::array{1, "x"}}, 0, 1, "a", "b"});
  // The lowest 32-bit integer is written as a subtraction because the literal 2147483648 does not
  // fit a 32-bit int.
  expect_round_trip(SnippetGroup{"g", "n", 0, -2147483647 - 1, "", ""});
  expect_round_trip(CreateCredentialInput{"id", "n", "u", CredentialType::Password, std::nullopt, "p", std::nullopt, "pw", "d", true});
  expect_round_trip(CreateTagInput{"生产", "#12ab34"});
  expect_round_trip(CreateGroupInput{"a/b", "a"});
}

TEST(InventoryReaders, PayloadWithARepeatedKeyKeepsTheLaterValue) {
  // The value tree keeps one value per key, the last in the text.
  auto r = read_value<CreateTagInput>(boost::json::parse(R"({"name":"a","color":"red","name":"b"})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "b");
  // Read straight from JSON text, the repeat is an error.
  EXPECT_EQ(read_text<CreateTagInput>(R"({"name":"a","color":"red","name":"b"})").error(),
            "duplicate field `name` at line 1 column 32");
}

}  // namespace
}  // namespace marvolt::models
