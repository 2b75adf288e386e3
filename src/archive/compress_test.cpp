// Folder compression: the archive's layout byte by byte where it matters, links, modes,
// progress, cancellation and the failures.
#include "archive/compress.hpp"

#include "archive/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace marvolt::archive {
namespace {

using namespace testing;

// Names come back in archive order, which the layout test relies on to find the root first.
// Headers of type 'L' are dropped because they carry a long name for the header after them and are
// not entries themselves.
std::vector<std::string> entry_names(const fs::path& tgz) {
  std::vector<std::string> out;
  for (const auto& h : raw_headers(gunzip(tgz))) {
    if (h.type == 'L') continue;
    out.push_back(h.name);
  }
  return out;
}

TEST(ArchiveCompress, RootThenFoldersThenFilesWithTheGzipHeaderAndEndBlocks) {
  TempDir tmp;
  const fs::path src = tmp / "proj";
  write_file(src / "a.txt", "alpha");
  write_file(src / "sub" / "b.txt", "beta");
  fs::create_directories(src / "empty" / "nested");
  const fs::path out = tmp / "out.tar.gz";
  ASSERT_TRUE(compress_folder(src.string(), out.string(), "layout"));

  const std::string bytes = read_file(out);
  ASSERT_GE(bytes.size(), 10u);
  // Magic, deflate, no flags, time 0, extra flags 0, system 255.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  // The command-line gzip is an independent reader: it inflates the whole member and checks the
  // CRC and length in its trailer, which the ten header bytes above say nothing about.
  EXPECT_EQ(run("gzip -t " + sh_quote(out.string()) + " 2>&1"), 0);

  // A tar file is made of 512-byte blocks. The last 1024 bytes are the two zero end blocks. The
  // block before them, at size - 1536, is the last file's data: "alpha" or "beta" padded with
  // zeros, so it is not blank whichever file the listing puts last.
  const std::string tar = gunzip(out);
  ASSERT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  EXPECT_NE(tar.substr(tar.size() - 1536, 512), std::string(512, '\0'));  // exactly two end blocks

  auto names = entry_names(out);
  // One root, three folders (sub, empty, empty/nested) and two files make six, so the root is at
  // index 0, the folders at 1 to 3 and the files at 4 and 5.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "proj/");
  // Folders (in listing order) before files; parents before their children.
  std::vector<std::string> dirs(names.begin() + 1, names.begin() + 4);
  std::vector<std::string> files(names.begin() + 4, names.end());
  EXPECT_LT(std::find(dirs.begin(), dirs.end(), "proj/empty/"), std::find(dirs.begin(), dirs.end(), "proj/empty/nested/"));
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), "proj/sub/"), dirs.end());
  // The file system decides the listing order, so the files are sorted before they are compared.
  // For the folders the test fixes just one order, that "empty/" comes before "empty/nested/".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"proj/a.txt", "proj/sub/b.txt"}));
  // GNU headers run magic and version together as "ustar", two spaces and a zero byte. POSIX
  // headers have "ustar", a zero byte and "00" there, so this comparison tells the two formats
  // apart.
  for (const auto& h : raw_headers(tar)) EXPECT_EQ(h.magic, std::string("ustar  \0", 8)) << h.name;
}

TEST(ArchiveCompress, LongNamesGoThroughLongLinkEntries) {
  TempDir tmp;
  const fs::path src = tmp / "r";
  // "r/" + 98 bytes = exactly 100: fits the name field. The other crosses it inside a
  // three-byte character.
  const std::string fits(98, 'x');
  // With "r/" in front, the 96 letters end at byte 98 and the next character takes bytes 99 to
  // 101. A cut at 100 would therefore split it. The whole name has 2 + 96 + 6 + 4 = 108 bytes.
  std::string crosses(96, 'y');
  crosses += "\xe4\xb8\xad\xe6\x96\x87.txt";  // "中文.txt"
  write_file(src / fits, "1");
  write_file(src / crosses, "2");
  const fs::path out = tmp / "long.tar.gz";
  ASSERT_TRUE(compress_folder(src.string(), out.string(), "long"));
  auto headers = raw_headers(gunzip(out));
  int long_links = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (headers[i].type != 'L') continue;
    ++long_links;
    EXPECT_EQ(headers[i].name, "././@LongLink");
    EXPECT_EQ(headers[i].long_name, "r/" + crosses);
    // A long-name record means something only together with the header after it, so it must not be
    // the last one.
    ASSERT_LT(i + 1, headers.size());
    // The record's data is the name and a closing zero byte: 108 + 1 = 109 here.
    EXPECT_EQ(headers[i].size, ("r/" + crosses).size() + 1);
  }
  EXPECT_EQ(long_links, 1);
  EXPECT_NE(std::find(entry_names(out).begin(), entry_names(out).end(), "r/" + fits), entry_names(out).end());
}

