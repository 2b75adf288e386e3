// parse_docker_marked_output over any reply of the remote shell. Checks: what parses, framed
// again as the wrapper script frames it, parses to the same three values.
#include "docker/runner.hpp"

#include <cstdlib>
#include <string>

using namespace marvolt::docker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_docker_marked_output(text);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  for (std::string_view m : {kStdoutBegin, kStdoutEnd, kStderrBegin, kStderrEnd, kExitMarker})
    if (parsed->stdout_text.find(m) != std::string::npos || parsed->stderr_text.find(m) != std::string::npos) return 0;
  if (parsed->stdout_text.ends_with('\r') || parsed->stderr_text.ends_with('\r')) return 0;
  const std::string framed = "\n" + std::string(kStdoutBegin) + "\n" + parsed->stdout_text + "\n" + std::string(kStdoutEnd) +
                             "\n\n" + std::string(kStderrBegin) + "\n" + parsed->stderr_text + "\n" + std::string(kStderrEnd) +
                             "\n\n" + std::string(kExitMarker) + std::to_string(parsed->status) + "__\n";
  auto again = parse_docker_marked_output(framed);
  if (!again || *again != *parsed) std::abort();
  return 0;
}
