#pragma once
// The error model of the file-browser commands: the session side fails with texts that begin
// with a bracketed code ("[TIMEOUT] …", "[REMOTE_ERROR] 远端返回错误(2): …"); the commands
// answer the page with an SftpApiError {code, message} made from such a text.

#include "models/results.hpp"

#include <string>
#include <string_view>

namespace marvolt::session::sftp {

inline constexpr std::string_view kRoutingLogTarget = "marvolt_lib::session::sftp";

// The record of an error text. A known code word in brackets at the very start gives that
// code and the rest of the text (leading white space removed) as the message; an unknown
// one gives SFTP_ERROR with a warning. A text without a code word is classified by its
// wording and keeps the whole text as its message. Never fails.
models::SftpApiError sftp_error_from_message(std::string text);

// The debug form for log lines: SftpApiError { code: "…", message: "…" }.
std::string debug_form(const models::SftpApiError& e);

}  // namespace marvolt::session::sftp
