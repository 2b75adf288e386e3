// Archive extraction: where entries land (root renames, merges), what is never written,
// progress, cancellation and the failures. Archives come from Python's tarfile.
#include "archive/extract.hpp"

#include "archive/compress.hpp"
#include "archive/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace marvolt::archive {
namespace {

using namespace testing;

// Runs the fixture script through the shell and returns the path of the archive it wrote. The
// counter keeps names apart when one TempDir gets several archives. `kind` goes into the command
// unquoted, so it has to be a plain word. A failing script is recorded but does not stop the test,
// which then goes on with a path that may not exist.
fs::path make(const TempDir& tmp, const std::string& kind, const std::string& arg = "") {
  static int n = 0;
  const fs::path out = tmp / (kind + std::to_string(++n) + ".tgz");
  const std::string script = std::string(MARVOLT_SOURCE_DIR) + "/tests/fixtures/archive/make_archive.py";
  EXPECT_EQ(run("python3 " + sh_quote(script) + " " + kind + " " + sh_quote(out.string()) + " " + sh_quote(arg)), 0)
      << kind;
  return out;
}

// Shortens the calls below. Tests that cancel pass an operation id of their own, because
// cancel_archive_op finds the extraction by that id.
std::expected<ExtractResult, std::string> extract(const fs::path& a, const fs::path& out, const std::string& op = "x",
                                                  const ExtractLimits& limits = {}) {
  return extract_archive(a.string(), out.string(), op, limits);
}

// "a/../../x" shows why the first component alone can't decide: it is the plain name "a", yet the
// path escapes. In "a/..b/c" the component only begins with two dots, so it passes. A leading "."
// is returned as it is, not skipped.
TEST(ArchiveExtract, PathRules) {
  struct Case {
    const char* path;
    const char* first;
    bool escapes;
  } cases[] = {{"project/a.txt", "project", false}, {"./project/a", ".", false}, {"../x", "..", true},
               {"/etc/x", "/", true},               {"a/../../x", "a", true},    {"C:/x", "C:", true},
               {"a\\..\\b", "a", true},             {"", "", false},              {"//a", "/", true},
               {"a/..b/c", "a", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(first_component(c.path), c.first) << c.path;
    EXPECT_EQ(escapes_output(c.path), c.escapes) << c.path;
  }
  // The rename replaces the first component only, never a mere text prefix.
  EXPECT_EQ(rename_root("project/a", "project", "project_1"), "project_1/a");
  // A path that is nothing but the root has no separator after it and must still be renamed.
  EXPECT_EQ(rename_root("project", "project", "project_1"), "project_1");
  EXPECT_EQ(rename_root("projectx/a", "project", "project_1"), "projectx/a");
  EXPECT_EQ(rename_root("other/a", "project", "project_1"), "other/a");
}

TEST(ArchiveExtract, RoundTripOfOurOwnArchive) {
  TempDir tmp;
  const fs::path src = tmp / "proj";
  write_file(src / "a.txt", "alpha");
  // The explicit length is needed because the data starts with a zero byte, which would end a
  // plain C string at once.
  write_file(src / "deep" / "er" / "b.bin", std::string("\0\x01\x02", 3));
  fs::create_directories(src / "empty");
  ASSERT_TRUE(compress_folder(src.string(), (tmp / "p.tgz").string(), "c"));
  EventLog log;
  auto r = extract(tmp / "p.tgz", tmp / "out" / "nested");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->root, "proj");
  EXPECT_EQ(r->skipped, 0u);
  // Comparing the trees also covers the empty folder, which no file entry would bring back; file
  // contents are compared separately below.
  EXPECT_EQ(tree(tmp / "out" / "nested" / "proj"), tree(src));
  EXPECT_EQ(read_file(tmp / "out" / "nested" / "proj" / "deep" / "er" / "b.bin"), std::string("\0\x01\x02", 3));
  EXPECT_FALSE(log.events().back().contains("renamed_to"));
}

TEST(ArchiveExtract, RootLandsUnderAFreeNameOrMergesIntoAFolder) {
  // A file that holds the root's name forces a numbered name, while a folder is merged into. With
  // files "project" and "project_1" the search goes on to "project_2"; with a folder "project_1"
  // it stops there and merges.
  struct Case {
    std::vector<std::string> existing_files;  // below the output folder
    std::vector<std::string> existing_dirs;
    std::string entries;
    std::string root;
    std::vector<std::string> written;
  } cases[] = {
      {{}, {"project"}, "project/a", "project", {"project/a"}},
      {{"project"}, {}, "project/,project/a,projectx/a", "project_1", {"project_1/a"}},
      {{"project", "project_1"}, {}, "project/a", "project_2", {"project_2/a"}},
      {{"project"}, {"project_1"}, "project/a", "project_1", {"project_1/a"}},
      {{"a.txt"}, {}, "a.txt", "a.txt_1", {"a.txt_1"}},
      {{}, {}, "./x/,./x/y/z", "x", {"x/y/z"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path out = tmp / "out";
    for (const auto& f : c.existing_files) write_file(out / f, "old");
    for (const auto& d : c.existing_dirs) fs::create_directories(out / d);
    // Puts an older file where the merge is going to write, so the merging cases also meet a name
    // that is already taken.
    if (!c.existing_dirs.empty()) write_file(out / c.existing_dirs[0] / "a", "old content");
    EventLog log;
    auto r = extract(make(tmp, "names", c.entries), out);
    ASSERT_TRUE(r) << c.entries << ": " << r.error();
    EXPECT_EQ(r->root, c.root) << c.entries;
    for (const auto& w : c.written) EXPECT_TRUE(fs::is_regular_file(out / w)) << c.entries << " -> " << w;
    const auto events = log.events();
    const auto& done = events.back();
    // "project" and "x" are the roots as the archives spell them, so every other expected root in
    // the table is a rename and has to be announced in the final event.
    if (c.root != "project" && c.root != "x") {
      EXPECT_EQ(done.at("renamed_to"), c.root.c_str());
    } else {
      EXPECT_FALSE(done.contains("renamed_to"));
    }
    // The files that forced the rename must keep their content.
    for (const auto& f : c.existing_files) EXPECT_EQ(read_file(out / f), "old");
  }
  // A merge replaces the files of the same name.
  TempDir tmp;
  write_file(tmp / "out" / "project" / "a", "old content");
  ASSERT_TRUE(extract(make(tmp, "names", "project/a"), tmp / "out"));
  // The fixture's files hold their own entry path as content, which tells the new file from the
  // old one.
  EXPECT_EQ(read_file(tmp / "out" / "project" / "a"), "project/a");
}

// A hostile server's archive: nothing but the root folder is written (a file beside it is
// never replaced), and the result names what was left out.
TEST(ArchiveExtract, OnlyTheRootFolderIsWrittenAndWhatLiesOutsideIsNamed) {
  TempDir tmp;
  const fs::path out = tmp / "home";
  write_file(out / ".bashrc", "old");
  auto r = extract(make(tmp, "names", "proj/,proj/a.txt,.bashrc,other/x,../up,proj/b"), out);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->root, "proj");
  // ".bashrc", "other/x" and "../up" make three, fewer than kSkippedExamples, so all of them are
  // listed, in archive order. "proj/b" comes after them and is still written: a skipped entry does
  // not end the work.
  EXPECT_EQ(r->skipped, 3u);
  EXPECT_EQ(r->skipped_examples, (std::vector<std::string>{".bashrc", "other/x", "../up"}));
  EXPECT_EQ(read_file(out / ".bashrc"), "old");
  EXPECT_EQ(tree(out), (std::vector<std::string>{".bashrc", "proj/", "proj/a.txt", "proj/b"}));
}

// What one extraction may write is bounded by the archive's size, and by the free space
// before and during the work; past a bound it stops and takes back what it wrote.
TEST(ArchiveExtract, TheWriteCapAndTheFreeSpaceStopItCleanly) {
  // The "files" fixture with 25 holds files of 1 to 25 bytes, together 25 * 26 / 2 = 325, the
  // number in the second message. The first case's limit is 8 << 20 = 8388608 bytes.
  struct Case {
    const char* what;
    std::string kind, arg;
    std::uint64_t min_cap;
    std::vector<std::optional<std::uint64_t>> free;  // what each free-space check finds (the last one repeats)
    std::string error;
  } cases[] = {
      {"64 MiB of zeros in a tiny archive", "zeros", "64", 8 << 20, {std::nullopt},
       "归档解压后的数据超过上限（8388608 字节），已停止解压"},
      {"no room before the work", "files", "25", 1 << 30, {std::uint64_t{100}},
       "磁盘空间不足：解压还需要 325 字节，可用 100 字节，已停止解压"},
      {"the disk fills during the work", "files", "25", 1 << 30, {std::uint64_t{1} << 40, std::uint64_t{10}},
       "磁盘空间不足：解压还需要 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path out = tmp / "out";
    write_file(out / "mine.txt", "kept");
    ExtractLimits limits;
    limits.min_write_cap = c.min_cap;
    // With nothing held in reserve, the bytes needed in the message are those of the files alone.
    limits.keep_free = 0;
    // A check after every byte makes even this 325-byte archive reach a second check while it is
    // being written.
    limits.space_check_every = 1;
    std::size_t checks = 0;
    const auto free = c.free;
    // Each call takes the next answer and then stays on the last: {1 << 40, 10} lets the first
    // check pass and fails the second. `checks` is captured by reference and has to outlive the
    // extraction.
    limits.free_space = [&checks, free](const std::string&) { return free[std::min(checks++, free.size() - 1)]; };
    auto r = extract(make(tmp, c.kind, c.arg), out, "x", limits);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    // Taking back the work must leave alone what was in the folder before.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"mine.txt"}));
  }
}

// Without entries there is no first component, so the result falls back to the name "extracted".
// The output folder is created, but no folder of that name inside it.
TEST(ArchiveExtract, EmptyArchive) {
  TempDir tmp;
  EventLog log;
  auto r = extract(make(tmp, "names", ""), tmp / "created");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->root, "extracted");
  EXPECT_TRUE(fs::is_directory(tmp / "created"));
  EXPECT_TRUE(fs::is_empty(tmp / "created"));
  EXPECT_EQ(log.phases(), (std::vector<std::string>{"scanning:0", "extracting:0", "done:0"}));
}

// Progress comes at every tenth file and at the last one. For 25 files that is 10, 20 and 25; for
// 10 files the two conditions meet and give one event, not two.
TEST(ArchiveExtract, ProgressEventsByFileCount) {
  for (int count : {1, 10, 25}) {
    TempDir tmp;
    const fs::path a = make(tmp, "files", std::to_string(count));
    EventLog log;
    ASSERT_TRUE(extract(a, tmp / "out"));
    std::vector<std::string> want{"scanning:0", "extracting:0"};
    for (int n = 1; n <= count; ++n) {
      if (n % 10 == 0 || n == count) want.push_back("extracting:" + std::to_string(n));
    }
    want.push_back("done:" + std::to_string(count));
    EXPECT_EQ(log.phases(), want);
    const auto events = log.events();
    EXPECT_EQ(events[0].at("bytes_total").to_number<std::uint64_t>(), fs::file_size(a));
    EXPECT_EQ(events[0].at("current_file"), "正在扫描归档...");
    EXPECT_EQ(events[1].at("current_file"), "准备解压...");
    // The third event is the first one about files: the only file for a count of 1, otherwise the
    // tenth, "f09", since the names count from zero.
    EXPECT_EQ(events[2].at("current_file"), count == 1 ? "root/f00" : "root/f09");
    // File sizes run from 1 to `count` bytes, so 10 files add up to 55.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * (count + 1) / 2;
    EXPECT_EQ(events.back().at("bytes_processed").to_number<std::uint64_t>(), bytes);
    for (const auto& e : events) EXPECT_TRUE(e.at("error").is_null());
  }
}

TEST(ArchiveExtract, CancelAfterTheScanWritesNothingDuringTheWorkKeepsWhatWasWritten) {
  TempDir tmp;
  const fs::path a = make(tmp, "files", "25");
  {
    EventLog log;
    // Cancelling from inside the event callback fixes the moment exactly, with no timing involved.
    log.on_event([](const boost::json::object& e) {
      if (e.at("phase") == "scanning") cancel_archive_op("cx");
    });
    auto r = extract(a, tmp / "out1", "cx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "操作已取消");
    // Not even the output folder may appear when the cancellation comes before the writing.
    EXPECT_FALSE(fs::exists(tmp / "out1"));
  }
  EventLog log;
  log.on_event([](const boost::json::object& e) {
    if (e.at("phase") == "extracting" && e.at("files_processed").to_number<int>() == 10) cancel_archive_op("cx");
  });
  auto r = extract(a, tmp / "out2", "cx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "操作已取消");
  // A cancellation, unlike a failure for the cap or the space, leaves the finished files in place:
  // the ten reported ones, and no eleventh.
  EXPECT_EQ(tree(tmp / "out2" / "root").size(), 10u);
  EXPECT_EQ(log.phases().back(), "extracting:10");
}

TEST(ArchiveExtract, OnlyFilesAndFoldersAreWritten) {
  TempDir tmp;
  EventLog log;
  auto r = extract(make(tmp, "special"), tmp / "out");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree(tmp / "out"), (std::vector<std::string>{"root/", "root/a.txt", "root/c.txt"}));
  // The total counts only the entries that get written as files, so progress can reach it.
  EXPECT_EQ(log.events().back().at("files_total").to_number<int>(), 2);
}

TEST(ArchiveExtract, ModeAndTimeOfFiles) {
  TempDir tmp;
  ASSERT_TRUE(extract(make(tmp, "modes"), tmp / "out"));
  struct stat ro, rw;
  ASSERT_EQ(::stat((tmp / "out" / "root" / "ro.txt").c_str(), &ro), 0);
  ASSERT_EQ(::stat((tmp / "out" / "root" / "rw.txt").c_str(), &rw), 0);
  // No write bit may be left for owner, group or others, whereas the writable file needs only the
  // owner's bit, as the umask may take the rest.
  EXPECT_EQ(ro.st_mode & 0222, 0u);
  EXPECT_NE(rw.st_mode & 0200, 0u);
  EXPECT_EQ(ro.st_mtim.tv_sec, 1000000000);
  // The access time is set along with the modification time. Nothing reads the file before stat,
  // as that could move it.
  EXPECT_EQ(ro.st_atim.tv_sec, 1000000000);
}

// The output folder is kept through all three attempts; "project" is a folder, so each one merges
// into it. The blocking file is met first by a folder entry, then as the parent of a file entry.
// Last, a file entry meets an existing folder.
TEST(ArchiveExtract, OccupiedPaths) {
  TempDir tmp;
  write_file(tmp / "out" / "project" / "sub", "a file");
  auto r = extract(make(tmp, "names", "project/,project/sub/"), tmp / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法创建目录，路径已被文件占用: " + (tmp / "out").string() + "/project/sub");
  r = extract(make(tmp, "names", "project/sub/f"), tmp / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法创建目录，路径已被文件占用: " + (tmp / "out").string() + "/project/sub");
  fs::create_directories(tmp / "out" / "project" / "d");
  r = extract(make(tmp, "names", "project/d"), tmp / "out");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("解压文件失败 project/d: ")) << r.error();
}

TEST(ArchiveExtract, Failures) {
  TempDir tmp;
  {
    // The missing file is found before any progress is reported, so the page sees no started
    // operation.
    EventLog log;
    auto r = extract(tmp / "missing.tgz", tmp / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "归档文件不存在: " + (tmp / "missing.tgz").string());
    EXPECT_TRUE(log.events().empty());
  }
  const std::string good = read_file(make(tmp, "files", "25"));
  write_file(tmp / "truncated.tgz", good.substr(0, good.size() / 2));
  std::string corrupt = good;
  // XOR with a nonzero value changes every byte it touches, and offset 40 lies past the fixed
  // ten-byte gzip header.
  for (std::size_t i = 40; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  write_file(tmp / "corrupt.tgz", corrupt);
  write_file(tmp / "empty.tgz", "");
  // An uncompressed tar, a cut stream, damaged data and an empty file all have to fail with the
  // same prefix.
  for (const fs::path& a : {make(tmp, "plain_tar"), tmp / "truncated.tgz", tmp / "corrupt.tgz", tmp / "empty.tgz"}) {
    auto r = extract(a, tmp / "never");
    ASSERT_FALSE(r) << a;
    EXPECT_TRUE(r.error().starts_with("读取归档条目失败: ")) << a << ": " << r.error();
    EXPECT_FALSE(fs::exists(tmp / "never")) << a;  // the scan fails before anything is written
  }
}

}  // namespace
}  // namespace marvolt::archive
