/*
 * Runs the inventory commands through a real command table and a real store, comparing whole
 * answers, error texts included, with what the page should receive. The fixture opens the store
 * and notes the tags seeded at start-up, so tag checks can leave them out. Requests go in as JSON
 * text, which puts argument decoding under test together with the store operations. Where the
 * page's view is not enough, as with encrypted secrets, two helpers read and write raw column text
 * behind the commands' back. That is how a secret this machine cannot decrypt gets planted, and
 * how a test proves that an edit left it in place.
 */
#include "commands/inventory_commands.hpp"

#include "commands/store_test_support.hpp"
#include "db/connection.hpp"
#include "models/rdp_options.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace marvolt::commands {
namespace {

using testing::Answer;
using testing::call;
using testing::err;
using testing::ok;
using testing::parsed;

// Holds the inventory commands and nothing else, which lets the row count in the first test be
// exact.
dispatch::CommandTable inventory_table() {
  dispatch::CommandTable t;
  register_inventory_commands(t);
  return t;
}

// The closing brace is left off on purpose: host_input appends further fields and then closes the
// object. There is no id here, so a host made from this text alone gets a generated one.
const std::string kMinimalHost = R"({"name":"web","protocol":"SSH","ip":"127.0.0.1","group":"","tags":[],"osType":"linux")";

// Splices extra fields, written as bare JSON members, into the minimal host. With extra
// `"id":"h1"` the result is {"input":{"name":"web",...,"osType":"linux","id":"h1"}}; the final two
// braces close the host and the payload. Extra may repeat a key the minimal host already has, such
// as tags or group: the later one wins, which HostLifecycle relies on for its group.
std::string host_input(std::string_view extra) {
  std::string s = kMinimalHost;
  if (!extra.empty()) s += std::string(",") + std::string(extra);
  return R"({"input":)" + s + "}}";
}

// The stored text of one column of one row, as SQLite holds it.
std::optional<std::string> column_text(std::string_view table, std::string_view column, std::string_view id) {
  // Goes straight to the database, so an encrypted secret comes back still sealed instead of as
  // the plain text the commands return.
  auto r = db::with_connection([&](db::Connection& c) -> db::StoreResult<std::optional<std::string>> {
    // SQL parameters can stand for values but not for table or column names, so those two are
    // formatted into the statement and must be names from the test's own source. The id is bound.
    auto stmt = c.prepare(fmt::format("SELECT {} FROM {} WHERE id = ?1", column, table));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind({db::text_value(std::string(id))}); !b) return std::unexpected(std::move(b.error()));
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has.error()));
    // A missing row gives the same empty result as a NULL column. A test that expects no value
    // should therefore know by other means that the row exists.
    if (!*has) return std::optional<std::string>();
    auto v = stmt->row().opt_text(0);
    if (!v) return std::unexpected(std::move(v.error()));
    return *v;
  });
  // ASSERT macros return without a value and cannot be used in a function that returns one. A
  // store error is recorded as a failure here, and the caller carries on with an empty result.
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : std::nullopt;
}

// Writes the text as given, with no encryption step, which is what allows a test to plant a sealed
// value of its choosing. An id that matches no row is not reported, since an UPDATE touching zero
// rows succeeds. The ASSERT at the end leaves only this helper; the calling test continues.
void set_column(std::string_view table, std::string_view column, std::string_view id, std::string_view value) {
  auto r = db::with_connection([&](db::Connection& c) -> db::StoreResult<void> {
    auto e = c.execute(fmt::format("UPDATE {} SET {} = ?1 WHERE id = ?2", table, column),
                       {db::text_value(std::string(value)), db::text_value(std::string(id))});
    if (!e) return std::unexpected(std::move(e.error()));
    return {};
  });
  ASSERT_TRUE(r) << r.error().text();
}

