#include "shell/serve/serve_backend.hpp"

#include "commands/work_folder_commands.hpp"
#include "context/page_assets.hpp"
#include "runtime/logging.hpp"
#include "runtime/page_access.hpp"
#include "runtime/runtime.hpp"
#include "runtime/ui_thread.hpp"
#include "shell/loop_app.hpp"
#include "shell/serve/access.hpp"
#include "shell/serve/server.hpp"
#include "shell/window.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>

namespace marvolt::shell::serve {
namespace asio = boost::asio;

namespace {

// Served pages live in the user's browser: window operations have nothing to act on, and
// succeed without effect so that the page goes on as it does in the window. A close request
// is decided like the window's: when the program lets it close, the loop ends.
class ServeWindow final : public ShellWindow, public std::enable_shared_from_this<ServeWindow> {
 public:
  ServeWindow(std::string label, std::function<void()> close) : label_(std::move(label)), close_(std::move(close)) {}
  std::string label() const override { return label_; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> hide() override { return {}; }
  Result request_close() override {
    if (close_requested(shared_from_this())) close_();
    return {};
  }

 private:
  std::string label_;
  std::function<void()> close_;
};

}  // namespace

int run(const context::ApplicationContext& context, const ShellOptions& options) {
  asio::io_context loop(1);
  auto guard = asio::make_work_guard(loop);
  runtime::install_ui_poster([&loop](runtime::UiTask task) { asio::post(loop, std::move(task)); });

  auto app = std::make_shared<LoopApp>([&loop] { loop.stop(); });
  auto bridge = std::make_shared<Bridge>(app, /*deliver_on_ui=*/true, &context);
  ServerConfig config;
  config.port = options.port;
  config.assets = [&context](std::string_view target) { return context::serve_asset(context.assets, target); };
  if (auto index = context.assets.fetch_text("/index.html")) config.inline_script_hashes = inline_script_hashes(*index);
  config.bridge = bridge;
  // The page's browser uploads and downloads are staged in its private work folders.
  if (auto up = commands::private_work_dir("sftp_upload_tmp")) config.upload_root = *up;
  if (auto down = commands::private_work_dir("browser-downloads")) config.download_root = *down;
  const auto* settings = context.config.windows.empty() ? nullptr : &context.config.windows.front();
  auto window = std::make_shared<ServeWindow>(settings ? settings->label : "main", [app] { app->exit(0); });
  config.window = window;
  set_running_app(app);
  register_window(window);

  auto server = Server::start(runtime::io(), std::move(config));
  if (!server) {
    logging::app()->error("serve back-end failed to start: {}", server.error());
    std::fprintf(stderr, "Failed to serve the page: %s\n", server.error().c_str());
    runtime::install_ui_poster(nullptr);
    unregister_window(window->label());
    set_running_app(nullptr);
    return 1;
  }
  // The program's local proxies (VNC) take upgrades only from pages of this server.
  runtime::set_page_origin_check([port = (*server)->port()](std::string_view origin) {
    return origin_is_ours(origin, port);
  });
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
  unregister_window(window->label());
  set_running_app(nullptr);
  // Tasks posted from now on run where they are posted: the loop is gone.
  runtime::install_ui_poster(nullptr);
  return setup_failure ? setup_failure : app->code();
}

}  // namespace marvolt::shell::serve
