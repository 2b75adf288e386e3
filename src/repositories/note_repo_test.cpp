/*
 * Exercises notes, note groups, snippets and snippet groups through the db_ functions. Raw SQL
 * from the sandbox looks at the stored text directly, or plants values that the readers then have
 * to cope with. Between them the tests fix the list order, what an update leaves alone, what
 * becomes of the members of a deleted group, and how malformed columns read.
 */
#include "repositories/note_repo.hpp"

#include "db/store_test_support.hpp"
#include "repositories/snippet_repo.hpp"

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marvolt::repositories {
namespace {

using db::testing::StoreSandbox;

// The id is copied, not moved, because the title is built from it as well: n1 gets the title
// "title n1". The creation time is the same for each note, so only `updated` decides the list
// order.
models::Note note(std::string id, std::string group, std::string updated) {
  return models::Note{id, "title " + id, "<p>x</p>", "x", std::move(group), 0, {"a"}, 0, 1,
                      "2024-01-01T00:00:00.000Z", std::move(updated)};
}

models::Snippet snippet(std::string id, std::string group) {
  return models::Snippet{id, "n", "echo {{x}}", "", std::move(group), {}, {}, 0, 1,
                         "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z"};
}

TEST(Notes, StoredAsSentAndListedNewestFirst) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(db_create_note(note("n1", "default", "2024-01-01T00:00:01.000Z")));
  ASSERT_TRUE(db_create_note(note("n2", "default", "2024-01-01T00:00:02.000Z")));
  // This time is later than that of n2, so the update has to move n1 from last place to first.
  auto changed = note("n1", "default", "2024-01-01T00:00:03.000Z");
  changed.created_at = "ignored";
  changed.tags = {};
  ASSERT_TRUE(db_update_note(changed));
  // Updating an unknown id succeeds and adds nothing, as the list size of 2 below confirms.
  ASSERT_TRUE(db_update_note(note("unknown", "default", "x")));
  // No tags are stored as the text [], not as NULL, which would turn the whole concatenation into
  // NULL.
  EXPECT_EQ(s.text("SELECT created_at || tags FROM notes WHERE id = 'n1'"), "2024-01-01T00:00:00.000Z[]");
  auto list = db_list_notes().value();
  ASSERT_EQ(list.size(), 2u);
  auto expected = changed;
  expected.created_at = "2024-01-01T00:00:00.000Z";  // an update never changes it
  EXPECT_EQ(list[0], expected);
  EXPECT_EQ(db_create_note(note("n2", "default", "x")).error().text(), "UNIQUE constraint failed: notes.id");
}

TEST(Notes, TagTextsThatAreNotListsReadEmpty) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(db_create_note(note("n", "default", "t")));
  // In turn: JSON null, an object, a list of numbers, no JSON at all, and a valid list with text
  // after it. Each gives no tags, while the title still reads.
  for (std::string bad : {"null", "{}", "[1,2]", "word", "[\"a\"] tail"}) {
    auto side = s.side();
    ASSERT_TRUE(side.execute("UPDATE notes SET tags = ?1", {db::text_value(bad)}));
    auto list = db_list_notes().value();
    EXPECT_TRUE(list[0].tags.empty()) << bad;
    EXPECT_EQ(list[0].title, "title n") << bad;
  }
  // SQLite stores this number, but it is above the int32 maximum of 2147483647, so the reader
  // refuses it. Index 8 is the place of version in the SELECT list.
  ASSERT_TRUE(s.side().execute_batch("UPDATE notes SET version = 3000000000"));
  EXPECT_EQ(db_list_notes().error().text(), "Integer 3000000000 out of range at index 8");
}

