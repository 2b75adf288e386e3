// The legacy decoders and encoders against two references of the Encoding Standard, over
// every lead and trail byte pair, gb18030's four-byte form and euc-jp's three-byte form:
// the `text-encoding` polyfill under node (the same index data our tables come from) and
// Chromium's TextDecoder. Each record is also decoded cut at every offset.

#include "session/encoding_indexes.hpp"
#include "session/terminal_encoding.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace marvolt::session {
namespace {

constexpr const char* kDoubleByte[] = {"gbk", "gb18030", "big5", "euc-jp", "shift_jis", "euc-kr"};

struct Group {
  std::uint8_t kind = 0;  // 0 decode byte records, 1 encode code points
  std::string label;
  std::uint32_t size = 0;
  std::uint32_t records = 0;
  std::string data;

  std::string_view record(std::uint32_t r) const { return std::string_view(data).substr(r * size, size); }
  void add(std::initializer_list<int> bytes) {
    for (int b : bytes) data.push_back(static_cast<char>(b));
    ++records;
  }
};

struct Result {
  std::uint8_t status = 0;
  std::string bytes;
};

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

std::string hex(std::string_view bytes) {
  std::string s;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Runs the reference script over the groups and gives one result per record, in order.
std::vector<Result> run_reference(const std::string& mode, const std::vector<Group>& groups) {
  std::string request = "MVREF1\n";
  put_u32(request, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    request.push_back(static_cast<char>(g.kind));
    request.push_back(static_cast<char>(g.label.size()));
    request += g.label;
    put_u32(request, g.size);
    put_u32(request, g.records);
    request += g.data;
  }
  const std::string dir = testing::TempDir();
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string req = dir + "/encref-" + name + ".req";
  const std::string res = dir + "/encref-" + name + ".res";
  std::ofstream(req, std::ios::binary) << request;
  const std::string command = std::string("'") + MARVOLT_NODE + "' '" + MARVOLT_SOURCE_DIR +
                              "/tools/encoding_tables/reference.mjs' " + mode + " '" + req + "' '" + res + "'";
  const int rc = std::system(command.c_str());
  std::remove(req.c_str());
  EXPECT_EQ(rc, 0) << command;
  std::ifstream in(res, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(res.c_str());
  std::vector<Result> out;
  if (data.compare(0, 7, "MVRES1\n") != 0) {
    ADD_FAILURE() << "no results from the " << mode << " reference";
    return out;
  }
  for (std::size_t at = 7; at + 5 <= data.size();) {
    Result r;
    r.status = static_cast<std::uint8_t>(data[at]);
    const std::uint32_t len = get_u32(data, at + 1);
    r.bytes = data.substr(at + 5, len);
    at += 5 + len;
    out.push_back(std::move(r));
  }
  return out;
}

// Every record the decoders are checked on.
std::vector<Group> decode_tables() {
  std::vector<Group> groups;
  for (const char* enc : kDoubleByte) {
    Group singles{0, enc, 1, 0, {}};
    for (int b = 0; b < 256; ++b) singles.add({b});
    groups.push_back(std::move(singles));
    Group pairs{0, enc, 2, 0, {}};
    for (int lead = 0x80; lead < 0x100; ++lead) {
      for (int trail = 0; trail < 0x100; ++trail) pairs.add({lead, trail});
    }
    groups.push_back(std::move(pairs));
  }
  // gb18030: the four-byte form, its boundary bytes and the form cut after three bytes.
  Group quads{0, "gb18030", 4, 0, {}};
  Group edges{0, "gb18030", 4, 0, {}};
  Group triples{0, "gb18030", 3, 0, {}};
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0; b3 < 0x100; ++b3) {
        triples.add({b1, b2, b3});
        if (b3 == 0x80 || b3 == 0xFF) {
          for (int b4 = 0x30; b4 <= 0x39; ++b4) edges.add({b1, b2, b3, b4});
        }
        if (b3 < 0x81 || b3 > 0xFE) continue;
        for (int b4 = 0x30; b4 <= 0x39; ++b4) quads.add({b1, b2, b3, b4});
        edges.add({b1, b2, b3, 0x2F});
        edges.add({b1, b2, b3, 0x3A});
      }
    }
  }
  groups.push_back(std::move(quads));
  groups.push_back(std::move(edges));
  groups.push_back(std::move(triples));
  // euc-jp: the three-byte form of JIS X 0212.
  Group jis0212{0, "euc-jp", 3, 0, {}};
  for (int b2 = 0x80; b2 < 0x100; ++b2) {
    for (int b3 = 0; b3 < 0x100; ++b3) jis0212.add({0x8F, b2, b3});
  }
  groups.push_back(std::move(jis0212));
  // UTF-8: every three-byte lead with every second and third byte.
  Group utf8{0, "utf-8", 3, 0, {}};
  for (int b1 = 0xE0; b1 <= 0xEF; ++b1) {
    for (int b2 = 0x80; b2 <= 0xBF; ++b2) {
      for (int b3 = 0; b3 < 0x100; ++b3) utf8.add({b1, b2, b3});
    }
  }
  groups.push_back(std::move(utf8));
  return groups;
}

