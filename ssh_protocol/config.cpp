/*
 * Supplies the default configuration and strips a Verbatim identification's line ending, turning
 * "SSH-2.0-x\r\n" into "SSH-2.0-x" for the transcript.
 */
#include "ssh_protocol/config.hpp"

namespace vaska {

Config default_client_config() { return Config{}; }

std::string transcript_client_id(const ClientIdentification& id) {
  if (id.form == ClientIdentification::Form::AppendCrLf) return id.text;
  std::string s = id.text;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace vaska
