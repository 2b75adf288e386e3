// archive_bench compress FOLDER OUTPUT | extract ARCHIVE FOLDER: runs one folder compression
// or extraction as the page's commands do and prints "seconds=S files=N bytes=B".
#include "archive/compress.hpp"
#include "archive/extract.hpp"
#include "runtime/events.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

// Times one library call, either packing a folder or unpacking an archive, and prints the result
// as one line. The totals come not from the call's return value but from a progress event, so the
// sink is installed before the work starts. Exit status is 2 for bad arguments, 1 for a failed
// operation and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: archive_bench compress FOLDER OUTPUT | extract ARCHIVE FOLDER\n");
    return 2;
  }
  // Atomic, so the sink may store from another thread while main reads; both stay 0 if no "done"
  // event arrives.
  std::atomic<std::uint64_t> files = 0, bytes = 0;
  marvolt::runtime::install_event_sink([&](std::string_view, const boost::json::value& p) {
    // Events of other phases are ignored, so partial counts never reach the output.
    if (p.at("phase") == "done") {
      files = p.at("files_processed").to_number<std::uint64_t>();
      bytes = p.at("bytes_processed").to_number<std::uint64_t>();
    }
  });
  const std::string mode = argv[1];
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  if (mode == "compress") {
    auto r = marvolt::archive::compress_folder(argv[2], argv[3], "bench");
    if (!r) error = r.error();
  } else if (mode == "extract") {
    auto r = marvolt::archive::extract_archive(argv[2], argv[3], "bench");
    if (!r) error = r.error();
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  // The clock is read before any printing, which keeps console output out of the figure.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) {
    std::fprintf(stderr, "failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("seconds=%.3f files=%llu bytes=%llu\n", seconds, static_cast<unsigned long long>(files.load()),
              static_cast<unsigned long long>(bytes.load()));
  return 0;
}