// GoogleTest builds a new fixture object for each test, so the command table and the list of
// seeded tags are made afresh every time.
class InventoryCommands : public testing::StoreTest {
 protected:
  Answer run(std::string command, std::string_view args) { return call(table_, std::move(command), args); }
  // Creates a host and gives back its stored record.
  boost::json::object create_host(std::string_view extra = "") {
    // A failed creation is recorded and yields an empty object, so the caller's lookups still
    // work. On a non-const object, operator[] inserts null for a missing key, whereas at() throws.
    const Answer a = run("create_host", host_input(extra));
    EXPECT_TRUE(a.ok) << a;
    return a.ok ? parsed(a).as_object() : boost::json::object();
  }
  // list_tags without the tags that start-up seeds into every new database.
  Answer user_tags() {
    const Answer a = run("list_tags", "{}");
    // A failure is handed back untouched, so the caller's comparison shows the command's own error
    // rather than a parse problem.
    if (!a.ok) return a;
    boost::json::array kept;
    // as_array() returns a reference into the value, so the parsed value needs a name that
    // outlives the loop.
    const boost::json::value all = parsed(a);
    for (const auto& t : all.as_array()) {
      // Tags are compared as whole objects, name and color together. A seeded tag whose color had
      // changed would count as the user's.
      if (std::find(seed_tags_.begin(), seed_tags_.end(), t) == seed_tags_.end()) kept.push_back(t);
    }
    return ok(boost::json::serialize(kept));
  }
  // The order matters: the base class must set up the store before a command can run, and the
  // seeded tags must be read before a test body adds its own. If the listing fails, the ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    StoreTest::SetUp();
    const Answer seeded = run("list_tags", "{}");
    ASSERT_TRUE(seeded.ok) << seeded;
    seed_tags_ = parsed(seeded).as_array();
  }
  dispatch::CommandTable table_ = inventory_table();
  boost::json::array seed_tags_;
};

// Pins the interface the page depends on: command names, argument keys and the synchronous kind.
// Adding, renaming or removing a command means changing this list too.
TEST_F(InventoryCommands, EveryRowIsSynchronousWithItsKeys) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"list_hosts", {}},
      {"create_host", {"input"}},
      {"update_host", {"id", "updates"}},
      {"delete_host", {"id"}},
      {"list_groups", {}},
      {"create_group", {"input"}},
      {"delete_group", {"path"}},
      {"list_group_counts", {}},
      {"list_group_tags", {}},
      {"set_group_tags", {"path", "tagNames"}},
      {"list_tags", {}},
      {"create_tag", {"input"}},
      {"delete_tag", {"name"}},
      {"list_credentials", {}},
      {"list_syncable_credentials", {}},
      {"create_credential", {"input"}},
      {"update_credential", {"id", "updates"}},
      {"delete_credential", {"id"}},
  };
  // The loop below would notice a missing command but not an extra one; the size check covers the
  // extras.
  ASSERT_EQ(table_.rows().size(), expected.size());
  for (const auto& [name, keys] : expected) {
    const dispatch::CommandRow* row = table_.find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->kind, dispatch::CommandKind::Sync) << name;
    std::vector<std::string> got;
    for (const auto& a : row->arguments) {
      // Each argument has to come from the page's payload.
      EXPECT_EQ(a.source, dispatch::ArgumentSource::Payload) << name;
      got.push_back(a.key);
    }
    // Order counts as well as spelling, because each handler receives its arguments by position.
    EXPECT_EQ(got, keys) << name;
  }
}

TEST_F(InventoryCommands, AnEmptyStoreListsNothing) {
  // list_groups and list_tags are not in this loop because start-up fills both; they are checked
  // separately below.
  for (const char* command : {"list_hosts", "list_group_tags", "list_credentials",
                              "list_syncable_credentials", "list_group_counts"}) {
    EXPECT_EQ(run(command, "{}"), ok("[]")) << command;
  }
  EXPECT_EQ(user_tags(), ok("[]"));
  // Start-up seeds the one default group.
  EXPECT_EQ(run("list_groups", "{}"), ok(R"([{"path":"默认分组","parent_path":null}])"));
}

