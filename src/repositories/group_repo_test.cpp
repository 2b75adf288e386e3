#include "repositories/group_repo.hpp"

#include "db/connection.hpp"
#include "db/store_test_support.hpp"
#include "repositories/group_tag_repo.hpp"
#include "repositories/tag_repo.hpp"
#include "services/host_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marvolt::repositories {
namespace {

using db::testing::StoreSandbox;
using ::testing::ElementsAre;

std::string groups_text() {
  auto g = db_list_groups();
  EXPECT_TRUE(g) << g.error().text();
  std::string out;
  for (const auto& x : *g) out += x.path + "<" + x.parent_path.value_or("-") + "> ";
  return out;
}

db::StoreResult<void> ensure(std::string_view path) {
  return db::with_connection([&](db::Connection& c) { return ensure_group_path(c, path); });
}

void add_host(const std::string& id, const std::string& group) {
  models::CreateHostInput in;
  in.id = id;
  in.name = id;
  in.group = group;
  ASSERT_TRUE(services::create_host_record(in));
}

TEST(GroupPaths, EnsureCreatesMissingAncestorsOnly) {
  StoreSandbox s;
  s.init();
  ASSERT_TRUE(db_create_group({"a", std::nullopt}));
  ASSERT_TRUE(ensure("  a/b/c  "));
  EXPECT_EQ(groups_text(), "a<-> a/b<a> a/b/c<a/b> 默认分组<-> ");
  ASSERT_TRUE(ensure("a/b/c"));
  EXPECT_EQ(groups_text(), "a<-> a/b<a> a/b/c<a/b> 默认分组<-> ");

  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {std::string(500, 'x'), ""},
      {std::string(501, 'x'), "分组路径过长（最大500字符）"},
      {[] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "组";
         return s;
       }(),
       ""},
      {"/a", "分组路径格式无效: /a"},
      {"a/", "分组路径格式无效: a/"},
      {"a//b", "分组路径格式无效: a//b"},
      {"/", "分组路径格式无效: /"},
      {"x/ /y", ""},
  };
  for (const auto& c : cases) {
    auto r = ensure(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM groups WHERE path = 'x/ '"), 1);
}

TEST(Groups, CreateMovesAndTrims) {
  StoreSandbox s;
  s.init();
  EXPECT_EQ(db_create_group({"  top  ", std::string("  ")}).value(), (models::Group{"top", std::nullopt}));
  // The missing parent is created as a top-level group, not under its own prefix.
  EXPECT_EQ(db_create_group({"x", std::string("p/q")}).value(), (models::Group{"x", std::string("p/q")}));
  EXPECT_EQ(s.text("SELECT ifnull(parent_path, 'NULL') FROM groups WHERE path = 'p/q'"), "NULL");
  ASSERT_TRUE(db_create_group({"child", std::string("x")}));
  ASSERT_TRUE(db_create_group({"x", std::string("top")}));  // moved
  ASSERT_TRUE(db_create_group({"child", std::nullopt}));     // to the top
  EXPECT_EQ(groups_text(), "child<-> p/q<-> top<-> x<top> 默认分组<-> ");
  EXPECT_EQ(db_create_group({"   ", std::nullopt}).error().text(), "分组路径不能为空");
  EXPECT_EQ(db_create_group({"/odd//path/", std::nullopt}).value().path, "/odd//path/");  // rules not applied here
}

TEST(Groups, DeleteRules) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string path;
    std::string error;
    std::string groups_after;
  };
  const std::vector<Case> cases = {
      {"refused while hosts are inside",
       [] {
         ASSERT_TRUE(db_create_group({"g", std::nullopt}));
         ASSERT_TRUE(db_create_group({"g/sub", std::string("g")}));
         for (auto id : {"h1", "h2", "h3"}) add_host(id, "g");
       },
       "g", "该分组下仍有 3 台主机，请先移动后再删除", "g<-> g/sub<g> 默认分组<-> "},
      {"hosts only in a sub-group do not block; children become top-level",
       [] {
         ASSERT_TRUE(db_create_group({"g", std::nullopt}));
         ASSERT_TRUE(db_create_group({"g/sub", std::string("g")}));
         ASSERT_TRUE(db_create_group({"g/sub/deep", std::string("g/sub")}));
         add_host("h1", "g/sub");
       },
       "g", "", "g/sub<-> g/sub/deep<g/sub> 默认分组<-> "},
      {"the last group comes back as the default group",
       [] { ASSERT_TRUE(db_delete_group("默认分组")); }, "默认分组", "", "默认分组<-> "},
      {"deleting the default group among others does not recreate it",
       [] { ASSERT_TRUE(db_create_group({"other", std::nullopt})); }, "默认分组", "", "other<-> "},
      {"an unknown path succeeds", [] {}, "nope", "", "默认分组<-> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSandbox s;
    s.init();
    c.arrange();
    ASSERT_TRUE(db_create_tag({"t", "red"}));
    if (c.path != "nope" && c.path != "默认分组") {
      ASSERT_TRUE(db_set_group_tags(c.path, {"t"}));
    }
    auto r = db_delete_group(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(groups_text(), c.groups_after);
    if (!c.error.empty()) {
      EXPECT_EQ(db_list_group_tags()->size(), 1u);
    }
  }
}

TEST(Tags, RecolouringKeepsHostAndGroupLinks) {
  StoreSandbox s;
  s.init();
  models::CreateHostInput in;
  in.id = "h1";
  in.name = "h1";
  in.tags = {"blue-team", "生产"};
  ASSERT_TRUE(services::create_host_record(in));
  ASSERT_TRUE(db_set_group_tags("默认分组", {"blue-team"}));

  EXPECT_EQ(db_create_tag({"blue-team", "#3366ff"}).value(), (models::Tag{"blue-team", "#3366ff"}));
  EXPECT_EQ(s.text("SELECT color FROM tags WHERE name = 'blue-team'"), "#3366ff");
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM host_tags WHERE tag_name = 'blue-team'"), 1);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM group_tags WHERE tag_name = 'blue-team'"), 1);

  // Byte order: capitals, then small letters, then Chinese.
  ASSERT_TRUE(db_create_tag({"Zed", "zinc"}));
  std::vector<std::string> tag_names;
  const auto tags = db_list_tags().value();
  for (const auto& t : tags) tag_names.push_back(t.name);
  EXPECT_THAT(tag_names, ElementsAre("Zed", "blue-team", "开发", "测试", "生产"));

  // Deleting removes it everywhere; an unknown name is fine.
  ASSERT_TRUE(db_delete_tag("blue-team"));
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM host_tags WHERE tag_name = 'blue-team'"), 0);
  EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM group_tags"), 0);
  EXPECT_EQ(services::db_get_host_with_tags("h1").value()->tags, std::vector<std::string>{"生产"});
  EXPECT_TRUE(db_delete_tag("never-there"));
}

