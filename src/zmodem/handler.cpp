#include "zmodem/handler.hpp"

namespace marvolt::zmodem {

const Bytes kCancelSequence = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                               0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

ZmodemOutputs ZmodemHandler::handle_incoming_data(std::span<const std::uint8_t> chunk) {
  ZmodemOutputs out;
  out.emplace_back(output::TerminalData{Bytes(chunk.begin(), chunk.end())});
  return out;
}

ZmodemOutputs ZmodemHandler::provide_files(std::vector<ZmodemFileInfo>) { return {}; }
ZmodemOutputs ZmodemHandler::provide_save_dir(std::filesystem::path) { return {}; }
std::optional<ZmodemOutputs> ZmodemHandler::check_cancel_timeout() { return std::nullopt; }
ZmodemOutputs ZmodemHandler::finish_unconfirmed_upload() { return {}; }

ZmodemOutputs ZmodemHandler::cancel_zmodem_transfer() {
  ZmodemOutputs out;
  out.emplace_back(output::SendData{kCancelSequence});
  out.emplace_back(output::SendData{Bytes{0x0D}});
  out.emplace_back(output::Event{event::Error{"传输已取消"}});
  return out;
}

}  // namespace marvolt::zmodem
