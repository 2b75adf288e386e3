// The SCP byte stream as a source or sink feeds it: lines, header lines, acknowledgements
// and a download's header, data and status byte. However the stream is cut into reads, the
// readers must give what they give for the stream in one piece. The first input byte
// chooses the cuts.

#include "ssh_protocol/sftp/scp.hpp"

#include "cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vaska::scp;

namespace {

// What the readers made of the stream, as text.
std::string read_all(ByteView stream, unsigned seed, bool whole) {
  LineReader line;
  AckReader ack;
  DownloadReader download;
  std::string out, data;
  bool over = false;
  fuzzing::Cuts cuts(stream, seed, whole);
  while (auto piece = cuts.next()) {
    const ByteView chunk = *piece;
    if (!line.complete()) {
      line.feed(chunk);
      if (line.line().size() > kMaxLine + 1) __builtin_trap();
    }
    if (!ack.result()) ack.feed(chunk);
    ByteView in = chunk;
    while (!over) {
      auto ev = download.next(in);
      if (!ev) {
        out += "|error " + ev.error().text();
        over = true;
      } else if (std::holds_alternative<DownloadReader::NeedMore>(*ev)) {
        if (!in.empty()) __builtin_trap();  // more is needed only once everything is used
        break;
      } else if (auto* h = std::get_if<DownloadReader::Header>(&*ev)) {
        if (h->header.name.find('/') != std::string::npos) __builtin_trap();
        out += "|header " + std::to_string(h->header.size) + " " + h->header.name;
      } else if (auto* d = std::get_if<DownloadReader::Data>(&*ev)) {
        data.append(d->bytes.begin(), d->bytes.end());
      } else {
        out += "|done";
        over = true;
      }
    }
  }
  if (!over) out += "|eof " + download.end_of_stream().text();
  out += "|data " + data + "|line " + std::string(line.line().begin(), line.line().end());
  if (line.complete()) {
    auto h = parse_header(line.line());
    out += h ? "|parsed " + std::to_string(h->size) : "|refused " + h.error().text();
  }
  const auto& a = ack.result();
  out += !a ? "|ack eof " + ack.end_of_stream().text() : *a ? "|ack ok" : "|ack " + a->error().text();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView stream(data + 1, size - 1);
  if (read_all(stream, data[0], true) != read_all(stream, data[0], false)) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(stream.data()), stream.size());
  if (auto t = upload_target(text); t && t->name.find_first_of("/\n") != std::string::npos) __builtin_trap();
  (void)quote_remote_path(text);
  return 0;
}
