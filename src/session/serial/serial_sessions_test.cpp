/*
 * Runs whole serial sessions against pairs of linked pseudo terminals and checks what leaves at
 * the device end, what is recorded as events and what the registry lists. A test opens a session
 * on one end of a pair, sends or receives at the other, then closes it and waits for the I/O
 * thread to say it has ended. The registry and the three observers are shared by the whole
 * process, so tests that set observers clear them again before their captured locals go. The last
 * test needs no session: it builds a small sysfs tree on disk and compares the listing with exact
 * JSON.
 */
#include "session/serial/serial_sessions.hpp"

#include "session/connection_diagnostics.hpp"
#include "session/serial/serial_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdio>
#include <future>
#include <random>

#include <termios.h>

namespace marvolt::session::serial {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
constexpr unsigned kBother = 0x1000;  // the kernel's code for a rate given in numbers

// Only the port name is set; everything else stays at the defaults of SerialLineSettings, on which
// the exact summary in the diagnostics test also depends for data bits, stop bits, flow control
// and RTS.
SerialLineSettings line(std::string port) {
  SerialLineSettings s;
  s.port_name = std::move(port);
  return s;
}

// Returns standard output alone and drops the exit status, so a command that fails shows up as
// missing text in the caller's check. The command goes through the shell and port paths are
// inserted unquoted: they must hold no spaces or shell characters.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The rate as the kernel holds it (termios2), read by a program of its own.
std::string kernel_rates(const std::string& port) {
  // The request's size field, 0x2C, is the 44 bytes handed over. The input and output rates are
  // the two integers at offset 36, after four 4-byte flag words, one line discipline byte and 19
  // control characters (16 + 1 + 19). O_NONBLOCK keeps the open from waiting for a carrier, and
  // O_NOCTTY keeps the port from becoming the program's controlling terminal.
  return run("python3 -c \"import fcntl,os,struct,sys; fd=os.open(sys.argv[1], os.O_RDONLY|os.O_NONBLOCK|os.O_NOCTTY); "
             "b=fcntl.ioctl(fd, 0x802C542A, bytes(44)); print(*struct.unpack_from('II', b, 36))\" " +
             port);
}

// serial_close only asks the thread to stop; the port may still be held when it returns. Waiting
// for the event lets the settings loop open the same port again straight away. A failed ASSERT
// leaves this helper only, and the calling test goes on.
void close_and_wait(EventRecorder& events, const std::string& id) {
  ASSERT_TRUE(serial_close(id));
  ASSERT_TRUE(events.wait(id, "serial:closed"));
}

TEST(SerialPortSession, LineSettingsAsTheDeviceSeesThem) {
  SocatPair pair;
  EventRecorder events;
  // A pseudo terminal keeps the rate, stop bits, odd parity and flow control it is given,
  // but always reads back as eight bits without parity (the kernel forces cs8 -parenb on
  // it): those two are checked in the termios bits below.
  struct Case {
    std::uint32_t baud;
    DataBits data;
    StopBits stop;
    Parity parity;
    FlowControl flow;
    // Words carry a space on both sides where a negated form exists: " parodd " cannot match
    // inside " -parodd ".
    std::vector<std::string> stty_words;
    // Both masks are compared for equality, so a surplus bit fails as surely as a missing one.
    // CREAD and CLOCAL are not part of line_flags' result; they are looked for in the stty output
    // instead.
    unsigned cflag;
    unsigned iflag;
  };
  // 14400 and 12345 have no B constant, so their control flags carry kBother and their rate is
  // checked through kernel_rates alone. Parity of either kind brings INPCK with it, and Odd adds
  // PARODD to PARENB: 7 bits, two stops, even parity and software flow control give CS7 | CSTOPB |
  // PARENB | kBother and INPCK | IXON | IXOFF.
  const Case cases[] = {
      {9600, DataBits::Eight, StopBits::One, Parity::None, FlowControl::None,
       {"speed 9600 baud", " -cstopb ", " -parodd ", " -crtscts ", " -ixon ", " -ixoff ", " -inpck "}, CS8 | B9600, 0},
      {14400, DataBits::Seven, StopBits::Two, Parity::Even, FlowControl::Software,
       {" cstopb ", " -parodd ", " ixon ", " ixoff ", " -crtscts ", " inpck "}, CS7 | CSTOPB | PARENB | kBother,
       INPCK | IXON | IXOFF},
      {921600, DataBits::Five, StopBits::One, Parity::Odd, FlowControl::Hardware,
       {"speed 921600 baud", " parodd ", " crtscts ", " -ixon ", " -cstopb "}, CS5 | PARENB | PARODD | CRTSCTS | B921600,
       INPCK},
      {115200, DataBits::Six, StopBits::Two, Parity::None, FlowControl::None, {"speed 115200 baud", " cstopb "},
       CS6 | CSTOPB | B115200, 0},
      {12345, DataBits::Eight, StopBits::One, Parity::None, FlowControl::None, {" -cstopb "}, CS8 | kBother, 0},
  };
  for (const auto& c : cases) {
    SerialLineSettings s = line(pair.a());
    s.baud_rate = c.baud;
    s.data_bits = c.data;
    s.stop_bits = c.stop;
    s.parity = c.parity;
    s.flow_control = c.flow;
    const auto flags = line_flags(s);
    EXPECT_EQ(flags.cflag, c.cflag) << c.baud;
    EXPECT_EQ(flags.iflag, c.iflag) << c.baud;
    // The rates differ from case to case, so the identifiers do too, and a "serial:closed" left
    // from an earlier case cannot satisfy the wait for this one.
    const std::string id = "settings-" + std::to_string(c.baud);
    ASSERT_TRUE(open_serial_session(id, s));
    // Newlines and semicolons become spaces and the whole text is padded, so a setting at the
    // start or end of a line still has a space on each side.
    const std::string stty = " " + run("stty -F " + pair.a() + " -a | tr '\\n;' '  '") + " ";
    for (const auto& w : c.stty_words) EXPECT_NE(stty.find(w), std::string::npos) << c.baud << ": " << w << " in " << stty;
    for (const char* raw : {" -icanon ", " -echo ", " -opost ", " -isig ", " -icrnl ", " clocal ", " cread "}) {
      EXPECT_NE(stty.find(raw), std::string::npos) << raw;
    }
    EXPECT_EQ(kernel_rates(pair.a()), std::to_string(c.baud) + " " + std::to_string(c.baud) + "\n");
    close_and_wait(events, id);
  }
}

TEST(SerialPortSession, AMebibyteEachWay) {
  SocatPair pair;
  EventRecorder events;
  ASSERT_TRUE(open_serial_session("mib", line(pair.a())));
  // A fixed seed repeats the same bytes on every run. They include zeros, newlines and control
  // characters, which a line not in raw mode would alter or swallow.
  std::mt19937 rng(11);
  const std::size_t total = 1 << 20;
  std::string out(total, '\0'), in(total, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  for (auto& c : in) c = static_cast<char>(rng());

  std::string received;
  // The device end is drained from before the first write, so the port keeps taking bytes while
  // the loop below queues them.
  std::thread device([&] { received = pair.receive_at_device(total, 30s); });
  // 1,048,576 bytes in pieces of 4,096 make 256 buffers, well below the queue's 1,024, so no write
  // is refused however slowly the I/O thread gets through them.
  for (std::size_t off = 0; off < total; off += 4096) {
    const auto chunk = std::string_view(out).substr(off, 4096);
    const std::vector<std::uint8_t> bytes(chunk.begin(), chunk.end());
    ASSERT_TRUE(serial_write_binary("mib", base64::encode(bytes)));
  }
  pair.send_from_device(in);
  // The join comes before `received` is read, since the other thread assigns it.
  device.join();
  EXPECT_EQ(received.size(), total);
  EXPECT_TRUE(received == out) << "bytes to the device were lost, changed or reordered";
  ASSERT_TRUE(events.wait_data("mib", total, 30s));
  const auto data = events.of("mib", "serial:data");
  std::size_t largest = 0;
  for (const auto& e : data) largest = std::max(largest, e.text.size());
  // The largest event comes from 16,383 gathered bytes, one short of the threshold, followed by a
  // full read of 4,096: 20,479 bytes.
  EXPECT_LE(largest, kEmitThreshold + kReadBufferSize - 1);
  EXPECT_GT(data.size(), 1u);
  EXPECT_TRUE(events.data_of("mib") == in) << "bytes from the device were lost, changed or reordered";
  close_and_wait(events, "mib");
}

TEST(SerialPortSession, ABurstArrivesAsOneEventOnceTheLineIsQuiet) {
  SocatPair pair;
  EventRecorder events;
  ASSERT_TRUE(open_serial_session("burst", line(pair.a())));
  pair.send_from_device("hel");
  std::this_thread::sleep_for(2ms);
  pair.send_from_device("lo");
  const auto t0 = Clock::now();
  ASSERT_TRUE(events.wait("burst", "serial:data"));
  // A loose bound over the 8 ms age and the 10 ms quiet read, leaving room for a busy machine.
  EXPECT_LT(Clock::now() - t0, 200ms);
  // Gives a second event time to arrive; without the pause, the count of one below could pass too
  // early.
  std::this_thread::sleep_for(50ms);
  const auto data = events.of("burst", "serial:data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].text, "hello");

  // Text goes out as its UTF-8 bytes, nothing converted.
  ASSERT_TRUE(serial_write("burst", "\xc3\xa9\n"));
  // Three bytes: two for the accented letter and one for the newline, which would arrive as two
  // bytes if output processing were on.
  EXPECT_EQ(pair.receive_at_device(3), "\xc3\xa9\n");
  close_and_wait(events, "burst");
}

TEST(SerialPortSession, TheWriteQueueHoldsAThousandTwentyFourBuffers) {
  SocatPair pair;
  EventRecorder events;
  ASSERT_TRUE(open_serial_session("queue", line(pair.a())));
  pair.pause();  // the line takes nothing now
  const std::string big(1 << 20, 'b');
  ASSERT_TRUE(serial_write("queue", big));
  // The pause also lets the thread take the big buffer out of the queue. Were it still queued, it
  // would use one of the 1,024 places and the last numbered piece would be refused.
  std::this_thread::sleep_for(100ms);  // the I/O thread is now stuck on that buffer
  std::string expected = big;
  for (int i = 0; i < 1024; ++i) {
    // Numbered pieces make a lost or swapped buffer show in the comparison with `expected`.
    const std::string piece = "<" + std::to_string(i) + ">";
    ASSERT_TRUE(serial_write("queue", piece)) << i;
    expected += piece;
  }
  // The refused text is not added to `expected`: a full queue reports an error at once and keeps
  // what it already holds.
  EXPECT_EQ(serial_write("queue", "one too many").error(), "写入缓冲区已满");
  pair.resume();
  const auto got = pair.receive_at_device(expected.size(), 30s);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  close_and_wait(events, "queue");
}

TEST(SerialPortSession, PullingTheDeviceEndsTheSessionAndItOpensAgain) {
  SocatPair pair;
  EventRecorder events;
  ASSERT_TRUE(open_serial_session("pull", line(pair.a())));
  // The identifier is checked ahead of the port: here both are taken, and the error is the one
  // about the session.
  EXPECT_EQ(open_serial_session("pull", line(pair.a())).error().text, "串口会话 pull 已存在");
  const auto busy = open_serial_session("other", line(pair.a()));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "打开串口 " + pair.a() + " 失败: Device or resource busy (the port is already open)");
  const auto missing = open_serial_session("missing", line("/nonexistent/ttyUSB9"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "打开串口 /nonexistent/ttyUSB9 失败: No such file or directory");

  pair.stop();
  ASSERT_TRUE(events.wait("pull", "serial:closed"));
  // Leaves time for a repeated error or close to turn up before they are counted.
  std::this_thread::sleep_for(50ms);
  const auto errors = events.of("pull", "serial:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].text.empty());
  EXPECT_EQ(events.of("pull", "serial:closed").size(), 1u);
  const auto all = events.events();
  const auto error_at = std::find_if(all.begin(), all.end(), [](auto& e) { return e.name == "serial:error"; });
  const auto closed_at = std::find_if(all.begin(), all.end(), [](auto& e) { return e.name == "serial:closed"; });
  EXPECT_LT(error_at, closed_at);
  // Nobody called serial_close here, so the entry is gone because the failed thread removed it
  // itself.
  const auto ids = serial_list_sessions();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "pull"), 0);
  EXPECT_EQ(serial_write("pull", "x").error(), "串口会话 pull 不存在");

  pair.start();
  ASSERT_TRUE(open_serial_session("pull", line(pair.a())));
  pair.send_from_device("again");
  ASSERT_TRUE(events.wait_data("pull", 5));
  close_and_wait(events, "pull");
}

// The page closes a port and opens it again under the same identifier before the old
// session's thread has ended: the old thread leaves the newer session's entry alone, and
// its end is not told under the identifier (the pane would show the new session as
// disconnected); the newer session's own end is.
TEST(SerialPortSession, AnEndingThreadLeavesANewerSessionOfItsIdentifierAlone) {
  SocatPair first, second;
  EventRecorder events;
  // The first session's thread is held in the data observer until the second one is open.
  std::promise<void> reopened;
  // The future is shared and `held` atomic because the observer runs on I/O threads while the
  // test's own thread sets and polls them.
  std::shared_future<void> release = reopened.get_future().share();
  std::atomic<bool> held{false};
  set_serial_data_observer([&](const std::string& id, std::span<const std::uint8_t>) {
    // exchange lets just the first chunk wait. Data for the newer session, which has the same
    // identifier, would pass through without blocking.
    if (id == "again" && !held.exchange(true)) release.wait();
  });
  ASSERT_TRUE(open_serial_session("again", line(first.a())));
  first.send_from_device("x");
  for (int i = 0; i < 1000 && !held; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(held);
  // Returns although the thread is blocked, as closing does not join it. The entry is gone at
  // once, which frees the identifier, but the first port is still held; the reopening therefore
  // uses the second pair.
  ASSERT_TRUE(serial_close("again"));
  ASSERT_TRUE(open_serial_session("again", line(second.a())));
  reopened.set_value();
  // The old thread lets its port go at its end: once the port opens again, it has ended.
  bool released = false;
  for (int i = 0; i < 1000 && !released; ++i) {
    // Fails as busy for as long as the old thread holds the first port.
    released = open_serial_session("probe", line(first.a())).has_value();
    if (!released) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(released);
  close_and_wait(events, "probe");
  EXPECT_TRUE(events.of("again", "serial:closed").empty()) << "the old end was told under the new session";
  EXPECT_EQ(serial_list_sessions(), std::vector<std::string>{"again"});
  ASSERT_TRUE(serial_write("again", "to the second"));
  EXPECT_EQ(second.receive_at_device(13), "to the second");
  close_and_wait(events, "again");
  // One event in total, that of the newer session, so the old end was not told late either.
  EXPECT_EQ(events.of("again", "serial:closed").size(), 1u);
  // The observer refers to locals of this test and must be gone before they are.
  set_serial_data_observer(nullptr);
}

TEST(SerialPortSession, ModemLinesOnAPseudoTerminal) {
  SocatPair pair;
  EventRecorder events;
  ASSERT_TRUE(open_serial_session("lines", line(pair.a())));  // DTR and RTS cannot be set: only warned
  EXPECT_EQ(serial_set_dtr("lines", true).error(), "设置 DTR 失败: Inappropriate ioctl for device");
  EXPECT_EQ(serial_set_rts("lines", false).error(), "设置 RTS 失败: Inappropriate ioctl for device");
  EXPECT_EQ(*serial_get_status("lines"), (models::SerialLineStatus{}));  // unreadable lines read false
  const auto t0 = Clock::now();
  EXPECT_TRUE(serial_send_break("lines"));
  // The call returns only after the break has lasted its 250 ms, so its caller is held up for that
  // long.
  EXPECT_GE(Clock::now() - t0, kBreakDuration);

  for (const auto& failure : {serial_set_dtr("nope", true), serial_set_rts("nope", true), serial_send_break("nope"),
                              serial_close("nope"), serial_write("nope", "x")}) {
    EXPECT_EQ(failure.error(), "串口会话 nope 不存在");
  }
  // Kept out of the list above because its result type carries a status and so differs from the
  // other five.
  EXPECT_EQ(serial_get_status("nope").error(), "串口会话 nope 不存在");
  // The data is decoded before anything is looked up.
  EXPECT_EQ(serial_write_binary("nope", "!!!!").error(), "Base64 解码失败: Invalid symbol 33, offset 0.");
  // "QQ==" is valid Base64 for one byte, so this call gets past decoding and fails at the lookup.
  EXPECT_EQ(serial_write_binary("nope", "QQ==").error(), "串口会话 nope 不存在");
  close_and_wait(events, "lines");
}

TEST(SerialPortSession, ShutdownClosesEverySessionAtOnce) {
  SocatPair p1, p2, p3;
  EventRecorder events;
  ASSERT_TRUE(open_serial_session("s1", line(p1.a())));
  ASSERT_TRUE(open_serial_session("s2", line(p2.a())));
  ASSERT_TRUE(open_serial_session("s3", line(p3.a())));
  shutdown_all();
  // The list is empty as soon as the call returns; the threads may still be ending, which is why
  // the events are waited for below.
  EXPECT_TRUE(serial_list_sessions().empty());
  for (const char* id : {"s1", "s2", "s3"}) EXPECT_TRUE(events.wait(id, "serial:closed", 1s)) << id;
}

TEST(SerialPortSession, AnOpenIsCapturedAndTheObserverSeesEveryChunk) {
  SocatPair pair;
  EventRecorder events;
  // Guards `seen`, which the observers fill on the I/O thread.
  std::mutex m;
  std::vector<std::string> seen;
  set_serial_data_observer([&](const std::string& id, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m);
    seen.push_back("data " + id + " " + std::string(bytes.begin(), bytes.end()));
  });
  std::atomic<int> passes{0};
  set_serial_pass_observer([&](const std::string& id) { passes += id == "hooked"; });
  set_serial_end_observer([&](const std::string& id) {
    std::lock_guard lock(m);
    seen.push_back("end " + id);
  });
  SerialLineSettings s = line(pair.a());
  s.baud_rate = 9600;
  s.parity = Parity::Even;
  s.dtr = false;
  ASSERT_TRUE(open_serial_session("hooked", s));
  // This entry goes into the first capture. The refused open below starts a new one, so the text
  // must be absent from the report's messages at the end.
  record_connection_diagnostic("hooked", "info", "test", "before the refused duplicate", std::nullopt);
  EXPECT_FALSE(open_serial_session("hooked", s));  // a refused duplicate gets a fresh capture too
  pair.send_from_device("ping");
  ASSERT_TRUE(events.wait_data("hooked", 4));
  close_and_wait(events, "hooked");
  set_serial_data_observer({});
  set_serial_pass_observer({});
  set_serial_end_observer({});
  EXPECT_GT(passes.load(), 0);  // the loop's passes, data or not
  // Read without the lock: the end observer runs before "serial:closed", which has already been
  // waited for, so nothing more is added.
  EXPECT_EQ(seen, (std::vector<std::string>{"data hooked ping", "end hooked"}));

  const auto report = marvolt::session::connection_diagnostic_report("hooked");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->protocol, "serial");
  EXPECT_EQ(report->target, pair.a());
  EXPECT_EQ(report->label, pair.a());
  EXPECT_EQ(boost::json::serialize(report->summary),
            "{\"portName\":\"" + pair.a() +
                "\",\"baudRate\":9600,\"dataBits\":\"Eight\",\"stopBits\":\"One\",\"parity\":\"Even\","
                "\"flowControl\":\"None\",\"dtr\":false,\"rts\":true}");
  std::vector<std::string> messages;
  for (const auto& e : report->events) messages.push_back(e.phase + " " + e.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"lifecycle diagnostic capture started", "session serial_create invoked"}));
}

