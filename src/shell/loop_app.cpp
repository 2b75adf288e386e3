#include "shell/loop_app.hpp"

#include "runtime/logging.hpp"

#include <cstdio>

namespace marvolt::shell {

int report_setup_failure(const std::string& error) {
  const std::string text = "Failed to setup app: error encountered during setup hook: " + error;
  logging::app()->error("{}", text);
  logging::flush();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace marvolt::shell
