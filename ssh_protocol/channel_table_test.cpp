#include "ssh_protocol/channel_table.hpp"
#include "ssh_protocol/test_support.hpp"
#include "ssh_protocol/wire.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <type_traits>

using namespace vaska;

namespace {

struct Table {
  std::shared_ptr<Config> config = std::make_shared<Config>();
  Transport t{config};
  std::pair<async::Sender<ChannelId>, async::Receiver<ChannelId>> wake = async::unbounded<ChannelId>();
  std::uint32_t target;
  ChannelTable table;

  explicit Table(std::uint32_t target = 2'097'152) : target(target), table(target, wake.first) {}

  // A channel the server has confirmed with this window and maximum packet size, past its
  // first window: grown to the whole target, as its first data grows it.
  ChannelRecord& confirmed(std::uint32_t window, std::uint32_t max_packet) {
    const ChannelId id = table.open(target, 32'768);
    auto& rec = *table.find(id);
    rec.sender_window_size = target;
    rec.recipient_channel = 7;
    rec.recipient_window_size = window;
    rec.recipient_maximum_packet_size = max_packet;
    rec.confirmed = true;
    return rec;
  }
  // The same, with a handle the test holds.
  std::pair<ChannelRecord*, Channel> with_handle(std::uint32_t window = 2'097'152) {
    auto& rec = confirmed(window, 32'768);
    auto [ref, rx] = new_channel_ref();
    auto shared = ref.shared;
    table.attach_handle(rec.sender_channel, std::move(ref));
    auto [tx, unused] = async::bounded<ClientMsg>(1);
    return {&rec, Channel(tx, std::move(rx), shared, rec.sender_channel, 32'768)};
  }
  // What went out since the last call: data is sealed at once, other payloads at the flush.
  std::vector<std::vector<std::uint8_t>> sent() {
    (void)t.flush();
    auto p = vaska::testing::clear_packet_payloads(t.wire().packet_data.span());
    t.wire().packet_data.discard();
    return p;
  }
};

SecureBuffer bytes_of(std::size_t n, char c = 'd') { return SecureBuffer(std::string(n, c)); }

// How a lent write ended for its writer: true when the session took the bytes.
bool settled(async::Lender& lender) { return vaska::testing::run_sync(lender.settled()); }

// Lends `data` to the table as a writer does; true when the table took it.
bool write_lent(Table& tb, ChannelId id, std::span<const std::uint8_t> data) {
  async::Lender lender;
  async::Loan loan = lender.lend(data);
  tb.table.write_lent(tb.t, id, std::nullopt, loan);
  loan.give_back();  // what the session does with a loan it has not used: drop it
  return settled(lender);
}

}  // namespace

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
  // Data the session owns (a queued message) and data a writer lends it are cut alike.
  for (const bool lent : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(::testing::Message() << (lent ? "lent " : "owned ") << r.data << " bytes, window " << r.window);
      Table tb;
      auto& rec = tb.confirmed(r.window, r.max_packet);
      if (lent) EXPECT_TRUE(write_lent(tb, rec.sender_channel, bytes_of(r.data).span()));
      else tb.table.queue_data(tb.t, rec.sender_channel, std::nullopt, bytes_of(r.data));
      auto p = tb.sent();
      ASSERT_EQ(p.size(), r.sent.size());
      for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i][0], number_of(MessageNumber::ChannelData));
        EXPECT_EQ(load_u32(p[i].data() + 1), 7u);
        EXPECT_EQ(load_u32(p[i].data() + 5), r.sent[i]);
        EXPECT_EQ(p[i].size(), 9 + r.sent[i]);
      }
      if (r.pending_offset) {
        ASSERT_EQ(rec.pending_data.size(), 1u);
        const auto& waiting = rec.pending_data.front();
        EXPECT_EQ(waiting.data.size() - waiting.offset, r.data - r.pending_offset);
      }
    }
  }
}