TEST(GroupTags, ReplaceIsAllOrNothing) {
  StoreSandbox s;
  s.init();
  for (auto t : {"a", "b"}) ASSERT_TRUE(db_create_tag({t, "zinc"}));
  ASSERT_TRUE(db_create_group({"z", std::nullopt}));
  ASSERT_TRUE(db_set_group_tags("z", {"a", "b", "a"}));
  ASSERT_TRUE(db_set_group_tags("默认分组", {"b"}));
  auto links = [] {
    std::string out;
    const auto all = db_list_group_tags().value();
    for (const auto& l : all) out += l.group_path + ":" + l.tag_name + " ";
    return out;
  };
  EXPECT_EQ(links(), "z:a z:b 默认分组:b ");
  auto bad = db_set_group_tags("z", {"a", "missing"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(links(), "z:a z:b 默认分组:b ");
  EXPECT_EQ(db_set_group_tags("nope", {"a"}).error().text(), "分组不存在: nope");
  ASSERT_TRUE(db_set_group_tags("z", {}));
  EXPECT_EQ(links(), "默认分组:b ");
}

TEST(StoreOperations, FailWhileNotInitialised) {
  StoreSandbox s;  // nothing installed
  EXPECT_EQ(db_list_groups().error().text(), "数据库尚未初始化");
  EXPECT_EQ(db_create_tag({"a", "b"}).error().text(), "数据库尚未初始化");
  EXPECT_EQ(db_delete_group("x").error().text(), "数据库尚未初始化");
  EXPECT_EQ(services::list_all().error().text(), "数据库尚未初始化");
  EXPECT_FALSE(std::filesystem::exists(s.db_path()));
}

}  // namespace
}  // namespace marvolt::repositories
