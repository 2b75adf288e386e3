#pragma once
// Helpers of the archive tests: scratch folders, files, the progress events a worker sent,
// raw tar headers of a gzip file, and running the real tools.

#include "archive/operations.hpp"
#include "runtime/events.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace marvolt::archive::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            ("marvolt-archive-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only folders made by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every `archive-progress` payload sent while it lives, and a hook called with each.
class EventLog {
 public:
  EventLog() {
    runtime::install_event_sink([this](std::string_view event, const boost::json::value& payload) {
      if (event != kProgressEvent) return;
      std::function<void(const boost::json::object&)> hook;
      {
        std::lock_guard lock(mutex_);
        events_.push_back(payload.as_object());
        hook = hook_;
      }
      if (hook) hook(payload.as_object());
    });
  }
  ~EventLog() { runtime::install_event_sink(nullptr); }
  void on_event(std::function<void(const boost::json::object&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<boost::json::object> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "phase:files_processed" per event, e.g. "scanning:0", "compressing:10", "done:25".
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      out.push_back(std::string(e.at("phase").as_string()) + ":" + std::to_string(e.at("files_processed").to_number<std::uint64_t>()));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<boost::json::object> events_;
  std::function<void(const boost::json::object&)> hook_;
};

// The whole inflated content of a gzip file (all members).
inline std::string gunzip(const fs::path& p) {
  const std::string in = read_file(p);
  z_stream z{};
  inflateInit2(&z, 15 + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = buf.size();
    const int r = inflate(&z, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - z.avail_out);
    if (r == Z_STREAM_END || r < 0 || (r == Z_BUF_ERROR && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return out;
}

// One raw 512-byte tar header as stored.
struct RawHeader {
  std::string name;  // the header's own name field
  char type = 0;
  unsigned mode = 0;
  std::uint64_t size = 0;
  std::string magic;  // the 8 bytes at offset 257
  std::string uname, gname;
  std::string long_name;  // the content of a "././@LongLink" entry
};

inline std::uint64_t octal(std::string_view field) {
  std::uint64_t v = 0;
  for (char c : field) {
    if (c >= '0' && c <= '7') v = v * 8 + static_cast<std::uint64_t>(c - '0');
    else if (c != ' ' && c != '\0') break;
  }
  return v;
}

inline std::string cstr(std::string_view field) { return std::string(field.substr(0, field.find('\0'))); }

// The headers of a tar stream up to its first zero block.
inline std::vector<RawHeader> raw_headers(const std::string& tar) {
  std::vector<RawHeader> out;
  std::size_t pos = 0;
  while (pos + 512 <= tar.size()) {
    std::string_view h(tar.data() + pos, 512);
    if (h.find_first_not_of('\0') == std::string_view::npos) break;
    RawHeader r;
    r.name = cstr(h.substr(0, 100));
    r.mode = static_cast<unsigned>(octal(h.substr(100, 8)));
    r.size = octal(h.substr(124, 12));
    r.type = h[156];
    r.magic = std::string(h.substr(257, 8));
    r.uname = cstr(h.substr(265, 32));
    r.gname = cstr(h.substr(297, 32));
    pos += 512;
    if (r.type == 'L') r.long_name = cstr(std::string_view(tar).substr(pos, r.size));
    pos += (r.size + 511) / 512 * 512;
    out.push_back(std::move(r));
  }
  return out;
}

// Runs a shell command line; its exit status, and its standard output in `out`.
inline int run(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) text.append(buf.data(), n);
  const int status = ::pclose(p);
  if (out) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A value put between single quotes for /bin/sh.
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Every path below `dir` (relative, "/"-joined, sorted), folders with a trailing "/".
inline std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace marvolt::archive::testing