// Follows one host through creation, listing, two updates and deletion, with a second, minimal
// host beside it to show that the changes stay with the first.
TEST_F(InventoryCommands, HostLifecycle) {
  auto host = create_host(R"("id":"h1","password":"s3cret","tags":["prod","web"],"group":"dc/rack1")");
  EXPECT_EQ(host["id"], "h1");
  EXPECT_EQ(host["password"], "s3cret");  // the page gets the secret back in plain text
  EXPECT_EQ(host["tags"], boost::json::parse(R"(["prod","web"])"));
  EXPECT_EQ(host["group"], "dc/rack1");
  EXPECT_TRUE(host["status"].is_null());
  // The answer above carried the plain password, while the column must hold the sealed form,
  // recognised by its prefix.
  const auto stored = column_text("hosts", "password", "h1");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("$ENC$")) << *stored;

  // A generated id is a UUID.
  auto other = create_host();
  // 32 hexadecimal digits and 4 hyphens make 36 characters.
  EXPECT_EQ(other["id"].as_string().size(), 36u);

  const Answer listed = run("list_hosts", "{}");
  ASSERT_TRUE(listed.ok) << listed;
  const boost::json::value hosts_value = parsed(listed);
  const auto& hosts = hosts_value.as_array();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[1].as_object().at("id"), "h1");  // newest first
  EXPECT_EQ(hosts[1].as_object().at("tags"), boost::json::parse(R"(["prod","web"])"));

  // Missing tags and groups were created along the way.
  EXPECT_EQ(user_tags(), ok(R"([{"name":"prod","color":"zinc"},{"name":"web","color":"zinc"}])"));
  // One [path, count] pair per group path some host has.
  EXPECT_EQ(run("list_group_counts", "{}"), ok(R"([["",1],["dc/rack1",1]])"));

  // Updates: snake_case keys, `tags` absent keeps them, camelCase twins are not fields.
  Answer updated = run("update_host", R"({"id":"h1","updates":{"name":"web-2","port":2222,"osType":"windows"}})");
  ASSERT_TRUE(updated.ok) << updated;
  auto u = parsed(updated).as_object();
  EXPECT_EQ(u["name"], "web-2");
  EXPECT_EQ(u["port"], 2222);
  EXPECT_EQ(u["osType"], "linux");
  EXPECT_EQ(u["tags"], boost::json::parse(R"(["prod","web"])"));
  EXPECT_EQ(u["password"], "s3cret");

  // The one camelCase key, and an empty tag list removing every tag.
  updated = run("update_host", R"({"id":"h1","updates":{"lastConnectTimestamp":1700000000000,"tags":[]}})");
  ASSERT_TRUE(updated.ok) << updated;
  u = parsed(updated).as_object();
  EXPECT_EQ(u["lastConnectTimestamp"], 1700000000000);
  EXPECT_EQ(u["tags"], boost::json::array());

  EXPECT_EQ(run("delete_host", R"({"id":"h1"})"), ok("null"));
  EXPECT_EQ(run("delete_host", R"({"id":"h1"})"), ok("null"));  // unknown ids are not an error
  // Two hosts less h1 leaves one: the repeated delete removed nothing else.
  EXPECT_EQ(parsed(run("list_hosts", "{}")).as_array().size(), 1u);
}

// A host secret the page sends as null or as the empty text is cleared; an absent key keeps it.
TEST_F(InventoryCommands, AHostSecretSentEmptyIsCleared) {
  create_host(R"("id":"s","password":"pw","privateKey":"KEY","passphrase":"pp")");
  // Null and the empty text are each tried on one secret, while passphrase is left out to show
  // that an absent key keeps its value. The update spells the key private_key, although creation
  // and the answer use privateKey.
  const Answer a = run("update_host", R"({"id":"s","updates":{"password":null,"private_key":""}})");
  ASSERT_TRUE(a.ok) << a;
  auto h = parsed(a).as_object();
  EXPECT_TRUE(h["password"].is_null());
  EXPECT_TRUE(h["privateKey"].is_null());
  EXPECT_EQ(h["passphrase"], "pp");
  // The cleared columns must hold NULL, not a sealed empty text, which would still read as a value
  // here.
  EXPECT_FALSE(column_text("hosts", "password", "s"));
  EXPECT_FALSE(column_text("hosts", "private_key", "s"));
}

