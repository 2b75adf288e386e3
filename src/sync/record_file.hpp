#pragma once
// The files of the WebDAV sync store as text: index.json and a record file in their pretty
// form, and a downloaded record file turned into the page's answer.

#include "models/sync.hpp"

#include <expected>
#include <future>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marvolt::sync {

// The pretty forms of the files on the server. A record's comes in pieces to be sent one after
// another, with `content` standing for the record's content (its own member is not read): a
// content that needs no escape is a piece of its own, a view of the caller's bytes, which must
// outlive the pieces.
using FilePiece = std::variant<std::string, std::string_view>;
std::string index_file_text(const models::WebDavSyncIndex& index);
std::vector<FilePiece> record_file_parts(const models::WebDavSyncRecord& record, std::string_view content);
std::string record_file_text(const models::WebDavSyncRecord& record);

// A record file's text as the compact JSON text of the record it holds (write_text's form), or
// the strict reader's error. Its content string is moved over unread when it needs no decoding.
std::expected<std::string, std::string> record_answer_text(std::string file);

// The same answer, built while the file arrives in pieces. Once the bytes before the content
// are in, the answer's compact head is written first and every later byte goes right behind
// it: the content (nearly all of a backup) is written once, where the answer holds it, never
// slid into place afterwards. A file of another form is kept whole and read as above.
class RecordAnswer {
 public:
  RecordAnswer() = default;
  RecordAnswer(const RecordAnswer&) = delete;
  RecordAnswer& operator=(const RecordAnswer&) = delete;
  ~RecordAnswer();

  // The file's announced length: the answer's room is reserved at once and its pages made
  // present while the file arrives.
  void expect(std::size_t file_bytes);
  void append(std::string_view bytes);
  std::expected<std::string, std::string> finish() &&;

 private:
  void place(std::size_t content_from);
  void keep_whole();
  // Waits until out_'s room is made present; before out_ is reallocated or let go.
  void settle();
  std::size_t expected_ = 0;
  std::future<void> populating_;
  std::string before_;     // the file up to its content's opening quote (all of it until placed)
  std::string out_;        // once placed: the answer's head, then the file from the content on
  std::size_t head_ = 0;   // the length of that head
  bool placed_ = false;
  bool whole_ = false;     // the file is not of the form placed early: kept whole in before_
};

}  // namespace marvolt::sync