// Lent data is sealed from the writer's buffer at once, behind the payloads queued before it.
// While a key exchange holds the traffic it is copied instead, so the writer may reuse its
// buffer as soon as its write completes; the copy leaves after NEWKEYS.
TEST(SshChannelData, LentDataGoesOutBehindWhatWasQueuedOrIsCopiedWhileAKeyExchangeHolds) {
  Table tb;
  auto& rec = tb.confirmed(2'097'152, 32'768);
  const ChannelId id = rec.sender_channel;
  std::vector<std::uint8_t> buffer(40'000, 'a');
  tb.t.payload(MessageNumber::Ignore).string(std::string_view("first"));
  ASSERT_TRUE(write_lent(tb, id, buffer));
  EXPECT_EQ(tb.t.queued_bytes(), 0u);  // sealed, never copied into the queue
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0][0], number_of(MessageNumber::Ignore));
  EXPECT_EQ(std::vector<std::uint8_t>(p[1].begin() + 9, p[1].end()), std::vector<std::uint8_t>(32'768, 'a'));
  EXPECT_EQ(std::vector<std::uint8_t>(p[2].begin() + 9, p[2].end()), std::vector<std::uint8_t>(7'232, 'a'));

  tb.t.hold_for_key_exchange();
  std::fill(buffer.begin(), buffer.end(), 'b');
  ASSERT_TRUE(write_lent(tb, id, buffer));
  std::fill(buffer.begin(), buffer.end(), 'c');  // the writer's next read
  EXPECT_TRUE(tb.sent().empty());
  tb.t.switch_sending_keys(clear_sealer(), false, CompressionKind::None);
  tb.table.flush_all_pending(tb.t);
  p = tb.sent();
  ASSERT_EQ(p.size(), 2u);
  std::size_t bs = 0;
  for (const auto& m : p) bs += static_cast<std::size_t>(std::count(m.begin() + 9, m.end(), 'b'));
  EXPECT_EQ(bs, 40'000u);
  EXPECT_EQ(rec.recipient_window_size, 2'097'152u - 80'000);
}

// A loan the channel cannot take goes back, so the write fails instead of reporting bytes
// that never left; bytes the writer has withdrawn are never read.
TEST(SshChannelData, ALoanTheChannelCannotTakeFailsTheWriteAndAWithdrawnOneIsNeverRead) {
  enum class Why { UnknownChannel, AfterEof, AfterClose, Withdrawn };
  for (const Why why : {Why::UnknownChannel, Why::AfterEof, Why::AfterClose, Why::Withdrawn}) {
    SCOPED_TRACE(static_cast<int>(why));
    Table tb;
    auto& rec = tb.confirmed(2'097'152, 32'768);
    ChannelId id = rec.sender_channel;
    if (why == Why::UnknownChannel) id = ChannelId{id.value + 1};
    if (why == Why::AfterEof) tb.table.request_eof(tb.t, id);
    if (why == Why::AfterClose) tb.table.close(tb.t, id);
    const auto before = tb.sent().size();
    std::vector<std::uint8_t> buffer(1'000, 'x');
    async::Lender lender;
    async::Loan loan = lender.lend(buffer);
    if (why == Why::Withdrawn) lender.withdraw();
    tb.table.write_lent(tb.t, id, std::nullopt, loan);
    loan.give_back();
    EXPECT_FALSE(settled(lender));
    EXPECT_EQ(before + tb.sent().size(), why == Why::AfterEof || why == Why::AfterClose ? 1u : 0u);
    EXPECT_TRUE(rec.pending_data.empty());
  }
}

TEST(SshChannelData, EofAndCloseWaitBehindPendingDataAndFollowIt) {
  Table tb;
  auto& rec = tb.confirmed(5'000, 32'768);
  const ChannelId id = rec.sender_channel;
  tb.table.queue_data(tb.t, id, std::nullopt, bytes_of(15'000));
  tb.table.request_eof(tb.t, id);
  // Data after EOF is never written (found by fuzzing: it went out after our EOF).
  tb.table.queue_data(tb.t, id, std::nullopt, bytes_of(10));
  tb.table.close(tb.t, id);
  EXPECT_EQ(tb.sent().size(), 1u);  // only the first 5,000 bytes so far
  auto adjusted = tb.table.on_window_adjust(tb.t, id, 10'010);
  ASSERT_TRUE(adjusted && *adjusted);
  EXPECT_EQ(**adjusted, 10u);  // the waiting data took its 10,000, the 10 after EOF none
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1][0], number_of(MessageNumber::ChannelEof));    // EOF right after the last byte
  EXPECT_EQ(p[2][0], number_of(MessageNumber::ChannelClose));  // then CLOSE
  // The record stays until the server's CLOSE, which our CLOSE has already answered.
  ASSERT_NE(tb.table.find(id), nullptr);
  EXPECT_TRUE(tb.table.find(id)->close_sent);
  tb.table.on_close(tb.t, id);
  EXPECT_TRUE(tb.sent().empty());
  EXPECT_EQ(tb.table.find(id), nullptr);
}

// Found by fuzzing the connection layer: an EOF or CLOSE asked for before the server's
// confirmation went out at once with recipient channel 0, a number the server never gave
// (possibly one of its other channels). They now wait for the confirmation.
TEST(SshChannelData, NothingGoesOutBeforeTheServerConfirms) {
  Table tb;
  const ChannelId id = tb.table.open(2'097'152, 32'768);
  tb.table.request_eof(tb.t, id);
  tb.table.close(tb.t, id);
  EXPECT_EQ(tb.table.flush_pending(tb.t, id), 0u);
  EXPECT_TRUE(tb.sent().empty());

  auto& rec = *tb.table.find(id);
  rec.recipient_channel = 9;
  rec.recipient_window_size = 60;
  rec.recipient_maximum_packet_size = 32'768;
  rec.confirmed = true;
  tb.table.flush_pending(tb.t, id);
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0][0], number_of(MessageNumber::ChannelEof));
  EXPECT_EQ(p[1][0], number_of(MessageNumber::ChannelClose));
  for (const auto& m : p) EXPECT_EQ(load_u32(m.data() + 1), 9u);
  EXPECT_TRUE(tb.table.find(id)->close_sent);
}

TEST(SshChannelData, ServerCloseIsAnsweredAtOnceAndDropsWhatTheWindowCannotTake) {
  Table tb;
  auto& rec = tb.confirmed(1'000, 32'768);
  const ChannelId id = rec.sender_channel;
  tb.table.queue_data(tb.t, id, std::nullopt, bytes_of(3'000));
  tb.table.request_eof(tb.t, id);
  (void)tb.sent();
  tb.table.on_close(tb.t, id);
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][0], number_of(MessageNumber::ChannelClose));
  EXPECT_EQ(tb.table.find(id), nullptr);
}

// Only what the program has taken is offered again: a channel with the whole target to
// itself once more than a quarter of it is free, one of a hundred holding a share of the
// budget once more than half of its share is free (at a quarter, a hundred busy channels
// cost the server an adjust per 80 KiB of each).
TEST(SshChannelData, ReceiveWindowReopensOnlyAsTheConsumerTakesData) {
  struct Case {
    const char* name;
    std::uint32_t target;
    int others;         // channels open beside it
    int packets;        // of 32 KiB, arriving and waiting in the channel's queue
    std::uint32_t taken_quietly;  // taken without an adjust; 32 KiB more brings one
  };
  const auto share = static_cast<std::uint32_t>(kReceiveWindowBudget / 100);
  for (const Case c : {Case{"alone", 2'097'152, 0, 48, 524'288}, Case{"one of a hundred", 4u << 20, 99, 10, 5 * 32'768}}) {
    SCOPED_TRACE(c.name);
    Table tb(c.target);
    for (int i = 0; i < c.others; ++i) tb.table.open(c.target, 32'768);
    auto [rec, ch] = tb.with_handle(0);
    const ChannelId id = rec->sender_channel;
    const std::uint32_t offered = c.others > 0 ? share : c.target;
    rec->sender_window_size = offered;
    for (int i = 0; i < c.packets; ++i)
      ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768)).has_value());
    EXPECT_EQ(rec->sender_window_size, offered - static_cast<std::uint32_t>(c.packets) * 32'768);
    EXPECT_TRUE(tb.sent().empty());
    rec->shared->consumed(c.taken_quietly);
    tb.table.reopen_window(tb.t, id);
    EXPECT_TRUE(tb.sent().empty());
    rec->shared->consumed(32'768);
    tb.table.reopen_window(tb.t, id);
    auto p = tb.sent();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0][0], number_of(MessageNumber::ChannelWindowAdjust));
    const std::uint32_t taken = c.taken_quietly + 32'768;
    EXPECT_EQ(load_u32(p[0].data() + 5), taken);
    EXPECT_EQ(rec->sender_window_size + (rec->delivered - taken), offered);
  }
}

// A server may spend the whole window in tiny packets while the program reads nothing: every
// packet is taken (none ends the connection), and the program then reads all of it, in order,
// in few messages. Plain data and a stderr stream alike.
TEST(SshChannelData, AWindowOfTinyPacketsWaitsWholeForTheProgram) {
  for (const std::optional<std::uint32_t> ext : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{1}}) {
    SCOPED_TRACE(ext ? "stderr" : "stdout");
    Table tb;
    auto [rec, ch] = tb.with_handle();
    const ChannelId id = rec->sender_channel;
    constexpr std::size_t kPacket = 16, kPackets = 2'097'152 / kPacket;  // twice the queue's entry cap
    for (std::size_t i = 0; i < kPackets; ++i) {
      const char c = static_cast<char>('a' + i % 26);
      auto taken = tb.table.on_data(tb.t, id, ext, bytes_of(kPacket, c));
      ASSERT_TRUE(taken.has_value()) << "packet " << i << ": " << taken.error().text();
    }
    std::size_t messages = 0, bytes = 0;
    bool in_order = true;
    while (auto m = ch.try_wait()) {
      const SecureBuffer* data = nullptr;
      if (auto* d = std::get_if<msg::Data>(&*m); d && !ext) data = &d->data;
      if (auto* e = std::get_if<msg::ExtendedData>(&*m); e && ext && e->ext == *ext) data = &e->data;
      if (!data) continue;
      ++messages;
      for (std::size_t i = 0; i < data->size(); ++i, ++bytes)
        in_order = in_order && data->span()[i] == static_cast<std::uint8_t>('a' + bytes / kPacket % 26);
    }
    EXPECT_EQ(bytes, kPackets * kPacket);
    EXPECT_TRUE(in_order);
    EXPECT_LE(messages, 16u);
  }
}

// A channel opened with a window of its own (a bulk transfer's) starts at the first window,
// grows to its own with its first data and is re-opened to it, not to the connection's.
TEST(SshChannelData, AChannelOpenedWithItsOwnWindowIsReopenedToIt) {
  Table tb;
  const std::uint32_t own = 5u << 20;
  const ChannelId id = tb.table.open(own, 32'768);
  auto* rec = tb.table.find(id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->sender_window_size, kFirstReceiveWindow);
  rec->recipient_channel = 7;
  rec->confirmed = true;
  auto [ref, rx] = new_channel_ref();
  tb.table.attach_handle(id, std::move(ref));
  // The first packet, still unread, opens the window to the whole of its own.
  ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768)).has_value());
  auto grown = tb.sent();
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0][0], number_of(MessageNumber::ChannelWindowAdjust));
  EXPECT_EQ(load_u32(grown[0].data() + 5), own - kFirstReceiveWindow);
  EXPECT_EQ(rec->sender_window_size, own - 32'768);
  // 3 MiB arrives and is taken: more than the connection's 2 MiB target would ever offer.
  for (int i = 1; i < 96; ++i) ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768)).has_value());
  rec->shared->consumed(3u << 20);
  tb.table.reopen_window(tb.t, id);
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][0], number_of(MessageNumber::ChannelWindowAdjust));
  EXPECT_EQ(load_u32(p[0].data() + 5), 3u << 20);
  EXPECT_EQ(rec->sender_window_size, own);
}