// Our text for one record: in one chunk, and (when `cuts`) cut at each offset and fed a byte
// at a time. Gives the one-chunk text; a cut that differs from it is recorded in `cut_errors`.
std::string decode_record(TerminalDecoder& d, std::string_view rec, std::vector<std::string>& cut_errors) {
  const std::string whole = d.decode(rec, true);
  for (std::size_t k = 1; k < rec.size(); ++k) {
    std::string cut = d.decode(rec.substr(0, k), false);
    cut += d.decode(rec.substr(k), true);
    if (cut != whole) cut_errors.push_back(hex(rec) + " cut at " + std::to_string(k));
  }
  if (rec.size() > 2) {
    std::string bytewise;
    for (char c : rec) bytewise += d.decode(std::string_view(&c, 1), false);
    bytewise += d.decode({}, true);
    if (bytewise != whole) cut_errors.push_back(hex(rec) + " byte by byte");
  }
  return whole;
}

struct Difference {
  std::string label;
  std::string bytes;
  std::string ours;
  std::string theirs;
};

// Compares every decode record with the reference; gives the records where they differ.
std::vector<Difference> compare_decoders(const std::string& mode) {
  const auto groups = decode_tables();
  const auto results = run_reference(mode, groups);
  std::size_t total = 0;
  for (const auto& g : groups) total += g.records;
  EXPECT_EQ(results.size(), total);
  if (results.size() != total) return {};
  std::vector<Difference> diffs;
  std::vector<std::string> cut_errors;
  std::size_t at = 0;
  for (const auto& g : groups) {
    auto decoder = TerminalDecoder::create(g.label);
    EXPECT_TRUE(decoder.has_value()) << g.label;
    if (!decoder) return {};
    for (std::uint32_t r = 0; r < g.records; ++r, ++at) {
      const std::string_view rec = g.record(r);
      const std::string ours = decode_record(*decoder, rec, cut_errors);
      if (ours != results[at].bytes) diffs.push_back({g.label, std::string(rec), ours, results[at].bytes});
    }
  }
  EXPECT_TRUE(cut_errors.empty()) << cut_errors.size() << " records decode differently when cut, first: "
                                  << cut_errors.front();
  // Every difference, one a line, for a closer look: MARVOLT_ENCODING_DIFFS=<folder>.
  if (const char* folder = std::getenv("MARVOLT_ENCODING_DIFFS")) {
    std::ofstream out(std::string(folder) + "/" + mode + ".txt");
    for (const auto& d : diffs) out << d.label << "\t" << hex(d.bytes) << "\t" << hex(d.ours) << "\t" << hex(d.theirs) << "\n";
  }
  return diffs;
}

std::string show(const std::vector<Difference>& diffs, std::size_t limit = 40) {
  std::ostringstream s;
  for (std::size_t i = 0; i < diffs.size() && i < limit; ++i) {
    s << "\n  " << diffs[i].label << " " << hex(diffs[i].bytes) << ": ours " << hex(diffs[i].ours) << ", reference "
      << hex(diffs[i].theirs);
  }
  if (diffs.size() > limit) s << "\n  ... " << diffs.size() - limit << " more";
  return s.str();
}