// A sysfs tree of our own: one port of each kind, and the entries that are no ports.
class FakeSysfs {
 public:
  // The process id keeps test programs running side by side out of each other's tree, and the
  // removal clears what an earlier run with the same id may have left.
  FakeSysfs() : root_(fs::temp_directory_path() / ("sysfs-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    const fs::path usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    write(usb / "idVendor", "1a86\n");
    write(usb / "idProduct", "7523\n");
    write(usb / "manufacturer", "QinHeng Electronics\n");
    write(usb / "product", "USB Serial\n");
    write(usb / "serial", "A1B2\n");
    // The device link ends two folders below the one holding idVendor, so the listing has to climb
    // to find it; for ttyACM0 it climbs one. That second device has no text files, and its texts
    // are expected as null.
    port("ttyUSB0", usb / "1-2:1.0/ttyUSB0");
    const fs::path acm = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    write(acm / "idVendor", "2341\n");
    write(acm / "idProduct", "0043\n");
    port("ttyACM0", acm / "1-3:1.0");
    // Climbs from the device folder to sys and on to bus/pci, which is never created: the link
    // dangles, and the port must be known as PCI by the link's target alone.
    link("../../../bus/pci", "devices/pci0000:00/0000:00:1c.0/subsystem");
    port("ttyS4", "devices/pci0000:00/0000:00:1c.0");
    write("class/tty/ttyS4/type", "4\n");
    port("ttyS0", "devices/pnp0/00:00");
    // A nonzero type keeps this port in the list, as Unknown, while ttyS1 with type 0 is dropped.
    write("class/tty/ttyS0/type", "4\n");
    port("ttyS1", "devices/platform/serial8250");
    write("class/tty/ttyS1/type", "0\n");
    // Has no device link either, yet is expected in the list as Bluetooth: the name is enough for
    // rfcomm ports.
    fs::create_directories(root_ / "sys/class/tty/rfcomm0");
    fs::create_directories(root_ / "sys/class/tty/tty0");  // no device link
    fs::create_directories(root_ / "sys/class/tty/ptmx");
  }
  ~FakeSysfs() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  // `rel` is taken below sys and must be relative, since joining an absolute path would discard
  // the root. The temporary stream closes at the end of its statement, so the text is on disk
  // before anything reads it.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / "sys" / rel).parent_path());
    std::ofstream(root_ / "sys" / rel) << text;
  }
  // `target` is stored as given and resolved from the folder that holds the link, not from the
  // root; it need not exist.
  void link(const fs::path& target, const fs::path& rel) {
    fs::create_directories((root_ / "sys" / rel).parent_path());
    fs::create_directory_symlink(target, root_ / "sys" / rel);
  }
  // class/tty/<name>/device -> the device folder, as a relative link.
  void port(const std::string& name, const fs::path& device) {
    fs::create_directories(root_ / "sys" / device);
    fs::create_directories(root_ / "sys/class/tty" / name);
    // Four steps up from class/tty/<name> lead through tty, class and sys to the root, hence the
    // "sys" that follows.
    fs::create_directory_symlink(fs::path("../../../..") / "sys" / device, root_ / "sys/class/tty" / name / "device");
  }
  fs::path root_;
};

