#pragma once
// Helpers for the tests of every layer (header only; included by *_test.cpp files and the
// layers' test support headers): private temporary folders, whole-file reads and writes,
// and byte strings.

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::test_support {

// A new, empty folder "marvolt-<tag>-XXXXXX" in the temporary folder.
inline std::filesystem::path make_temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("marvolt-" + tag + "-XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
  return made;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using ByteString = std::vector<std::uint8_t>;

inline ByteString bytes(std::string_view s) { return ByteString(s.begin(), s.end()); }
inline std::string str(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }
inline ByteString concat(std::initializer_list<ByteString> parts) {
  ByteString out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// `n` bytes of every value, the same for the same seed.
inline ByteString random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  ByteString b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

inline void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A private temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test") : path_(make_temp_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file of that content in the folder; its path.
  std::filesystem::path make(const std::string& name, std::span<const std::uint8_t> content) const {
    write_bytes(path_ / name, content);
    return path_ / name;
  }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace marvolt::test_support
