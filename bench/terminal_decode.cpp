// Decoding speed of session output: TerminalDecoder (utf-8, gbk, big5, shift_jis) and
// decode_utf8_streaming over 64 MiB of mixed text fed in 32 KiB chunks, beside glibc iconv
// converting the same chunks in the same run. Both outputs are checked against the text the
// input was made from; a short or wrong result exits 1, a ratio below 1.0 exits 2.
//
//   terminal_decode [--mib N] [--rounds N] [--no-ratio-check]

#include "session/terminal_encoding.hpp"
#include "session/utf8_streaming.hpp"

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using marvolt::session::append_code_point;
using marvolt::session::TerminalDecoder;

constexpr std::size_t kChunk = 32 * 1024;

struct Sample {
  std::string bytes;  // the encoded stream
  std::string text;   // its UTF-8 text
};

// One character in both forms.
struct Glyph {
  std::string bytes;
  std::string text;
};

// iconv of one whole buffer; empty on failure.
std::string iconv_all(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || il != 0) return {};
  out.resize(out.size() - ol);
  return out;
}

// Characters of the ranges that iconv and our decoder read alike in `iconv_name`.
std::vector<Glyph> pool(const char* encoding, const char* iconv_name, std::vector<std::pair<char32_t, char32_t>> ranges) {
  std::vector<Glyph> glyphs;
  auto decoder = TerminalDecoder::create(encoding);
  for (auto [lo, hi] : ranges) {
    for (char32_t cp = lo; cp <= hi; ++cp) {
      std::string text;
      append_code_point(text, cp);
      std::string bytes = iconv_all(iconv_name, "UTF-8", text);
      if (bytes.empty() || bytes.size() > 4) continue;
      if (iconv_all("UTF-8", iconv_name, bytes) != text) continue;
      if (decoder->decode(bytes, true) != text) continue;
      glyphs.push_back({std::move(bytes), std::move(text)});
    }
  }
  return glyphs;
}

// Terminal-like lines: ASCII runs (prompts, paths, numbers) and runs of the pool's characters.
Sample make_sample(const std::vector<Glyph>& glyphs, std::size_t size, unsigned seed) {
  static const char* kAscii[] = {"drwxr-xr-x  2 root root  4096 ", "-rw-r--r--  1 user user 18231 ", "\x1b[0;32m",
                                 "\x1b[0m", " ls -la /var/log ", "[INFO] ", "  12.5%  ", "\r\n"};
  std::mt19937 rng(seed);
  Sample s;
  s.bytes.reserve(size + 64);
  s.text.reserve(size * 3 / 2);
  while (s.bytes.size() < size) {
    const char* a = kAscii[rng() % std::size(kAscii)];
    s.bytes += a;
    s.text += a;
    const int run = 4 + static_cast<int>(rng() % 24);
    for (int i = 0; i < run; ++i) {
      const Glyph& g = glyphs[rng() % glyphs.size()];
      s.bytes += g.bytes;
      s.text += g.text;
    }
  }
  return s;
}

struct Timing {
  double seconds = 1e99;
  bool ok = true;
};

Timing run_ours(const char* encoding, const Sample& s) {
  Timing t;
  auto decoder = TerminalDecoder::create(encoding);
  std::string out;
  out.reserve(s.text.size() + kChunk);
  const auto start = Clock::now();
  for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
    out += decoder->decode(std::string_view(s.bytes).substr(at, kChunk), false);
  }
  out += decoder->decode({}, true);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.ok = out == s.text;
  return t;
}

Timing run_streaming(const Sample& s) {
  Timing t;
  std::vector<std::uint8_t> pending;
  pending.reserve(4);
  std::string out;
  out.reserve(s.text.size() + kChunk);
  const auto start = Clock::now();
  for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
    out += marvolt::session::decode_utf8_streaming(pending, std::string_view(s.bytes).substr(at, kChunk));
  }
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.ok = out == s.text && pending.empty();
  return t;
}