// A replaced key file leaves host secrets this machine cannot read. The page is shown none of
// them and sends the proxy and the RDP options back whole with any edit: what it sends empty
// must not erase them. A readable secret sent empty is still cleared.
TEST_F(InventoryCommands, AHostEditKeepsSecretsThatCouldNotBeDecrypted) {
  // Gives the options as JSON text, ready to be spliced into a request as the value of the
  // rdpOptions or rdp_options key.
  auto rdp_options = [](std::string host, std::string password) {
    models::RdpConnectionOptions o;
    o.gateway_enabled = true;
    o.gateway_hostname = std::move(host);
    o.gateway_password = std::move(password);
    return models::serialize_rdp_connection_options(o);
  };
  create_host(R"("id":"h","password":"pw","passphrase":"pp",
      "proxy":{"enabled":true,"proxy_type":"HTTP","ip":"10.0.0.1","port":3128,"username":"u","password":"proxy-pw"},
      "rdpOptions":)" + rdp_options("gw", "gw-pw"));
  const std::string foreign = "$ENC$1$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAA";
  set_column("hosts", "password", "h", foreign);
  set_column("hosts", "proxy_password", "h", foreign);
  // The RDP options are stored as one JSON text in a single column, with the gateway password
  // sealed inside it. Overwriting the column would lose the other options, so only the sealed part
  // is swapped: from its prefix up to the quote that ends that JSON string.
  std::string rdp = column_text("hosts", "rdp_options", "h").value();
  const auto at = rdp.find("$ENC$");
  ASSERT_NE(at, std::string::npos) << rdp;
  rdp.replace(at, rdp.find('"', at) - at, foreign);
  set_column("hosts", "rdp_options", "h", rdp);

  // Confirms that the planted values really are unreadable. If one could be opened, the edit below
  // would be clearing a readable secret and the test would check a different rule.
  auto shown = parsed(run("list_hosts", "{}")).as_array()[0].as_object();
  EXPECT_TRUE(shown["password"].is_null());
  EXPECT_TRUE(shown["proxy"].as_object()["password"].is_null());
  EXPECT_TRUE(shown["rdpOptions"].as_object()["gatewayPassword"].is_null());

  // The edit the form sends: the proxy and the RDP options as shown (secrets empty), the
  // password and the readable passphrase cleared.
  const Answer a = run("update_host", R"({"id":"h","updates":{"name":"renamed","password":null,"passphrase":"",
      "proxy":{"enabled":true,"proxy_type":"HTTP","ip":"10.0.0.2","port":3128,"username":"u","password":null},
      "rdp_options":)" + rdp_options("gw2", "") + "}}");
  ASSERT_TRUE(a.ok) << a;
  // Raw columns are compared because the page would see null both for a kept unreadable secret and
  // for an erased one. The new proxy address and gateway name show that the rest of each group was
  // saved while its secret stayed. The passphrase was readable, so sending it empty clears it.
  EXPECT_EQ(column_text("hosts", "password", "h"), foreign);
  EXPECT_EQ(column_text("hosts", "proxy_password", "h"), foreign);
  EXPECT_EQ(column_text("hosts", "proxy_ip", "h"), "10.0.0.2");
  EXPECT_NE(column_text("hosts", "rdp_options", "h").value().find(foreign), std::string::npos);
  EXPECT_NE(column_text("hosts", "rdp_options", "h").value().find("gw2"), std::string::npos);
  EXPECT_FALSE(column_text("hosts", "passphrase", "h"));

  // New values typed over unreadable ones replace them.
  const Answer typed = run("update_host", R"({"id":"h","updates":{"password":"fresh",
      "proxy":{"enabled":true,"proxy_type":"HTTP","ip":"10.0.0.2","port":3128,"username":"u","password":"p2"}}})");
  ASSERT_TRUE(typed.ok) << typed;
  auto h = parsed(typed).as_object();
  EXPECT_EQ(h["password"], "fresh");
  EXPECT_EQ(h["proxy"].as_object()["password"], "p2");
}

