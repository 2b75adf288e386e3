#include "ssh_protocol/session.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

using namespace vaska;
using vaska::testing::hex;
using vaska::testing::to_hex;

namespace {

// The payloads queued in `write`, each without its length prefix.
std::vector<std::vector<std::uint8_t>> payloads(const SecureBuffer& w) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t i = 0;
  while (i + 4 <= w.size()) {
    const std::uint32_t n = load_u32(w.data() + i);
    out.emplace_back(w.data() + i + 4, w.data() + i + 4 + n);
    i += 4 + n;
  }
  return out;
}

ChannelRecord& confirmed(EncryptedState& enc, std::uint32_t window, std::uint32_t max_packet) {
  const ChannelId id = new_channel_record(enc, 2'097'152, 32'768);
  auto& rec = enc.channels.at(id);
  rec.recipient_channel = 7;
  rec.recipient_window_size = window;
  rec.recipient_maximum_packet_size = max_packet;
  rec.confirmed = true;
  return rec;
}

}  // namespace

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
  };
  for (const auto& r : rows) EXPECT_EQ(r.e.text(), r.text);
  EXPECT_EQ(Error(ErrorKind::HUP).debug(), "HUP");
  EXPECT_EQ(Error::key_changed(12).debug(), "KeyChanged { line: 12 }");
}

