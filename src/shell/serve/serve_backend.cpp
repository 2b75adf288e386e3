#include "shell/serve/serve_backend.hpp"

#include "context/page_assets.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"
#include "shell/loop_app.hpp"
#include "shell/serve/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>

namespace marvolt::shell::serve {
namespace asio = boost::asio;

namespace {

// Served pages live in the user's browser: window operations have nothing to act on, and
// succeed so that the page's start-up goes on as it does in the window.
class ServeWindow final : public dispatch::Window {
 public:
  explicit ServeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }

 private:
  std::string label_;
};

}  // namespace

int run(const context::ApplicationContext& context, const ShellOptions& options) {
  asio::io_context loop(1);
  auto guard = asio::make_work_guard(loop);
  runtime::install_ui_poster([&loop](runtime::UiTask task) { asio::post(loop, std::move(task)); });

  auto app = std::make_shared<LoopApp>([&loop] { loop.stop(); });
  auto bridge = std::make_shared<Bridge>(app, /*deliver_on_ui=*/true);
  ServerConfig config;
  config.port = options.port;
  config.assets = [&context](std::string_view target) { return context::serve_asset(context.assets, target); };
  config.bridge = bridge;
  const auto* settings = context.config.windows.empty() ? nullptr : &context.config.windows.front();
  config.window = std::make_shared<ServeWindow>(settings ? settings->label : "main");

  auto server = Server::start(runtime::io(), std::move(config));
  if (!server) {
    logging::app()->error("serve back-end failed to start: {}", server.error());
    std::fprintf(stderr, "Failed to serve the page: %s\n", server.error().c_str());
    runtime::install_ui_poster(nullptr);
    return 1;
  }
  // The one line a browser test (or the user) reads to find the page.
  std::printf("Marvolt serving at %s\n", (*server)->url().c_str());
  std::fflush(stdout);

  int setup_failure = 0;
  asio::post(loop, [&] {
    if (!options.setup) return;
    if (auto result = options.setup(); !result) {
      setup_failure = report_setup_failure(result.error());
      loop.stop();
    }
  });
  loop.run();

  (*server)->stop();
  // Tasks posted from now on run where they are posted: the loop is gone.
  runtime::install_ui_poster(nullptr);
  return setup_failure ? setup_failure : app->code();
}

}  // namespace marvolt::shell::serve