TEST_F(InventoryCommands, GroupsTagsAndTheirLinks) {
  // The parent key is parent_path; a camelCase parentPath is skipped.
  EXPECT_EQ(run("create_group", R"({"input":{"path":"a/b","parentPath":"a"}})"),
            ok(R"({"path":"a/b","parent_path":null})"));
  EXPECT_EQ(run("create_group", R"({"input":{"path":"a/c","parent_path":"a"}})"),
            ok(R"({"path":"a/c","parent_path":"a"})"));
  // An input may also be an array, its elements taken in field order: here path, then parent_path.
  EXPECT_EQ(run("create_group", R"({"input":["x",null]})"), ok(R"({"path":"x","parent_path":null})"));

  EXPECT_EQ(run("create_tag", R"({"input":{"name":"red","color":"rose"}})"), ok(R"({"name":"red","color":"rose"})"));
  // Creating a tag under an existing name replaces its color instead of failing.
  EXPECT_EQ(run("create_tag", R"({"input":["red","#ff0000"]})"), ok(R"({"name":"red","color":"#ff0000"})"));
  EXPECT_EQ(run("create_tag", R"({"input":{"name":"blue","color":"sky"}})").ok, true);

  // Sent as red, blue and listed as blue, red: the listing has its own order, not the order of the
  // request.
  EXPECT_EQ(run("set_group_tags", R"({"path":"x","tagNames":["red","blue"]})"), ok("null"));
  EXPECT_EQ(run("list_group_tags", "{}"),
            ok(R"([{"group_path":"x","tag_name":"blue"},{"group_path":"x","tag_name":"red"}])"));
  // The list sent replaces the whole set of links, so an empty one removes them all.
  EXPECT_EQ(run("set_group_tags", R"({"path":"x","tagNames":[]})"), ok("null"));
  EXPECT_EQ(run("list_group_tags", "{}"), ok("[]"));

  // Deleting a tag takes it off hosts and groups.
  create_host(R"("id":"t1","tags":["red"])");
  EXPECT_EQ(run("set_group_tags", R"({"path":"x","tagNames":["red"]})"), ok("null"));
  EXPECT_EQ(run("delete_tag", R"({"name":"red"})"), ok("null"));
  EXPECT_EQ(run("delete_tag", R"({"name":"never-was"})"), ok("null"));
  EXPECT_EQ(run("list_group_tags", "{}"), ok("[]"));
  EXPECT_EQ(user_tags(), ok(R"([{"name":"blue","color":"sky"}])"));
  const boost::json::value after = parsed(run("list_hosts", "{}"));
  EXPECT_EQ(after.as_array()[0].as_object().at("tags"), boost::json::array());

  // Deleting a group with hosts in it is refused; an empty one goes.
  create_host(R"("id":"g1","group":"busy")");
  create_host(R"("id":"g2","group":"busy")");
  EXPECT_EQ(run("delete_group", R"({"path":"busy"})"), err("该分组下仍有 2 台主机，请先移动后再删除"));
  EXPECT_EQ(run("delete_group", R"({"path":"a/c"})"), ok("null"));
}

TEST_F(InventoryCommands, ArgumentErrorsNameTheKeyAndTheCommand) {
  // The cases fall into two sorts: a key missing from the payload, and a value present but of the
  // wrong shape. Both share the prefix naming the argument and the command. When several keys are
  // missing, the first argument is the one reported: set_group_tags with {} complains about path,
  // not tagNames. A misspelt key, such as host_id for id, is reported as the expected key missing.
  const struct {
    const char* command;
    const char* args;
    const char* text;  // the whole error, as a JSON string's content
  } cases[] = {
      {"update_host", R"({"id":"h"})",
       "invalid args `updates` for command `update_host`: command update_host missing required key updates"},
      {"update_host", R"({"updates":{}})",
       "invalid args `id` for command `update_host`: command update_host missing required key id"},
      {"update_host", R"({"id":null,"updates":{}})",
       "invalid args `id` for command `update_host`: invalid type: null, expected a string"},
      {"update_host", R"({"id":"h","updates":null})",
       "invalid args `updates` for command `update_host`: invalid type: null, expected struct UpdateHostInput"},
      {"update_host", R"({"id":"h","updates":{"port":"22"}})",
       "invalid args `updates` for command `update_host`: invalid type: string \"22\", expected i64"},
      {"create_host", R"({"input":{"name":"n","protocol":"SSH","group":"","tags":[]}})",
       "invalid args `input` for command `create_host`: missing field `osType`"},
      {"create_host", "{}", "invalid args `input` for command `create_host`: command create_host missing required key input"},
      {"delete_host", R"({"host_id":"h"})",
       "invalid args `id` for command `delete_host`: command delete_host missing required key id"},
      {"delete_group", "{}",
       "invalid args `path` for command `delete_group`: command delete_group missing required key path"},
      {"delete_group", R"({"path":5})",
       "invalid args `path` for command `delete_group`: invalid type: integer `5`, expected a string"},
      {"set_group_tags", "{}",
       "invalid args `path` for command `set_group_tags`: command set_group_tags missing required key path"},
      {"set_group_tags", R"({"path":"x","tagNames":"red"})",
       "invalid args `tagNames` for command `set_group_tags`: invalid type: string \"red\", expected a sequence"},
      {"create_tag", R"({"input":{"name":"n"}})", "invalid args `input` for command `create_tag`: missing field `color`"},
      {"create_group", R"({"input":{"parent_path":"a"}})",
       "invalid args `input` for command `create_group`: missing field `path`"},
      {"create_credential", R"({"input":{"name":"n"}})",
       "invalid args `input` for command `create_credential`: missing field `credentialType`"},
      {"create_credential", R"({"input":{"name":"n","credentialType":"key"}})",
       "invalid args `input` for command `create_credential`: unknown variant `key`, expected `KEY` or `PASSWORD`"},
      {"update_credential", R"({"id":"c"})",
       "invalid args `updates` for command `update_credential`: command update_credential missing required key "
       "updates"},
      {"delete_credential", R"({"id":7})",
       "invalid args `id` for command `delete_credential`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args), err(c.text)) << c.command << " " << c.args;
  }
  // Nothing was stored by any of them.
  EXPECT_EQ(run("list_hosts", "{}"), ok("[]"));
  EXPECT_EQ(run("list_credentials", "{}"), ok("[]"));
  EXPECT_EQ(user_tags(), ok("[]"));
}

TEST_F(InventoryCommands, StoreErrorsReachThePageAsTheirText) {
  create_host(R"("id":"dup")");
  // Only one word is looked for, so the test does not depend on the rest of the message.
  const Answer dup = run("create_host", host_input(R"("id":"dup")"));
  EXPECT_FALSE(dup.ok);
  EXPECT_NE(dup.text.find("UNIQUE"), std::string::npos) << dup;  // the page looks for this word

  // Arguments here decode correctly, so the errors come from the store operations. The credential
  // update with no changes still has to fail: update_credential finds no stored row, skips its
  // check of the secrets and leaves it to the row update to report the unknown id.
  const struct {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"update_host", R"({"id":"nope","updates":{"name":"x"}})", "未找到主机"},
      {"update_credential", R"({"id":"nope","updates":{"name":"x"}})", "未找到凭证"},
      {"update_credential", R"({"id":"nope","updates":{}})", "未找到凭证"},
      {"create_group", R"({"input":{"path":""}})", "分组路径不能为空"},
      {"set_group_tags", R"({"path":"ghost","tagNames":["a"]})", "分组不存在: ghost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args), err(c.text)) << c.command << " " << c.args;
  }
}

TEST_F(InventoryCommands, EveryCommandFailsWhileTheStoreIsClosed) {
  db::close_db_connection();
  // Every command in the table is listed with arguments that decode, because a decoding error
  // would be answered first and hide the store's. create_host has a null entry since its payload
  // is assembled at run time by host_input.
  const struct {
    const char* command;
    const char* args;
  } cases[] = {
      {"list_hosts", "{}"},
      {"create_host", nullptr},
      {"update_host", R"({"id":"h","updates":{}})"},
      {"delete_host", R"({"id":"h"})"},
      {"list_groups", "{}"},
      {"create_group", R"({"input":{"path":"a"}})"},
      {"delete_group", R"({"path":"a"})"},
      {"list_group_counts", "{}"},
      {"list_group_tags", "{}"},
      {"set_group_tags", R"({"path":"a","tagNames":[]})"},
      {"list_tags", "{}"},
      {"create_tag", R"({"input":{"name":"a","color":"b"}})"},
      {"delete_tag", R"({"name":"a"})"},
      {"list_credentials", "{}"},
      {"list_syncable_credentials", "{}"},
      {"create_credential", R"({"input":{"name":"a","credentialType":"PASSWORD"}})"},
      {"update_credential", R"({"id":"c","updates":{}})"},
      {"delete_credential", R"({"id":"c"})"},
  };
  const std::string create_args = host_input("");
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args ? c.args : create_args), err("数据库尚未初始化")) << c.command;
  }
}