TEST(ArchiveCompress, ModesKeepExecutablesAndReadOnlyFolders) {
  TempDir tmp;
  const fs::path src = tmp / "m";
  write_file(src / "run.sh", "#!/bin/sh\n");
  write_file(src / "ro.txt", "r");
  write_file(src / "setuid", "s");
  fs::create_directories(src / "locked");
  ::chmod((src / "run.sh").c_str(), 0755);
  ::chmod((src / "ro.txt").c_str(), 0444);
  ::chmod((src / "setuid").c_str(), 04755);
  ::chmod((src / "locked").c_str(), 0500);
  const fs::path out = tmp / "m.tar.gz";
  ASSERT_TRUE(compress_folder(src.string(), out.string(), "modes"));
  std::map<std::string, unsigned> modes;
  // The mask 07777 keeps the set-id and sticky bits in the comparison. With 0777 a set-id bit left
  // in the header would go unnoticed.
  for (const auto& h : raw_headers(gunzip(out))) modes[h.name] = h.mode & 07777;
  EXPECT_EQ(modes["m/run.sh"], 0755u);
  EXPECT_EQ(modes["m/ro.txt"], 0444u);
  EXPECT_EQ(modes["m/setuid"], 0755u);  // never a set-id bit
  // Folder modes are not copied as they are: 0500 on disk is stored as 0555. Reading and entering
  // are opened to everyone, while the missing write bit stays missing.
  EXPECT_EQ(modes["m/locked/"], 0555u);
  EXPECT_EQ(modes["m/"], 0755u);
}

TEST(ArchiveCompress, LinksInsideAreFollowedLinksOutsideAreSkipped) {
  TempDir tmp;
  const fs::path src = tmp / "l";
  write_file(tmp / "secret" / "id_rsa", "PRIVATE");
  write_file(src / "real.txt", "content");
  fs::create_directories(src / "dir");
  write_file(src / "dir" / "inner.txt", "i");
  fs::create_symlink("real.txt", src / "to_file");
  fs::create_symlink("dir", src / "to_dir");
  fs::create_symlink(tmp / "secret" / "id_rsa", src / "out_file");
  fs::create_symlink(tmp / "secret", src / "out_dir");
  fs::create_symlink("missing", src / "broken");
  // The target climbs out of "dir" but still resolves to a file below "l", so what counts is where
  // a link ends and not whether its text contains "..".
  fs::create_symlink("../real.txt", src / "dir" / "up_inside");
  const fs::path out = tmp / "l.tar.gz";
  ASSERT_TRUE(compress_folder(src.string(), out.string(), "links"));
  std::map<std::string, RawHeader> by_name;
  for (auto& h : raw_headers(gunzip(out))) by_name[h.name] = h;
  EXPECT_EQ(by_name.count("l/to_file"), 1u);
  // The seven bytes are those of "content": the link is stored as a file with its target's data.
  EXPECT_EQ(by_name["l/to_file"].size, 7u);
  EXPECT_EQ(by_name.count("l/to_dir/"), 1u);
  EXPECT_EQ(by_name.count("l/to_dir/inner.txt"), 0u);  // not descended into
  EXPECT_EQ(by_name.count("l/dir/up_inside"), 1u);
  for (const char* gone : {"l/out_file", "l/out_dir/", "l/out_dir/id_rsa", "l/broken"}) {
    EXPECT_EQ(by_name.count(gone), 0u) << gone;
  }
  // Searching the whole tar stream, and not just the names, would also catch the outside file's
  // data stored under some other name.
  EXPECT_EQ(gunzip(out).find("PRIVATE"), std::string::npos);
}

