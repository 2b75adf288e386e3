/*
 * Checks the container file helpers at two levels. Paths, names, listings and read results go
 * through the text functions as tables of input and expected result, error texts included. The
 * shell scripts then run as real processes under dash, bash and busybox sh, against temporary
 * folders of this machine, so neither Docker nor an SSH session takes part. What the list and read
 * scripts print is fed to the same parsers, which ties both sides of each format together. Writes
 * follow the order the scripts need: make the part file, append chunks, then commit with the
 * expected size.
 */
#include "docker/container_files.hpp"

#include "docker/test_support.hpp"
#include "runtime/base64.hpp"
#include "utils/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace marvolt::docker {
namespace {

using namespace testing;
using Entry = models::ContainerFileEntry;

// Each good path must come out normalised and stay the same when checked again, and each bad one
// must give its exact error text. For the row ending in "A / ", the first pass leaves a last part
// "n'inx  A " with a space, and the second pass removes it. "/x/.. /" needs two passes as well:
// ".. " is at first an ordinary name, and turns into ".." only once trimmed.
TEST(ContainerPaths, Normalised) {
  const struct {
    std::string path;
    std::string result;
    bool ok;
  } cases[] = {
      {"  /var//log/./nginx/../  ", "/var/log", true},
      {"/..", "/", true},
      {"//", "/", true},
      {"/a/..", "/", true},
      {"\\srv\\data", "/srv/data", true},
      {"/a b/'q' $x/-rf/*", "/a b/'q' $x/-rf/*", true},
      {"/tab\there", "/tab\there", true},
      {"  /v/oog/./n'inx  A / ", "/v/oog/n'inx  A", true},
      {"/x/.. /", "/", true},
      {"C:\\data", "容器路径必须是绝对路径", false},
      {"relative/x", "容器路径必须是绝对路径", false},
      {"", "容器路径不能为空", false},
      {" \t ", "容器路径不能为空", false},
      {"/" + std::string(4095, 'a'), "/" + std::string(4095, 'a'), true},
      {"/" + std::string(4094, '/') + "aa", "容器路径过长", false},
      {"/a\nb", "容器路径包含非法字符", false},
      {"/a\rb", "容器路径包含非法字符", false},
      {std::string("/a\0b", 4), "容器路径包含非法字符", false},
  };
  // The length rows sit on both sides of the limit: "/" plus 4095 letters is exactly 4096 bytes
  // and passes. The row of slashes is 4097 bytes and fails, although it would collapse to "/aa",
  // because the length is measured before collapsing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 30));
    auto r = validate_container_path(c.path);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.result);
      EXPECT_EQ(validate_container_path(*r), *r) << "normalising again changes nothing";
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.result);
    }
  }
  const struct {
    std::string name;
    std::string error;
  } names[] = {{" a ", ""}, {".", "文件名不能包含路径分隔符"}, {"..", "文件名不能包含路径分隔符"},
               {"a/b", "文件名不能包含路径分隔符"}, {"a\\b", "文件名不能包含路径分隔符"},
               {"", "文件名不能为空"}, {"a\rb", "文件名包含非法字符"}, {".hidden", ""}};
  // An empty error text stands for an accepted name, so " a " passes: the check ignores outer
  // spaces and rejects only what is left.
  for (const auto& n : names) {
    auto r = validate_file_name(n.name);
    EXPECT_EQ(r ? std::string() : r.error(), n.error) << n.name;
  }
  EXPECT_EQ(mode_text(420), "644");
  EXPECT_EQ(mode_text(493), "755");
  // 2541 is octal 4755 and 512 is octal 1000; the bits above the lowest nine are dropped, which
  // leaves "755" and "0".
  EXPECT_EQ(mode_text(2541), "755");
  EXPECT_EQ(mode_text(0), "0");
  EXPECT_EQ(mode_text(512), "0");
}

