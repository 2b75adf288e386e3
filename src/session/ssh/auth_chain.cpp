/*
 * Logs a user in by trying authentication methods in turn until one is accepted, one ends the
 * chain, or none is left. A "none" request first learns what the server offers. The loop then
 * takes the first step that suits the selected method, has not run and is offered. After each
 * attempt that neither succeeds nor stops, the offer is read again, because a partial success can
 * change it. Passwords and passphrases that are missing are asked of the page through an event and
 * a filed prompt. All state belongs to one object per login.
 */
#include "session/ssh/auth_chain.hpp"

#include "models/events.hpp"
#include "runtime/events.hpp"
#include "runtime/logging.hpp"
#include "runtime/utf8.hpp"
#include "session/ssh/auth_events.hpp"
#include "session/ssh/auth_prompts.hpp"
#include "session/ssh/auth_text.hpp"
#include "session/ssh/deadline.hpp"
#include "session/ssh/diagnostics.hpp"
#include "session/ssh/key_decode.hpp"
#include "session/ssh/keyboard_interactive.hpp"
#include "ssh_protocol/async/coroutine_warnings.hpp"
#include "ssh_protocol/certificate.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace marvolt::session::ssh {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kLogTarget = "marvolt_lib::session::ssh::session";
// The longest the chain waits for the user to type a password or passphrase.
constexpr std::chrono::seconds kPasswordInputLimit{300};
// Keyboard-interactive start requests of the chain: the flow's own limit.
constexpr std::uint64_t kKeyboardInteractiveStartSecs = 45;

constexpr std::string_view kCancelledText = "[认证] 用户已取消密码输入，认证终止";

// The six kinds of attempt, in the order the chain tries them.
enum class Step { SelectedKeyboardInteractive, Certificate, PublicKey, KeyboardInteractive, Password, PromptedPassword };
// The order is the priority, as next_step takes the first that qualifies. The enumerators also
// index `applies_` and `done_`, so a new step needs room in both arrays as well as a place here.
constexpr std::array kSteps{Step::SelectedKeyboardInteractive, Step::Certificate, Step::PublicKey,
                            Step::KeyboardInteractive, Step::Password, Step::PromptedPassword};

// Six steps share three protocol names; this is the name looked for in the server's offer.
std::string_view wire_method(Step s) {
  switch (s) {
    case Step::SelectedKeyboardInteractive:
    case Step::KeyboardInteractive: return "keyboard-interactive";
    case Step::Certificate:
    case Step::PublicKey: return "publickey";
    case Step::Password:
    case Step::PromptedPassword: return "password";
  }
  return "";
}

// How an attempt ended: the user is in, try what is left, or stop with false at once.
enum class Outcome { Accepted, Refused, Stop };

// Empty names are skipped: "publickey", "", "password" gives "publickey,password". With nothing
// left, a placeholder is shown.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& m : list) {
    if (m.empty()) continue;
    if (!out.empty()) out += ',';
    out += m;
  }
  return out.empty() ? std::string("(无)") : out;
}