TEST(ArchiveCompress, ProgressEventsByFileCount) {
  // The counts cover no file at all, a single file, a last file that is also a tenth one (10 gives
  // one event, not two) and a remainder: 25 files report at 10, 20 and 25.
  for (int count : {0, 1, 10, 25}) {
    TempDir tmp;
    const fs::path src = tmp / "p";
    fs::create_directories(src);
    for (int i = 0; i < count; ++i) write_file(src / ("f" + std::to_string(i)), std::string(i + 1, 'x'));
    EventLog log;
    ASSERT_TRUE(compress_folder(src.string(), (tmp / "p.tgz").string(), "progress"));
    std::vector<std::string> want{"scanning:0", "compressing:0"};
    for (int n = 1; n <= count; ++n) {
      if (n % 10 == 0 || n == count) want.push_back("compressing:" + std::to_string(n));
    }
    want.push_back("done:" + std::to_string(count));
    EXPECT_EQ(log.phases(), want) << count << " files";
    const auto events = log.events();
    EXPECT_EQ(events.front().at("current_file"), "正在扫描文件...");
    EXPECT_EQ(events[1].at("current_file"), "准备压缩...");
    // File i holds i + 1 bytes, so the sizes add up to count * (count + 1) / 2. For 25 files that
    // is 325.
    const std::uint64_t total = static_cast<std::uint64_t>(count) * (count + 1) / 2;
    EXPECT_EQ(events.back().at("bytes_processed").to_number<std::uint64_t>(), total);
    EXPECT_EQ(events.back().at("bytes_total").to_number<std::uint64_t>(), total);
    EXPECT_EQ(events.back().at("current_file"), "");
    for (const auto& e : events) {
      EXPECT_TRUE(e.at("error").is_null());
      EXPECT_FALSE(e.contains("renamed_to"));
    }
  }
}

TEST(ArchiveCompress, CancelDuringScanOrWorkLeavesNoOutput) {
  for (const char* phase : {"scanning", "compressing"}) {
    TempDir tmp;
    const fs::path src = tmp / "c";
    for (int i = 0; i < 5; ++i) write_file(src / ("f" + std::to_string(i)), "data");
    const fs::path out = tmp / "c.tgz";
    EventLog log;
    // The cancellation is sent from inside the phase's own event, so it arrives while
    // compress_folder is running.
    log.on_event([&](const boost::json::object& e) {
      if (e.at("phase") == phase) cancel_archive_op("cancel-me");
    });
    auto r = compress_folder(src.string(), out.string(), "cancel-me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "操作已取消") << phase;
    EXPECT_FALSE(fs::exists(out)) << phase;
    // The event that triggered the cancellation must be the last one: neither a "done" nor a
    // further count follows it.
    EXPECT_EQ(log.phases().back(), std::string(phase) + ":0");
  }
}

TEST(ArchiveCompress, FilesChangingAfterTheScan) {
  TempDir tmp;
  const fs::path src = tmp / "g";
  write_file(src / "grows", std::string(1000, 'a'));
  write_file(src / "shrinks", std::string(1000, 'b'));
  const fs::path out = tmp / "g.tgz";
  {
    // The inner block ends this log, and with it the callback that rewrites both files, before the
    // second run sets up its own.
    EventLog log;
    log.on_event([&](const boost::json::object& e) {
      // The "compressing" event with zero files comes after the scan and before the first file is
      // opened, so the scan has seen 1000 bytes for each file while the open finds 5000 and 10.
      if (e.at("phase") != "compressing" || e.at("files_processed").to_number<int>() != 0) return;
      write_file(src / "grows", std::string(5000, 'a'));
      write_file(src / "shrinks", std::string(10, 'b'));
    });
    ASSERT_TRUE(compress_folder(src.string(), out.string(), "changing"));
  }
  // Stored as read: each header's size matches the bytes stored, and real readers agree.
  std::string listing;
  ASSERT_EQ(run("tar -tvzf " + sh_quote(out.string()), &listing), 0) << listing;
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& h : raw_headers(gunzip(out))) sizes[h.name] = h.size;
  EXPECT_EQ(sizes["g/grows"], 5000u);
  EXPECT_EQ(sizes["g/shrinks"], 10u);
  // A file removed after the scan fails the whole archive and leaves the partial output.
  EventLog log;
  log.on_event([&](const boost::json::object& e) {
    if (e.at("phase") == "compressing" && e.at("files_processed").to_number<int>() == 0) fs::remove(src / "grows");
  });
  auto r = compress_folder(src.string(), out.string(), "vanished");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("打开文件失败 " + (src / "grows").string() + ": ")) << r.error();
  EXPECT_TRUE(fs::exists(out));
  // Even after the failure the partial output ends as a complete gzip member, so it passes the
  // check although files are missing from the tar inside.
  EXPECT_EQ(run("gzip -t " + sh_quote(out.string())), 0);
}

