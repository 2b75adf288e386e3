#pragma once
// The serve back-end: no window; the first thread runs an io_context as the UI loop, the
// page and its bridge are served by Server on the shared runtime.

#include "context/app_config.hpp"
#include "shell/shell.hpp"

namespace marvolt::shell::serve {

int run(const context::ApplicationContext& context, const ShellOptions& options);

}  // namespace marvolt::shell::serve
