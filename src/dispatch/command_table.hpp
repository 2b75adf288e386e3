#pragma once
// The command table: one row per named command (name, synchronous or asynchronous, the
// arguments in order, the body). A row's arm reads the arguments from the invoke message
// by key, stops at the first that fails, runs the body and answers exactly once.
//
//   table.sync("greet", greet, arg<std::string>("name"));
//   table.async("show_main_window", show_main_window, calling_window());
//
// A synchronous body runs on the thread that delivered the message (the UI thread). An
// asynchronous body either returns boost::asio::awaitable<R> and runs as a task on the
// shared runtime, or is a plain function and runs on the runtime's pool for blocking work.
// A body returns void, a value, or std::expected<T, E>; E is a text (sent as a JSON string)
// or a record (sent as its JSON object). A body that throws is answered too: the exception
// never leaves the arm (not into the UI loop, the pool or a coroutine's completion), it is
// logged, and the call fails with the text of command_failed_text().

#include "dispatch/args.hpp"
#include "dispatch/invoke.hpp"
#include "dispatch/reply.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace marvolt::dispatch {

enum class CommandKind { Sync, Async };

struct ArgumentInfo {
  std::string key;  // empty for injected arguments
  ArgumentSource source;
};

struct CommandRow {
  std::string name;
  CommandKind kind;
  std::vector<ArgumentInfo> arguments;
  std::function<void(InvokeMessage&&)> arm;
};

// "命令 <name> 执行出错: <what>", the answer of a call whose body threw.
std::string command_failed_text(std::string_view command, std::string_view what);

// Logs the exception `error` of `command`'s body and answers the call with its text (a call
// that was answered already stays as it was). Also for the shell's own plugin commands.
void answer_exception(Responder& responder, std::string_view command, std::exception_ptr error) noexcept;

namespace detail {

// Runs `f`; whatever it throws becomes the call's answer.
template <class F>
void guarded(const std::shared_ptr<Responder>& responder, std::string_view command, F&& f) noexcept {
  try {
    f();
  } catch (...) {
    answer_exception(*responder, command, std::current_exception());
  }
}

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class Ex>
struct is_awaitable<boost::asio::awaitable<T, Ex>> : std::true_type {};

// Reads every argument in order into `out`; on the first failure answers it and stops.
template <class... Specs>
std::optional<std::tuple<typename Specs::value_type...>> read_arguments(const InvokeMessage& message,
                                                                        const std::tuple<Specs...>& specs) {
  std::tuple<std::optional<typename Specs::value_type>...> values;
  bool failed = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The fold stops at the first failing reader: later arguments are not read.
    ((failed ? void() : [&] {
       auto result = std::get<I>(specs).read(ArgumentRequest{message.command, std::get<I>(specs).key, message});
       if (result) {
         std::get<I>(values).emplace(std::move(*result));
       } else {
         failed = true;
         message.responder->reject(result.error());
       }
     }()),
     ...);
  }(std::index_sequence_for<Specs...>{});
  if (failed) return std::nullopt;
  return std::apply([](auto&... v) { return std::tuple<typename Specs::value_type...>(std::move(*v)...); },
                    values);
}

}  // namespace detail

class CommandTable {
 public:
  template <class Body, class... Specs>
  void sync(std::string name, Body body, Specs... specs) {
    add(std::move(name), CommandKind::Sync, {info(specs)...},
        [body = std::move(body), specs = std::tuple<Specs...>(specs...)](InvokeMessage&& message) {
          detail::guarded(message.responder, message.command, [&] {
            auto values = detail::read_arguments(message, specs);
            if (!values) return;
            answer(*message.responder, [&] { return std::apply(body, std::move(*values)); });
          });
        });
  }

  template <class Body, class... Specs>
  void async(std::string name, Body body, Specs... specs) {
    using Result = std::invoke_result_t<Body, typename Specs::value_type...>;
    add(std::move(name), CommandKind::Async, {info(specs)...},
        [body = std::move(body), specs = std::tuple<Specs...>(specs...)](InvokeMessage&& message) {
          if constexpr (detail::is_awaitable<Result>::value) {
            // The completion sees whatever the coroutine threw, and answers with it.
            auto on_done = [responder = message.responder, command = message.command](std::exception_ptr error) {
              if (error) answer_exception(*responder, command, error);
            };
            boost::asio::co_spawn(
                runtime::io(),
                [body, specs, message = std::move(message)]() mutable -> boost::asio::awaitable<void> {
                  auto values = detail::read_arguments(message, specs);
                  if (!values) co_return;
                  using Value = typename Result::value_type;
                  if constexpr (std::is_void_v<Value>) {
                    co_await std::apply(body, std::move(*values));
                    message.responder->resolve("null");
                  } else {
                    Value result = co_await std::apply(body, std::move(*values));
                    answer(*message.responder, [&] { return std::move(result); });
                  }
                },
                std::move(on_done));
          } else {
            boost::asio::post(runtime::blocking(), [body, specs, message = std::move(message)]() mutable {
              detail::guarded(message.responder, message.command, [&] {
                auto values = detail::read_arguments(message, specs);
                if (!values) return;
                answer(*message.responder, [&] { return std::apply(body, std::move(*values)); });
              });
            });
          }
        });
  }

  const CommandRow* find(std::string_view name) const;
  std::span<const CommandRow> rows() const { return rows_; }

  // Runs the named command; false when the name is not in the table.
  bool invoke(InvokeMessage&& message) const;

 private:
  template <class Spec>
  static ArgumentInfo info(const Spec& spec) {
    return {std::string(spec.key), Spec::source};
  }
  void add(std::string name, CommandKind kind, std::vector<ArgumentInfo> arguments,
           std::function<void(InvokeMessage&&)> arm);

  std::vector<CommandRow> rows_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Installs the table that invoke_handler serves, once, before the event loop starts.
void install_command_table(CommandTable table);
const CommandTable& command_table();

}  // namespace marvolt::dispatch