// A file that changes while it is read is stored as read, and the result names it, as GNU
// tar reports "file changed as we read it".
TEST(ArchiveCompress, FilesChangingWhileReadAreReported) {
  TempDir tmp;
  const fs::path src = tmp / "w";
  write_file(src / "grows", std::string(1000, 'a'));
  write_file(src / "rewritten", std::string(1000, 'b'));
  // This file is left alone, so a count of 2 below also shows that unchanged files are not
  // reported.
  write_file(src / "still", std::string(1000, 'c'));
  CompressOptions options;
  options.on_file_opened = [&](const std::string& relative) {
    if (relative == "grows") write_file(src / "grows", std::string(5000, 'a'));
    if (relative == "rewritten") {
      // The size stays at 1000, so size alone cannot reveal this change. The explicit time set
      // below makes the difference certain even where the file system's clock is too coarse to
      // tell two quick writes apart.
      write_file(src / "rewritten", std::string(1000, 'B'));
      const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
      ::utimensat(AT_FDCWD, (src / "rewritten").c_str(), later, 0);
    }
  };
  const fs::path out = tmp / "w.tgz";
  auto r = compress_folder(src.string(), out.string(), "changing-now", options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->changed, 2u);
  auto names = r->changed_examples;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"grows", "rewritten"}));
  // The archive stays whole: the grown file is cut at the size it had when opened.
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& h : raw_headers(gunzip(out))) sizes[h.name] = h.size;
  EXPECT_EQ(sizes["w/grows"], 1000u);
  EXPECT_EQ(run("gzip -t " + sh_quote(out.string())), 0);
}

TEST(ArchiveCompress, Failures) {
  TempDir tmp;
  write_file(tmp / "plain.txt", "x");
  struct Case {
    std::string folder;
    std::string text;
  } cases[] = {
      {(tmp / "missing").string(), "源文件夹不存在: " + (tmp / "missing").string()},
      {(tmp / "plain.txt").string(), "路径不是文件夹: " + (tmp / "plain.txt").string()},
  };
  for (const auto& c : cases) {
    EventLog log;
    const fs::path out = tmp / "never.tgz";
    auto r = compress_folder(c.folder, out.string(), "fail");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(fs::exists(out));
    // Both failures are found before the scan begins, so not even a "scanning" event is sent.
    EXPECT_TRUE(log.events().empty());
  }
  // A file where the output's folder should be.
  fs::create_directories(tmp / "src");
  // The output's parent would have to be "plain.txt", which is a regular file, so creating the
  // folder fails. The rest of the message is the system's own text, hence the prefix comparison.
  auto r = compress_folder((tmp / "src").string(), (tmp / "plain.txt" / "x.tgz").string(), "fail");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建输出目录失败: ")) << r.error();
}

TEST(ArchiveCompress, OutputFolderIsCreatedAndAnOldFileOverwritten) {
  TempDir tmp;
  write_file(tmp / "s" / "f", "new");
  const fs::path out = tmp / "deep" / "er" / "o.tgz";
  ASSERT_TRUE(compress_folder((tmp / "s").string(), out.string(), "o1"));
  // The old file is far larger than the new archive. If it were overwritten without being cut, the
  // leftover 'z' bytes would follow the end of the gzip member.
  write_file(out, std::string(100000, 'z'));
  ASSERT_TRUE(compress_folder((tmp / "s").string(), out.string(), "o2"));
  EXPECT_EQ(entry_names(out), (std::vector<std::string>{"s/", "s/f"}));
}

TEST(ArchiveCompress, RootNames) {
  struct Case {
    const char* path;
    const char* root;
  } cases[] = {{"/home/u/docs", "docs"}, {"/home/u/docs/", "docs"}, {"/home/u/docs/.", "docs"}, {"docs", "docs"},
               {"/", "archive"},         {".", "archive"},          {"/home/u/..", "archive"},   {"/x/\xff\xfe", "archive"},
               {"/x/中文", "中文"}};
  // A trailing "/" or "/." does not hide the folder's name. A last component of ".." counts as no
  // name, since entries stored below it would climb out of wherever they are unpacked.
  for (const auto& c : cases) EXPECT_EQ(root_name_of(c.path), c.root) << c.path;
}

}  // namespace
}  // namespace marvolt::archive