TEST_F(InventoryCommands, CredentialLifecycle) {
  // The id is sent with spaces around it, and the later steps use the trimmed form.
  Answer created = run("create_credential", R"({"input":{"id":"  c1  ","name":"ops","username":"root",
      "credentialType":"PASSWORD","password":"pw","description":"d","syncEnabled":true}})");
  ASSERT_TRUE(created.ok) << created;
  auto c = parsed(created).as_object();
  EXPECT_EQ(c["id"], "c1");  // trimmed
  EXPECT_EQ(c["password"], "pw");
  EXPECT_TRUE(c["privateKey"].is_null());
  EXPECT_EQ(c["createdAt"], c["updatedAt"]);
  EXPECT_TRUE(column_text("credentials", "password", "c1")->starts_with("$ENC$"));

  // Array form, nine elements: syncEnabled false.
  created = run("create_credential", R"({"input":[null,"keys",null,"KEY","-----KEY-----",null,null,null,null]})");
  ASSERT_TRUE(created.ok) << created;
  EXPECT_EQ(parsed(created).as_object().at("syncEnabled"), false);

  EXPECT_EQ(parsed(run("list_credentials", "{}")).as_array().size(), 2u);
  const Answer syncable = run("list_syncable_credentials", "{}");
  const boost::json::value syncable_value = parsed(syncable);
  // Two credentials exist, but only c1 was created with syncEnabled true.
  ASSERT_EQ(syncable_value.as_array().size(), 1u);
  EXPECT_EQ(syncable_value.as_array()[0].as_object().at("id"), "c1");

  // Absent keeps, null clears an optional text; null is "not given" for name.
  Answer updated = run("update_credential", R"({"id":"c1","updates":{"name":null,"username":null,"description":"new"}})");
  ASSERT_TRUE(updated.ok) << updated;
  auto u = parsed(updated).as_object();
  EXPECT_EQ(u["name"], "ops");
  EXPECT_TRUE(u["username"].is_null());
  EXPECT_EQ(u["description"], "new");
  EXPECT_EQ(u["password"], "pw");

  // A readable secret is cleared by null as the page asks.
  updated = run("update_credential", R"({"id":"c1","updates":{"password":null}})");
  ASSERT_TRUE(updated.ok) << updated;
  EXPECT_TRUE(parsed(updated).as_object().at("password").is_null());
  EXPECT_FALSE(column_text("credentials", "password", "c1"));

  EXPECT_EQ(run("delete_credential", R"({"id":"c1"})"), ok("null"));
  EXPECT_EQ(run("delete_credential", R"({"id":"c1"})"), ok("null"));
  EXPECT_EQ(parsed(run("list_credentials", "{}")).as_array().size(), 1u);
}