// The channels of one connection share a receive budget: a few get the whole window, many
// get a share each (never below the floor), both when they open (at most the first window)
// and when they are re-opened.
// A window offered before the others opened is still taken whole, not counted as overflow,
// and once the others close the channel is re-opened to the whole window again.
TEST(SshChannelData, ManyChannelsShareTheReceiveBudget) {
  constexpr std::uint32_t kWindow = 4u << 20;
  struct Case {
    std::size_t already_open;
    std::uint32_t initial;
  };
  for (const Case c : {Case{0, kFirstReceiveWindow}, Case{7, kFirstReceiveWindow}, Case{15, kFirstReceiveWindow},
                       Case{99, static_cast<std::uint32_t>(kReceiveWindowBudget / 100)}, Case{199, kMinReceiveWindow}}) {
    SCOPED_TRACE(c.already_open);
    Table tb(kWindow);
    for (std::size_t i = 0; i < c.already_open; ++i) tb.table.open(kWindow, 32'768);
    const ChannelId id = tb.table.open(kWindow, 32'768);
    EXPECT_EQ(tb.table.find(id)->sender_window_size, c.initial);
  }

  Table tb(kWindow);
  auto [rec, ch] = tb.with_handle();
  const ChannelId id = rec->sender_channel;
  ASSERT_EQ(rec->sender_window_size, kWindow);
  std::vector<ChannelId> others;
  for (int i = 0; i < 99; ++i) others.push_back(tb.table.open(kWindow, 32'768));
  const auto share = static_cast<std::uint32_t>(kReceiveWindowBudget / 100);
  // The whole first window arrives unread: far above twice the share, and still no overflow.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768)).has_value());
  EXPECT_TRUE(tb.sent().empty());
  rec->shared->consumed(kWindow);
  tb.table.reopen_window(tb.t, id);
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][0], number_of(MessageNumber::ChannelWindowAdjust));
  EXPECT_EQ(load_u32(p[0].data() + 5), share);
  // The others close: the next data re-opens the window to the whole of it, counting what
  // waits unread.
  for (const ChannelId o : others) tb.table.remove(o);
  ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768)).has_value());
  p = tb.sent();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(load_u32(p[0].data() + 5), kWindow - share);
  EXPECT_EQ(rec->sender_window_size, kWindow - 32'768);
}

