/*
 * Carries an invoke message to the row registered under its name and lets at most one answer out.
 * invoke_handler looks the name up in the installed table and hands the message to that row's arm,
 * which reads its arguments with the helpers below and replies through the message's Responder.
 * Argument failures and exceptions become JSON strings passed to reject. The table and the state
 * registry are process-wide; until a table is installed, every name counts as unknown.
 */
#include "dispatch/args.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/invoke.hpp"
#include "dispatch/reply.hpp"
#include "runtime/logging.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace marvolt::dispatch {

// ---- reply slot --------------------------------------------------------------------------

void Responder::answer(bool ok, std::string text) {
  Fn fn;
  {
    std::lock_guard lock(mutex_);
    fn = std::move(fn_);
    // A moved-from std::function is left in an unspecified state, so the slot is emptied
    // explicitly; answered() and later calls rely on it.
    fn_ = nullptr;
  }
  // Runs after the lock is released, so a callback that asks answered() does not deadlock. A
  // second or concurrent answer finds fn empty and is dropped.
  if (fn) fn(ok, std::move(text));
}

void Responder::resolve(std::string json_text) { answer(true, std::move(json_text)); }

void Responder::reject(const Json& error) { answer(false, dispatch::json_text(error)); }

bool Responder::answered() const {
  std::lock_guard lock(mutex_);
  return !fn_;
}

std::string json_text(const Json& value) { return models::serialize(value); }

// ---- bodies that throw -------------------------------------------------------------------

std::string command_failed_text(std::string_view command, std::string_view what) {
  return fmt::format("命令 {} 执行出错: {}", command, what);
}

// The error must not be null, since it is rethrown to learn its type. A thrown int, for instance,
// keeps the text "unknown exception".
void answer_exception(Responder& responder, std::string_view command, std::exception_ptr error) noexcept {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  try {
    logging::get("marvolt_lib::dispatch")->error("command {} threw: {}", command, what);
    responder.reject(Json(boost::json::string(command_failed_text(command, what))));
  } catch (...) {
    // Nothing is left to tell: the log or the answer itself failed.
  }
}

// ---- argument texts ----------------------------------------------------------------------

Json invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return Json(boost::json::string(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason)));
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. Register the state at start-up before using this "
      "command.",
      key, command);
}

std::string invalid_channel_text(std::string_view value) {
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", value, kChannelPrefix);
}

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // For an unsigned value from_chars accepts no sign and stops at the first non-digit: "-1" and
  // "++1" fail, "12x" leaves end short, and 4294967296 is out of range, while "+42" gives 42.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

namespace detail {

bool payload_is_bytes(const InvokeMessage& message) {
  return std::holds_alternative<std::vector<std::uint8_t>>(message.payload);
}

const Json* payload_member(const InvokeMessage& message, std::string_view key) {
  const auto* json = std::get_if<Json>(&message.payload);
  if (!json || !json->is_object()) return nullptr;
  // Points into the message's payload and is valid only as long as that is. A key holding JSON
  // null still gives a pointer, so Optional tests for null itself.
  return json->as_object().if_contains(key);
}

}  // namespace detail

// ---- the table ---------------------------------------------------------------------------

void CommandTable::add(std::string name, CommandKind kind, std::vector<ArgumentInfo> arguments,
                       std::function<void(InvokeMessage&&)> arm) {
  // Two rows under one name would hide one of them: a programming error caught at start-up.
  if (!index_.emplace(name, rows_.size()).second) throw std::logic_error("duplicate command row: " + name);
  // The index entry was made with the size before this push, which is this row's position.
  rows_.push_back(CommandRow{std::move(name), kind, std::move(arguments), std::move(arm)});
}

// The pointer leads into rows_, so adding another row may invalidate it.
const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &rows_[it->second];
}

// True means the arm was called, not that the call is answered: async rows may answer later. On
// false the message is untouched and unanswered.
bool CommandTable::invoke(InvokeMessage&& message) const {
  const CommandRow* row = find(message.command);
  if (!row) return false;
  row->arm(std::move(message));
  return true;
}

namespace {
std::optional<CommandTable>& installed_table() {
  static std::optional<CommandTable> table;
  return table;
}
}  // namespace

void install_command_table(CommandTable table) { installed_table().emplace(std::move(table)); }

const CommandTable& command_table() {
  static const CommandTable empty;
  auto& table = installed_table();
  return table ? *table : empty;
}

StateRegistry& managed_state() {
  // Never deleted, so the registry stays usable while static objects are being destroyed.
  static StateRegistry* registry = new StateRegistry();
  return *registry;
}

bool invoke_handler(InvokeMessage message) { return command_table().invoke(std::move(message)); }

}  // namespace marvolt::dispatch