TEST_F(InventoryCommands, ACredentialEditKeepsSecretsThatCouldNotBeDecrypted) {
  // All three secrets start out readable. Two are then overwritten, and the passphrase is left as
  // the control that must still respond to being cleared.
  ASSERT_TRUE(run("create_credential", R"({"input":{"id":"c","name":"n","credentialType":"KEY",
      "privateKey":"KEY","passphrase":"pp","password":"pw"}})").ok);
  // A value sealed under some other key: well-formed, but this machine cannot open it.
  const std::string foreign = "$ENC$1$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAA";
  set_column("credentials", "private_key", "c", foreign);
  set_column("credentials", "password", "c", foreign);

  // The page was shown no key and no password; it sends them back empty with its edit.
  const boost::json::value listed = parsed(run("list_credentials", "{}"));
  auto shown = listed.as_array()[0].as_object();
  EXPECT_TRUE(shown["privateKey"].is_null());
  EXPECT_TRUE(shown["password"].is_null());
  // update_credential drops the privateKey null and the empty password because the stored
  // credential gives no value for either. The certificate null is dropped too, as none was ever
  // set. The passphrase null goes through, since "pp" can be read. The name is not a secret and is
  // saved as sent.
  const Answer edited = run("update_credential", R"({"id":"c","updates":{"name":"renamed","privateKey":null,
      "password":"","passphrase":null,"certificate":null}})");
  ASSERT_TRUE(edited.ok) << edited;
  auto e = parsed(edited).as_object();
  EXPECT_EQ(e["name"], "renamed");
  EXPECT_TRUE(e["passphrase"].is_null());  // a readable secret the page cleared is cleared
  // The answer would show null whether these secrets were kept or erased, so the columns
  // themselves are checked.
  EXPECT_EQ(column_text("credentials", "private_key", "c"), foreign);
  EXPECT_EQ(column_text("credentials", "password", "c"), foreign);
  EXPECT_FALSE(column_text("credentials", "passphrase", "c"));

  // A new value typed over an unreadable one replaces it.
  const Answer replaced = run("update_credential", R"({"id":"c","updates":{"password":"fresh"}})");
  ASSERT_TRUE(replaced.ok) << replaced;
  EXPECT_EQ(parsed(replaced).as_object().at("password"), "fresh");
  EXPECT_NE(column_text("credentials", "password", "c"), foreign);
}

}  // namespace
}  // namespace marvolt::commands
