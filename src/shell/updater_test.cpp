// The updater's checks against files made by Debian's minisign, the update server's answer,
// the version order, and replacing a program file in a folder of its own.

#include "shell/updater_install.hpp"
#include "shell/updater_manifest.hpp"
#include "shell/updater_signature.hpp"
#include "shell/updater_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace marvolt::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::read_file;
using testing::write_file;

// The head of this test program: the start of a 64-bit ELF file of the build's machine.
std::string elf_head() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A program shorter than 64 KiB ends the read early; gcount then gives the bytes really read,
  // and the resize drops the zero bytes left after them.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// The process id keeps test programs that run at the same time apart. The name must differ between
// folders in use at once, because a second call with the same name deletes the first folder;
// remove_all is there for what an earlier process with the same id left behind.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("marvolt-updater-{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Two key pairs and a signed file, made once for the suite.
class MinisignFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first, since minisign writes the key files into it and the signatures are
    // made with those keys.
    dir_ = fresh_dir("minisign");
    mine_ = std::make_unique<MinisignKey>(dir_, "mine");
    other_ = std::make_unique<MinisignKey>(dir_, "other");
    // The file is 100,011 bytes long, so the byte at 5000 that a test flips lies well inside the
    // run of x.
    write_file(dir_ / "package", std::string(100'000, 'x') + "the package");
    // sign returns the signature file's text, so the tests can edit it as a string and leave the
    // files as they are.
    prehashed_ = mine_->sign(dir_ / "package", dir_ / "prehashed.minisig", "marvolt 3.1.64 linux x86_64");
    legacy_ = mine_->sign(dir_ / "package", dir_ / "legacy.minisig", "marvolt 3.1.64 linux x86_64", true);
    by_other_ = other_->sign(dir_ / "package", dir_ / "other.minisig", "marvolt 3.1.64 linux x86_64");
  }
  static void TearDownTestSuite() {
    mine_.reset();
    other_.reset();
    fs::remove_all(dir_);
  }

  // Takes a signature through the whole chain: parse the key, parse the signature, check the
  // trusted part, then the file. The first step that fails ends it and its error is returned, so
  // the wording tells a test which step refused.
  static std::expected<void, std::string> check(const std::string& key_text, const std::string& signature_text,
                                                const fs::path& file) {
    auto key = parse_public_key(key_text);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_signature(signature_text);
    if (!sig) return std::unexpected(sig.error());
    // This must come before verify_file: a foreign key id or an edited trusted comment is refused
    // here, before the package is opened.
    if (auto ok = verify_trusted_part(*key, *sig); !ok) return ok;
    // The size limit matters for legacy signatures, whose file is read whole; prehashed ones are
    // read in pieces.
    return verify_file(*key, *sig, file, kMaxPackageBytes);
  }

  // Static because SetUpTestSuite runs once, before any fixture object exists. The tests share
  // these values and must not change them.
  static inline fs::path dir_;
  static inline std::unique_ptr<MinisignKey> mine_, other_;
  static inline std::string prehashed_, legacy_, by_other_;
};

