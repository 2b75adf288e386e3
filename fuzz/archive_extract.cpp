// Extraction of arbitrary bytes into a scratch folder: never a crash, never a file outside
// the output folder. The first input byte chooses the form of the rest: odd means a raw tar
// stream that the harness wraps in gzip (so the tar reader sees well-formed compression),
// even means the archive file's bytes as they are.
#include "archive/extract.hpp"

#include <zlib.h>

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
  (void)marvolt::archive::extract_archive(archive.string(), (parent / "out").string(), "fuzz", limits);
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