// iconv on the same chunks: bytes of a character cut off at a chunk's end wait for the next.
Timing run_iconv(const char* iconv_name, const Sample& s) {
  Timing t;
  iconv_t cd = iconv_open("UTF-8", iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {1e99, false};
  std::string out;
  out.reserve(s.text.size() + kChunk);
  std::string work;
  std::string buf(kChunk * 4 + 64, '\0');
  const auto start = Clock::now();
  for (std::size_t at = 0; at < s.bytes.size(); at += kChunk) {
    work.append(s.bytes, at, kChunk);
    char* ip = work.data();
    std::size_t il = work.size();
    char* op = buf.data();
    std::size_t ol = buf.size();
    const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    if (rc == static_cast<std::size_t>(-1) && errno != EINVAL) t.ok = false;
    out.append(buf.data(), buf.size() - ol);
    work.erase(0, work.size() - il);
  }
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  iconv_close(cd);
  t.ok = t.ok && work.empty() && out == s.text;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  int rounds = 3;
  bool ratio_check = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--mib" && i + 1 < argc) mib = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-ratio-check") ratio_check = false;
    else {
      std::fprintf(stderr, "usage: %s [--mib N] [--rounds N] [--no-ratio-check]\n", argv[0]);
      return 64;
    }
  }
  const std::size_t size = mib << 20;

  const std::vector<std::pair<char32_t, char32_t>> han{{0x4E00, 0x9FA5}, {0x3001, 0x3002}, {0xFF01, 0xFF5E}};
  auto kana = han;
  kana.push_back({0x3041, 0x30F6});
  std::vector<Glyph> utf8_glyphs;
  for (auto [lo, hi] : std::vector<std::pair<char32_t, char32_t>>{{0xE9, 0xFF}, {0x4E00, 0x9FA5}, {0x1F600, 0x1F64F}}) {
    for (char32_t cp = lo; cp <= hi; ++cp) {
      std::string text;
      append_code_point(text, cp);
      utf8_glyphs.push_back({text, text});
    }
  }

  struct Case {
    const char* name;
    const char* encoding;  // ours; none for decode_utf8_streaming
    const char* iconv_name;
    Sample sample;
  };
  std::vector<Case> cases;
  cases.push_back({"utf-8", "utf-8", "UTF-8", make_sample(utf8_glyphs, size, 1)});
  cases.push_back({"gbk", "gbk", "GBK", make_sample(pool("gbk", "GBK", han), size, 2)});
  cases.push_back({"big5", "big5", "BIG5", make_sample(pool("big5", "BIG5", han), size, 3)});
  cases.push_back({"shift_jis", "shift_jis", "SHIFT_JIS", make_sample(pool("shift_jis", "SHIFT_JIS", kana), size, 4)});
  cases.push_back({"decode_utf8_streaming", nullptr, "UTF-8", cases[0].sample});

  int status = 0;
  std::printf("%-22s %10s %10s %8s  (%zu MiB in %zu KiB chunks, best of %d)\n", "decoder", "ours MB/s", "iconv MB/s",
              "ratio", mib, kChunk / 1024, rounds);
  for (const auto& c : cases) {
    Timing ours, theirs;
    for (int r = 0; r < rounds; ++r) {
      const Timing a = c.encoding ? run_ours(c.encoding, c.sample) : run_streaming(c.sample);
      const Timing b = run_iconv(c.iconv_name, c.sample);
      ours.seconds = std::min(ours.seconds, a.seconds);
      ours.ok = ours.ok && a.ok;
      theirs.seconds = std::min(theirs.seconds, b.seconds);
      theirs.ok = theirs.ok && b.ok;
    }
    const double mb = static_cast<double>(c.sample.bytes.size()) / 1e6;
    const double ratio = theirs.seconds / ours.seconds;
    std::printf("%-22s %10.1f %10.1f %8.2f%s%s\n", c.name, mb / ours.seconds, mb / theirs.seconds, ratio,
                ours.ok ? "" : "  OUR OUTPUT WRONG", theirs.ok ? "" : "  ICONV OUTPUT WRONG");
    if (!ours.ok || !theirs.ok) status = 1;
    else if (ratio_check && ratio < 1.0 && status == 0) status = 2;
  }
  return status;
}