// Replaces the line at a zero-based index; in a signature file 0 is the untrusted comment, 1 the
// signature, 2 the trusted comment and 3 the global signature. Every line is written back with a
// newline, so a last line without one gains it. An index past the end throws from at().
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // Without a further newline nl is npos, and nl - start is still larger than what remains, so
    // substr takes the rest of the text.
    lines.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(MinisignFiles, SignaturesOfDebiansMinisignAreCheckedWhole) {
  const fs::path file = dir_ / "package";
  const fs::path flipped = dir_ / "flipped";
  std::string bytes = read_file(file);
  // Flipping one bit keeps the file's size, so only a check of the content can notice the change.
  bytes[5000] ^= 0x01;
  write_file(flipped, bytes);
  // The signature line's last base64 digit changes one bit of the signature itself.
  std::string bad_sig_line = replace_line(prehashed_, 1, [&] {
    std::string line = prehashed_.substr(prehashed_.find('\n') + 1);
    line = line.substr(0, line.find('\n'));
    // Algorithm, key id and signature are 74 bytes, which make 100 base64 characters with one "="
    // at the end. The third from the end therefore holds bits of the signature's last two bytes,
    // and the key id stays intact. An A becomes B and anything else becomes A, so the digit
    // changes whatever it was.
    line[line.size() - 3] = line[line.size() - 3] == 'A' ? 'B' : 'A';
    return line;
  }());

  struct Case {
    const char* name;
    std::string signature;
    fs::path file;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"prehashed (ED)", prehashed_, file, nullptr},
      {"legacy (Ed)", legacy_, file, nullptr},
      {"edited trusted comment", replace_line(prehashed_, 2, "trusted comment: marvolt 9.9.9 linux x86_64"), file,
       "trusted comment does not match"},
      {"wrong key id", by_other_, file, "not with the update key"},
      {"flipped byte in the package", prehashed_, flipped, "does not match its signature"},
      {"flipped byte in a legacy-signed package", legacy_, flipped, "does not match its signature"},
      {"flipped bit in the signature", bad_sig_line, file, ""},
      {"truncated signature file", prehashed_.substr(0, prehashed_.size() / 2), file, "not a minisign signature file"},
      {"no signature", "", file, "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key goes in as the configuration keeps it, so every case also passes through the base64
    // form of parse_public_key.
    auto result = check(mine_->config_text(), c.signature, c.file);
    if (!c.error) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // Has to stop the test on an unexpected success, because error() may not be called on a
      // result that holds a value.
      ASSERT_FALSE(result);
      // An empty expected text is found at position 0 of any message, so the case with the changed
      // signature accepts any wording.
      EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
  }
}

TEST_F(MinisignFiles, KeyFilesAreReadInBothForms) {
  auto from_file = parse_public_key(mine_->file_text());
  auto from_config = parse_public_key(mine_->config_text());
  ASSERT_TRUE(from_file) << from_file.error();
  ASSERT_TRUE(from_config) << from_config.error();
  EXPECT_EQ(from_file->key, from_config->key);
  // The comment line names the key id as minisign prints it.
  const std::string text = mine_->file_text();
  EXPECT_NE(text.find(key_id_text(from_file->key_id)), std::string::npos) << text;
  // One key in sixteen has an id whose first digit is a zero, which minisign leaves out.
  const struct {
    // The bytes stand least significant first, so 10 32 ... DC FE prints backwards as FEDC...3210.
    // With 0E as the top byte the leading zero goes and fifteen digits remain; an id of zero still
    // prints one digit.
    KeyId id;
    const char* text;
  } ids[] = {
      {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}, "FEDCBA9876543210"},
      {{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x0E}, "EDCBA9876543210"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{}, "0"},
  };
  for (const auto& c : ids) EXPECT_EQ(key_id_text(c.id), c.text);

  // The second line without its newline: with newlines at 10 and 20 it starts at 11 and is 20 - 10
  // - 1 = 9 characters long.
  const std::string key_line = text.substr(text.find('\n') + 1, text.find('\n', text.find('\n') + 1) - text.find('\n') - 1);
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"key line alone", key_line},
      {"comment alone", "untrusted comment: minisign public key 0123\n"},
      {"not base64", "untrusted comment: x\n!!!!\n"},
      {"a signature instead of a key", prehashed_},
      {"too long", std::string(kMaxSignatureText + 1, 'A')},
      {"empty", ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(parse_public_key(b.text));
  }
}

