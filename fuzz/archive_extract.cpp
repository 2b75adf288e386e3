// Extraction of arbitrary bytes into a scratch folder: never a crash, never a file outside
// the output folder, nothing in it but the archive's one root folder, and never more bytes
// written than the cap the archive's size allows. The first input byte chooses the form of the rest: odd means a raw tar
// stream that the harness wraps in gzip (so the tar reader sees well-formed compression),
// even means the archive file's bytes as they are.
#include "archive/extract.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> gzip_wrap(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(deflateBound(&z, size) + 64);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("marvolt-fuzz-extract-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path root = scratch();
  const fs::path parent = root / "parent";
  const fs::path archive = root / "input.tgz";
  std::error_code ec;
  fs::remove_all(parent, ec);
  // The scratch folder itself failing (a full disk) is the machine's trouble, not a finding.
  fs::create_directories(parent / "out", ec);
  if (ec) return 0;
  {
    std::ofstream f(archive, std::ios::binary | std::ios::trunc);
    if (data[0] & 1) {
      auto wrapped = gzip_wrap(data + 1, size - 1);
      f.write(reinterpret_cast<const char*>(wrapped.data()), static_cast<std::streamsize>(wrapped.size()));
    } else {
      f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
  }
  marvolt::archive::ExtractLimits limits;
  limits.max_entries = 2000;
  limits.max_file_bytes = 8 << 20;
  limits.max_stream_bytes = 16 << 20;
  limits.min_write_cap = 1 << 20;
  limits.write_cap_ratio = 100;
  const std::uint64_t archive_size = fs::file_size(archive, ec);
  const std::uint64_t cap = std::min<std::uint64_t>(limits.max_file_bytes,
                                                    std::max<std::uint64_t>(archive_size * 100, limits.min_write_cap));
  auto result = marvolt::archive::extract_archive(archive.string(), (parent / "out").string(), "fuzz", limits);
  // One root folder (or file) at most in the output, the one the result names.
  std::size_t top = 0;
  std::uint64_t written = 0;
  for (const auto& entry : fs::directory_iterator(parent / "out")) {
    ++top;
    if (result && entry.path().filename() != result->root) std::abort();
  }
  if (top > 1) std::abort();
  for (const auto& entry : fs::recursive_directory_iterator(parent / "out")) {
    if (entry.is_regular_file(ec)) written += entry.file_size(ec);
  }
  if (written > cap) std::abort();
  // Whatever happened, the parent holds the output folder and nothing else, and nothing
  // appeared beside the parent.
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.path().filename() != "out") std::abort();
  }
  for (const auto& entry : fs::directory_iterator(root)) {
    const auto name = entry.path().filename();
    if (name != "parent" && name != "input.tgz") std::abort();
  }
  return 0;
}
