#include "commands/ai_commands.hpp"

#include "ai/chat.hpp"
#include "ai/stream.hpp"
#include "models/ai.hpp"

namespace marvolt::commands {
namespace {

using dispatch::arg;

boost::asio::awaitable<std::expected<std::string, std::string>> chat(models::OpenAiCompatibleChatRequest request) {
  co_return co_await ai::openai_compatible_chat(std::move(request), ai::timeouts_from_environment());
}

boost::asio::awaitable<std::expected<void, std::string>> stream(models::OpenAiCompatibleStreamRequest request,
                                                                dispatch::PageChannel channel,
                                                                std::shared_ptr<ai::AiHttpState> state) {
  ai::ChunkOutlet outlet{[channel](std::string_view chunk, runtime::DeliveryHold hold) {
    return channel.send_bytes(chunk, std::move(hold));
  }};
  co_return co_await ai::openai_compatible_stream(std::move(state), std::move(request), std::move(outlet));
}

}  // namespace

void register_ai_commands(dispatch::CommandTable& table) {
  table.async("ai_openai_compatible_chat", chat, arg<models::OpenAiCompatibleChatRequest>("request"));
  table.async("ai_openai_compatible_stream", stream, arg<models::OpenAiCompatibleStreamRequest>("request"),
              dispatch::page_channel("onEvent"), dispatch::state<ai::AiHttpState>("state"));
  table.sync(
      "ai_cancel_openai_compatible_chat",
      [](const std::string& request_id, const std::shared_ptr<ai::AiHttpState>& state) {
        return ai::cancel_openai_compatible_chat(*state, request_id);
      },
      arg<std::string>("requestId"), dispatch::state<ai::AiHttpState>("state"));
}

}  // namespace marvolt::commands
