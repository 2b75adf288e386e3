#include "shell/shell.hpp"

#include "runtime/runtime.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/loop_app.hpp"
#include "shell/serve/serve_backend.hpp"

namespace marvolt::shell {

int run_shell(const context::ApplicationContext& context, const ShellOptions& options) {
  runtime::start();
  return options.serve ? serve::run(context, options) : gtk::run(context, options);
}

}  // namespace marvolt::shell
