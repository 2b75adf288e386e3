// A YMODEM receive fed whatever a hostile device sends, in pieces, with its time-outs: its
// buffer stays within its bound, nothing is created outside the folder, nothing there but
// regular files, and no more bytes are written than came in.
#include "ymodem/receiver.hpp"

#include "cuts.hpp"

#include <cstdlib>
#include <filesystem>
#include <span>

#include <unistd.h>

using namespace marvolt::ymodem;
namespace fs = std::filesystem;

namespace {

const fs::path& root() {
  static const fs::path r = [] {
    fs::path p = fs::temp_directory_path() / ("ymodem-receiver-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p / "save");
    return p;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  YmodemSettings settings;
  settings.use_crc = data[0] & 1;
  settings.max_retries = static_cast<std::uint8_t>(data[0] >> 4);
  settings.timeout_ms = 1000;
  auto r = YmodemReceiver::create(settings, root() / "save");
  if (!r) std::abort();
  auto t = Clock::time_point{};
  r->start(t);
  fuzzing::Cuts cuts(stream, data[0], data[0] & 2);
  while (auto piece = cuts.next()) {
    r->handle_input(*piece, t);
    t += std::chrono::milliseconds((*piece)[0] * 8);
    r->on_tick(t);
    if (r->state().ended()) break;
  }
  r = std::unexpected(std::string{});  // the receiver goes, closing a file still open
  std::uintmax_t written = 0;
  for (const auto& e : fs::directory_iterator(root())) {
    if (e.path().filename() != "save") std::abort();
  }
  for (const auto& e : fs::directory_iterator(root() / "save")) {
    if (!e.is_regular_file() || e.is_symlink()) std::abort();
    written += e.file_size();
  }
  if (written > stream.size()) std::abort();
  for (const auto& e : fs::directory_iterator(root() / "save")) fs::remove(e.path());
  return 0;
}
