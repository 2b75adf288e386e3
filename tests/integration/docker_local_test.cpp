// The local twins of the Docker commands against the same kind of real dockerd, with this
// machine's Debian docker client, and without any docker client at all.

#include "docker_support.hpp"

using namespace dockertest;

// The commands take no session here, so they find the client and the daemon through this process's
// own environment. The test steers them with setenv: first a live socket, then a missing one, then
// a PATH without docker. The container steps need the first setting and so come before the others.
TEST(DockerLocal, TwinsOnARealDaemon) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  ::setenv("DOCKER_HOST", engine.host().c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  // One line is printed and exec turns the shell into the sleep, so the log stays exactly "hello"
  // and the container runs until it is stopped.
  const std::string id = engine.run("twin", {}, "marvolt-test/busybox:1", {"sh", "-c", "echo hello; exec sleep 1000"});

  auto a = call("docker_check_available", json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value().at("code").as_string(), "available") << a.text;
  auto listed = call("docker_list_containers", json::object());
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value().as_array().size(), 1u);
  EXPECT_EQ(listed.value().as_array()[0].at("id").as_string(), id);
  auto images = call("docker_list_images", json::object());
  EXPECT_EQ(images.value().as_array().size(), 3u);
  // Polled, because the container can be up before its echo reaches the log.
  EXPECT_TRUE(eventually([&] { return call("docker_container_logs", json::object{{"containerRef", "twin"}}).str() == "hello\n"; }));
  // The spaces around the reference are trimmed before docker sees it.
  auto inspect = call("docker_container_inspect", json::object{{"containerRef", " twin "}});
  EXPECT_EQ(json::parse(inspect.str()).as_array()[0].at("Id").as_string(), id);
  EXPECT_TRUE(call("docker_container_action", json::object{{"containerRef", "twin"}, {"action", "stop"}}).ok);
  EXPECT_EQ(engine.docker({"inspect", "-f", "{{.State.Status}}", "twin"}), "exited");
  // Action names match by case: "Start" is refused.
  EXPECT_EQ(call("docker_container_action", json::object{{"containerRef", "twin"}, {"action", "Start"}}).str(),
            "不支持的容器操作");
  // The stopped container still holds its image, so a removal without force fails.
  auto in_use = call("docker_remove_image", json::object{{"imageRef", "marvolt-test/busybox:1"}});
  EXPECT_FALSE(in_use.ok);
  // A null force is accepted as no force, which is enough for a stopped container.
  EXPECT_TRUE(call("docker_remove_container", json::object{{"containerRef", "twin"}, {"force", nullptr}}).ok);
  EXPECT_TRUE(call("docker_remove_image", json::object{{"imageRef", "marvolt-test/banner:1"}, {"force", true}}).ok);
  auto unknown = call("docker_container_logs", json::object{{"containerRef", "twin"}});
  EXPECT_EQ(unknown.str(), "Error: No such container: twin");

  ::setenv("DOCKER_HOST", ("unix://" + engine.dir() + "/missing.sock").c_str(), 1);
  // The client is still on PATH, so only the daemon is missing.
  EXPECT_EQ(call("docker_check_available", json::object()).value().at("code").as_string(), "daemonUnavailable");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(call("docker_check_available", json::object()).text,
            R"({"available":false,"version":null,"error":"未找到 docker 命令，请先安装 Docker Desktop 或 Docker CLI","code":"dockerNotFound"})");
  EXPECT_EQ(call("docker_list_containers", json::object()).str(), "未找到 docker 命令，请先安装 Docker Desktop 或 Docker CLI");
  ::setenv("PATH", "/usr/bin:/bin", 1);
}