// A handle dropped with data still queued counts that data as taken: the window opens
// again and the server is not left stalled on the channel.
TEST(SshChannelData, DroppingAHandleCountsWhatItHeldAsTaken) {
  Table tb;
  auto [rec, ch] = tb.with_handle();
  const ChannelId id = rec->sender_channel;
  auto shared = rec->shared;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768)).has_value());
  EXPECT_TRUE(tb.sent().empty());
  { Channel gone = std::move(ch); }
  EXPECT_EQ(shared->consumed_total(), 40u * 32'768);
  // The handle's wake-up reached the session, which re-opens the window.
  auto woken = tb.wake.second.try_recv();
  ASSERT_TRUE(woken.has_value());
  tb.table.reopen_window(tb.t, *woken);
  auto p = tb.sent();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][0], number_of(MessageNumber::ChannelWindowAdjust));
  EXPECT_EQ(load_u32(p[0].data() + 5), 40u * 32'768);
  // Later data for the gone handle counts as taken at once.
  ASSERT_TRUE(tb.table.on_data(tb.t, id, std::nullopt, bytes_of(1'200'000)).has_value());
  EXPECT_EQ(tb.sent().size(), 1u);
}

// Between our CLOSE and the server's, data is still bounded: a server that keeps sending
// after our CLOSE ends the connection once what waits unread passes the bound, instead of
// filling the handle's queue up to its message cap.
TEST(SshChannelData, DataAfterOurCloseKeepsTheByteBound) {
  Table tb;
  auto [rec, ch] = tb.with_handle();
  const ChannelId id = rec->sender_channel;
  tb.table.close(tb.t, id);
  ASSERT_EQ(tb.sent().size(), 1u);
  std::expected<void, Error> r;
  std::size_t arrived = 0;
  while (r && arrived < (64u << 20)) {
    r = tb.table.on_data(tb.t, id, std::nullopt, bytes_of(32'768));
    arrived += 32'768;
  }
  ASSERT_FALSE(r.has_value()) << "64 MiB taken after our CLOSE";
  EXPECT_EQ(r.error().kind, ErrorKind::Pending);
  EXPECT_LE(arrived, 2u * 2'097'152 + 2 * kMaxPacketLength + 32'768);
  // Nothing is asked for after our CLOSE.
  EXPECT_TRUE(tb.sent().empty());
}

TEST(SshChannelData, WindowArithmeticNeverWraps) {
  // The server's window: an adjust that passes 2^32 - 1 ends the connection (as OpenSSH
  // does); one that reaches it exactly is taken.
  {
    Table tb;
    auto& rec = tb.confirmed(0xffff'0000u, 32'768);
    auto ok = tb.table.on_window_adjust(tb.t, rec.sender_channel, 0xffffu);
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(**ok, 0xffff'ffffu);
    auto over = tb.table.on_window_adjust(tb.t, rec.sender_channel, 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, ErrorKind::Inconsistent);
  }
  // Our own window near 2^32: taking and re-opening it does not wrap.
  {
    const std::uint32_t target = 0xffff'fff0u;
    Table tb(target);
    auto [rec, ch] = tb.with_handle();
    rec->sender_window_size = target;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tb.table.on_data(tb.t, rec->sender_channel, std::nullopt, bytes_of(32'768)).has_value());
    rec->shared->consumed(4 * 32'768);
    rec->sender_window_size = target / 2 - 1;  // below the threshold
    tb.table.reopen_window(tb.t, rec->sender_channel);
    auto p = tb.sent();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(load_u32(p[0].data() + 5), target - (target / 2 - 1));
    EXPECT_EQ(rec->sender_window_size, target);
  }
}

TEST(SshChannelData, ChannelNumbersStartAtTwo) {
  Table tb;
  EXPECT_EQ(tb.table.open(1, 1).value, 2u);
  EXPECT_EQ(tb.table.open(1, 1).value, 3u);
  EXPECT_EQ(tb.table.next_free_id().value, 4u);
}

// A reader borrows its channel and a stream view holds one: moving either would leave a
// pointer to the old place.
TEST(SshChannelHandles, ViewsThatBorrowAChannelCannotMove) {
  static_assert(!std::is_move_constructible_v<ChannelRx> && !std::is_copy_constructible_v<ChannelRx>);
  static_assert(!std::is_move_assignable_v<ChannelRx> && !std::is_copy_assignable_v<ChannelRx>);
  static_assert(!std::is_move_constructible_v<ChannelIo> && !std::is_copy_constructible_v<ChannelIo>);
  static_assert(!std::is_move_assignable_v<ChannelIo> && !std::is_copy_assignable_v<ChannelIo>);
  static_assert(std::is_move_constructible_v<Channel> && std::is_move_constructible_v<ChannelTx>);
  SUCCEED();
}

// ---- the reader's end ------------------------------------------------------------------

// A reader takes what is queued already in as few reads as its buffer allows (or, lending,
// one message's bytes at a time where they lie), skips what is not its stream, and ends at
// Eof only after the bytes queued before it; nothing after Eof is read.
TEST(SshChannelReader, ReadsWhatIsQueuedInOrderAndEndsAfterTheBytesBeforeEof) {
  enum class Mode { Copy, Lend };
  struct Row {
    Mode mode;
    std::size_t room;
    std::vector<std::string> reads;  // each read's bytes; the stream ends after the last
  } rows[] = {
      {Mode::Copy, 64, {"abcdefg"}},
      {Mode::Copy, 5, {"abcde", "fg"}},
      {Mode::Copy, 3, {"abc", "def", "g"}},
      {Mode::Lend, 64, {"abc", "defg"}},
      {Mode::Lend, 2, {"ab", "c", "de", "fg"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << (r.mode == Mode::Copy ? "copy" : "lend") << ", room " << r.room);
    auto [ref, queue] = new_channel_ref();
    auto shared = ref.shared;
    auto [tx, unused] = async::bounded<ClientMsg>(1);
    Channel channel(tx, std::move(queue), shared, ChannelId{2}, 32'768);
    ASSERT_EQ(ref.sender.try_send(msg::Data{SecureBuffer(std::string_view("abc"))}), async::TrySend::Sent);
    ASSERT_EQ(ref.sender.try_send(msg::ExtendedData{SecureBuffer(std::string_view("err")), 1}), async::TrySend::Sent);
    ASSERT_EQ(ref.sender.try_send(msg::Data{SecureBuffer(std::string_view("defg"))}), async::TrySend::Sent);
    ASSERT_EQ(ref.sender.try_send(msg::Eof{}), async::TrySend::Sent);
    ASSERT_EQ(ref.sender.try_send(msg::Data{SecureBuffer(std::string_view("late"))}), async::TrySend::Sent);
    ChannelRx reader = channel.make_reader();
    std::vector<std::uint8_t> room(r.room);
    std::vector<std::string> got;
    for (int i = 0; i < 10; ++i) {
      std::string piece;
      if (r.mode == Mode::Copy) {
        auto n = vaska::testing::run_sync(reader.read_some(room));
        ASSERT_TRUE(n);
        piece.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n));
      } else {
        auto v = vaska::testing::run_sync(reader.read_view(r.room));
        ASSERT_TRUE(v);
        // Lent bytes lie outside the caller's buffer.
        if (!v->empty()) EXPECT_TRUE(v->data() < room.data() || v->data() >= room.data() + room.size());
        piece.assign(v->begin(), v->end());
      }
      if (piece.empty()) break;
      got.push_back(piece);
    }
    EXPECT_EQ(got, r.reads);
    // What was taken re-opens the window; the queue is closed behind Eof.
    EXPECT_EQ(shared->consumed_total(), 10u);
    EXPECT_EQ(ref.sender.try_send(msg::Data{SecureBuffer(std::string_view("x"))}), async::TrySend::Closed);
  }
}

namespace {
// One read of `reader` (lending when `lend`), its bytes into `got`.
asio::awaitable<void> read_once(ChannelRx* reader, bool lend, std::optional<std::string>* got) {
  std::vector<std::uint8_t> room(64);
  std::string s;
  if (lend) {
    auto v = co_await reader->read_view(room.size());
    if (v) s.assign(v->begin(), v->end());
  } else {
    auto n = co_await reader->read_some(room);
    if (n) s.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  *got = std::move(s);
}
}  // namespace

// A read with nothing queued waits for the next message, and gives it whole.
TEST(SshChannelReader, AReadWaitsForTheNextMessage) {
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lend" : "copy");
    asio::io_context io;
    auto [ref, queue] = new_channel_ref();
    auto [tx, unused] = async::bounded<ClientMsg>(1);
    Channel channel(tx, std::move(queue), ref.shared, ChannelId{2}, 32'768);
    ChannelRx reader = channel.make_reader();
    std::optional<std::string> got;
    asio::co_spawn(io, read_once(&reader, lend, &got), asio::detached);
    io.poll();
    EXPECT_FALSE(got) << "a read with nothing queued completed";
    ASSERT_EQ(ref.sender.try_send(msg::Data{SecureBuffer(std::string_view("hello"))}), async::TrySend::Sent);
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "hello");
  }
}

// ---- the writer's end ------------------------------------------------------------------

// A write lends the caller's bytes to the session and completes only once the session has
// taken them; however it ends early (cancelled, the session gone, its coroutine destroyed
// before it resumed), the session never reads the caller's buffer afterwards.
TEST(SshChannelWriter, AWriteCompletesOnceTheSessionTookItsBytesAndNeverLeavesThemBehind) {
  enum class End { Taken, Cancelled, SessionEnded, FrameDestroyed };
  struct Row {
    End end;
    std::uint32_t window;
    std::size_t size;
    std::size_t lent;  // bytes in the loan
  } rows[] = {
      {End::Taken, 2'097'152, 300'000, kMaxLentWrite},
      {End::Taken, 1'000, 300'000, 1'000},
      {End::Taken, 2'097'152, 5, 5},
      {End::Cancelled, 2'097'152, 70'000, 70'000},
      {End::SessionEnded, 2'097'152, 70'000, 70'000},
      {End::FrameDestroyed, 2'097'152, 70'000, 70'000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(r.end) << ", " << r.size << " bytes, window " << r.window);
    auto io = std::make_unique<asio::io_context>();
    auto [tx, rx] = async::bounded<ClientMsg>(4);
    auto shared = std::make_shared<ChannelShared>(ChannelId{2}, r.window);
    ChannelTx writer(tx, shared, ChannelId{2}, std::nullopt);
    auto buffer = std::make_unique<std::vector<std::uint8_t>>(r.size, 'w');
    std::optional<std::expected<std::size_t, boost::system::error_code>> result;
    asio::cancellation_signal cancel;
    asio::co_spawn(*io, writer.write_some(*buffer),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto v) {
                     ASSERT_FALSE(e);
                     result = std::move(v);
                   }));
    io->poll();
    ASSERT_FALSE(result) << "completed before the session took the bytes";
    EXPECT_EQ(shared->window(), r.window - r.lent);
    auto m = rx.try_recv();
    ASSERT_TRUE(m);
    auto* d = std::get_if<req::LentData>(&*m);
    ASSERT_TRUE(d && d->id.value == 2 && !d->ext);
    EXPECT_EQ(d->bytes.size(), r.lent);
    switch (r.end) {
      case End::Taken: {
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(d->bytes.use([&](std::span<const std::uint8_t> b) { got.assign(b.begin(), b.end()); }));
        EXPECT_EQ(got, std::vector<std::uint8_t>(r.lent, 'w'));
        io->poll();
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, r.lent);
        continue;
      }
      case End::Cancelled:
        cancel.emit(asio::cancellation_type::terminal);
        io->poll();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->has_value());
        break;
      case End::SessionEnded:
        m.reset();  // the session drops its queue, loans included
        io->poll();
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error(), channel_closed_error());
        continue;
      case End::FrameDestroyed:
        // Cancelled, and the context goes before the write resumes: its coroutine is
        // destroyed where it waited.
        cancel.emit(asio::cancellation_type::terminal);
        io->poll_one();  // the cancellation reaches the wait, whose resumption is queued
        io.reset();
        EXPECT_FALSE(result);
        break;
    }
    // The caller's buffer goes; the session, coming to the loan late, reads nothing of it.
    buffer.reset();
    EXPECT_FALSE(d->bytes.use([](std::span<const std::uint8_t>) { ADD_FAILURE() << "read a withdrawn loan"; }));
  }
}