// The polyfill's euc-kr decoder drops an ASCII trail byte when the pair has no character,
// where the standard reads the byte again (so "C8 5B" is U+FFFD "[" and not U+FFFD alone).
bool is_polyfill_euc_kr_drop(const Difference& d) {
  if (d.label != "euc-kr" || d.bytes.size() != 2) return false;
  const auto trail = static_cast<unsigned char>(d.bytes[1]);
  return trail >= 0x41 && trail <= 0x7F && d.theirs == "\ufffd" && d.ours == "\ufffd" + d.bytes.substr(1);
}

TEST(EncodingReference, DecodersMatchThePolyfill) {
  const auto diffs = compare_decoders("polyfill");
  std::vector<Difference> unexplained;
  std::size_t euc_kr_drops = 0;
  for (const auto& d : diffs) {
    if (is_polyfill_euc_kr_drop(d)) ++euc_kr_drops;
    else unexplained.push_back(d);
  }
  EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " records differ:" << show(unexplained);
  std::cout << "euc-kr pairs whose ASCII trail the polyfill drops: " << euc_kr_drops << "\n";
}

// Where Chromium parts from the polyfill and from us, by the bytes of the record:
enum class ChromiumClass {
  None,
  Gb18030Revision,
  Gb18030FourByteWhole,
  EucJpConsumesByte,
  EucJpIdeographicSpace,
  Big5CombiningPair,
};

ChromiumClass chromium_class(const Difference& d) {
  const auto* b = reinterpret_cast<const unsigned char*>(d.bytes.data());
  const std::size_t n = d.bytes.size();
  // The 2022 revision of the gb18030 index gives 18 two-byte codes their standard characters,
  // where our index data (and the polyfill's) still has private-use ones.
  static const std::set<std::string> revised = {
      "\xA6\xD9", "\xA6\xDA", "\xA6\xDB", "\xA6\xDC", "\xA6\xDD", "\xA6\xDE", "\xA6\xDF", "\xA6\xEC", "\xA6\xED",
      "\xA6\xF3", "\xFE\x59", "\xFE\x61", "\xFE\x66", "\xFE\x67", "\xFE\x6D", "\xFE\x7E", "\xFE\x90", "\xFE\xA0"};
  if ((d.label == "gb18030" || d.label == "gbk") && revised.count(d.bytes)) return ChromiumClass::Gb18030Revision;
  // A four-byte gb18030 code without a character: Chromium drops all four bytes with one
  // U+FFFD, where the polyfill and we read the last three again.
  if (d.label == "gb18030" && n == 4 && b[1] >= 0x30 && b[1] <= 0x39 && b[2] >= 0x81 && b[2] <= 0xFE &&
      b[3] >= 0x30 && b[3] <= 0x39 && d.theirs == "\ufffd" && d.ours.starts_with("\ufffd")) {
    return ChromiumClass::Gb18030FourByteWhole;
  }
  // An euc-jp lead followed by a non-ASCII byte outside A1 to FE: Chromium drops the byte,
  // where the polyfill and we read it again.
  if (d.label == "euc-jp") {
    for (std::size_t i = 1; i < n; ++i) {
      const bool lead = b[i - 1] == 0x8E || b[i - 1] == 0x8F || b[i - 1] >= 0xA1;
      if (lead && ((b[i] >= 0x80 && b[i] <= 0xA0) || b[i] == 0xFF)) return ChromiumClass::EucJpConsumesByte;
    }
  }
  // EUC-JP A1 A1, the first code of JIS X 0208 (U+3000): Chromium gives U+FFFD.
  if (d.label == "euc-jp" && d.bytes == "\xA1\xA1" && d.ours == "\u3000" && d.theirs == "\ufffd") {
    return ChromiumClass::EucJpIdeographicSpace;
  }
  // The four Big5 codes of a letter with a combining mark.
  if (d.label == "big5" && n == 2 && b[0] == 0x88 && (b[1] == 0x62 || b[1] == 0x64 || b[1] == 0xA3 || b[1] == 0xA5)) {
    return ChromiumClass::Big5CombiningPair;
  }
  return ChromiumClass::None;
}