// Overwrites the characters in place; the optional stays filled and its length is unchanged.
void wipe(std::optional<std::string>& s) {
  if (s) std::fill(s->begin(), s->end(), '\0');
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The state of one login. What applies is fixed in the constructor; what is done and what is
// offered change as attempts run. The handle is held by reference and must outlive the object.
class Chain {
 public:
  Chain(vaska::Handle& handle, std::string session_id, std::string username, std::optional<std::string> password,
        std::optional<std::string> private_key, std::optional<std::string> passphrase,
        std::optional<std::string> certificate, std::optional<std::string> selected_method)
      : handle_(handle),
        id_(std::move(session_id)),
        user_(std::move(username)),
        password_(std::move(password)),
        key_text_(std::move(private_key)),
        passphrase_(std::move(passphrase)),
        certificate_(std::move(certificate)),
        selected_(std::move(selected_method)) {
    // Reads the members, since the parameters have been moved from by now.
    method_ = resolve_auth_method(selected_, key_text_, certificate_, password_);
    // An empty password counts as none, and so does a key or certificate made of white space only.
    // The flags below rest on this.
    has_password_ = password_ && !password_->empty();
    has_key_ = key_text_ && !utf8::trim(*key_text_).empty();
    has_certificate_ = certificate_ && !utf8::trim(*certificate_).empty();
    const bool key_material = has_key_ || has_certificate_;
    const bool m_key = method_ == "KEY";
    const bool m_password = method_ == "PASSWORD";
    const bool m_key_mfa = method_ == "KEY_MFA" || method_ == "INTERACTIVE" || method_ == "KEYBOARD-INTERACTIVE";
    const bool m_key_led = m_key || m_key_mfa;
    combined_ = method_ == "PASSWORD_MFA_COMBINED";
    const bool m_interactive = m_key_mfa || method_ == "PASSWORD_MFA" || combined_;
    // With an unrecognised method the choice is left to the credentials: both a key and a saved
    // password may be tried.
    const bool m_generic = !m_password && !m_key_led && !m_interactive;  // "NONE" and unknown texts
    // Which attempts the selected method asks for, given the credentials at hand.
    applies_[index(Step::SelectedKeyboardInteractive)] = m_interactive && !key_material;
    // A certificate does not work alone: the request made with it also needs the private key.
    applies_[index(Step::Certificate)] = m_key_led && has_key_ && has_certificate_;
    applies_[index(Step::PublicKey)] = has_key_ && (m_key_led || m_generic);
    // "PASSWORD" with a saved password and no key material applies here too, so if the server
    // offers both methods, keyboard-interactive runs before the plain password request.
    applies_[index(Step::KeyboardInteractive)] = m_interactive || (m_password && has_password_ && !key_material);
    applies_[index(Step::Password)] = has_password_ && !m_key;
    // Prompting is for logins without a saved password. In combined mode the keyboard-interactive
    // questions collect it instead.
    applies_[index(Step::PromptedPassword)] = !has_password_ && !combined_;
  }

  // Runs however the login ends, because the chain is a local of authenticate_session.
  ~Chain() {
    wipe(password_);
    wipe(passphrase_);
  }

  asio::awaitable<bool> run() {
    logging::get(kLogTarget)->info("[ssh] Authentication chain for {}: method={}", id_, method_);
    // A copy, because the request takes the name over while later attempts need `user_` again.
    std::string user = user_;
    auto probed = co_await handle_.authenticate_none(std::move(user));
    // An error here is a broken connection. A refused "none" request is the normal case and brings
    // the list of methods; an empty list means that the server let the user in.
    if (!probed) co_return failed("[认证失败] 认证过程中连接中断: " + probed.error().text());
    if (probed->empty()) {
      emit_auth_progress(id_, "[认证] 服务器无需认证，已登录");
      co_return true;
    }
    offered_ = *probed;
    record_methods("none");
    emit_auth_progress(id_, "[认证] 服务器支持的认证方式: " + joined(offered_));

    for (;;) {
      auto step = next_step();
      if (!step) break;
      // Marked before the attempt, so a step runs at most once however often the server offers its
      // method, and the loop is bound to end.
      done_[index(*step)] = true;
      if (*step == Step::SelectedKeyboardInteractive || *step == Step::KeyboardInteractive) {
        // Both steps run the same exchange. Without key material an interactive method makes both
        // apply, and the user would otherwise be questioned twice.
        done_[index(Step::SelectedKeyboardInteractive)] = done_[index(Step::KeyboardInteractive)] = true;
      }
      ++attempts_;
      // A copy taken beforehand, because some attempts refresh `offered_` themselves; the
      // comparison below must still notice the change.
      const auto before = offered_;
      const Outcome o = co_await attempt(*step);
      if (o == Outcome::Accepted) co_return true;
      if (o == Outcome::Stop) co_return false;
      // If a key was accepted as the first of two required methods and the server now lists only
      // "password", the next turn finds a password step, provided one applies.
      offered_ = handle_.auth_methods_left();
      if (offered_ != before) record_methods(wire_method(*step));
    }
    // Told apart from a refusal: here no step matched the method, the credentials and the offer,
    // so nothing was tried.
    if (attempts_ == 0) {
      co_return failed(fmt::format("[认证失败] 没有可用的认证方式（认证方式: {}，服务器支持: {}）", method_,
                                   joined(offered_)));
    }
    co_return failed(fmt::format("[认证失败] 所有认证方式均失败（服务器支持: {}）", joined(offered_)));
  }

 private:
  static std::size_t index(Step s) { return static_cast<std::size_t>(s); }

  bool offered(std::string_view method) const {
    return std::find(offered_.begin(), offered_.end(), method) != offered_.end();
  }

  // In combined mode the server's keyboard-interactive question already took the password:
  // a password request after it would only count as one more failure.
  bool password_after_combined(Step s) const {
    // The flag is set whichever of the two keyboard-interactive steps ran, as the loop marks them
    // together.
    return combined_ && s == Step::Password && done_[index(Step::KeyboardInteractive)];
  }

  // Searches from the top each time. A step passed over because its method was not offered can
  // therefore still run after a partial success brings that method in.
  std::optional<Step> next_step() const {
    for (Step s : kSteps)
      if (applies_[index(s)] && !done_[index(s)] && offered(wire_method(s)) && !password_after_combined(s)) return s;
    return std::nullopt;
  }

  // Returns false so that run() can report and finish in one statement; other callers ignore the
  // value and return Stop.
  bool failed(std::string message) {
    emit_auth_progress(id_, message);
    logging::get(kLogTarget)->warn("[ssh] Authentication failed for {}: {}", id_, message);
    return false;
  }

  void record_methods(std::string_view after) {
    boost::json::object details;
    details["after"] = after;
    boost::json::array list;
    for (const auto& m : offered_) list.emplace_back(m);
    details["methods"] = std::move(list);
    record_ssh_diagnostic(id_, "info", kAuthStep, "authentication methods offered by the server", std::move(details));
  }

  void record_attempt(std::string_view method, std::string_view result) {
    boost::json::object details;
    details["method"] = method;
    details["result"] = result;
    record_ssh_diagnostic(id_, result == "accepted" ? "info" : "warn", kAuthStep, "authentication attempt",
                           std::move(details));
  }

  asio::awaitable<Outcome> attempt(Step step) {
    switch (step) {
      case Step::SelectedKeyboardInteractive:
      case Step::KeyboardInteractive: co_return co_await keyboard_interactive();
      case Step::Certificate: co_return co_await certificate();
      case Step::PublicKey: co_return co_await public_key();
      case Step::Password: co_return co_await saved_password();
      case Step::PromptedPassword: co_return co_await prompted_password();
    }
    co_return Outcome::Refused;
  }

  // The answer to one request, reported. A library error is the connection's end, not a
  // refusal.
  // A refusal that is a partial success (one of several methods the server requires) is told
  // as such; the chain then goes on with what the server still asks for.
  Outcome settle(const std::expected<bool, vaska::Error>& r, std::string_view method, std::string_view accepted_text,
                 std::string_view refused_text) {
    if (!r) {
      failed("[认证失败] 认证过程中连接中断: " + r.error().text());
      return Outcome::Stop;
    }
    // Cuts a label down to its protocol name: "publickey (ssh-rsa)" gives "publickey". Without a
    // blank, find returns npos and the whole label is taken.
    const std::string_view wire = method.substr(0, method.find(' '));
    const auto& after = handle_.auth_methods_left();
    // `offered_` must still hold the list from before this request; refreshing it earlier would
    // leave no difference to compare.
    const bool partial = !*r && partial_success(wire, offered_, after);
    record_attempt(method, *r ? "accepted" : partial ? "partial success" : "refused");
    if (partial) emit_auth_progress(id_, fmt::format("[认证] {} 已通过，服务器还要求: {}", wire, joined(after)));
    else emit_auth_progress(id_, *r ? accepted_text : refused_text);
    // A partial success also returns Refused: the user is not in yet, and the loop has to go on.
    return *r ? Outcome::Accepted : Outcome::Refused;
  }

  asio::awaitable<Outcome> keyboard_interactive() {
    // Combined mode: the server's one question takes password and code together, so the
    // saved password alone must not answer it.
    std::optional<std::string> saved = combined_ || !has_password_ ? std::nullopt : password_;
    auto r = co_await run_keyboard_interactive_auth(handle_, id_, user_, std::move(saved), kKeyboardInteractiveStartSecs);
    if (!r) {
      record_attempt("keyboard-interactive", "error");
      // A cancel ends the chain. Another error does so only if the connection is gone; otherwise
      // the remaining methods get their turn.
      if (r.error() == kKeyboardInteractiveCancelled) co_return Outcome::Stop;
      if (handle_.is_closed()) {
        failed("[认证失败] 认证过程中连接中断: " + r.error());
        co_return Outcome::Stop;
      }
      co_return Outcome::Refused;
    }
    // A refusal after the user typed something stops the chain, while one without any input lets
    // it continue with the next method.
    switch (*r) {
      case KeyboardInteractiveOutcome::Success: record_attempt("keyboard-interactive", "accepted"); co_return Outcome::Accepted;
      case KeyboardInteractiveOutcome::RejectedAfterUserInput:
        record_attempt("keyboard-interactive", "refused after user input");
        failed("[认证失败] 服务器拒绝了输入的验证信息");
        co_return Outcome::Stop;
      case KeyboardInteractiveOutcome::RejectedWithoutUserInput: record_attempt("keyboard-interactive", "refused"); break;
    }
    co_return Outcome::Refused;
  }

  // The decoded key, once per login, shared by the certificate and the public-key attempts.
  // Nothing when the key cannot be used (reported); a cancelled passphrase prompt stops.
  asio::awaitable<std::expected<SharedKeyPair, Outcome>> key_pair() {
    // Set even when decoding failed, so after a failed certificate step the public-key step gives
    // up at once instead of reporting the same problem or prompting again.
    if (key_decoded_) {
      if (key_pair_) co_return key_pair_;
      co_return std::unexpected(Outcome::Refused);
    }
    key_decoded_ = true;
    const std::string normalized = normalize_private_key_text(*key_text_);
    if (auto problem = check_private_key_text(normalized)) {
      // Read by prompted_password, which then tells the page that it asks because the key failed.
      key_failed_ = true;
      emit_auth_progress(id_, "[认证] 私钥解析失败: " + *problem);
      co_return std::unexpected(Outcome::Refused);
    }
    // An empty saved passphrase is treated as none.
    std::optional<std::string> given =
        passphrase_ && !passphrase_->empty() ? passphrase_ : std::nullopt;
    std::string text = normalized;
    auto decoded = co_await decode_private_key_async(text, given);
    if (!decoded && given && contains(ascii_lower(decoded.error()), "already decrypted")) {
      // A passphrase saved for a key that has none.
      emit_auth_progress(id_, "[认证] 私钥无需口令，忽略已保存的口令");
      std::optional<std::string> none;
      std::string again = normalized;
      decoded = co_await decode_private_key_async(std::move(again), std::move(none));
    }
    if (!decoded) {
      const std::string err = ascii_lower(decoded.error());
      // Covers a key with no passphrase given and one whose passphrase was wrong. The error text
      // was put in lower case first, so its capitals do not matter.
      if (contains(err, "a passphrase is required") || contains(err, "bad decrypt")) {
        // Encrypted, and no usable passphrase at hand: the user is asked once.
        emit_auth_progress(id_, given ? "[认证] 私钥口令不正确，请输入私钥口令" : "[认证] 私钥已加密，请输入私钥口令");
        std::string reason = "key_passphrase_required";
        // A saved passphrase that did not open the key counts as refused.
        const Attempt once{1, 1, given.has_value()};
        auto typed = co_await ask_secret(std::move(reason), once);
        // Stop and not Refused: after a cancel or a timeout the user must not meet a further
        // prompt from a later step.
        if (!typed) co_return std::unexpected(Outcome::Stop);
        // An empty answer is tried as no passphrase at all.
        if (typed->empty()) typed.reset();
        std::string third = normalized;
        decoded = co_await decode_private_key_async(std::move(third), typed);
        wipe(typed);
      }
    }
    // `given` is a separate copy of the saved passphrase, which the destructor does not reach.
    wipe(given);
    if (!decoded) {
      key_failed_ = true;
      emit_auth_progress(id_, "[认证] 私钥解析失败: " + describe_key_decrypt_error(decoded.error()));
      co_return std::unexpected(Outcome::Refused);
    }
    key_pair_ = std::move(*decoded);
    co_return key_pair_;
  }

  asio::awaitable<Outcome> certificate() {
    auto key = co_await key_pair();
    if (!key) co_return key.error();
    auto cert = vaska::OpenSshCertificate::parse(*certificate_);
    // An unreadable certificate gives up this step only; the decoded key stays in `key_pair_` for
    // the public-key step.
    if (!cert) {
      emit_auth_progress(id_, "[认证] 证书解析失败: " + cert.error().text());
      co_return Outcome::Refused;
    }
    emit_auth_progress(id_, "[认证] 尝试证书认证 (" + cert->type_name + ")");
    std::string user = user_;
    auto r = co_await handle_.authenticate_openssh_cert(std::move(user), *key, std::move(*cert));
    co_return settle(r, "publickey (certificate)", "[认证] 证书认证成功", "[认证] 证书认证被服务器拒绝");
  }

  asio::awaitable<Outcome> public_key() {
    auto key = co_await key_pair();
    if (!key) co_return key.error();
    emit_auth_progress(id_, fmt::format("[认证] 尝试密钥认证 ({})", (*key)->public_key().signature_algorithm()));
    std::string user = user_;
    auto r = co_await handle_.authenticate_publickey(std::move(user), *key);
    // Only a refusal goes on to the second try; success and a lost connection return here.
    if (const Outcome o = settle(r, "publickey", "[认证] 密钥认证成功", "[认证] 密钥认证被服务器拒绝");
        o != Outcome::Refused)
      co_return o;
    // Needed twice: a partial success may have removed "publickey", which rules out the second
    // try, and settle compares the next answer with this list.
    offered_ = handle_.auth_methods_left();
    // An empty result means that there is no such variant of this key, so nothing more is sent.
    if (auto compat = ssh_rsa_compat_key(**key); compat && offered("publickey")) {
      // Older servers know RSA keys only with SHA-1 signatures.
      emit_auth_progress(id_, "[认证] 尝试 RSA 兼容模式：ssh-rsa (SHA1)");
      std::string again = user_;
      auto c = co_await handle_.authenticate_publickey(std::move(again), compat);
      if (const Outcome o = settle(c, "publickey (ssh-rsa)", "[认证] 密钥认证成功（ssh-rsa 兼容模式）",
                                   "[认证] 密钥认证被服务器拒绝（ssh-rsa 兼容模式）");
          o != Outcome::Refused)
        co_return o;
    }
    key_failed_ = true;
    co_return Outcome::Refused;
  }

  asio::awaitable<Outcome> password_attempt(std::string_view password, std::string_view success_text) {
    std::string user = user_;
    auto r = co_await handle_.authenticate_password(std::move(user), password);
    co_return settle(r, "password", success_text, "[认证] 密码认证被服务器拒绝");
  }

  asio::awaitable<Outcome> saved_password() {
    emit_auth_progress(id_, "[认证] 尝试密码认证");
    // The dereference relies on this step applying only when a password that is not empty was
    // saved.
    const Outcome o = co_await password_attempt(*password_, "[认证] 密码认证成功");
    saved_refused_ = o == Outcome::Refused;
    co_return o;
  }

  asio::awaitable<Outcome> prompted_password() {
    std::string reason = "password_required";
    // These two reasons are for the first prompt. After a refused answer the reason becomes
    // "password_required", since by then the typed password is what failed.
    if (method_ == "KEY" && !has_key_) reason = "no_key_provided_fallback";
    else if (key_failed_) reason = "key_failed_fallback";
    // Each turn is one prompt and one request. Acceptance or a lost connection returns at once; a
    // refusal asks again until the prompts are used up.
    for (int n = 1; n <= kMaxPasswordPrompts; ++n) {
      emit_auth_progress(id_, n == 1 ? std::string("[认证] 等待用户输入密码")
                                     : fmt::format("[认证] 请重新输入密码 ({}/{})", n, kMaxPasswordPrompts));
      const Attempt attempt{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(kMaxPasswordPrompts),
                            n > 1 || saved_refused_};
      auto typed = co_await ask_secret(reason, attempt);
      if (!typed) co_return Outcome::Stop;
      emit_auth_progress(id_, "[认证] 尝试密码认证（用户输入）");
      const Outcome o = co_await password_attempt(*typed, "[认证] 密码认证成功");
      // Done before the outcome is looked at, so the typed text is overwritten on each path that
      // follows.
      wipe(typed);
      if (o != Outcome::Refused) co_return o;
      offered_ = handle_.auth_methods_left();
      // Asking again is pointless once the server has withdrawn the method; the main loop then
      // looks for another step.
      if (!offered("password")) break;
      reason = "password_required";
    }
    co_return Outcome::Refused;
  }

  // Asks the page for a password or passphrase. Nothing when the user cancelled or the wait
  // ended otherwise (reported here; the chain then stops).
  struct Attempt {
    std::uint32_t number = 1;
    std::uint32_t of = 1;
    bool after_refusal = false;
  };

  asio::awaitable<std::optional<std::string>> ask_secret(std::string reason, Attempt attempt) {
    // Filed before the event is sent, so that an answer which comes back at once finds the prompt
    // waiting.
    auto prompt = file_password_prompt(id_);
    const models::PasswordRequiredPayload payload{id_, selected_, reason, attempt.number, attempt.of,
                                                  attempt.after_refusal};
    runtime::emit("ssh-password-required", models::write_value(payload));
    record_ssh_diagnostic(id_, "info", kAuthStep, "password prompt sent to the page",
                           boost::json::object{{"reason", reason}});
    auto wait = prompt.wait();
    auto answer = co_await within(kPasswordInputLimit, std::move(wait));
    // The result has three layers, opened in turn: empty outside means that the time ran out,
    // empty in the middle that the prompt is no longer valid, and empty inside that the user
    // cancelled. Only past all three is there a text, which may itself be empty.
    if (!answer) {
      failed(fmt::format("[认证失败] 等待密码输入超时（{}s）", kPasswordInputLimit.count()));
      co_return std::nullopt;
    }
    if (!*answer) {
      failed("[认证失败] 密码输入请求已失效");
      co_return std::nullopt;
    }
    // The user's own choice, so it is logged as information and does not go through failed().
    if (!**answer) {
      emit_auth_progress(id_, kCancelledText);
      logging::get(kLogTarget)->info("[ssh] User cancelled the password prompt of {}", id_);
      co_return std::nullopt;
    }
    co_return std::move(**answer);
  }

  vaska::Handle& handle_;
  std::string id_;
  std::string user_;
  std::optional<std::string> password_, key_text_, passphrase_, certificate_, selected_;
  // The resolved method that the flags are derived from. `selected_` keeps the caller's own text,
  // which is sent to the page with each prompt.
  std::string method_;
  bool has_password_ = false, has_key_ = false, has_certificate_ = false, combined_ = false;
  // Both are indexed by Step. `applies_` does not change after construction, and entries of
  // `done_` only ever turn true.
  std::array<bool, 6> applies_{}, done_{};
  std::vector<std::string> offered_;
  int attempts_ = 0;
  // `key_decoded_` says that decoding was tried, not that it worked; a filled `key_pair_` shows
  // success.
  bool key_decoded_ = false, key_failed_ = false, saved_refused_ = false;
  SharedKeyPair key_pair_;
};

}  // namespace

asio::awaitable<bool> authenticate_session(vaska::Handle& handle, std::string session_id, std::string username,
                                           std::optional<std::string> password, std::optional<std::string> private_key,
                                           std::optional<std::string> passphrase,
                                           std::optional<std::string> certificate,
                                           std::optional<std::string> selected_method) {
  // A local in this coroutine's frame, so it lives through each suspension of run(). The caller
  // must keep the handle alive until the result is there.
  Chain chain(handle, std::move(session_id), std::move(username), std::move(password), std::move(private_key),
              std::move(passphrase), std::move(certificate), std::move(selected_method));
  co_return co_await chain.run();
}

}  // namespace marvolt::session::ssh
