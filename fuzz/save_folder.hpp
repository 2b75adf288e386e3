#pragma once
// The download folder of the receive targets: a temporary folder holding "save", and the
// check after each run that nothing landed beside it, that it holds only regular files, and
// that they hold no more than `received` bytes; it is emptied for the next run.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzzing {

class SaveFolder {
 public:
  explicit SaveFolder(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "save");
  }
  std::filesystem::path save() const { return root_ / "save"; }

  void check_and_empty(std::uintmax_t received) const {
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename() != "save") std::abort();
    }
    std::uintmax_t written = 0;
    for (const auto& e : fs::directory_iterator(save())) {
      if (!e.is_regular_file() || e.is_symlink()) std::abort();
      written += e.file_size();
    }
    if (written > received) std::abort();
    for (const auto& e : fs::directory_iterator(save())) fs::remove(e.path());
  }

 private:
  std::filesystem::path root_;
};

}  // namespace fuzzing