// Covers row parsing and ordering together. "+5" reads as 5, while "-1", "x", an empty field and
// the non-octal "9" leave their value unset without losing the row. An unknown kind such as
// "socket" becomes "other", and a tab after the fourth one belongs to the name.
TEST(ContainerListing, Parse) {
  auto rows = parse_container_dir_listing("/etc/",
                                          "file\t10\t1700000000\t644\tb.txt\n"
                                          "file\t+5\t-1\t0755\tA.txt   \r\n"
                                          "folder\t4096\t1\t755\tzeta\n"
                                          "\n"
                                          "folder\tx\t\t9\tAlpha\n"
                                          "socket\t0\t0\t777\t  spaced\n"
                                          "other\t1\t2\t3\ttab\tinside\n");
  ASSERT_TRUE(rows) << rows.error();
  // Folders come first, then the rest, both by lower-case name, so "A.txt" stands before "b.txt"
  // although the script printed it later.
  const std::vector<Entry> expected = {
      {"Alpha", "/etc/Alpha", "folder", std::nullopt, std::nullopt, std::nullopt},
      {"zeta", "/etc/zeta", "folder", 4096, 1, 0755},
      {"  spaced", "/etc/spaced", "other", 0, 0, 0777},
      {"A.txt", "/etc/A.txt", "file", 5, std::nullopt, 0755},
      {"b.txt", "/etc/b.txt", "file", 10, 1700000000, 0644},
      {"tab\tinside", "/etc/tab\tinside", "other", 1, 2, 3},
  };
  EXPECT_EQ(*rows, expected);
  auto root = parse_container_dir_listing("/", "folder\t0\t0\t755\tetc\n");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->front().path, "/etc");
  EXPECT_EQ(parse_container_dir_listing("/", "")->size(), 0u);
  // Numbers too large for their type count as unset: the size does not fit 64 bits, and eleven
  // octal sevens need 33 bits where the mode has 32.
  EXPECT_EQ(parse_container_dir_listing("/", "file\t99999999999999999999\t0\t77777777777\tbig\n")->front(),
            (Entry{"big", "/big", "file", std::nullopt, 0, std::nullopt}));

  // One bad line fails the whole listing. A name holding a line break arrives as two lines, and
  // the second has no tabs. A name of spaces only vanishes with the trimming of the line's end,
  // which takes the fourth tab too and leaves four fields.
  const struct {
    std::string output;
    std::string error;
  } bad[] = {
      {"file\t1\t2\t3\tname\nline\n", "解析容器目录失败: line"},
      {"file\t1\t2\t3\t   \n", "解析容器目录失败: file\t1\t2\t3"},
      {"file\t1\t2\t3\tback\\slash\n", "文件名不能包含路径分隔符"},
      {"file\t1\t2\t3\tcar\rriage\n", "文件名包含非法字符"},
      {"banner from a profile\nfile\t1\t2\t3\tx\n", "解析容器目录失败: banner from a profile"},
  };
  for (const auto& b : bad) {
    auto r = parse_container_dir_listing("/", b.output);
    ASSERT_FALSE(r) << b.output;
    EXPECT_EQ(r.error(), b.error);
  }
  // The folder is checked before the output is looked at, so a relative one fails even with
  // nothing to parse.
  EXPECT_EQ(parse_container_dir_listing("rel", "").error(), "容器路径必须是绝对路径");
}

