// The SCP byte stream as a source or sink feeds it: lines, header lines, acknowledgements
// and a download's header, data and status byte. The first input byte chooses how the rest
// is cut into reads.

#include "ssh_protocol/sftp/scp.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vaska::scp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const ByteView all(data + 1, size - 1);

  LineReader line;
  AckReader ack;
  DownloadReader download;
  bool download_over = false;
  for (std::size_t at = 0; at < all.size(); at += piece) {
    const ByteView chunk = all.subspan(at, std::min(piece, all.size() - at));
    if (!line.complete()) {
      line.feed(chunk);
      if (line.complete()) (void)parse_header(line.line());
    }
    if (!ack.result()) ack.feed(chunk);
    ByteView in = chunk;
    while (!download_over) {
      auto ev = download.next(in);
      if (!ev) {
        (void)ev.error().text();
        download_over = true;
      } else if (std::holds_alternative<DownloadReader::NeedMore>(*ev)) {
        break;
      } else if (std::holds_alternative<DownloadReader::Done>(*ev)) {
        download_over = true;
      }
    }
  }
  (void)ack.end_of_stream().text();
  (void)download.end_of_stream().text();
  const std::string_view text(reinterpret_cast<const char*>(all.data()), all.size());
  (void)upload_target(text);
  (void)quote_remote_path(text);
  return 0;
}
