#pragma once
// Files that cross the serve back-end as plain HTTP beside the bridge: what the page uploads
// from the browser's file chooser, streamed into the private upload staging folder, and what
// it hands to the browser as a download: a file of the private download staging folder,
// offered once under a random address and removed from the disk as its download starts (the
// open file is what is sent) or once its offer expired.
//
//   PUT  /__files/upload?path=<absolute path below the upload folder>   the body is the new file
//   POST /__files/offer  {"path", "name", "cleanup"}   -> {"url": "/__files/get/<id>"}
//   GET  /__files/get/<id>                              the file as an attachment, once
//
// An upload and an offer write or expose the user's files: they need the launch's token in
// the X-Marvolt-Token header and the served page's Origin. A browser download cannot carry a
// header, so a fetch needs only the offer's id: 256 random bits that only an authorised offer
// hands out, good for one fetch within ten minutes. Bodies are streamed in both directions;
// no file is ever held in memory whole.

#include "shell/serve/request.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::shell::serve {

inline constexpr std::string_view kFilesPrefix = "/__files/";
inline constexpr std::string_view kTokenHeader = "X-Marvolt-Token";

// True for the targets this part answers.
bool is_files_target(std::string_view target);

struct FileDeskConfig {
  std::filesystem::path upload_root;    // uploads land below it; empty: none are taken
  std::filesystem::path download_root;  // only its files are offered; empty: none are
  std::string token;
  std::uint16_t port = 0;
  std::chrono::seconds offer_lifetime{600};
  // A stalled body (no byte for this long) ends the transfer.
  std::chrono::seconds stall_limit{60};
};

// The offers of one server, and the answers to its file requests.
class FileDesk {
 public:
  explicit FileDesk(FileDeskConfig config);
  ~FileDesk();

  // Answers one request whose header `head` has been read from `stream` (the bytes after the
  // header are in `buffer`). True when the connection may carry a further request.
  boost::asio::awaitable<bool> serve(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                                     HeadParser& head);

  struct Offer {
    std::filesystem::path file;
    std::string name;
    std::filesystem::path cleanup;  // removed with everything in it once the offer ends
    std::chrono::steady_clock::time_point expires;
  };

  // Registers an offer of `file` (after the checks of an offer request); the id, or why not.
  std::expected<std::string, std::string> offer(const std::filesystem::path& file, std::string name,
                                                const std::filesystem::path& cleanup);
  // Takes the offer of `id` out (once), dropping expired ones on the way.
  std::optional<Offer> take(std::string_view id);

  const FileDeskConfig& config() const { return config_; }

 private:
  void drop_expired();
  FileDeskConfig config_;
  std::mutex mutex_;
  std::map<std::string, Offer, std::less<>> offers_;
};

// The Content-Disposition value of an attachment named `name`: an ASCII fallback and the
// exact name in RFC 5987 form.
std::string attachment_disposition(std::string_view name);

// Where an upload of `requested` may be written: the same path when it lies strictly below
// `root` (itself given in its canonical form), names no "." or ".." part and is absolute;
// otherwise why not.
std::expected<std::filesystem::path, std::string> upload_destination(const std::filesystem::path& root,
                                                                     std::string_view requested);

// Removes what an offer leaves behind: its file, its clean-up folder when it has one, and the
// folders below `root` the file was in once they are empty.
void release_offer(const FileDesk::Offer& offer, const std::filesystem::path& root);

}  // namespace marvolt::shell::serve
