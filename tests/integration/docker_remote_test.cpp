// The Docker commands against a real dockerd through a real sshd: availability of each kind,
// listings, actions, logs and inspection, and the files inside running containers.

#include "docker_support.hpp"

#include "runtime/base64.hpp"

#include <fstream>

using namespace dockertest;

namespace {

// One NAME=value entry for session_env, so that the shell on the sshd side finds the system's
// docker. The availability test swaps it for other PATH values to change which docker, if any, is
// found.
const std::string kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Pairs are stored in order, so a key given twice keeps its last value.
json::object args(std::initializer_list<std::pair<const char*, json::value>> kv) {
  json::object o;
  for (const auto& [k, v] : kv) o[k] = v;
  return o;
}

// The span carries the size, so zero bytes inside the string are encoded like the others and do
// not end it.
std::string b64(const std::string& bytes) {
  return marvolt::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Undecodable data gives a marker text instead of reading an empty optional, so the caller's
// comparison fails with something readable. A reply without dataBase64 throws from at().
std::string decoded(const json::value& read) {
  auto bytes = marvolt::base64::decode(std::string(read.at("dataBase64").as_string()));
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<bad base64>";
}

}  // namespace

// One daemon serves all the cases; what differs is the environment of the SSH session, which
// decides the docker that is found and the socket it talks to.
TEST(DockerRemote, AvailabilityOfEachKind) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  // permissionDenied: a docker first on PATH that runs the real client as nobody.
  char tmpl[] = "/tmp/marvolt-docker-shim-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs the writable array above and not a
  // string literal.
  const std::string shim = mkdtemp(tmpl);
  // The script calls the real client by its full path; a plain "docker" would find this script
  // again, as its folder is first on PATH. The temporary stream closes at the end of the
  // statement, so the file is complete before its mode is set.
  std::ofstream(shim + "/docker") << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups "
                                     "/usr/bin/docker \"$@\"\n";
  ::chmod((shim + "/docker").c_str(), 0755);
  ::chmod(engine.dir().c_str(), 0755);
  // dockerNotFound: a PATH with the shell's tools and no docker.
  const std::string tools = shim + "/tools";
  std::filesystem::create_directories(tools);
  // create_symlink does not check its target: a tool absent from /usr/bin would show up only
  // later, as a wrong answer in the dockerNotFound case.
  for (const char* t : {"cat", "rm", "mkdir", "mktemp"}) std::filesystem::create_symlink("/usr/bin/" + std::string(t), tools + "/" + t);

  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* code;
    // A part of the expected error text; empty for the available case, where the error has to be
    // null instead.
    const char* error_part;
  } kinds[] = {
      {"available", {kPath, "DOCKER_HOST=" + engine.host()}, "available", ""},
      {"permissionDenied", {"PATH=" + shim + ":/usr/bin:/bin", "DOCKER_HOST=" + engine.host()}, "permissionDenied",
       "permission denied"},
      {"daemonUnavailable", {kPath, "DOCKER_HOST=unix://" + engine.dir() + "/missing.sock"}, "daemonUnavailable",
       "Cannot connect to the Docker daemon"},
      {"dockerNotFound", {"PATH=" + tools, "DOCKER_HOST=" + engine.host()}, "dockerNotFound", "not found"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    // The environment belongs to the session, so each kind opens a shell of its own.
    Shell s(std::string("docker-kind-") + k.name, session_env(k.env));
    auto a = call("docker_remote_check_available", args({{"sessionId", json::string(s.id)}}));
    // An unusable docker is still a successful answer: the reason travels in code and error, and
    // the command itself does not fail.
    ASSERT_TRUE(a.ok) << a.text;
    auto v = a.value().as_object();
    EXPECT_EQ(v.at("code").as_string(), k.code) << a.text;
    if (std::string(k.code) == "available") {
      // The expected version is asked of the same daemon, so the test holds for whichever docker
      // is installed.
      EXPECT_EQ(v.at("version").as_string(), engine.docker({"version", "--format", "{{.Server.Version}}"}));
      EXPECT_TRUE(v.at("error").is_null());
    } else {
      EXPECT_NE(std::string(v.at("error").as_string()).find(k.error_part), std::string::npos) << a.text;
      EXPECT_TRUE(v.at("version").is_null());
    }
  }
  // Even a session that does not exist answers ok, with the code "unknown". The whole text is
  // compared, so the order of the keys is fixed too.
  auto gone = call("docker_remote_check_available", args({{"sessionId", "no-such-session"}}));
  ASSERT_TRUE(gone.ok);
  EXPECT_EQ(gone.text,
            R"({"available":false,"version":null,"error":"SSH 会话不存在或已断开: no-such-session（请重新连接）","code":"unknown"})");
  // This deletes the links in the tools folder, not the programs they point to.
  std::filesystem::remove_all(shim);
}