TEST(SerialPortListing, AFakeSysfsTree) {
  FakeSysfs sysfs;
  const auto ports = list_serial_ports(sysfs.root());
  ASSERT_TRUE(ports) << ports.error();
  std::string json = "[";
  for (const auto& p : *ports) json += (json.size() > 1 ? "," : "") + models::write_text(p);
  json += "]";
  // No dev folder exists in the tree, so these paths are put together from names without the nodes
  // being there.
  const std::string dev = (sysfs.root() / "dev").string() + "/";
  // The ids are hexadecimal in the files and decimal here: "2341" gives 9025, "0043" gives 67,
  // "1a86" gives 6790. The newline ending each file is trimmed from the texts. Order is by byte
  // value, so capitals decide between ttyACM0, ttyS0 and ttyUSB0; ttyS1, tty0 and ptmx are absent.
  EXPECT_EQ(json, "[{\"port_name\":\"" + dev +
                      "rfcomm0\",\"port_type\":\"Bluetooth\",\"vid\":null,\"pid\":null,\"manufacturer\":null,"
                      "\"product\":null,\"serial_number\":null},"
                      "{\"port_name\":\"" + dev +
                      "ttyACM0\",\"port_type\":\"USB\",\"vid\":9025,\"pid\":67,\"manufacturer\":null,"
                      "\"product\":null,\"serial_number\":null},"
                      "{\"port_name\":\"" + dev +
                      "ttyS0\",\"port_type\":\"Unknown\",\"vid\":null,\"pid\":null,\"manufacturer\":null,"
                      "\"product\":null,\"serial_number\":null},"
                      "{\"port_name\":\"" + dev +
                      "ttyS4\",\"port_type\":\"PCI\",\"vid\":null,\"pid\":null,\"manufacturer\":null,"
                      "\"product\":null,\"serial_number\":null},"
                      "{\"port_name\":\"" + dev +
                      "ttyUSB0\",\"port_type\":\"USB\",\"vid\":6790,\"pid\":29987,\"manufacturer\":\"QinHeng "
                      "Electronics\",\"product\":\"USB Serial\",\"serial_number\":\"A1B2\"}]");

  // A root without the class folder is an error carrying the system's text, not an empty list.
  const auto none = list_serial_ports(sysfs.root() / "nothing-here");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("No such file or directory"), std::string::npos);
  // The real tree lists without failing (what it holds depends on the machine).
  EXPECT_TRUE(list_serial_ports("/"));
}

}  // namespace
}  // namespace marvolt::session::serial
