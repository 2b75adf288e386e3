#pragma once
// Private keys for SSH logins: the text checks that tell the user what is wrong with a
// pasted key, decoding into a key pair (OpenSSH, PEM and PKCS#8 forms, through
// vaska::load_private_key), the readable form of a decoding error, and the SHA-1 signing
// twin of an RSA key for servers that know only "ssh-rsa".

#include "ssh_protocol/keys.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvolt::session::ssh {

// Shared between the certificate and the public-key attempts of one login.
using SharedKeyPair = std::shared_ptr<const vaska::KeyPair>;

// Every CRLF pair turned into LF; the text ends with a line feed.
std::string normalize_private_key_text(std::string_view text);

// Nothing when the (normalised) text, trimmed, begins with the armour of an OpenSSH or PEM
// private key; otherwise the message telling the user what the text is instead.
std::optional<std::string> check_private_key_text(std::string_view normalized);

// Decodes a private key; an absent or empty passphrase means none. The error is the text
// for the user: it holds "already decrypted" when a passphrase was given for a plain key
// and "bad decrypt" when the passphrase is wrong, in every format. Runs the key derivation
// of encrypted OpenSSH keys (up to 1,024 bcrypt rounds: seconds), so coroutines use
// `decode_private_key_async`. `stop`, when given and set, ends the derivation.
std::expected<SharedKeyPair, std::string> decode_private_key(std::string_view text,
                                                             std::optional<std::string_view> passphrase,
                                                             const std::atomic<bool>* stop = nullptr);

// The same on the runtime's pool for blocking work. Cancelling the awaiting operation (the
// authentication deadline) stops the derivation within one round.
boost::asio::awaitable<std::expected<SharedKeyPair, std::string>> decode_private_key_async(
    std::string text, std::optional<std::string> passphrase);

// The decoding error for the user: an advice text for "already decrypted", the error with a
// passphrase hint or a format hint, or the error as it is.
std::string describe_key_decrypt_error(std::string_view error);

// For an RSA key, the same key signing with "ssh-rsa" (SHA-1); null for other key types.
SharedKeyPair ssh_rsa_compat_key(const vaska::KeyPair& key);

}  // namespace marvolt::session::ssh
