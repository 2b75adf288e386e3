// A YMODEM receive fed whatever a hostile device sends, in pieces, with its time-outs: its
// buffer stays within its bound, nothing is created outside the folder, nothing there but
// regular files, and no more bytes are written than came in.
#include "ymodem/receiver.hpp"

#include "cuts.hpp"
#include "save_folder.hpp"

#include <cstdlib>
#include <span>

using namespace marvolt::ymodem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzing::SaveFolder folder("ymodem-receiver-fuzz");
  if (size < 1) return 0;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  YmodemSettings settings;
  settings.use_crc = data[0] & 1;
  settings.max_retries = static_cast<std::uint8_t>(data[0] >> 4);
  settings.timeout_ms = 1000;
  auto r = YmodemReceiver::create(settings, folder.save());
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
  folder.check_and_empty(stream.size());
  return 0;
}
