#include "lib.hpp"

#include "ai/stream.hpp"
#include "commands/command_registry.hpp"
#include "commands/window_commands.hpp"
#include "context/app_config.hpp"
#include "dispatch/command_table.hpp"
#include "runtime/app_paths.hpp"
#include "runtime/logging.hpp"
#include "runtime/runtime.hpp"
#include "session/ssh/session_task.hpp"
#include "setup.hpp"
#include "shell/deep_link.hpp"
#include "shell/launch_secrets.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/window.hpp"
#include "utils/webview2_startup_env.hpp"

#include "ssh_protocol/log.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include <malloc.h>
#include <pthread.h>

namespace marvolt {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text, int status = 1) {
  std::fprintf(stderr, "marvolt: %s\n", text.c_str());
  std::fflush(stderr);
  logging::flush();
  std::_Exit(status);
}

struct ContextThread {
  std::optional<context::ApplicationContext> result;
  std::string failure;
};

void* context_thread_main(void* arg) {
  auto* out = static_cast<ContextThread*>(arg);
  try {
    out->result.emplace(context::generated_context());
  } catch (const std::exception& e) {
    out->failure = e.what();
  } catch (...) {
    out->failure = "unknown error";
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack.
context::ApplicationContext build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  ContextThread state;
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, context_thread_main, &state); rc != 0) {
    pthread_attr_destroy(&attr);
    fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!state.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", state.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*state.result);
}

}  // namespace

const char* const kUsage =
    "Usage: marvolt [--serve [--port N]]\n"
    "       marvolt connect [options] [ssh://user@host:port | telnet://host:port]\n"
    "       marvolt ssh://user@host:port | telnet://host:port | marvolt://connect?...\n"
    "\n"
    "Program switches (before any other word):\n"
    "  --serve          run the back-end for a browser tab instead of a window; prints its address\n"
    "  --port N         the port of the back-end (with --serve)\n"
    "  -h, --help       print this text\n"
    "\n"
    "Connect options (a running copy opens the connection):\n"
    "  --name NAME, --host ADDRESS, --port N, --user USER, --group GROUP, --tag TAG,\n"
    "  --query TEXT, --profile ID, --exact, --pick N, --multi error|pick|latest|name|last-connect,\n"
    "  --target-mode auto|saved|direct|merge, --direct, --auth-method METHOD,\n"
    "  --password-env VAR, --password-file PATH, --passphrase-env VAR, --passphrase-file PATH,\n"
    "  --private-key-file PATH, --save, --save-as NAME, --update-on-save\n"
    "Secrets are read from variables and files by this command, never taken on the command line.\n";

std::expected<LaunchOptions, std::string> parse_launch_options(std::span<char* const> argv) {
  LaunchOptions options;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view a = argv[i];
    // The program's switches come first; from the first other word on ("connect", a link)
    // the command line belongs to the connect bridge, whose --port is a connection's.
    if (a == "-h" || a == "--help") {
      options.help = true;
      continue;
    }
    if (!a.starts_with("-")) break;
    if (a == "--serve") {
      options.serve = true;
    } else if (a == "--port" || a.starts_with("--port=")) {
      std::string_view value;
      if (a == "--port") {
        if (i + 1 >= argv.size()) return std::unexpected("--port needs a port number");
        value = argv[++i];
      } else {
        value = a.substr(7);
      }
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return std::unexpected(fmt::format("invalid port: {}", value));
      }
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return std::unexpected(fmt::format("unknown option: {} (marvolt --help lists them)", a));
    }
  }
  return options;
}

// The allocator keeps what its threads free for reuse instead of handing each free run of a
// few hundred KiB back to the system: a terminal's output is allocated on its connection's
// thread and freed on the page's, and with the default thresholds every such free gave pages
// back (a madvise call) that the next output faulted in again, about a tenth of both
// threads' time in a flood. Up to 4 MiB may stay free at the top of a thread's heap (more
// than a session's output in flight); blocks of 4 MiB and more still come straight from the
// system and go back at once.
namespace {
void tune_allocator() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}
}  // namespace