TEST(NoteGroups, DeleteMovesNotesAndDetachesChildren) {
  StoreSandbox s;
  s.init();
  auto group = [](std::string id, std::optional<std::string> parent, std::string created) {
    return models::NoteGroup{std::move(id), "g", std::move(parent), 0, 1, std::move(created), "u"};
  };
  // Three levels deep, so that deleting the root shows the child becoming top-level while the
  // grandchild stays below the child.
  ASSERT_TRUE(db_insert_note_group(group("root", std::nullopt, "1")));
  ASSERT_TRUE(db_insert_note_group(group("child", "root", "2")));
  ASSERT_TRUE(db_insert_note_group(group("grandchild", "child", "3")));
  ASSERT_TRUE(db_create_note(note("in-root", "root", "t")));
  ASSERT_TRUE(db_create_note(note("in-child", "child", "t")));
  ASSERT_TRUE(db_delete_note_group("root"));
  ASSERT_TRUE(db_delete_note_group("never"));
  // The inner query sorts by id to give the joined text a fixed order, in-child before in-root.
  EXPECT_EQ(s.text("SELECT group_concat(id || '=' || group_id, ',') FROM (SELECT * FROM notes ORDER BY id)"),
            "in-child=child,in-root=default");
  auto groups = db_list_note_groups().value();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], group("child", std::nullopt, "2"));
  EXPECT_EQ(groups[1], group("grandchild", "child", "3"));
  auto renamed = groups[0];
  renamed.name = "renamed";
  renamed.version = 2;
  ASSERT_TRUE(db_update_note_group(renamed));
  EXPECT_EQ(db_list_note_groups().value()[0], renamed);
}

TEST(Snippets, ParamsKeepTheirValuesWithSortedKeys) {
  StoreSandbox s;
  s.init();
  auto sn = snippet("s1", "g1");
  // The object is given with b before a and stored with a first, while the array keeps its order.
  // The comparison after reading still holds, because Boost.JSON compares objects without regard
  // to key order.
  sn.params = {boost::json::parse(R"({"b":1,"a":"x"})"), boost::json::parse("[1,null,\"t\"]")};
  sn.tags = {"net", "中文"};
  ASSERT_TRUE(db_create_snippet(sn));
  EXPECT_EQ(s.text("SELECT params || tags FROM snippets"), R"([{"a":"x","b":1},[1,null,"t"]]["net","中文"])");
  auto list = db_list_snippets().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].params, sn.params);
  EXPECT_EQ(list[0].tags, sn.tags);

  // One column is no JSON and the other is a list of the wrong type; both read as empty lists and
  // the snippet itself is still returned.
  ASSERT_TRUE(s.side().execute_batch("UPDATE snippets SET params = 'not json', tags = '[1]'"));
  EXPECT_TRUE(db_list_snippets().value()[0].params.empty());
  EXPECT_TRUE(db_list_snippets().value()[0].tags.empty());
}

TEST(SnippetGroups, DeleteMovesOnlyItsSnippets) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(db_insert_snippet_group({"g1", "one", 0, 1, "1", "1"}));
  ASSERT_TRUE(db_insert_snippet_group({"g2", "two", 0, 1, "0", "0"}));
  // One snippet in the group to be deleted, one in another group and one already in default, so
  // only a may change.
  for (auto [id, g] : {std::pair{"a", "g1"}, {"b", "g2"}, {"c", "default"}}) ASSERT_TRUE(db_create_snippet(snippet(id, g)));
  ASSERT_TRUE(db_delete_snippet_group("g1"));
  EXPECT_EQ(s.text("SELECT group_concat(id || '=' || group_id, ',') FROM (SELECT * FROM snippets ORDER BY id)"),
            "a=default,b=g2,c=default");
  auto groups = db_list_snippet_groups().value();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].id, "g2");
  ASSERT_TRUE(db_delete_snippet("b"));
  // The second deletion finds no row and still succeeds; a and c are the two that remain.
  ASSERT_TRUE(db_delete_snippet("b"));
  EXPECT_EQ(db_list_snippets()->size(), 2u);
}

}  // namespace
}  // namespace marvolt::repositories