TEST(UpdateManifest, AnswersAreReadWithTheirRules) {
  const fs::path dir = fresh_dir("manifest");
  MinisignKey key(dir, "k");
  write_file(dir / "f", "x");
  // A real signature is needed, because parse_manifest also refuses a "signature" field whose
  // decoded text is no signature file.
  const std::string sig = key.sign(dir / "f", dir / "f.minisig", "marvolt 3.1.64 linux x86_64");
  const std::string b64 = testing::base64_of(sig);
  // In the format string doubled braces stand for single ones, so the fields end up between one
  // "{" and one "}".
  auto with = [&](std::string_view fields) { return fmt::format("{{{}}}", fields); };
  // Has no comma at either end: a case puts its own fields, ending in a comma, before it, or uses
  // it alone to leave the version out.
  const std::string good_tail = fmt::format(R"("url":"https://example.invalid/p","signature":"{}")", b64);

  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {"complete", testing::manifest_json("3.1.64", "https://example.invalid/marvolt", sig), nullptr},
      {"notes and date absent", with(R"("version":"3.1.64",)" + good_tail), nullptr},
      {"notes null", with(R"("version":"3.1.64","notes":null,)" + good_tail), nullptr},
      {"http to 127.0.0.1", testing::manifest_json("3.1.64", "http://127.0.0.1:8080/p", sig), nullptr},
      {"http to ::1", testing::manifest_json("3.1.64", "http://[::1]:8080/p", sig), nullptr},
      {"http elsewhere", testing::manifest_json("3.1.64", "http://example.invalid/p", sig), "only https"},
      {"http to localhost by name", testing::manifest_json("3.1.64", "http://localhost:8080/p", sig), "only https"},
      {"ftp", testing::manifest_json("3.1.64", "ftp://example.invalid/p", sig), "only https"},
      {"file", testing::manifest_json("3.1.64", "file:///etc/passwd", sig), "only https"},
      {"no version", with(good_tail), "no \"version\""},
      {"version not semantic", testing::manifest_json("v3.1.64", "https://x.invalid/p", sig), "not a version"},
      {"version a number", with(R"("version":3,)" + good_tail), "not a text"},
      {"notes a list", with(R"("version":"3.1.64","notes":["a"],)" + good_tail), "not a text"},
      {"no url", with(fmt::format(R"("version":"3.1.64","signature":"{}")", b64)), "no \"url\""},
      {"no signature", with(R"("version":"3.1.64","url":"https://x.invalid/p")"), "no \"signature\""},
      {"signature not base64", with(R"("version":"3.1.64","url":"https://x.invalid/p","signature":"%%%")"), "not base64"},
      {"signature not a signature file", with(fmt::format(R"("version":"3.1.64","url":"https://x.invalid/p","signature":"{}")",
                                                           testing::base64_of("hello"))),
       "not a minisign signature file"},
      {"a list", "[]", "not a JSON object"},
      {"not JSON", "<html>", "not JSON"},
      {"over 64 KiB", testing::manifest_json("3.1.64", "https://x.invalid/p", sig, std::string(70'000, 'n')), "64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_manifest(c.body);
    if (!c.error) {
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->version_text, "3.1.64");
      // The manifest carries the signature file in base64; the parsed result must hold the decoded
      // text.
      EXPECT_EQ(m->signature, sig);
    } else {
      ASSERT_FALSE(m);
      EXPECT_NE(m.error().find(c.error), std::string::npos) << m.error();
    }
  }
  auto full = parse_manifest(testing::manifest_json("3.1.64", "https://x.invalid/p", sig));
  ASSERT_TRUE(full);
  // The line break travels as a backslash and an n inside the JSON string and must come back as a
  // real newline.
  EXPECT_EQ(full->notes, "Fixes\nand more");
  EXPECT_EQ(full->pub_date, "2026-01-31T08:05:09Z");
  EXPECT_EQ(expected_trusted_comment("3.1.64", "linux", "x86_64"), "marvolt 3.1.64 linux x86_64");
  fs::remove_all(dir);
}

TEST(UpdateManifest, OnlyAHigherVersionIsAnUpdate) {
  // value() throws on a text that does not parse, so a mistyped version fails the test.
  auto v = [](const char* text) { return context::parse_semantic_version(text).value(); };
  // Numbers compare as numbers, so 3.1.100 is above 3.1.99 and pre-release 2 is below 10. A
  // release is above its own pre-releases, and build metadata does not count: 3.1.63+build.9
  // equals 3.1.63 and is no update.
  const struct {
    const char* candidate;
    const char* running;
    bool newer;
  } cases[] = {
      {"3.1.64", "3.1.63", true},   {"3.1.63", "3.1.63", false}, {"3.1.62", "3.1.63", false},
      {"3.2.0", "3.1.63", true},    {"4.0.0", "3.99.99", true},  {"3.1.100", "3.1.99", true},
      {"3.1.63", "3.1.63-rc.1", true}, {"3.1.64-rc.1", "3.1.63", true}, {"3.1.63-rc.1", "3.1.63", false},
      {"1.0.0-alpha.1", "1.0.0-alpha", true}, {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true}, {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0-2", "1.0.0-10", false}, {"3.1.63+build.9", "3.1.63", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} over {}", c.candidate, c.running));
    EXPECT_EQ(is_newer(v(c.candidate), v(c.running)), c.newer);
  }
}

// A program file in a folder of its own, and a downloaded update beside it.
class Replacing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("install");
    program_ = dir_ / "marvolt";
    write_file(program_, "the old program");
    fs::permissions(program_, fs::perms(0755));
  }
  void TearDown() override {
    // A test that stops early can leave the folder read-only, and then remove_all could not delete
    // the files in it.
    fs::permissions(dir_, fs::perms(0755));
    fs::remove_all(dir_);
  }
  // A download holding `content`.
  DownloadFile download(const std::string& content) {
    auto d = create_download_file(program_);
    EXPECT_TRUE(d) << d.error();
    EXPECT_EQ(::write(d->fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The copy carries the open descriptor, which the calling test has to close itself.
    return *d;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_, program_;
};

TEST_F(Replacing, AnExecutableReplacesTheProgramWhole) {
  const std::string elf = elf_head();
  ASSERT_TRUE(check_replaceable(program_));
  const DownloadFile d = download(elf);
  struct stat st {};
  ASSERT_EQ(::stat(d.path.c_str(), &st), 0);
  // Until it is installed, the download can be read and written by its owner alone and cannot be
  // run; the mask drops the file-type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto ok = install_file(d, program_);
  ::close(d.fd);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(program_), elf);
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The installed file has the mode the old program had, not the download's 0600.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The download's own name must be gone as well, so nothing stays beside the program.
  EXPECT_EQ(names(), std::vector<std::string>{"marvolt"});
}

TEST_F(Replacing, WhatIsNotAProgramForThisMachineIsRefused) {
  std::string elf = elf_head();
  std::string other_machine = elf;
  // Bytes 18 and 19 of an ELF header are e_machine, low byte first on a little-endian machine, so
  // 40 and 0 read as 40.
  other_machine[18] = 40;  // EM_ARM
  other_machine[19] = 0;
  std::string thirty_two_bit = elf;
  // Byte 4 is the ELF class, 1 for 32-bit and 2 for 64-bit. The rest of the head is unchanged, so
  // only the class can cause the refusal.
  thirty_two_bit[4] = 1;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"text", "#!/bin/sh\necho hi\n"}, {"empty", ""}, {"another machine", other_machine}, {"32-bit", thirty_two_bit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadFile d = download(c.content);
    auto ok = install_file(d, program_);
    ::close(d.fd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_file(program_), "the old program");
    // Clears the folder for the next case; remove reports no error when the file is already gone.
    fs::remove(d.path);
  }
}

TEST_F(Replacing, AReadOnlyFolderOrFileOrASystemFolderIsNeverReplaced) {
  // Putting a new file in the program's place changes the folder's entries, which needs write
  // permission on the folder and not just on the file.
  fs::permissions(dir_, fs::perms(0555));
  auto folder = check_replaceable(program_);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not yours or not writable"), std::string::npos) << folder.error();
  // Writable again before the next check, so that its refusal can only come from the program
  // file's own mode.
  fs::permissions(dir_, fs::perms(0755));

  fs::permissions(program_, fs::perms(0555));
  EXPECT_FALSE(check_replaceable(program_));
  fs::permissions(program_, fs::perms(0755));
  EXPECT_EQ(read_file(program_), "the old program");

  for (const char* system : {"/usr/bin/marvolt", "/opt/marvolt/marvolt", "/usr/local/bin/marvolt"}) {
    SCOPED_TRACE(system);
    auto refused = check_replaceable(system);
    ASSERT_FALSE(refused);
  }
  // Unlike the paths above, env is a file that a Linux system normally has, so the wording can be
  // checked too.
  auto packaged = check_replaceable("/usr/bin/env");
  ASSERT_FALSE(packaged);
  EXPECT_NE(packaged.error().find("system's package tools"), std::string::npos) << packaged.error();
}

TEST_F(Replacing, LeftoversOfAnInterruptedDownloadAreRemoved) {
  write_file(dir_ / ".marvolt-update-abc123", "half a download");
  write_file(dir_ / "notes.txt", "kept");
  // Creating the new download is what clears the old leftover; no separate clean-up is called.
  const DownloadFile d = download("x");
  ::close(d.fd);
  auto left = names();
  // The three are the program, notes.txt and the new download, whose name the test does not know
  // beforehand.
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(std::find(left.begin(), left.end(), ".marvolt-update-abc123") == left.end());
  EXPECT_TRUE(std::find(left.begin(), left.end(), "notes.txt") != left.end());
}

}  // namespace
}  // namespace marvolt::shell::updater