// The order matters: the listings count both containers and all three images, the logs need web
// running, the actions change only idle, and the removals come last because they lower those
// counts.
TEST(DockerRemote, ContainersImagesAndActions) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  Shell s("docker-lists", session_env({kPath, "DOCKER_HOST=" + engine.host()}));
  const json::string sid(s.id);
  // The loop writes line0 to line2999 on standard output, and one line on standard error follows:
  // 3001 lines in all, more than the largest tail the command gives.
  const std::string web = engine.run("web", {}, "marvolt-test/busybox:1",
                                     {"sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; "
                                                  "sleep 1; echo to-stderr >&2; exec sleep 1000"});  // stderr's line comes last by time
  engine.run("idle", {}, "marvolt-test/busybox:1", {"sleep", "1000"});

  auto containers = call("docker_remote_list_containers", args({{"sessionId", sid}}));
  ASSERT_TRUE(containers.ok) << containers.text;
  auto list = containers.value().as_array();
  ASSERT_EQ(list.size(), 2u);
  // The listing's order is not assumed, so web is searched for by name. Without this flag a
  // listing that lacks web would skip every check in the loop and pass.
  bool found = false;
  for (const auto& c : list) {
    if (c.at("name") != "web") continue;
    found = true;
    EXPECT_EQ(c.at("id").as_string(), web);
    EXPECT_EQ(c.at("state").as_string(), "running");
    EXPECT_EQ(c.at("image").as_string(), "marvolt-test/busybox:1");
    // Pins the number of fields in a row; a field added or dropped has to be changed here as well.
    EXPECT_EQ(c.as_object().size(), 12u);
  }
  EXPECT_TRUE(found);
  auto images = call("docker_remote_list_images", args({{"sessionId", sid}}));
  ASSERT_TRUE(images.ok) << images.text;
  EXPECT_EQ(images.value().as_array().size(), 3u);

  // Logs: standard output, then standard error; the line count clamped.
  std::string last;
  // The standard error line is written last, so once a tail of 1 returns it, the 3000 lines before
  // it are in the log and the counts below are stable.
  ASSERT_TRUE(eventually([&] {
    auto l = call("docker_remote_container_logs", args({{"sessionId", sid}, {"containerRef", "web"}, {"tail", 1}}));
    last = l.text;
    return l.ok && l.str() == "to-stderr\n";
  }, 60s)) << "the container's 3000 lines are written (slow on a loaded machine); last answer: " << last;
  // The requested tail and the lines that come back: 0 is raised to 1, a missing tail means 300,
  // and 5000 is cut to 2000. With 300, the answer is 299 lines of standard output, line2701 to
  // line2999, and then the one of standard error.
  const struct {
    json::value tail;
    std::size_t lines;
  } tails[] = {{0, 1}, {nullptr, 300}, {300, 300}, {5000, 2000}};
  for (const auto& t : tails) {
    auto a = args({{"sessionId", sid}, {"containerRef", " web "}});
    // A null leaves the key out altogether, so that row tests the default.
    if (!t.tail.is_null()) a["tail"] = t.tail;
    auto l = call("docker_remote_container_logs", a);
    ASSERT_TRUE(l.ok) << l.text;
    const std::string text = l.str();
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), t.lines) << json::serialize(a);
    EXPECT_TRUE(text.ends_with(t.lines == 1 ? "to-stderr\n" : "line2999\nto-stderr\n"));
  }

  // The full id works as a reference just as the name does.
  auto inspect = call("docker_remote_container_inspect", args({{"sessionId", sid}, {"containerRef", json::string(web)}}));
  ASSERT_TRUE(inspect.ok);
  EXPECT_EQ(json::parse(inspect.str()).as_array().at(0).at("Id").as_string(), web);
  auto unknown = call("docker_remote_container_inspect", args({{"sessionId", sid}, {"containerRef", "nope"}}));
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.str(), "Error: No such object: nope");

  // Every action, then the removals.
  const char* actions[] = {"pause", "unpause", "stop", "start", "restart"};
  // Paired by index with the actions above, and each step starts from the state the last one left:
  // unpause needs the paused container, start the exited one. Reordering one array alone, or both
  // carelessly, breaks the chain.
  const char* states[] = {"paused", "running", "exited", "running", "running"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(actions[i]);
    auto a = call("docker_remote_container_action",
                  args({{"sessionId", sid}, {"containerRef", "idle"}, {"action", actions[i]}}));
    ASSERT_TRUE(a.ok) << a.text;
    // An action has nothing to report, so success is a bare JSON null.
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(engine.docker({"inspect", "-f", "{{.State.Status}}", "idle"}), states[i]);
  }
  // docker itself knows kill, but the command takes only its own list of actions and answers with
  // its own message.
  auto kill = call("docker_remote_container_action", args({{"sessionId", sid}, {"containerRef", "idle"}, {"action", "kill"}}));
  EXPECT_EQ(kill.str(), "不支持的容器操作");
  // docker would read a reference that begins with a dash as an option, so it is refused as a
  // name, even with force.
  auto option = call("docker_remote_remove_container",
                     args({{"sessionId", sid}, {"containerRef", "--privileged"}, {"force", true}}));
  EXPECT_EQ(option.str(), "Docker 对象标识包含非法字符");
  // Both web and idle still use this image, so docker reports a conflict.
  auto in_use = call("docker_remote_remove_image",
                     args({{"sessionId", sid}, {"imageRef", "marvolt-test/busybox:1"}, {"force", false}}));
  EXPECT_FALSE(in_use.ok);
  EXPECT_NE(in_use.str().find("conflict"), std::string::npos) << in_use.text;
  // A missing force counts as false. The next call repeats the removal with force and succeeds on
  // the same running container.
  auto running = call("docker_remote_remove_container", args({{"sessionId", sid}, {"containerRef", "web"}}));
  EXPECT_FALSE(running.ok) << "without force a running container stays";
  auto removed = call("docker_remote_remove_container", args({{"sessionId", sid}, {"containerRef", "web"}, {"force", true}}));
  EXPECT_TRUE(removed.ok) << removed.text;
  // No container in this test was made from the bare image, so it can go without force.
  auto bare = call("docker_remote_remove_image", args({{"sessionId", sid}, {"imageRef", "marvolt-test/bare:1"}}));
  EXPECT_TRUE(bare.ok) << bare.text;
  // Of the two containers only idle is left.
  auto after = call("docker_remote_list_containers", args({{"sessionId", sid}}));
  EXPECT_EQ(after.value().as_array().size(), 1u);
}