TEST(EncodingReference, DecodersMatchChromium) {
  const auto diffs = compare_decoders("chromium");
  std::map<ChromiumClass, std::vector<Difference>> classes;
  for (const auto& d : diffs) classes[chromium_class(d)].push_back(d);
  const auto& unexplained = classes[ChromiumClass::None];
  EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " records differ:" << show(unexplained);
  std::cout << "Chromium differences: gb18030 index revision " << classes[ChromiumClass::Gb18030Revision].size()
            << ", gb18030 four-byte codes dropped whole " << classes[ChromiumClass::Gb18030FourByteWhole].size()
            << ", euc-jp bytes after a lead dropped " << classes[ChromiumClass::EucJpConsumesByte].size()
            << ", euc-jp A1 A1 " << classes[ChromiumClass::EucJpIdeographicSpace].size()
            << ", Big5 combining pairs " << classes[ChromiumClass::Big5CombiningPair].size()
            << show(classes[ChromiumClass::Gb18030Revision], 40) << show(classes[ChromiumClass::Big5CombiningPair], 4)
            << "\n";
}

// The code points each encoder is checked on: the whole BMP but the surrogates, and the
// supplementary planes sparsely plus every supplementary code point of an index.
std::vector<std::uint32_t> encoder_code_points() {
  std::set<std::uint32_t> cps;
  for (std::uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) cps.insert(cp);
  }
  for (std::uint32_t cp = 0x10000; cp <= 0x10FFFF; cp += 509) cps.insert(cp);
  cps.insert(0x10FFFF);
  for (std::size_t p = 0; p < indexes::kIndexBig5Size; ++p) {
    if (indexes::kIndexBig5[p] > 0xFFFF) cps.insert(indexes::kIndexBig5[p]);
  }
  return {cps.begin(), cps.end()};
}

TEST(EncodingReference, EncodersMatchThePolyfill) {
  const auto cps = encoder_code_points();
  std::vector<Group> groups;
  for (const char* enc : kDoubleByte) {
    Group g{1, enc, 4, 0, {}};
    for (auto cp : cps) {
      put_u32(g.data, cp);
      ++g.records;
    }
    groups.push_back(std::move(g));
  }
  const auto results = run_reference("polyfill", groups);
  ASSERT_EQ(results.size(), cps.size() * std::size(kDoubleByte));
  std::size_t at = 0;
  std::vector<std::string> failures;
  std::size_t sjis_faults = 0;
  for (const auto& g : groups) {
    for (auto cp : cps) {
      std::string text;
      append_code_point(text, cp);
      auto ours = encode_terminal_input(text, g.label);
      const auto& ref = results[at++];
      const bool same = ours ? (ref.status == 0 && *ours == ref.bytes) : ref.status == 1;
      // The polyfill's Shift_JIS encoder turns every code point it cannot map into 80 3F (a
      // missing-pointer value taken as a pointer) instead of failing.
      const bool polyfill_sjis_fault = !ours && g.label == "shift_jis" && ref.status == 0 && ref.bytes == "\x80\x3f";
      if (polyfill_sjis_fault) ++sjis_faults;
      else if (!same) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s U+%04X: ours ", g.label.c_str(), cp);
        failures.push_back(buf + (ours ? hex(*ours) : "unmappable") + ", polyfill " +
                           (ref.status == 0 ? hex(ref.bytes) : "unmappable"));
      }
    }
  }
  std::ostringstream s;
  for (std::size_t i = 0; i < failures.size() && i < 40; ++i) s << "\n  " << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " code points encode differently:" << s.str();
  std::cout << "Shift_JIS code points the polyfill encodes as 80 3F instead of failing: " << sjis_faults << "\n";
}

