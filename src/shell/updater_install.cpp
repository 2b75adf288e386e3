/*
 * Decides whether the program's file may be swapped, makes the temporary file for its successor
 * and moves that into place. check_replaceable comes first, then create_download_file, and
 * install_file last, once the caller has filled the file and checked its signature; install_file
 * itself looks only at the ELF header. The temporary file sits in the program's own folder because
 * rename() works only within one file system. The descriptor in DownloadFile stays open
 * throughout, and closing it is left to the caller.
 */
#include "shell/updater_install.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace marvolt::shell::updater {
namespace fs = std::filesystem;

namespace {

// Names new downloads and also picks out the leftovers to delete, so after a change here files
// with the former prefix would stay behind.
constexpr std::string_view kDownloadPrefix = ".marvolt-update-";

#if defined(__x86_64__)
// The ELF machine number check_executable compares with, so a package for another architecture is
// refused before it replaces anything.
constexpr std::uint16_t kMachine = 62;  // EM_X86_64
constexpr std::string_view kMachineName = "x86-64";
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = 183;  // EM_AARCH64
constexpr std::string_view kMachineName = "AArch64";
#else
#error "the updater knows the executable format of x86-64 and AArch64 builds only"
#endif

// Folders whose programs belong to the system's package tools.
constexpr std::array<std::string_view, 15> kSystemFolders = {
    "/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
    "/snap", "/etc", "/var", "/boot", "/nix", "/gnu", "/app"};

// Compares whole path components, not text: "/usr/local/bin" is inside "/usr", but "/usrdata" is
// not. The folder itself counts as inside. `path` should be canonical, since links and ".." are
// not resolved here.
bool is_inside(const fs::path& path, std::string_view folder) {
  auto p = path.begin();
  for (const auto& part : fs::path(folder)) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::string errno_text(int error) { return std::strerror(error); }

// The owner and write bit alone, since access() answers yes to root for any file.
bool owned_and_writable(const fs::path& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0) return false;
  // access() adds what owner and mode do not show, such as a read-only mount.
  return st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

const fs::path& program_path() {
  // The link is read once, at the first call, so that call must come before an update is
  // installed. A failed read is kept as an empty path, which check_replaceable refuses.
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return path;
}

std::expected<void, std::string> check_replaceable(const fs::path& program) {
  if (program.empty()) return std::unexpected("cannot find the program's own file");
  std::error_code ec;
  // Links are resolved before the folder test, so a folder in the user's home that links to
  // /opt/app is judged as /opt/app.
  const fs::path folder = fs::canonical(program.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot find the folder of {}: {}", program.string(), ec.message()));
  for (std::string_view system : kSystemFolders) {
    if (is_inside(folder, system)) {
      return std::unexpected(fmt::format(
          "Marvolt at {} belongs to the system; update it with the system's package tools (for example apt)",
          program.string()));
    }
  }
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("cannot read the program's own file {}", program.string()));
  }
  if (!owned_and_writable(program, st)) {
    return std::unexpected(fmt::format(
        "Marvolt at {} is not yours to replace (not owned by you or not writable); update it with the tools it was "
        "installed with",
        program.string()));
  }
  // Creating the download and renaming it change the folder's entries, which needs write
  // permission on the folder, whatever the file's own mode says.
  if (!owned_and_writable(folder, st)) {
    return std::unexpected(fmt::format(
        "the folder {} is not yours or not writable, so Marvolt cannot replace itself there; update it with the tools "
        "it was installed with",
        folder.string()));
  }
  struct statvfs vfs {};
  // Only a clear read-only answer refuses; if statvfs() fails, the checks above decide.
  if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    return std::unexpected(fmt::format("the folder {} is on a read-only file system", folder.string()));
  }
  return {};
}

std::expected<DownloadFile, std::string> create_download_file(const fs::path& program) {
  const fs::path folder = program.parent_path();
  std::error_code ec;
  // The cleanup is best effort: an error while listing ends it, and a file that cannot be removed
  // is skipped. lstat() does not follow links, so only regular files of this user are deleted.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (name.starts_with(kDownloadPrefix) && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  std::string pattern = (folder / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkostemp() writes the chosen name over the X's in `pattern`, which is why the path is built
  // from it afterwards. O_CLOEXEC keeps the descriptor from programs started later.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot create the download file in {}: {}", folder.string(), errno_text(errno)));
  return DownloadFile{fs::path(pattern), fd};
}

std::expected<void, std::string> check_executable(const fs::path& file) {
  // Twenty bytes reach just past the machine field: 16 of identification, 2 of type and 2 of
  // machine.
  std::array<unsigned char, 20> head{};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot read the downloaded update: " + errno_text(errno));
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  // A file shorter than the header, an empty one included, fails here as well.
  const bool elf = got == static_cast<ssize_t>(head.size()) && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' &&
                   head[3] == 'F';
  if (!elf) return std::unexpected("the update package is not a program (no ELF header)");
  // The fields are put together low byte first: 0x3E 0x00 gives 62, the x86-64 number.
  const std::uint16_t type = static_cast<std::uint16_t>(head[16] | (head[17] << 8));
  const std::uint16_t machine = static_cast<std::uint16_t>(head[18] | (head[19] << 8));
  // Byte 4 is the class (2 is 64-bit) and byte 5 the byte order (1 is little-endian). Type 2 is a
  // fixed-address executable, type 3 a shared object or position-independent executable.
  if (head[4] != 2 || head[5] != 1 || (type != 2 && type != 3) || machine != kMachine) {
    return std::unexpected(fmt::format("the update package is not a 64-bit {} program", kMachineName));
  }
  return {};
}

// Mode and contents must be settled before the rename. Otherwise the program's path could name a
// file that cannot be run or, after a power cut, one whose data never reached the disk.
std::expected<void, std::string> install_file(const DownloadFile& download, const fs::path& program) {
  if (auto ok = check_executable(download.path); !ok) return ok;
  if (::fchmod(download.fd, 0755) != 0) return std::unexpected("cannot make the update executable: " + errno_text(errno));
  if (::fsync(download.fd) != 0) return std::unexpected("cannot write the update to disk: " + errno_text(errno));
  if (::rename(download.path.c_str(), program.c_str()) != 0) {
    return std::unexpected(fmt::format("cannot replace {}: {}", program.string(), errno_text(errno)));
  }
  // By now the new file is in place, so trouble with flushing the folder is not reported as a
  // failed install.
  const int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace marvolt::shell::updater
