/*
 * Checks the wording that errors show to users and logs, and the UTF-8 helpers. Each table row
 * pairs an error with its exact text; debug names and the mapping of a decoding error to its kind
 * are compared separately, so rewording a message breaks a test here.
 */
#include "ssh_protocol/errors.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

using namespace vaska;

TEST(SshErrors, DisplayTexts) {
  struct Row {
    Error e;
    std::string text;
  } rows[] = {
      {ErrorKind::Version, "invalid SSH version string"},
      {Error::packet_size(0), "Bad packet size: 0"},
      {Error::packet_size(~std::uint64_t{0}), "Bad packet size: 18446744073709551615"},
      {Error::key_changed(7), "Key changed, line 7"},
      {Error::strict_kex_violation(20, 3), "Violation detected during strict key exchange, message 20 at seq no 3"},
      {Error::channel_open_failure(ChannelOpenFailure::Unknown), "Failed to open channel (Unknown)"},
      {Error::channel_open_failure(channel_open_failure_from_code(4)), "Failed to open channel (ResourceShortage)"},
      {Error::channel_open_failure(channel_open_failure_from_code(5)), "Failed to open channel (Unknown)"},
      {ErrorKind::Compress, "deflate compression error"},
      {ErrorKind::KeepaliveTimeout, "Keepalive timeout"},
      {Error::from(TransportError::early_eof()), "early eof"},
      // A message cut short is a wire-decoding error of the key package.
      {Error::from(truncated_input()), "Index out of bounds"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.e.text(), r.text);
  EXPECT_EQ(Error(ErrorKind::HUP).debug(), "HUP");
  EXPECT_EQ(Error::key_changed(12).debug(), "KeyChanged { line: 12 }");
  EXPECT_EQ(Error::from(truncated_input()).kind, ErrorKind::Keys);
}

TEST(SshErrors, Utf8CheckAndLossyDecoding) {
  // 0xC3 opens a two-byte sequence, but 0x28 is '(' and cannot continue it. One byte at index 1 is
  // therefore bad, and the lossy form replaces it alone and keeps the '('.
  const std::uint8_t bad[] = {'a', 0xC3, 0x28};
  // 0xE2 announces three bytes and 0x82 is a valid second one, so the input is incomplete from
  // index 2, not invalid.
  const std::uint8_t cut[] = {'a', 'b', 0xE2, 0x82};
  EXPECT_EQ(check_utf8(bad)->text(), "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(check_utf8(cut)->text(), "incomplete utf-8 byte sequence from index 2");
  EXPECT_FALSE(check_utf8(as_bytes("publickey,password")).has_value());
  EXPECT_EQ(utf8_lossy(bad), "a\xEF\xBF\xBD(");
}
