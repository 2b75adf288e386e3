// Archives against the real tools: what we pack, GNU tar, bsdtar and Python's tarfile list
// and unpack; what they pack, we unpack; hostile archives never write outside the output
// folder.
#include "archive/compress.hpp"
#include "archive/extract.hpp"
#include "archive/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace marvolt::archive {
namespace {

using namespace testing;

// The path is absolute from the source tree, so the tests do not depend on the folder they are
// started from.
const std::string kScript = std::string(MARVOLT_SOURCE_DIR) + "/tests/fixtures/archive/make_archive.py";

// The output name depends on the kind alone, so two calls with the same kind and folder give the
// same path. An archive must therefore be used before the next of its kind is made.
fs::path make(const fs::path& dir, const std::string& kind, const std::string& arg = "") {
  const fs::path out = dir / (kind + ".tgz");
  // EXPECT is needed here because gtest's ASSERT macros only work in functions returning void.
  // After a failure the path is still returned, and the caller goes on with it.
  EXPECT_EQ(run("python3 " + sh_quote(kScript) + " " + kind + " " + sh_quote(out.string()) + " " + sh_quote(arg)), 0);
  return out;
}

// A folder with the shapes that trip readers: long and multibyte names, empty and read-only
// folders, an executable, links inside and out.
void make_tricky_folder(const fs::path& root, const fs::path& outside) {
  write_file(root / "plain.txt", "plain");
  // 120 + 1 + 86 bytes (70 x's, 12 for four Chinese characters, 4 for .txt) make 207, well past
  // the 100-byte name field of a tar header, so the writer must use its long-name form.
  write_file(root / std::string(120, 'n') / (std::string(70, 'x') + "中文名字.txt"), "long");
  write_file(root / "空格 and 'quotes'" / "ünïcödé.txt", "unicode");
  fs::create_directories(root / "empty" / "nested");
  // The file goes in before the chmod below: once the folder is 0555, an ordinary user can no
  // longer create anything in it.
  write_file(root / "ro" / "inside.txt", "ro");
  ::chmod((root / "ro").c_str(), 0555);
  write_file(root / "bin" / "run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((root / "bin" / "run.sh").c_str(), 0755);
  write_file(outside / "secret", "SECRET");
  // The target is relative, so it resolves to root/plain.txt and counts as inside; link_out below
  // has a target beside the root.
  fs::create_symlink("plain.txt", root / "link_in");
  fs::create_symlink(outside / "secret", root / "link_out");
}

// The file tree with contents and modes, as one text for comparing.
std::string snapshot(const fs::path& dir) {
  std::string out;
  for (const auto& rel : tree(dir)) {
    // stat follows links, so a link reads like its target: link_in gives "link_in 0 plain", the
    // same line as a regular file with that content. Only the executable bits are compared, as 1
    // or 0, so differences in the other permission bits do not matter.
    struct stat st;
    ::stat((dir / rel).c_str(), &st);
    out += rel + " " + std::to_string(st.st_mode & 0111 ? 1 : 0);
    if (!rel.ends_with("/")) out += " " + read_file(dir / rel);
    out += "\n";
  }
  return out;
}

// Packs one tricky folder, unpacks it with three independent readers and compares each result with
// the source folder's snapshot, from which the outside link has been removed.
TEST(ArchiveInterop, OurArchivesUnpackWithGnuTarBsdtarAndPython) {
  TempDir tmp;
  const fs::path src = tmp / "tricky";
  make_tricky_folder(src, tmp / "outside");
  const fs::path a = tmp / "ours.tgz";
  ASSERT_TRUE(compress_folder(src.string(), a.string(), "interop"));
  // gzip -t decompresses everything and checks the trailer's checksum and length, so a badly
  // finished stream fails here before tar is involved.
  EXPECT_EQ(run("gzip -t " + sh_quote(a.string())), 0);

  // What every reader must see: the folder with link_in as a file and no link_out.
  std::string expected = snapshot(src);
  const std::string want_line = "link_out 0 SECRET\n";
  // This must stop the test: with npos, the erase below would throw instead of reporting what is
  // missing.
  ASSERT_NE(expected.find(want_line), std::string::npos);
  expected.erase(expected.find(want_line), want_line.size());

  const std::string q = sh_quote(a.string());
  // The archive path is already quoted inside each command, while the destination differs per
  // reader and is passed as $1.
  struct Reader {
    const char* name;
    std::string command;  // unpacks into the folder given as $1
  } readers[] = {
      {"gnu tar", "tar -xzf " + q + " -C \"$1\""},
      {"bsdtar", "bsdtar -xzf " + q + " -C \"$1\""},
      {"python tarfile", "python3 -c 'import sys,tarfile; tarfile.open(sys.argv[1]).extractall(sys.argv[2], "
                         "filter=\"tar\")' " + q + " \"$1\""},
  };
  for (const auto& r : readers) {
    const fs::path dest = tmp / (std::string("by-") + r.name);
    fs::create_directories(dest);
    std::string output;
    // The whole command is quoted a second time for the outer shell. The word after it becomes $0
    // and dest becomes $1, which keeps a folder such as "by-gnu tar" in one piece. 2>&1 puts the
    // tool's error text into the output printed on failure.
    ASSERT_EQ(run("sh -c " + sh_quote(r.command + " 2>&1") + " sh " + sh_quote(dest.string()), &output), 0)
        << r.name << ": " << output;
    EXPECT_EQ(snapshot(dest / "tricky"), expected) << r.name;
  }
  std::string listing;
  ASSERT_EQ(run("tar -tzf " + q, &listing), 0);
  EXPECT_NE(listing.find(std::string(120, 'n') + "/" + std::string(70, 'x') + "中文名字.txt"), std::string::npos);
  // The unpacked trees already lack the link; the listing shows that no entry of that name is
  // stored in the archive at all.
  EXPECT_EQ(listing.find("link_out"), std::string::npos);
}

// The opposite direction: four tool and format pairs pack the same folder, and extract_archive
// must give the same tree for each. Two archives from Python follow, for header forms tested by
// name.
TEST(ArchiveInterop, ArchivesOfGnuTarAndBsdtarUnpack) {
  TempDir tmp;
  const fs::path src = tmp / "made";
  write_file(src / "a.txt", "a");
  // With "made/" in front the stored name has 5 + 150 + 9 = 164 bytes, again too long for the
  // plain 100-byte field.
  write_file(src / std::string(150, 'p') / "deep.txt", "deep");
  write_file(src / "中文" / "文件.txt", "zh");
  fs::create_directories(src / "empty");
  fs::create_hard_link(src / "a.txt", src / "hard");
  fs::create_symlink("a.txt", src / "sym");
  ::mkfifo((src / "fifo").c_str(), 0644);
  // -C changes folder first, so stored names begin with "made/" and not with the temporary path.
  // The archives are written beside made, so none packs itself.
  const std::string from = "-C " + sh_quote(tmp.path().string()) + " made";
  struct Maker {
    const char* name;
    std::string command;
  } makers[] = {
      {"gnu", "tar -czf \"$1\" " + from},
      {"gnu-posix", "tar --format=posix -czf \"$1\" " + from},
      {"bsdtar-pax", "bsdtar --format=pax -czf \"$1\" " + from},
      {"bsdtar-ustar", "bsdtar --format=ustar -czf \"$1\" " + from},
  };
  for (const auto& m : makers) {
    const fs::path a = tmp / (std::string(m.name) + ".tgz");
    std::string output;
    ASSERT_EQ(run("sh -c " + sh_quote(m.command + " 2>&1") + " sh " + sh_quote(a.string()), &output), 0)
        << m.name << output;
    const fs::path out = tmp / (std::string("out-") + m.name);
    EventLog log;
    auto r = extract_archive(a.string(), out.string(), m.name);
    ASSERT_TRUE(r) << m.name << ": " << r.error();
    EXPECT_EQ(r->root, "made");
    // Regular files and folders only: the symbolic link and the FIFO are left out, and of the
    // two hard-linked names only the one stored with the content (the first listed) is written.
    auto written = tree(out / "made");
    EXPECT_EQ(std::count(written.begin(), written.end(), "a.txt") + std::count(written.begin(), written.end(), "hard"), 1)
        << m.name;
    // Either name may be the one stored with content, as that depends on the order in which the
    // tool lists the folder. Once exactly one is known to exist, both are erased so that a single
    // list fits all makers.
    std::erase(written, "a.txt");
    std::erase(written, "hard");
    // Compared without sorting, so the list must be in the order tree() gives. sym and fifo are
    // absent on purpose.
    std::vector<std::string> want{"empty/", std::string(150, 'p') + "/", std::string(150, 'p') + "/deep.txt", "中文/",
                                  "中文/文件.txt"};
    EXPECT_EQ(written, want) << m.name;
    EXPECT_EQ(read_file(out / "made" / std::string(150, 'p') / "deep.txt"), "deep");
    // Three files: one of the hard-linked pair, deep.txt and 文件.txt.
    EXPECT_EQ(log.events().back().at("files_total").to_number<int>(), 3) << m.name;
  }
  // Python's pax and ustar-prefix headers.
  auto r = extract_archive(make(tmp.path(), "pax").string(), (tmp / "pax").string(), "pax");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(tmp / "pax" / "root" / ("长名字长名字长名字长名字长名字长名字长名字长名字长名字长名字" + std::string(60, '-') + ".txt")),
            "pax");
  r = extract_archive(make(tmp.path(), "ustar_prefix").string(), (tmp / "ustar").string(), "ustar");
  ASSERT_TRUE(r) << r.error();
  // root, four 30-byte folders and file.txt add up to 4 + 4 * 31 + 9 = 137 bytes, so the name fits
  // only when split between the prefix and name fields.
  EXPECT_EQ(read_file(tmp / "ustar" / "root" / std::string(30, 'd') / std::string(30, 'd') / std::string(30, 'd') /
                      std::string(30, 'd') / "file.txt"),
            "ustar");
}

// The hostile archives: each is unpacked into parent/out, and parent must hold nothing else
// afterwards; `outside` stands for a folder the archive must never reach.
TEST(ArchiveInterop, HostileArchivesStayInsideTheOutputFolder) {
  TempDir tmp;
  const fs::path parent = tmp / "parent";
  const fs::path outside = tmp / "outside";
  // One row of the table. The archive is a function so that it is built in the loop, just before
  // use; several rows share the kind "names" and thus one file. prepare plants links in the output
  // folder first, and written lists what must be there afterwards, relative to it.
  struct Case {
    std::string name;
    std::function<fs::path()> archive;
    std::function<void(const fs::path& out)> prepare;
    std::string error;  // empty: succeeds
    std::vector<std::string> written;
    ExtractLimits limits;
  };
  const fs::path made = tmp / "made";
  fs::create_directories(made);
  std::vector<Case> cases;
  cases.push_back({"escaping names", [&] { return make(made, "escapes"); }, nullptr, "",
                   {"root/", "root/ok.txt", "root/ok2.txt"}, {}});
  // The link entry is not created, so root/link/ becomes a real folder and the file lands in it.
  // Had the link been followed, the file would show up in outside.
  cases.push_back({"link then file through it", [&] { return make(made, "link_then_file", outside.string()); }, nullptr,
                   "", {"root/", "root/link/", "root/link/file"}, {}});
  // The planted link must stay as it is: root/evil is listed without a slash, as a link and not as
  // a folder. This error does not begin with 归档, so the listed names are still expected after the
  // failure.
  cases.push_back({"link already in the output folder",
                   [&] { return make(made, "names", "root/,root/evil/,root/evil/file"); },
                   [&](const fs::path& out) {
                     fs::create_directories(out / "root");
                     fs::create_symlink(outside, out / "root" / "evil");
                   },
                   "无法创建目录，路径已被符号链接占用: ", {"root/", "root/evil"}, {}});
  // With the root's name taken by a link, the whole tree goes to root_1 and the link remains.
  cases.push_back({"link at the root's name",
                   [&] { return make(made, "names", "root/,root/file"); },
                   [&](const fs::path& out) {
                     fs::create_directories(out);
                     fs::create_symlink(outside, out / "root");
                   },
                   "", {"root", "root_1/", "root_1/file"}, {}});
  // outside/target does not exist, so creating a file through the link would make it appear and
  // change the listing of outside.
  cases.push_back({"a link in place of a file", [&] { return make(made, "names", "root/,root/f"); },
                   [&](const fs::path& out) {
                     fs::create_directories(out / "root");
                     fs::create_symlink(outside / "target", out / "root" / "f");
                   },
                   "", {"root/", "root/f"}, {}});
  cases.push_back({"2,000,000 empty entries", [&] { return make(made, "many", "2000000"); }, nullptr,
                   "归档条目过多（超过 1000000 个），已停止解压", {}, {}});
  cases.push_back({"a 100 GiB file header", [&] { return make(made, "huge_header"); }, nullptr,
                   "归档解压后的数据超过上限（1073741824 字节），已停止解压", {}, {}});
  ExtractLimits small;
  // The stream cap is raised to 1 TiB so that the file cap of 16 MiB, the 16777216 in the message,
  // is the one reached. The next case does the reverse with 8 MiB, or 8388608.
  small.max_file_bytes = 16 << 20;
  small.max_stream_bytes = 1ull << 40;
  cases.push_back({"gzip bomb past the size cap", [&] { return make(made, "zeros", "64"); }, nullptr,
                   "归档解压后的数据超过上限（16777216 字节），已停止解压", {}, small});
  ExtractLimits small_stream;
  small_stream.max_stream_bytes = 8 << 20;
  cases.push_back({"gzip bomb past the stream cap", [&] { return make(made, "zeros", "64"); }, nullptr,
                   "归档解压后的数据超过上限（8388608 字节），已停止解压", {}, small_stream});

  for (const auto& c : cases) {
    fs::remove_all(parent);
    fs::remove_all(outside);
    fs::create_directories(parent);
    fs::create_directories(outside);
    const fs::path a = c.archive();
    const fs::path out = parent / "out";
    if (c.prepare) c.prepare(out);
    // Taken after prepare and right before extracting, so a difference can only come from the
    // extraction.
    const auto outside_before = tree(outside);
    auto r = extract_archive(a.string(), out.string(), "hostile", c.limits);
    if (c.error.empty()) {
      // gtest evaluates the streamed text only on failure, so error() is not read from a
      // successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
    EXPECT_EQ(tree(outside), outside_before) << c.name;
    std::vector<std::string> in_parent = tree(parent);
    std::vector<std::string> expected{"out/"};
    for (const auto& w : c.written) expected.push_back("out/" + w);
    // For these errors even out/ must be missing, so its initial entry is dropped as well.
    if (c.error.starts_with("归档")) expected = {};  // refused in the scan: nothing written at all
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(in_parent, expected) << c.name;
  }
  // Nothing ever landed in the machine's /etc or beside the parent.
  EXPECT_FALSE(fs::exists("/etc/x"));
  // A name with ../../x lands here, two levels above parent/out; a single ../x would land in
  // parent, where the listing catches it.
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

TEST(ArchiveInterop, TwoGibFileRoundTrip) {
  TempDir tmp;
  const fs::path src = tmp / "big";
  fs::create_directories(src);
  // 2147484161 bytes. The 513 is one full 512-byte block and one byte, so the entry also needs 511
  // bytes of padding.
  const std::uint64_t size = (2ull << 30) + 513;  // past 2^31, not a whole block
  {
    int fd = ::open((src / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file this way leaves a hole that reads as zeros, so little disk space is used.
    // The four bytes at the very end then reveal data that was cut or shifted.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
  }
  const fs::path a = tmp / "big.tgz";
  ASSERT_TRUE(compress_folder(src.string(), a.string(), "big"));
  std::string listing;
  ASSERT_EQ(run("tar -tvzf " + sh_quote(a.string()), &listing), 0);
  EXPECT_NE(listing.find(std::to_string(size)), std::string::npos) << listing;
  // The archive unpacks to this same path, so the source has to go first; otherwise the checks
  // below could be reading the source file.
  fs::remove_all(src);
  ExtractLimits roomy;  // 2 GiB of zeros pack to a few MiB: past the usual write cap
  roomy.min_write_cap = 4ull << 30;
  auto r = extract_archive(a.string(), tmp.path().string(), "big", roomy);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::file_size(src / "big.bin"), size);
  std::string tail;
  ASSERT_EQ(run("tail -c 4 " + sh_quote((src / "big.bin").string()), &tail), 0);
  EXPECT_EQ(tail, "tail");
}

}  // namespace
}  // namespace marvolt::archive