TEST(SshErrors, Utf8CheckAndLossyDecoding) {
  const std::uint8_t bad[] = {'a', 0xC3, 0x28};
  const std::uint8_t cut[] = {'a', 'b', 0xE2, 0x82};
  EXPECT_EQ(check_utf8(bad)->text(), "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(check_utf8(cut)->text(), "incomplete utf-8 byte sequence from index 2");
  EXPECT_FALSE(check_utf8(as_bytes("publickey,password")).has_value());
  EXPECT_EQ(utf8_lossy(bad), "a\xEF\xBF\xBD(");
}

TEST(SshChannelData, DataIsCutByWindowAndPacketSizeAndWaitsForTheWindow) {
  struct Row {
    std::uint32_t window, max_packet;
    std::size_t data;
    std::vector<std::size_t> sent;  // data bytes per CHANNEL_DATA
    std::size_t pending_offset;     // of the one waiting chunk, 0 when none waits
  } rows[] = {
      {2'097'152, 32'768, 20'000, {20'000}, 0},
      {2'097'152, 32'768, 70'000, {32'768, 32'768, 4'464}, 0},
      {2'097'152, 1'000, 2'500, {1'000, 1'000, 500}, 0},
      {5'000, 32'768, 20'000, {5'000}, 5'000},
      {0, 32'768, 10, {}, 0},
  };
  for (const auto& r : rows) {
    EncryptedState enc;
    auto& rec = confirmed(enc, r.window, r.max_packet);
    queue_channel_data(enc, rec.sender_channel, std::nullopt, SecureBuffer(std::vector<std::uint8_t>(r.data, 'd')));
    auto p = payloads(enc.write);
    ASSERT_EQ(p.size(), r.sent.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i][0], 94);
      EXPECT_EQ(load_u32(p[i].data() + 1), 7u);
      EXPECT_EQ(load_u32(p[i].data() + 5), r.sent[i]);
    }
    if (r.pending_offset) {
      ASSERT_EQ(rec.pending_data.size(), 1u);
      EXPECT_EQ(rec.pending_data.front().offset, r.pending_offset);
    }
  }
}

TEST(SshChannelData, EofAndCloseWaitBehindPendingDataAndFollowIt) {
  EncryptedState enc;
  auto& rec = confirmed(enc, 5'000, 32'768);
  const ChannelId id = rec.sender_channel;
  queue_channel_data(enc, id, std::nullopt, SecureBuffer(std::vector<std::uint8_t>(15'000, 'd')));
  request_channel_eof(enc, id);
  close_channel_record(enc, id);
  EXPECT_EQ(payloads(enc.write).size(), 1u);  // only the first 5,000 bytes so far
  enc.write.clear();
  enc.channels.at(id).recipient_window_size += 10'000;
  EXPECT_EQ(flush_pending_data(enc, id), 10'000u);
  auto p = payloads(enc.write);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1][0], 96);  // EOF right after the last byte
  EXPECT_EQ(p[2][0], 97);  // then CLOSE, and the record is gone
  EXPECT_FALSE(enc.channels.contains(id));
}

TEST(SshChannelData, ReceiveWindowReopensOnlyAsTheConsumerTakesData) {
  EncryptedState enc;
  auto& rec = confirmed(enc, 0, 32'768);
  rec.shared = std::make_shared<ChannelShared>(rec.sender_channel, 0);
  const std::uint32_t target = 2'097'152;
  // 1.5 MiB arrives and waits in the channel's queue: nothing is offered again.
  for (int i = 0; i < 48; ++i) {
    rec.delivered += 32'768;
    auto adjusted = adjust_window_size(rec, enc, 32'768, target);
    ASSERT_TRUE(adjusted);
    EXPECT_FALSE(*adjusted);
  }
  EXPECT_EQ(rec.sender_window_size, target - 48u * 32'768);
  EXPECT_TRUE(enc.write.empty());
  // The consumer takes exactly half the target: still at the threshold, nothing yet.
  rec.shared->consumed(1'048'576);
  auto none = adjust_window_size(rec, enc, 0, target);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // 32 KiB more: everything taken so far (and no more) is offered again.
  rec.shared->consumed(32'768);
  auto adjusted = adjust_window_size(rec, enc, 0, target);
  ASSERT_TRUE(adjusted && *adjusted);
  auto p = payloads(enc.write);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][0], 93);
  EXPECT_EQ(load_u32(p[0].data() + 5), 1'081'344u);
  EXPECT_EQ(rec.sender_window_size + (rec.delivered - 1'081'344), target);
}

TEST(SshChannelData, ChannelNumbersStartAtTwo) {
  EncryptedState enc;
  EXPECT_EQ(new_channel_record(enc, 1, 1).value, 2u);
  EXPECT_EQ(new_channel_record(enc, 1, 1).value, 3u);
  EXPECT_EQ(next_free_channel_id(enc).value, 4u);
}

TEST(SshWire, DisconnectAndAuthRequestBytes) {
  SecureBuffer w;
  write_disconnect(w, DisconnectCode::ByApplication, "", "");
  EXPECT_EQ(to_hex(w.span()), "0000000d010000000b0000000000000000");

  ClientSession s;
  auto config = std::make_shared<Config>();
  s.config = config;
  s.sealing_key = clear_sealer();
  auto& enc = s.encrypted.emplace();
  enc.auth_phase = AuthPhase::WaitingAuth;
  write_auth_request_if_needed(s, "u", auth::None{});
  EXPECT_EQ(to_hex(enc.write.span()),
            "00000020" "32" "00000001" "75" "0000000e" + to_hex(as_bytes("ssh-connection")) + "00000004" +
                to_hex(as_bytes("none")));
}

TEST(SshWire, FirstAuthenticateRequestsTheServiceOnceAndWaitsForIt) {
  ClientSession s;
  s.config = std::make_shared<Config>();
  s.sealing_key = clear_sealer();
  auto& enc = s.encrypted.emplace();
  write_auth_request_if_needed(s, "u", auth::None{});
  const auto after_first = s.write_buffer.packet_data.size();
  EXPECT_GT(after_first, 0u);  // SERVICE_REQUEST sealed
  write_auth_request_if_needed(s, "v", auth::KeyboardInteractive{"pam"});
  EXPECT_EQ(s.write_buffer.packet_data.size(), after_first);  // not twice
  EXPECT_TRUE(enc.write.empty());                              // nothing before SERVICE_ACCEPT
  EXPECT_EQ(s.auth_user, "v");
}