// Box has the tools the commands need, bare lacks some of them, and asuser, started later, runs
// without root. The temporary folder serves both as the session's TMPDIR and as the local side of
// uploads and downloads, so the last check has to tell the two uses apart by name.
TEST(DockerRemote, FilesInsideContainers) {
  Engine engine;
  ASSERT_TRUE(engine.ok());
  char tmpl[] = "/tmp/marvolt-docker-tmp-XXXXXX";
  const std::string tmp = mkdtemp(tmpl);
  Shell s("docker-files", session_env({kPath, "DOCKER_HOST=" + engine.host(), "TMPDIR=" + tmp}));
  const json::string sid(s.id);
  // The 64 KiB tmpfs is the disk that the later write cases fill.
  engine.run("box", {"--tmpfs", "/small:size=64k"}, "marvolt-test/busybox:1", {"sleep", "1000"});
  engine.run("banner", {}, "marvolt-test/banner:1", {"sleep", "1000"});
  // Shell built-ins alone keep this container running: read waits for a newline that /dev/zero
  // never sends, so no sleep program is needed.
  engine.run("bare", {}, "marvolt-test/bare:1", {"sh", "-c", "exec sh -c 'while :; do read x; done' < /dev/zero"});
  // Goes through the engine's own client and not through the commands under test, so it checks
  // their effect independently.
  const auto in_box = [&](const std::string& script) { return engine.docker({"exec", "box", "sh", "-c", script}); };
  // Names that break careless quoting or line splitting: a real tab, a quote, a space, a leading
  // dash. The links lead to a folder, to a file and to nothing; big is 2 MiB.
  in_box("mkdir -p /srv/d && cd /srv/d && printf x > 'tab\there' && printf y > \"q'uote\" && printf z > 'sp ace' && "
         "printf w > ./-lead && ln -s /etc dirlink && ln -s /etc/passwd filelink && ln -s /gone broken && "
         "head -c 2097152 /dev/urandom > /srv/big && : > /srv/empty && printf secret > /srv/locked && chmod 600 /srv/locked");

  const auto list = [&](const std::string& path, const std::string& ref = "box") {
    return call("docker_remote_container_list_dir", args({{"sessionId", sid}, {"containerRef", json::string(ref)},
                                                          {"path", json::string(path)}}));
  };
  auto listed = list("/srv/d/");
  ASSERT_TRUE(listed.ok) << listed.text;
  std::vector<std::string> seen;
  const json::value rows = listed.value();
  for (const auto& e : rows.as_array())
    seen.push_back(std::string(e.at("kind").as_string()) + " " + std::string(e.at("path").as_string()));
  // Folders come first, then the rest by name. A link counts as what it points to, so dirlink is a
  // folder and filelink a file, while broken has no target and is "other". The slash at the end of
  // the requested path is not doubled in the results.
  EXPECT_EQ(seen, (std::vector<std::string>{"folder /srv/d/dirlink", "file /srv/d/-lead", "other /srv/d/broken",
                                            "file /srv/d/filelink", "file /srv/d/q'uote", "file /srv/d/sp ace",
                                            "file /srv/d/tab\there"}));
  EXPECT_EQ(list("/").ok, true);
  EXPECT_EQ(list("/srv/big").str(), "不是目录: /srv/big");
  EXPECT_TRUE(list("/", "banner").ok) << "a login profile's banner never reaches the listing";
  EXPECT_EQ(list("/", "bare").str(), "容器内缺少 find/stat，无法浏览文件系统");

  const auto read = [&](const std::string& path, json::value max, const std::string& ref = "box") {
    auto a = args({{"sessionId", sid}, {"containerRef", json::string(ref)}, {"path", json::string(path)}});
    // Null leaves maxBytes out, so the command's default limit applies.
    if (!max.is_null()) a["maxBytes"] = max;
    return call("docker_remote_container_read_file", a);
  };
  auto whole = read("/srv/big", nullptr);
  ASSERT_TRUE(whole.ok) << whole.text.substr(0, 200);
  EXPECT_FALSE(whole.value().at("truncated").as_bool());
  // The engine's client drops a trailing newline from its output, and random data may end in one.
  // The added dot protects the last bytes, and substr then cuts the dot off.
  EXPECT_EQ(decoded(whole.value()), in_box("cat /srv/big; echo -n .").substr(0, 2097152));
  auto cut = read("/srv/big", 1000);
  EXPECT_TRUE(cut.value().at("truncated").as_bool());
  EXPECT_EQ(decoded(cut.value()).size(), 1000u);
  // A file exactly as long as the limit is whole: one byte under a limit of 1 is not truncated.
  auto at_limit = read("/srv/d/q'uote", 1);
  EXPECT_FALSE(at_limit.value().at("truncated").as_bool());
  EXPECT_EQ(decoded(at_limit.value()), "y");
  // A limit of 0 does not mean nothing: the file's single byte still comes back.
  auto zero = read("/srv/d/sp ace", 0);
  EXPECT_EQ(decoded(zero.value()), "z");
  auto empty = read("/srv/empty", nullptr);
  EXPECT_EQ(empty.text, R"({"dataBase64":"","truncated":false})");
  EXPECT_EQ(read("/srv/d", nullptr).str(), "不是普通文件: /srv/d");
  // The exec keeps 8 MiB of a reply: a 7 MiB file's base64 loses the end markers, and the
  // read (and a download) fails there instead of answering a part.
  in_box("head -c 7340032 /dev/zero > /srv/huge");
  // 7,340,032 bytes become 9,786,712 characters of base64, more than the 8,388,608 that are kept,
  // although maxBytes itself would allow the file.
  EXPECT_EQ(read("/srv/huge", 67108864).str(), "远程 Docker 命令 stdout 标记缺失");
  EXPECT_EQ(call("docker_remote_container_download_file",
                 args({{"sessionId", sid}, {"containerRef", "box"}, {"containerPath", "/srv/huge"},
                       {"localPath", json::string(tmp + "/huge")}}))
                .str(),
            "远程 Docker 命令 stdout 标记缺失");
  // The failed download must not leave a partial local file behind.
  EXPECT_FALSE(std::filesystem::exists(tmp + "/huge"));
  // Removed to free the space, and because /srv is listed by its exact content further down.
  in_box("rm /srv/huge");
  EXPECT_EQ(read("/bin/sh", nullptr, "bare").str(), "容器内缺少 base64，无法读取文件");

  // A file the container's user may not read fails instead of reading as empty.
  engine.run("asuser", {"--user", "1000"}, "marvolt-test/busybox:1", {"sleep", "1000"});
  // Written as root with mode 600, so user 1000, whom the container's commands run as, cannot open
  // it.
  engine.docker({"exec", "-u", "0", "asuser", "sh", "-c", "printf secret > /locked && chmod 600 /locked"});
  auto locked = read("/locked", nullptr, "asuser");
  EXPECT_FALSE(locked.ok);
  EXPECT_NE(locked.str().find("Permission denied"), std::string::npos) << locked.text;

  // Writes, uploads and downloads, equal by content.
  std::string data(100'000, '\0');
  // 251 is prime, so the bytes run through all the values 0 to 250 before repeating, zero, newline
  // and bytes above 127 included. That cycle does not line up with block sizes that are powers of
  // two, so lost or swapped blocks change the hash.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) % 251);
  // The folders of the path do not exist yet and are made by the write. The space and the newline
  // around the base64 are ignored.
  auto wrote = call("docker_remote_container_write_file",
                    args({{"sessionId", sid}, {"containerRef", "box"}, {"path", "/new/dir/w.bin"},
                          {"dataBase64", json::string(" " + b64(data) + "\n")}}));
  ASSERT_TRUE(wrote.ok) << wrote.text;
  // The expected hash comes from a local copy of the same bytes. Its stream is a temporary, closed
  // and flushed before the file is hashed.
  EXPECT_EQ(in_box("sha256sum /new/dir/w.bin | cut -d' ' -f1"), [&] {
    std::ofstream(tmp + "/expected.bin", std::ios::binary) << data;
    return sha256_of(tmp + "/expected.bin");
  }());
  // grep exits with 1 when it counts no match, so "|| true" keeps the script's status at 0 while
  // the count is still printed.
  EXPECT_EQ(in_box("ls -a /new/dir | grep -c part || true"), "0");
  // Twice the data, 200,000 bytes, under a name with a space.
  std::ofstream(tmp + "/upload me.bin", std::ios::binary) << data << data;
  auto up = call("docker_remote_container_upload_file", args({{"sessionId", sid}, {"containerRef", "box"},
                                                               {"localPath", json::string(tmp + "/upload me.bin")},
                                                               {"containerPath", "/srv/d/up.bin"}}));
  ASSERT_TRUE(up.ok) << up.text;
  auto down = call("docker_remote_container_download_file", args({{"sessionId", sid}, {"containerRef", "box"},
                                                                   {"containerPath", "/srv/d/up.bin"},
                                                                   {"localPath", json::string(tmp + "/down.bin")}}));
  ASSERT_TRUE(down.ok) << down.text;
  EXPECT_EQ(sha256_of(tmp + "/down.bin"), sha256_of(tmp + "/upload me.bin"));
  auto folder_up = call("docker_remote_container_upload_file", args({{"sessionId", sid}, {"containerRef", "box"},
                                                                     {"localPath", json::string(tmp)},
                                                                     {"containerPath", "/srv/x"}}));
  EXPECT_EQ(folder_up.str(), "只能上传普通文件");

  // Each kind of target a write meets. A plain file is replaced by renaming the part over it
  // (its owner and mode carried over), so a full disk can fail the write only while the old
  // content is still whole; a link, a file with more names, one mounted over or one whose
  // owner the container's user cannot give is written in place and stays what it is, and that
  // copy is refused up front when the disk cannot hold it.
  const struct {
    const char* name;
    // The cases run in order in shared containers and build on each other: the first makes /c for
    // the link cases, and "owner not given" makes /w for "copy fails".
    const char* container;
    // In the plain file case chown comes before chmod, because a change of owner can clear the
    // set-user-ID bit of 4750. The inode number is saved so that the probe can tell a renamed file
    // from one written in place.
    std::string setup;  // as root, before the write
    std::string path;
    // Sizes are set against the 65,536 bytes of /small. 100,000 never fit. An old file of 20,480
    // and a part of 40,960 fit together (61,440), so the rename works. With a second hard link the
    // file must grow in place by another 20,480 while only 4,096 are free, so the copy is refused.
    std::size_t bytes;  // of new data, 'n' repeated
    std::string error;  // empty: the write succeeds; else the start of its error
    std::string probe;  // as root, after it
    std::string seen;
  } writes[] = {
      {"plain file", "box",
       "mkdir -p /c && printf old > /c/plain && chown 1234:5678 /c/plain && chmod 4750 /c/plain && "
       "stat -c %i /c/plain > /c/ino",
       "/c/plain", 5, "",
       "stat -c '%a %u:%g' /c/plain; cat /c/plain; echo; [ \"$(stat -c %i /c/plain)\" != \"$(cat /c/ino)\" ] && "
       "echo renamed",
       "4750 1234:5678\nnnnnn\nrenamed"},
      {"symlink", "box", "printf old > /c/real && ln -s real /c/link", "/c/link", 5, "",
       "[ -L /c/link ] && echo link; cat /c/real", "link\nnnnnn"},
      {"hard link", "box", "printf old > /c/h1 && ln /c/h1 /c/h2", "/c/h1", 5, "", "cat /c/h2; echo; stat -c %h /c/h1",
       "nnnnn\n2"},
      {"mounted over", "box", "grep -q ' /etc/hostname ' /proc/self/mountinfo", "/etc/hostname", 5, "",
       "cat /etc/hostname", "nnnnn"},
      // (busybox's base64 ignores the failed write; the size check catches the short part.)
      {"disk full before the part is whole", "box", "rm -rf /small/* && printf old > /small/keep", "/small/keep",
       100'000, "容器文件写入不完整: ", "cat /small/keep; echo; ls -A /small", "old\nkeep"},
      {"disk full, plain file renamed", "box", "rm -rf /small/* && head -c 20480 /dev/zero > /small/plain",
       "/small/plain", 40960, "", "wc -c < /small/plain; ls -A /small", "40960\nplain"},
      {"disk full, copy refused", "box",
       "rm -rf /small/* && head -c 20480 /dev/zero > /small/h1 && ln /small/h1 /small/h2", "/small/h1", 40960,
       "容器内空间不足，原文件未改动: ", "wc -c < /small/h2; ls -A /small", "20480\nh1\nh2"},
      {"owner not given", "asuser", "mkdir -m 777 /w && printf old > /w/shared && chmod 666 /w/shared", "/w/shared",
       5, "", "stat -c '%a %u:%g' /w/shared; cat /w/shared; echo; ls -A /w", "666 0:0\nnnnnn\nshared"},
      {"copy fails", "asuser", "printf old > /w/ro", "/w/ro", 5, "写入容器文件失败: ", "cat /w/ro", "old"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    // User 0 is named explicitly, because asuser's commands would otherwise run as user 1000 and
    // could neither set up nor inspect root's files.
    const auto as_root = [&](const std::string& script) {
      return engine.docker({"exec", "-u", "0", w.container, "sh", "-c", script});
    };
    as_root(w.setup);
    auto wrote = call("docker_remote_container_write_file",
                      args({{"sessionId", sid}, {"containerRef", w.container}, {"path", json::string(w.path)},
                            {"dataBase64", json::string(b64(std::string(w.bytes, 'n')))}}));
    EXPECT_EQ(wrote.ok, w.error.empty()) << wrote.text.substr(0, 300);
    if (!w.error.empty()) {
      // Only the start is compared, as the rest of the message varies with the case.
      EXPECT_TRUE(wrote.str().starts_with(w.error)) << wrote.text.substr(0, 300);
    }
    // The probe runs after failures too, where it shows that the old content survived.
    EXPECT_EQ(as_root(w.probe), w.seen);
    // A copy that failed once it may have cut the target keeps the new content, and says where.
    if (const auto at = wrote.str().find("；新内容已保存在 "); !wrote.ok && at != std::string::npos) {
      // What follows the marker is the path of the kept copy. The marker's size is counted in
      // bytes, as find counts, so its multi-byte characters are skipped whole.
      const std::string kept = wrote.str().substr(at + std::string_view("；新内容已保存在 ").size());
      EXPECT_EQ(as_root("cat '" + kept + "'"), std::string(w.bytes, 'n'));
      // Kept on purpose by the command, so it is cleared here before the searches after the loop.
      as_root("rm -f '" + kept + "'");
    }
  }
  EXPECT_EQ(in_box("find /c /small /etc -name '*.part'"), "") << "no part is left behind";
  EXPECT_EQ(engine.docker({"exec", "asuser", "find", "/w", "-name", "*.part"}), "");

  // Path operations.
  const auto op = [&](const char* command, json::object a) {
    // The object is taken by value, so the session and the container are added to a copy and each
    // call names only its own fields.
    a["sessionId"] = sid;
    a["containerRef"] = "box";
    return call(command, a);
  };
  // The missing folders /a and /a/b are made along with the file.
  EXPECT_TRUE(op("docker_remote_container_create_file", args({{"path", "/a/b/c.txt"}})).ok);
  EXPECT_EQ(in_box("ls /a/b"), "c.txt");
  // Backslashes are taken as separators, so this makes "/srv/made dir", which the next steps use.
  EXPECT_TRUE(op("docker_remote_container_mkdir", args({{"path", "\\srv\\made dir"}})).ok);
  // The source begins with a dash and the target holds a dollar sign, which has to stay a plain
  // character and not be expanded by a shell.
  EXPECT_TRUE(op("docker_remote_container_rename_path", args({{"from", "/srv/d/-lead"}, {"to", "/srv/made dir/$x"}})).ok);
  EXPECT_EQ(in_box("cat '/srv/made dir/$x'"), "w");
  // 2541 is octal 4755. Only the low nine bits are applied, 2541 & 511 = 493, which is octal 755,
  // so the set-user-ID bit is dropped.
  EXPECT_TRUE(op("docker_remote_container_set_permissions", args({{"path", "/srv/made dir/$x"}, {"permissions", 2541}})).ok);
  EXPECT_EQ(in_box("stat -c %a '/srv/made dir/$x'"), "755");
  // The folder still holds a file, so the removal is recursive.
  EXPECT_TRUE(op("docker_remote_container_remove_path", args({{"path", "/srv/made dir"}})).ok);
  EXPECT_EQ(in_box("ls /srv"), "big\nd\nempty\nlocked");
  // The path is resolved before the check, so "/tmp/.." counts as the root.
  EXPECT_EQ(op("docker_remote_container_remove_path", args({{"path", "/tmp/.."}})).str(), "不允许删除容器根目录");
  // The target is resolved as well as the source: "/b/.." is the root.
  EXPECT_EQ(op("docker_remote_container_rename_path", args({{"from", "/a"}, {"to", "/b/.."}})).str(), "不允许重命名容器根目录");
  // A regular file stands where a parent folder would be needed.
  EXPECT_EQ(op("docker_remote_container_mkdir", args({{"path", "/srv/big/x"}})).ok, false);
  EXPECT_FALSE(op("docker_remote_container_set_permissions", args({{"path", "/x"}, {"permissions", -1}})).ok);

  // Nothing was left in the session's temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(tmp + "/") || [&] {
    // The test's own upload and download files are still here, so the folder is not empty and this
    // search by name prefix decides. The iterator also returns names that begin with a dot.
    for (const auto& e : std::filesystem::directory_iterator(tmp))
      if (e.path().filename().string().starts_with(".calvex_docker")) return false;
    return true;
  }());
  std::filesystem::remove_all(tmp);
}