TEST(ContainerRead, Parse) {
  // The last marker counts: in the third case the earlier marker text stays in the data, and
  // nothing after the last one means not truncated. Line breaks and white space inside the data
  // are removed.
  const struct {
    std::string output;
    models::FileReadResult result;
  } cases[] = {
      {"aGk=\n__CALVEX_DOCKER_FILE_TRUNCATED__:0\n", {"aGk=", false}},
      {"\r\naG k=\t\n__CALVEX_DOCKER_FILE_TRUNCATED__: 1\n", {"aGk=", true}},
      {"__CALVEX_DOCKER_FILE_TRUNCATED__:1\n__CALVEX_DOCKER_FILE_TRUNCATED__:", {"__CALVEX_DOCKER_FILE_TRUNCATED__:1", false}},
      {"\n__CALVEX_DOCKER_FILE_TRUNCATED__:0\n", {"", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_container_file_read(c.output), c.result) << c.output;
  // Without the end marker the result is an error and not a short file, so output that was cut off
  // cannot pass for complete content.
  EXPECT_EQ(parse_container_file_read("aGk=\n").error(), "容器文件读取结果缺少结束标记");
}

TEST(ContainerScripts, FixedTextsAndPartNames) {
  // The sizes pin the script texts: an edit that changes a script's length fails here and has to
  // be made on purpose.
  EXPECT_EQ(CONTAINER_LIST_SCRIPT.size(), 757u);
  EXPECT_EQ(CONTAINER_READ_SCRIPT.size(), 680u);
  EXPECT_EQ(CONTAINER_WRITE_INIT_SCRIPT.size(), 113u);
  EXPECT_EQ(CONTAINER_WRITE_CHUNK_SCRIPT.size(), 184u);
  EXPECT_EQ(container_exec_args(" c1 ", "S", {"/a", "2"}),
            (DockerArgs{"exec", "c1", "sh", "-c", "S", "sh", "/a", "2"}));
  EXPECT_EQ(part_path_for("/srv/app/x.conf", "abc123"), "/srv/app/.x.conf.marvolt-abc123.part");
  EXPECT_EQ(part_path_for("/x", "abc123"), "/.x.marvolt-abc123.part");
  // The fixed pieces take 21 bytes with a six-character random part, so 234 of the 250 letters
  // stay and the name is exactly 255 bytes; the 3 subtracted are "/d/".
  const std::string long_name = std::string(250, 'n');
  const std::string part = part_path_for("/d/" + long_name, "abc123");
  EXPECT_EQ(part.size() - 3, 255u);
  const std::string wide = part_path_for("/d/" + std::string(237, 'n') + "名字", "abc123");
  EXPECT_TRUE(wide.ends_with("n.marvolt-abc123.part")) << "a character is never cut in two";
}

// The scripts themselves, run by the shells a container may have against a folder of this
// machine, with the arguments the commands give them.
struct Shell {
  // The words that start the shell, for example "busybox" and "sh"; run_script adds the rest.
  std::vector<std::string> argv;
};

// Builds the same tail as container_exec_args ("-c", the script, "sh", then the arguments), so
// positional parameters are numbered as they are in a container. If the process cannot be run, the
// test is marked failed and an empty result comes back, which lets the caller go on.
child_process::Finished run_script(const Shell& shell, std::string_view script, std::vector<std::string> args,
                                   std::vector<std::string> env = {}) {
  child_process::Request r;
  r.argv = shell.argv;
  r.argv.insert(r.argv.end(), {"-c", std::string(script), "sh"});
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  r.environment = std::move(env);
  r.limit = 30s;
  r.stream_cap = 32 << 20;
  auto out = run_now(child_process::run(std::move(r)));
  EXPECT_TRUE(out);
  return out ? *out : child_process::Finished{};
}

TEST(ContainerScripts, RunUnderEveryShell) {
  for (const Shell& shell : {Shell{{"dash"}}, Shell{{"bash"}}, Shell{{"busybox", "sh"}}}) {
    SCOPED_TRACE(shell.argv.front());
    const auto dir = test_support::make_temp_dir("container-scripts");
    std::filesystem::create_directories(dir / "Sub dir");
    // The quote, space and dollar sign in the name would show a script that expands or splits its
    // arguments.
    std::ofstream(dir / "it's $x.txt") << "hello";
    std::filesystem::create_symlink(dir / "Sub dir", dir / "link");
    std::filesystem::create_symlink(dir / "gone", dir / "broken");
    ::chmod((dir / "it's $x.txt").c_str(), 0640);

    auto listed = run_script(shell, CONTAINER_LIST_SCRIPT, {dir.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    auto rows = parse_container_dir_listing(dir.string(), listed.out);
    ASSERT_TRUE(rows) << rows.error();
    // The link to a folder is listed as a folder and the dangling link as "other". In lower-case
    // order that gives "link", "Sub dir", "broken" and the text file.
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].name, "link");
    EXPECT_EQ((*rows)[0].kind, "folder");
    EXPECT_EQ((*rows)[1].name, "Sub dir");
    EXPECT_EQ((*rows)[2].kind, "other");
    // The modification time is copied from the row itself because it differs from run to run; the
    // other fields are compared for real.
    EXPECT_EQ((*rows)[3], (Entry{"it's $x.txt", (dir / "it's $x.txt").string(), "file", 5,
                                 (*rows)[3].mtime, 0640}));
    auto not_dir = run_script(shell, CONTAINER_LIST_SCRIPT, {(dir / "it's $x.txt").string()});
    EXPECT_EQ(not_dir.exit_code, 2);
    EXPECT_EQ(not_dir.err, "不是目录: " + (dir / "it's $x.txt").string() + "\n");

    const std::string file = (dir / "it's $x.txt").string();
    // The file has five bytes, so a limit of 5 returns it whole and untruncated, while 4 cuts it
    // to "hell" and sets the flag.
    const struct {
      std::string limit;
      std::string data;
      bool truncated;
    } reads[] = {{"5", "hello", false}, {"4", "hell", true}, {"1", "h", true}};
    for (const auto& r : reads) {
      auto read = run_script(shell, CONTAINER_READ_SCRIPT, {file, r.limit});
      auto parsed = parse_container_file_read(read.out);
      ASSERT_TRUE(parsed) << read.out << read.err;
      EXPECT_EQ(parsed->data_base64, base64::encode(test_support::bytes(r.data)));
      EXPECT_EQ(parsed->truncated, r.truncated);
    }
    auto folder = run_script(shell, CONTAINER_READ_SCRIPT, {dir.string(), "10"});
    EXPECT_EQ(folder.exit_code, 2);
    EXPECT_EQ(folder.err, "不是普通文件: " + dir.string() + "\n");

    // A write: the part file beside the target, chunks, then the copy over the target.
    const std::string target = (dir / "new/deeper/f.bin").string();
    // The folders "new/deeper" do not exist yet; the part script has to create them before the
    // chunks can be appended.
    const std::string part = part_path_for(target, "abc123");
    EXPECT_EQ(run_script(shell, CONTAINER_WRITE_PART_SCRIPT, {target, part}).exit_code, 0);
    // Each chunk is base64 that decodes by itself: "aGVs" gives "hel" and "bG8=" gives "lo", five
    // bytes together.
    for (std::string_view chunk : {"aGVs", "bG8="})
      EXPECT_EQ(run_script(shell, CONTAINER_WRITE_CHUNK_SCRIPT, {part, std::string(chunk)}).exit_code, 0);
    auto again = run_script(shell, CONTAINER_WRITE_PART_SCRIPT, {target, part});
    EXPECT_NE(again.exit_code, 0) << "an existing part is never reused";
    const std::string part_short = part_path_for(target, "short1");
    EXPECT_EQ(run_script(shell, CONTAINER_WRITE_PART_SCRIPT, {target, part_short}).exit_code, 0);
    EXPECT_EQ(run_script(shell, CONTAINER_WRITE_CHUNK_SCRIPT, {part_short, "aGVs"}).exit_code, 0);
    // Only "hel" was written, so 3 bytes against the expected 5 make the commit fail; it removes
    // the part and never creates the target.
    auto short_part = run_script(shell, CONTAINER_WRITE_COMMIT_SCRIPT, {part_short, target, "5"});
    EXPECT_EQ(short_part.exit_code, 1);
    EXPECT_EQ(short_part.err, "容器文件写入不完整: 已写入 3 字节，应为 5 字节\n");
    EXPECT_FALSE(std::filesystem::exists(target)) << "the target is not touched";
    EXPECT_FALSE(std::filesystem::exists(part_short));
    EXPECT_EQ(run_script(shell, CONTAINER_WRITE_COMMIT_SCRIPT, {part, target, "5"}).exit_code, 0);
    EXPECT_EQ(test_support::read_bytes(target), "hello");
    EXPECT_FALSE(std::filesystem::exists(part));
    // The commit over each kind of target. A plain file is replaced by the part (a new inode
    // with the old mode); a link, a file with more names or one the part cannot stand in for
    // is written in place and stays what it is. `setup` and `probe` run in a folder of their own.
    const std::string fake_bin = (dir / "fake-bin").string();
    std::filesystem::create_directories(fake_bin);
    std::ofstream(fake_bin + "/df") << "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                                       "echo 'small 64 60 4 94% /small'\n";
    ::chmod((fake_bin + "/df").c_str(), 0755);
    // One row per kind of target: what to prepare, how the commit must end, and what the folder
    // must look like afterwards. For "no room to copy", 40960 new bytes over 20480 old ones need
    // 20 KB more, so with 4 KB available the commit stops before touching the file. Writing to
    // /dev/full fails midway, and there the part must survive as the only full copy of the new
    // data.
    const struct {
      const char* name;
      std::string setup;
      std::size_t bytes;  // of new data, 'n' repeated
      int status;
      std::string error;  // the start of standard error
      bool part_kept;
      std::string probe;
      std::string seen;
      bool standin_df = false;  // busybox sh runs its own df, never one on PATH
    } commits[] = {
        {"plain", "printf old > t && chmod 4750 t && stat -c %i t > ino", 5, 0, "", false,
         "stat -c %a t; cat t; echo; [ \"$(stat -c %i t)\" != \"$(cat ino)\" ] && echo renamed", "4750\nnnnnn\nrenamed\n"},
        {"new", "", 5, 0, "", false, "cat t", "nnnnn"},
        {"symlink", "printf old > real && ln -s real t", 5, 0, "", false, "[ -L t ] && echo link; cat real",
         "link\nnnnnn"},
        {"hard link", "printf old > t && ln t other && stat -c %i t > ino", 5, 0, "", false,
         "cat other; echo; stat -c %h t; [ \"$(stat -c %i t)\" = \"$(cat ino)\" ] && echo same", "nnnnn\n2\nsame\n"},
        {"folder", "mkdir t", 5, 2, "不是普通文件: ", false, "[ -d t ] && echo folder", "folder\n"},
        {"copy fails", "ln -s /dev/full t", 5, 1, "写入容器文件失败: ", true, "[ -L t ] && echo link", "link\n"},
        {"no room to copy", "head -c 20480 /dev/zero > t && ln t other", 40960, 1,
         "容器内空间不足，原文件未改动: 还需 20 KB，可用 4 KB\n", false, "wc -c < other", "20480\n", true},
    };
    for (const auto& c : commits) {
      if (c.standin_df && shell.argv.front() == "busybox") continue;
      SCOPED_TRACE(c.name);
      const auto here = test_support::make_temp_dir("container-commit");
      // Setup and probe run under bash whichever shell is being tested, so a difference between
      // rounds comes from the commit script.
      const auto in_here = [&](const std::string& script) {
        return run_script(Shell{{"bash"}}, "cd \"$1\" && " + script, {here.string()});
      };
      // ":" stands in for an empty setup, since "cd ... &&" with nothing after it is a syntax
      // error.
      ASSERT_EQ(in_here(c.setup.empty() ? ":" : c.setup).exit_code, 0);
      const std::string t = (here / "t").string();
      const std::string p = part_path_for(t, "c0mm1t");
      // The part is written directly with the size later passed to the commit, so the size check
      // passes and the case reaches the handling of its target.
      std::ofstream(p, std::ios::binary) << std::string(c.bytes, 'n');
      std::vector<std::string> env;
      if (c.standin_df) env.push_back("PATH=" + fake_bin + ":" + std::getenv("PATH"));
      auto done = run_script(shell, CONTAINER_WRITE_COMMIT_SCRIPT, {p, t, std::to_string(c.bytes)}, env);
      EXPECT_EQ(done.exit_code, c.status) << done.err;
      EXPECT_TRUE(done.err.starts_with(c.error)) << done.err;
      EXPECT_EQ(std::filesystem::exists(p), c.part_kept);
      if (c.part_kept) {
        EXPECT_TRUE(done.err.ends_with("；新内容已保存在 " + p + "\n")) << "the error names the part";
        EXPECT_EQ(test_support::read_bytes(p), std::string(c.bytes, 'n'));
      }
      EXPECT_EQ(in_here(c.probe).out, c.seen);
      std::filesystem::remove_all(here);
    }
    // The empty-file step creates parents and empties an existing file.
    EXPECT_EQ(run_script(shell, CONTAINER_WRITE_INIT_SCRIPT, {(dir / "a/b/c.txt").string()}).exit_code, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a/b/c.txt"));
    // The target still holds "hello" from the commit above, so a size of 0 shows that it was
    // emptied.
    EXPECT_EQ(run_script(shell, CONTAINER_WRITE_INIT_SCRIPT, {target}).exit_code, 0);
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace marvolt::docker