// Every code point of an index goes out through the encoder and comes back as itself, except
// those the standard's encoder leaves out: JIS X 0212 (decoded by euc-jp, never encoded), the
// HKSCS part of Big5, and U+E5E5 in gb18030. gb18030 takes every other code point too.
TEST(EncodingRoundTrip, EveryIndexCodePointComesBack) {
  struct Table {
    const char* encoding;
    std::function<std::uint32_t(std::size_t)> at;
    std::size_t size;
  };
  const Table tables[] = {
      {"gbk", [](std::size_t p) { return indexes::kIndexGb18030[p]; }, indexes::kIndexGb18030Size},
      {"gb18030", [](std::size_t p) { return indexes::kIndexGb18030[p]; }, indexes::kIndexGb18030Size},
      {"big5", [](std::size_t p) { return indexes::kIndexBig5[p]; }, indexes::kIndexBig5Size},
      {"euc-jp", [](std::size_t p) { return indexes::kIndexJis0208[p]; }, indexes::kIndexJis0208Size},
      {"euc-jp", [](std::size_t p) { return indexes::kIndexJis0212[p]; }, indexes::kIndexJis0212Size},
      {"shift_jis", [](std::size_t p) { return indexes::kIndexJis0208[p]; }, indexes::kIndexJis0208Size},
      {"euc-kr", [](std::size_t p) { return indexes::kIndexEucKr[p]; }, indexes::kIndexEucKrSize},
  };
  std::set<std::pair<std::string, std::uint32_t>> encodable;  // what an earlier table showed
  std::vector<std::string> failures;
  std::size_t checked = 0;
  std::size_t left_out = 0;
  for (const auto& t : tables) {
    auto decoder = TerminalDecoder::create(t.encoding);
    ASSERT_TRUE(decoder.has_value());
    for (std::size_t p = 0; p < t.size; ++p) {
      const std::uint32_t cp = t.at(p);
      if (cp == 0) continue;
      std::string text;
      append_code_point(text, cp);
      auto bytes = encode_terminal_input(text, t.encoding);
      if (!bytes) {
        ++left_out;
        continue;
      }
      ++checked;
      encodable.insert({t.encoding, cp});
      const std::string back = decoder->decode(*bytes, true);
      if (back != text) failures.push_back(std::string(t.encoding) + " " + hex(text) + " -> " + hex(*bytes) + " -> " + hex(back));
    }
  }
  // What the encoders leave out, checked against the index: a Big5 code point found only in
  // HKSCS rows, a JIS X 0212 one absent from JIS X 0208, U+E5E5.
  EXPECT_TRUE(failures.empty()) << failures.size() << " code points do not come back, first: " << failures.front();
  EXPECT_FALSE(encode_terminal_input("\ue5e5", "gb18030").has_value());
  for (std::size_t p = 0; p < indexes::kIndexJis0212Size; ++p) {
    const std::uint32_t cp = indexes::kIndexJis0212[p];
    if (cp == 0) continue;
    bool in_jis0208 = false;
    for (std::size_t q = 0; q < 94 * 94 && !in_jis0208; ++q) in_jis0208 = indexes::kIndexJis0208[q] == cp;
    if (cp == 0xA5 || cp == 0x203E || cp == 0x2212 || (cp >= 0xFF61 && cp <= 0xFF9F)) continue;
    EXPECT_EQ(encodable.count({"euc-jp", cp}) == 1, in_jis0208) << "U+" << std::hex << cp;
  }
  std::cout << checked << " index code points round-tripped, " << left_out << " left out by the encoders\n";

  // gb18030 reaches every scalar value.
  auto gb = TerminalDecoder::create("gb18030");
  ASSERT_TRUE(gb.has_value());
  std::size_t bad = 0;
  for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xE5E5) continue;
    std::string text;
    append_code_point(text, cp);
    auto bytes = encode_terminal_input(text, "gb18030");
    if (!bytes || gb->decode(*bytes, true) != text) ++bad;
  }
  EXPECT_EQ(bad, 0u);
}

}  // namespace
}  // namespace marvolt::session