void run(int argc, char** argv) {
  tune_allocator();
  auto options = parse_launch_options(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  if (!options) fatal(options.error(), 2);
  if (options->help) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }

  // Before any thread or web view exists, so every web view starts with these switches.
  std::string env_error;
  if (!startup_env::apply_to_environment(&env_error)) {
    fatal(fmt::format("failed to set {}: {}", startup_env::kBrowserArgsVar, env_error));
  }

  // Without a data folder there is no log file either; the setup hook then stops start-up
  // with the reason.
  if (auto log_dir = paths::app_log_dir()) logging::init(*log_dir);
  vaska::log::set_logger_factory([](std::string_view target) { return logging::get(target); });
  const auto start = std::chrono::steady_clock::now();

  // Later launches queue here from the moment the instance socket listens.
  dispatch::managed_state().manage(std::make_shared<commands::PendingSingleInstanceArgs>());
  // The assistant's streams: no client yet, no request running.
  dispatch::managed_state().manage(std::make_shared<ai::AiHttpState>());
  shell::set_close_request_handler([](const std::shared_ptr<shell::ShellWindow>&) { return commands::on_close_request(); });
  dispatch::install_command_table(commands::build_command_table());
  // The SSH session start and the connection test behind the session commands.
  session::ssh::provide_ssh_connection_operations();

  context::ApplicationContext context = build_context();

  // One copy per user: a later copy hands its launch to the running one and ends here,
  // before any window or server exists.
  auto launch = shell::single_instance::current_launch(argc, argv);
  // The secrets a connect launch names are read here, in the launching shell's environment
  // and folder; a running copy gets them with the launch.
  auto secrets = shell::launch_secrets::read(launch.argv, launch.cwd);
  if (!secrets) fatal(secrets.error(), 2);
  launch.secrets = std::move(*secrets);
  std::unique_ptr<shell::single_instance::Listener> instance;
  if (auto path = shell::single_instance::socket_path(context.config.identifier)) {
    auto claimed = shell::single_instance::claim(*path, launch);
    if (claimed && claimed->refused) {
      fatal(*claimed->refused, 1);
    } else if (!claimed) {
      logging::app()->warn("[single-instance] 单实例不可用，继续启动: {}", claimed.error());
    } else if (claimed->handed_over) {
      logging::flush();
      std::_Exit(0);
    } else {
      instance = std::move(claimed->listener);
    }
  } else {
    logging::app()->warn("[single-instance] XDG_RUNTIME_DIR 未设置，单实例不可用");
  }
  shell::deep_link::set_schemes(context.config.deep_link_schemes);
  shell::deep_link::note_first_launch(launch.argv);

  runtime::start();
  if (instance) instance->start(runtime::io());
  shell::ShellOptions shell_options;
  shell_options.serve = options->serve;
  shell_options.port = options->port;
  shell_options.setup = [start, &context, windowed = !options->serve, &instance]() -> std::expected<void, std::string> {
    auto result = setup_app(start, SetupEnvironment{&context, windowed});
    if (result && instance) {
      if (auto pending = dispatch::managed_state().get<commands::PendingSingleInstanceArgs>()) {
        // The listener outlives the pages' calls: it is closed only after the loop ended.
        auto* listener = instance.get();
        std::lock_guard lock(pending->mutex);
        pending->on_taken = [listener](std::uint64_t id) { listener->taken(id); };
        pending->on_answer = [listener](std::uint64_t id, std::optional<std::string> refusal) {
          listener->answer(id, std::move(refusal));
        };
      }
      instance->deliver_to([](const shell::single_instance::Launch& launch, std::uint64_t id) {
        commands::on_single_instance(
            models::SingleInstanceLaunch{launch.argv, launch.cwd, launch.secrets.env, launch.secrets.files, id});
      });
    }
    return result;
  };
  const int status = shell::run_shell(context, shell_options);
  if (instance) instance->close();
  logging::flush();
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace marvolt
