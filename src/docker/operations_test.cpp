#include "docker/operations.hpp"

#include "docker/test_support.hpp"

#include <gtest/gtest.h>

namespace marvolt::docker {
namespace {

using namespace testing;
using K = models::DockerErrorKind;

TEST(DockerAvailability, ErrorKinds) {
  // Both sides of each rule appear here: "permission denied" alone stays Unknown because neither
  // docker.sock nor the docker daemon is mentioned, and "file not found" stays Unknown because it
  // lacks the word docker.
  const struct {
    std::string text;
    K kind;
  } cases[] = {
      {"Got permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock",
       K::PermissionDenied},
      {"PERMISSION DENIED by the docker DAEMON", K::PermissionDenied},
      {"permission denied", K::Unknown},
      {"Cannot connect to the Docker daemon at unix:///x.sock. Is the docker daemon running?", K::DaemonUnavailable},
      {"is the docker daemon running", K::DaemonUnavailable},
      {"error during connect: Get http://...", K::DaemonUnavailable},
      {"bash: line 1: docker: command not found", K::DockerNotFound},
      {"sh: 1: docker: not found", K::DockerNotFound},
      {std::string(kLocalNotFound), K::DockerNotFound},
      {"file not found", K::Unknown},
      {"SSH 会话不存在或已断开: x（请重新连接）", K::Unknown},
      {"远程 Docker 命令 stdout 标记缺失", K::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = classify_docker_error(c.text);
    // The text must come back in its first spelling, although matching is done on a lowercased
    // copy.
    EXPECT_EQ(a, (models::DockerAvailability{false, std::nullopt, c.text, c.kind}));
  }
}

TEST(DockerListings, Lines) {
  auto containers = list_docker_containers(
      "\r\n"
      R"J({"ID":123,"Names":"web","State":"  ","Status":"Up 2 hours (Paused)","Ports":"0.0.0.0:80->80/tcp"})J"
      "\r\n  \n"
      R"J({"ID":"b","State":" Running ","Status":"Exited (0)","Labels":"a=1,b=2","Size":null})J"
      "\n"
      R"J(null)J"
      "\n"
      R"J({"Status":"Paused"})J"
      "\n"
      R"J({"Status":"restarting (1)"})J"
      "\n"
      R"J({"Status":"Created"})J"
      "\n"
      R"J({"Status":"Exited (137) 2 minutes ago"})J"
      "\n"
      R"J({"Status":"Dead","Names":"n\u00e9","Names":"dup"})J"
      "\n"
      R"J({"Status":"u","Platform":null})J");
  ASSERT_TRUE(containers) << containers.error();
  // Nine records come from the nine JSON lines; the empty line and the one of blanks add none,
  // while null still counts as a record.
  ASSERT_EQ(containers->size(), 9u);
  const auto& c = *containers;
  // The ID was the number 123, and a member that is not a string reads as empty.
  EXPECT_EQ(c[0].id, "");
  EXPECT_EQ(c[0].name, "web");
  // A blank State is filled in from the status. "Up 2 hours (Paused)" gives "running" because the
  // leading "up" is tested before "paused".
  EXPECT_EQ(c[0].state, "running");
  EXPECT_EQ(c[0].status, "Up 2 hours (Paused)");
  EXPECT_EQ(c[0].ports, "0.0.0.0:80->80/tcp");
  // A State with any visible text wins over the status "Exited (0)" and keeps its surrounding
  // blanks.
  EXPECT_EQ(c[1].state, " Running ");
  EXPECT_EQ(c[1].labels, "a=1,b=2");
  EXPECT_EQ(c[2], models::DockerContainer{});
  const char* states[] = {"paused", "restarting", "created", "exited", "", ""};
  // Records 3 to 8 carry no State, so each is derived; "Dead" and "u" match no rule and leave it
  // empty.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c[3 + i].state, states[i]) << i;
  // For a repeated key the last value counts.
  EXPECT_EQ(c[7].name, "dup");

  EXPECT_EQ(list_docker_containers(" \n\r\n")->size(), 0u);
  const struct {
    std::string output;
    std::string error;
  } bad[] = {
      {R"J({"ID":"a"})J" "\nplain words here\n" R"J({"ID":"c"})J", "解析 Docker 容器列表失败: expected value at line 1 column 1"},
      {R"J({"ID":"a"} {"ID":"b"})J", "解析 Docker 容器列表失败: trailing characters at line 1 column 12"},
      {std::string(129, '[') + std::string(129, ']'), "解析 Docker 容器列表失败: recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.output.substr(0, 30));
    auto r = list_docker_containers(b.output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }

  auto images = list_docker_images(
      R"J({"ID":"sha256:1","Repository":"<none>","Tag":"<none>","Digest":"<none>","CreatedSince":"2 days ago","CreatedAt":"x","Size":"1.9MB"})J"
      "\n[]\n\"text\"");
  ASSERT_TRUE(images) << images.error();
  // Valid JSON that is not an object, here an array and a string, gives an empty record instead of
  // an error.
  ASSERT_EQ(images->size(), 3u);
  EXPECT_EQ((*images)[0], (models::DockerImage{"sha256:1", "<none>", "<none>", "<none>", "2 days ago", "x", "1.9MB"}));
  EXPECT_EQ((*images)[1], models::DockerImage{});
  auto bad_image = list_docker_images("{");
  ASSERT_FALSE(bad_image);
  EXPECT_TRUE(bad_image.error().starts_with("解析 Docker 镜像列表失败: EOF while parsing an object")) << bad_image.error();
}

TEST(DockerActions, WordsAndTails) {
  // The action word must match exactly: no trimming and no change of case.
  for (const char* ok : {"start", "stop", "restart", "pause", "unpause"}) EXPECT_EQ(parse_container_action(ok), ok);
  for (const char* no : {"Stop", " stop", "kill", "", "start "}) {
    auto r = parse_container_action(no);
    ASSERT_FALSE(r) << no;
    EXPECT_EQ(r.error(), "不支持的容器操作");
  }
  EXPECT_EQ(clamp_log_tail(std::nullopt), 300u);
  // Zero is raised to the lower bound of 1 instead of falling back to the default of 300.
  EXPECT_EQ(clamp_log_tail(0), 1u);
  EXPECT_EQ(clamp_log_tail(2000), 2000u);
  EXPECT_EQ(clamp_log_tail(5000), 2000u);
}

// The local twins, on the scripted stand-in: the arguments docker gets and what comes back.
TEST(DockerLocalTwins, ArgumentsAndResults) {
  StandIn docker;
  using Args = std::vector<std::string>;
  const Target local;

  docker.reply(" 24.0.7 \n");
  EXPECT_EQ(run_now(check_available(local)), (models::DockerAvailability{true, "24.0.7", std::nullopt, K::Available}));
  EXPECT_EQ(docker.argv(), (Args{"version", "--format", "{{.Server.Version}}"}));
  docker.reply("");
  // Status 0 is enough to be available; with nothing printed the version is an empty string, not a
  // missing one.
  EXPECT_EQ(run_now(check_available(local)), (models::DockerAvailability{true, "", std::nullopt, K::Available}));
  docker.reply("", "Cannot connect to the Docker daemon at unix:///nope.sock. Is the docker daemon running?\n", 1);
  EXPECT_EQ(run_now(check_available(local)).code, K::DaemonUnavailable);

  docker.reply(R"J({"ID":"a","Names":"web","State":"running"})J" "\n");
  auto listed = run_now(list_containers(local));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->front().name, "web");
  // The json format prints one object per line, which is the shape the line reader expects.
  EXPECT_EQ(docker.argv(), (Args{"ps", "-a", "--no-trunc", "--format", "{{json .}}"}));
  docker.reply("");
  ASSERT_TRUE(run_now(list_images(local)));
  EXPECT_EQ(docker.argv(), (Args{"images", "--digests", "--no-trunc", "--format", "{{json .}}"}));

  docker.reply("out line\n", "err line\n");
  // Standard error is appended after standard output, and the reference is trimmed before docker
  // gets it.
  EXPECT_EQ(run_now(container_logs(local, "  web  ", std::nullopt)), "out line\nerr line\n");
  EXPECT_EQ(docker.argv(), (Args{"logs", "--tail", "300", "web"}));
  (void)run_now(container_logs(local, "web", 0));
  EXPECT_EQ(docker.argv()[2], "1");
  (void)run_now(container_logs(local, "web", 5000));
  EXPECT_EQ(docker.argv()[2], "2000");

  docker.reply("[{\"Id\":\"x\"}]\n");
  // The inspection text is handed on with its final line feed.
  EXPECT_EQ(run_now(container_inspect(local, " web ")), "[{\"Id\":\"x\"}]\n");
  EXPECT_EQ(docker.argv(), (Args{"inspect", "web"}));

  docker.reply("web\n", "warning\n");
  // Output on standard error does not make an action fail while the status is 0.
  EXPECT_TRUE(run_now(container_action(local, " web ", "restart")));
  EXPECT_EQ(docker.argv(), (Args{"restart", "web"}));
  EXPECT_TRUE(run_now(remove_container(local, "web", std::nullopt)));
  EXPECT_EQ(docker.argv(), (Args{"rm", "web"}));
  EXPECT_TRUE(run_now(remove_container(local, "web", true)));
  EXPECT_EQ(docker.argv(), (Args{"rm", "-f", "web"}));
  EXPECT_TRUE(run_now(remove_image(local, "app/web:1.2", false)));
  // A force of false adds no -f, just as the missing value did for the container above.
  EXPECT_EQ(docker.argv(), (Args{"rmi", "app/web:1.2"}));

  docker.reply("", "Error: conflict: unable to remove repository reference\n", 1);
  auto refused = run_now(remove_image(local, "busybox", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Error: conflict: unable to remove repository reference");

  // Refusals run nothing; the reference is checked before the action word.
  docker.forget_argv();
  const struct {
    std::expected<void, std::string> got;
    std::string error;
  } refusals[] = {
      {run_now(container_action(local, "", "kill")), "Docker 对象标识不能为空"},
      {run_now(container_action(local, "web", "Stop")), "不支持的容器操作"},
      {run_now(remove_container(local, "-f", true)), "Docker 对象标识包含非法字符"},
      {run_now(remove_image(local, "a b", false)), "Docker 对象标识包含非法字符"},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.got);
    EXPECT_EQ(r.got.error(), r.error);
  }
  // This holds only because the recorded arguments were cleared before the table was built;
  // otherwise those of the busybox call would still be there.
  EXPECT_TRUE(docker.argv().empty());
  // 257 bytes is one past the longest accepted reference.
  auto bad_logs = run_now(container_logs(local, std::string(257, 'a'), std::nullopt));
  ASSERT_FALSE(bad_logs);
  EXPECT_EQ(bad_logs.error(), "Docker 对象标识过长");
}

// A docker that never answers is killed at the check's 8 seconds.
TEST(DockerLocalTwins, HangingDockerTimesOut) {
  StandIn docker;
  docker.hang();
  const auto started = std::chrono::steady_clock::now();
  auto a = run_now(check_available(Target{}));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 8s);
  // The upper bound leaves slack for a loaded machine and still shows that the wait ended.
  EXPECT_LT(took, 20s);
  EXPECT_EQ(a, (models::DockerAvailability{false, std::nullopt, "Docker 命令执行超时（8 秒）", K::Unknown}));
}

}  // namespace
}  // namespace marvolt::docker
