// The serial port layer against a pseudo-terminal: settings texts, line
// state, time-outs, short reads, draining, and ports that are not open.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/serial.h"
#include "serial/sio.h"
#include "support/serial_sim_link.h"
#include "support/test_support.h"

using ferry::test::MessageCapture;
using ferry::test::ScaledTime;
using ferry::test::SimLink;
using ferry::test::wait_for_input;

namespace {

// Wine builds the control block it reports from the terminal's settings, so
// over a pseudo-terminal it loses what termios does not hold (data size,
// parity, flow limits, RTS and error modes), and it accepts rates and sizes
// a driver would refuse. Tests of a remote port check the results of the
// calls, not the control block read back.
#define SKIP_IF_CONTROL_BLOCK_UNREADABLE()                                                         \
  if (link.remote())                                                                               \
  GTEST_SKIP() << "the control block read back through a remote port is not the one set"

// The fixture gives each test a port that is open, set to the defaults of a null settings text and
// attached to the simulated link, with the messages of that setup cleared.
class SioTest : public ::testing::Test {
protected:
  void SetUp() override {
    // When no pseudo-terminal can be started the test is skipped before any port is opened, so
    // TearDown finds a port that was never opened and closes nothing.
    if (!link.start())
      GTEST_SKIP() << "no pseudo-terminals on this system";
    ASSERT_EQ(sio_open(link.path().c_str(), &port), ERR_NONE);
    ASSERT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
    // The link is attached only after sio_open has filled the port record and sio_init has set the
    // line, so it works with the record the tests then use.
    ASSERT_TRUE(link.attach(&port));
    // Setup calls may print, so clearing here makes each test's messages.text() hold only what its
    // own calls printed.
    messages.clear();
  }
  void TearDown() override {
    // Some tests close the port themselves; closing again would give ERR_SERIAL_NOT_OPEN and fail
    // this check, so the close runs only while the port is still open.
    if (sio_is_open(&port)) {
      EXPECT_EQ(sio_close(&port), ERR_NONE);
    }
  }
  // Reads the line settings through the platform layer from port.port. When the read fails the
  // test is marked failed, and the zeroed struct is returned so the field checks that follow
  // compare against zeros.
  plat_serial_state state() {
    plat_serial_state s{};
    EXPECT_TRUE(plat_serial_get_state(&port.port, &s));
    return s;
  }

  // Waits and pauses run at 0.05 of their real length, unless a test makes its own ScaledTime, as
  // the drain test does with 1.0.
  ScaledTime time{0.05};
  // The simulator sends nothing by itself; tests make it send bytes with chatter().
  SimLink link{ferry::sim::make_quiet_sim()};
  sio_port port{};
  MessageCapture messages;
};

// Besides the four fields of the text, the line gets fixed settings: binary mode, CTS output flow,
// abort on error, DTR enabled, RTS handshake, and XON/XOFF characters and limits that stay in
// place while software flow is off.
TEST_F(SioTest, FullSettingsTextConfiguresTheLineSilently) {
  ASSERT_EQ(sio_init(&port, "9600,8,0,1", 0), ERR_NONE);
  EXPECT_EQ(messages.text(), "");
  // The skip comes after the call, so on a remote port the result of sio_init is still checked.
  SKIP_IF_CONTROL_BLOCK_UNREADABLE();
  plat_serial_state s = state();
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 0);
  // The stop field is stored as a code, not a count: "1" gives 0.
  EXPECT_EQ(s.stop_bits, 0);
  EXPECT_FALSE(s.parity_check);
  EXPECT_TRUE(s.binary);
  EXPECT_FALSE(s.out_xonxoff);
  EXPECT_FALSE(s.in_xonxoff);
  EXPECT_TRUE(s.out_cts_flow);
  EXPECT_TRUE(s.abort_on_error);
  // 17 and 19 are the ASCII DC1 and DC3 characters.
  EXPECT_EQ(s.xon_char, 17);
  EXPECT_EQ(s.xoff_char, 19);
  EXPECT_EQ(s.xon_limit, 100);
  EXPECT_EQ(s.xoff_limit, 3996);
  EXPECT_EQ(s.dtr_control, PLAT_SERIAL_DTR_ENABLE);
  EXPECT_EQ(s.rts_control, PLAT_SERIAL_RTS_HANDSHAKE);
}

// Worked codes: parity field 2 gives parity 2 with parity checking on, and 1 gives 1; stop field
// "2" gives code 2 and "1.5" gives code 1, so the fields 1, 1.5 and 2 map to 0, 1 and 2.
TEST_F(SioTest, ParityAndStopFieldsSelectTheirCodes) {
  // Both texts are applied before the skip so that a remote port still checks that each one is
  // accepted.
  ASSERT_EQ(sio_init(&port, "19200,7,2,2", 0), ERR_NONE);
  ASSERT_EQ(sio_init(&port, "115200,5,1,1.5", 0), ERR_NONE);
  SKIP_IF_CONTROL_BLOCK_UNREADABLE();
  // The second text replaced the first, so the first is applied again before its fields are read
  // back.
  ASSERT_EQ(sio_init(&port, "19200,7,2,2", 0), ERR_NONE);
  plat_serial_state s = state();
  EXPECT_EQ(s.baud, 19200u);
  EXPECT_EQ(s.data_bits, 7);
  EXPECT_EQ(s.parity, 2);
  EXPECT_TRUE(s.parity_check);
  EXPECT_EQ(s.stop_bits, 2);

  ASSERT_EQ(sio_init(&port, "115200,5,1,1.5", 0), ERR_NONE);
  s = state();
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.data_bits, 5);
  EXPECT_EQ(s.parity, 1);
  EXPECT_EQ(s.stop_bits, 1);
}

// Missing fields, an empty text, rate 14400, data bits 4 or 9 and parity 3 give ERR_INVALID_PARAM.
// A parity field that is not a number or is empty, stop 3 and an empty stop field give
// ERR_PARAM_OUT_OF_RANGE. Each case prints the same message, which repeats the text.
TEST_F(SioTest, EachInvalidFieldGivesItsCodeAndTheInvalidMessage) {
  struct Case {
    const char *text;
    u_err_t code;
  };
  const Case cases[] = {
      {"9600", ERR_INVALID_PARAM},
      {"9600,8", ERR_INVALID_PARAM},
      {"9600,8,0", ERR_INVALID_PARAM},
      {"14400,8,0,1", ERR_INVALID_PARAM},
      {"9600,4,0,1", ERR_INVALID_PARAM},
      {"9600,9,0,1", ERR_INVALID_PARAM},
      {"9600,8,x,1", ERR_PARAM_OUT_OF_RANGE},
      {"9600,8,3,1", ERR_INVALID_PARAM},
      {"9600,8,0,3", ERR_PARAM_OUT_OF_RANGE},
      {"9600,8,,1", ERR_PARAM_OUT_OF_RANGE},
      {"", ERR_INVALID_PARAM},
      {"9600,8,0,", ERR_PARAM_OUT_OF_RANGE},
  };
  for (const Case &c : cases) {
    // Cleared for each case, so the comparison covers only the message of this call.
    messages.clear();
    EXPECT_EQ(sio_init(&port, c.text, 0), c.code) << c.text;
    EXPECT_EQ(messages.text(), std::string("Com Settings Parameter: ") + c.text + " is Invalid.\n");
  }
}

// The fopen-style modes are accepted with an "is ignored" message and set the line to the defaults
// of a null text: 9600, 8 data bits, parity 0, stop code 0.
TEST_F(SioTest, ModeTextsAreIgnoredWithAMessageAndGiveTheDefaults) {
  // Non-default settings first, so that a mode text's return to the defaults can be seen.
  ASSERT_EQ(sio_init(&port, "19200,7,2,2", 0), ERR_NONE);
  for (const char *mode : {"r", "r+", "w", "w+", "a", "a+"}) {
    messages.clear();
    ASSERT_EQ(sio_init(&port, mode, 0), ERR_NONE);
    EXPECT_EQ(messages.text(), std::string("Com Settings Parameter: ") + mode + " is ignored.\n");
    plat_serial_state s = state();
    EXPECT_EQ(s.baud, 9600u);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.parity, 0);
    EXPECT_EQ(s.stop_bits, 0);
  }
  messages.clear();
  // A null text also gives the defaults, but prints nothing.
  ASSERT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
  EXPECT_EQ(messages.text(), "");
  // Close to a mode text is still a settings text.
  EXPECT_EQ(sio_init(&port, "rw", 0), ERR_INVALID_PARAM);
}

// Turning on software flow sets both directions and turns off CTS output flow and abort on error.
// Turning it off clears only the two direction flags; the XON character and the limits stay as
// they were.
TEST_F(SioTest, SoftwareFlowReplacesTheHandshake) {
  ASSERT_EQ(sio_init_xonxoff(&port, nullptr), ERR_NONE);
  SKIP_IF_CONTROL_BLOCK_UNREADABLE();
  plat_serial_state s = state();
  EXPECT_TRUE(s.out_xonxoff);
  EXPECT_TRUE(s.in_xonxoff);
  EXPECT_FALSE(s.out_cts_flow);
  EXPECT_FALSE(s.abort_on_error);

  ASSERT_EQ(sio_disable_xonxoff(&port), ERR_NONE);
  s = state();
  EXPECT_FALSE(s.out_xonxoff);
  EXPECT_FALSE(s.in_xonxoff);
  EXPECT_EQ(s.xon_char, 17);
  EXPECT_EQ(s.xoff_limit, 3996);
  ASSERT_EQ(sio_enable_xonxoff(&port), ERR_NONE);
  s = state();
  EXPECT_TRUE(s.out_xonxoff);
  EXPECT_TRUE(s.in_xonxoff);
}

// Each setter changes only its own field: stop code 2 from the text survives the three calls.
TEST_F(SioTest, SingleSettingsChangeOnlyTheirFields) {
  ASSERT_EQ(sio_init(&port, "9600,8,0,2", 0), ERR_NONE);
  ASSERT_EQ(sio_set_baud(&port, 115200), ERR_NONE);
  ASSERT_EQ(sio_set_parity(&port, 2), ERR_NONE);
  ASSERT_EQ(sio_set_data_bits(&port, 7), ERR_NONE);
  SKIP_IF_CONTROL_BLOCK_UNREADABLE();
  plat_serial_state s = state();
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.parity, 2);
  EXPECT_TRUE(s.parity_check);
  EXPECT_EQ(s.data_bits, 7);
  EXPECT_EQ(s.stop_bits, 2);
  // Parity 0 turns parity checking off again; parity 2 had turned it on.
  ASSERT_EQ(sio_set_parity(&port, 0), ERR_NONE);
  EXPECT_FALSE(state().parity_check);
  // A rate or size the line cannot take is refused and changes nothing.
  EXPECT_EQ(sio_set_baud(&port, 12345), ERR_CANT_SET_SERIAL);
  // Data bits 9 and parity 3 are refused with the same code as the odd rate.
  EXPECT_EQ(sio_set_data_bits(&port, 9), ERR_CANT_SET_SERIAL);
  EXPECT_EQ(sio_set_parity(&port, 3), ERR_CANT_SET_SERIAL);
  // Baud and data size still have their values from before the refused calls.
  EXPECT_EQ(state().baud, 115200u);
  EXPECT_EQ(state().data_bits, 7);
}

// After a null settings text the time-out reads 2 seconds. Setting 10 seconds gives a read total
// of 10000, which is 10 times 1000.
TEST_F(SioTest, TimeoutIsReportedInSeconds) {
  ASSERT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
  // Starts at -1, so the check below proves that the call wrote the value.
  int32_t seconds = -1;
  ASSERT_EQ(sio_get_timeout(&port, &seconds), ERR_NONE);
  EXPECT_EQ(seconds, 2);
  ASSERT_EQ(sio_set_timeout(&port, 10), ERR_NONE);
  ASSERT_EQ(sio_get_timeout(&port, &seconds), ERR_NONE);
  EXPECT_EQ(seconds, 10);
  plat_serial_timeouts t{};
  ASSERT_TRUE(plat_serial_get_timeouts(&port.port, &t));
  // The interval of 100 and the write total of 1000 are the values set together with the 10-second
  // read total.
  EXPECT_EQ(t.read_interval, 100u);
  EXPECT_EQ(t.read_total_constant, 10000u);
  EXPECT_EQ(t.write_total_constant, 1000u);
  // Times that would wrap are refused and leave the time-out alone.
  EXPECT_EQ(sio_set_timeout(&port, -1), ERR_INVALID_PARAM);
  // 5000000 seconds is 5000000000 thousandths, beyond the 4294967295 that 32 bits can hold; -1 is
  // refused because it is below zero.
  EXPECT_EQ(sio_set_timeout(&port, 5000000), ERR_INVALID_PARAM);
  ASSERT_EQ(sio_get_timeout(&port, &seconds), ERR_NONE);
  EXPECT_EQ(seconds, 10);
}

TEST_F(SioTest, SentBytesReachTheDeviceWhole) {
  ASSERT_EQ(sio_init(&port, "115200,8,0,1", 0), ERR_NONE);
  // The 300 bytes go past 256, so the pattern wraps and lost or reordered bytes show up in the
  // comparison.
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7);
  uint32_t written = 0;
  ASSERT_EQ(sio_send_data(&port, bytes.data(), uint32_t(bytes.size()), &written), 0);
  EXPECT_EQ(written, bytes.size());
  // Polls for up to 200 × 20 ms, about 4 s, until the device has received all the bytes.
  for (int i = 0; i < 200 && link.received().size() < bytes.size(); ++i)
    plat_sleep_ms(20);
  EXPECT_EQ(link.received(), bytes);
}

TEST_F(SioTest, ReadReturnsShortWhenFewerBytesArrive) {
  ASSERT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
  link.chatter({0x41, 0x42, 0x43}, 1, 0);
  uint8_t buffer[4] = {};
  // Starts at 99, so the check proves the short read wrote the count.
  uint32_t got = 99;
  // Asking for 4 bytes when 3 come ends by the time-out: the return is 1 and the 3 bytes that did
  // come are kept in order.
  EXPECT_EQ(sio_read_data(&port, buffer, 4, &got), 1);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buffer[0], 0x41);
  EXPECT_EQ(buffer[2], 0x43);

  link.chatter({1, 2, 3, 4}, 1, 0);
  // A read that fills its buffer returns 0.
  EXPECT_EQ(sio_read_data(&port, buffer, 4, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buffer[3], 4);

  // Nothing at all: the total time-out ends the read.
  EXPECT_EQ(sio_read_data(&port, buffer, 1, &got), 1);
  // A read that got nothing reports a count of 0, not the 99 it started from.
  EXPECT_EQ(got, 0u);
}

TEST_F(SioTest, BytesAvailableCountsTheInputQueue) {
  ASSERT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
  uint32_t count = 99;
  ASSERT_EQ(sio_bytes_available(&port, &count), 0);
  EXPECT_EQ(count, 0u);
  link.chatter({9, 8, 7, 6, 5}, 1, 0);
  // The bytes reach the input queue some time after chatter, so the count waits until all five are
  // queued.
  ASSERT_TRUE(wait_for_input(link, &port, 5));
  ASSERT_EQ(sio_bytes_available(&port, &count), 0);
  EXPECT_EQ(count, 5u);
  // After clearing, the queue is empty even though the bytes were never read.
  EXPECT_EQ(sio_clear_buffer(&port), 0);
  ASSERT_EQ(sio_bytes_available(&port, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(SioTest, ClearBufferDrainsAChatteringDeviceUntilItIsQuiet) {
  // Real time here: the device pauses 2 ms between bytes, far inside the
  // 100 ms of quiet the drain waits for, so that a machine busy with other
  // work does not stall it long enough to look quiet.
  ScaledTime real(1.0);
  ASSERT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
  // A time-out other than the default 2, so restoring it can be told apart from a reset to the
  // defaults.
  ASSERT_EQ(sio_set_timeout(&port, 7), ERR_NONE);
  link.chatter({0x55}, 30, 2);
  EXPECT_EQ(sio_clear_buffer(&port), 0);
  // No output left at the device shows that the drain lasted until the device was quiet, not only
  // until the bytes queued at that moment were gone.
  EXPECT_EQ(link.pending_output(), 0u);
  uint32_t count = 99;
  ASSERT_EQ(sio_bytes_available(&port, &count), 0);
  EXPECT_EQ(count, 0u);
  // The caller's time-outs are back.
  int32_t seconds = 0;
  ASSERT_EQ(sio_get_timeout(&port, &seconds), ERR_NONE);
  EXPECT_EQ(seconds, 7);
}

TEST_F(SioTest, FailedCloseStillForgetsTheHandle) {
  // A stale copy of the record: its handle is closed already when it is
  // closed again, so that close fails.
  sio_port stale = port;
  // The close through the live record succeeds and releases the handle that the copy still holds.
  ASSERT_EQ(sio_close(&port), ERR_NONE);
  // The close fails, but the copy is marked not open anyway.
  EXPECT_EQ(sio_close(&stale), ERR_CANT_CLOSE_SERIAL);
  EXPECT_FALSE(sio_is_open(&stale));
  // The handle's value may now name another port; a retry must leave it be.
  ASSERT_EQ(sio_open(link.path().c_str(), &port), ERR_NONE);
  // The copy is now marked not open, so this close is refused without touching the handle, which
  // the reopened port may now hold.
  EXPECT_EQ(sio_close(&stale), ERR_SERIAL_NOT_OPEN);
  // The reopened port works and nothing was printed, so the refused close left it alone.
  EXPECT_EQ(sio_init(&port, nullptr, 0), ERR_NONE);
  EXPECT_EQ(messages.text(), "");
}

TEST_F(SioTest, ClosedPortRefusesEveryOperation) {
  ASSERT_EQ(sio_close(&port), ERR_NONE);
  EXPECT_FALSE(sio_is_open(&port));
  // A second close and an init of the closed port are refused with ERR_SERIAL_NOT_OPEN and print
  // nothing.
  EXPECT_EQ(sio_close(&port), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(sio_init(&port, nullptr, 0), ERR_SERIAL_NOT_OPEN);
  EXPECT_EQ(messages.text(), "");
}

} // namespace

// Needs no device: a port whose open failed, and a cleared record.
TEST(SioNotOpen, EveryOperationOnAFailedOpenGives396) {
  MessageCapture messages;
  sio_port failed{};
  // A failed open leaves the record marked not open, just like a zero-initialized record.
  EXPECT_EQ(sio_open("/nonexistent/ttyFERRY", &failed), ERR_CANT_OPEN_SERIAL);
  sio_port cleared{};
  for (sio_port *port : {&failed, &cleared}) {
    EXPECT_FALSE(sio_is_open(port));
    EXPECT_EQ(sio_init(port, "9600,8,0,1", 0), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_init_xonxoff(port, nullptr), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_baud(port, 9600), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_parity(port, 0), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_data_bits(port, 8), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_enable_xonxoff(port), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_disable_xonxoff(port), ERR_SERIAL_NOT_OPEN);
    // Non-zero starting values, so the checks below show that the calls set their outputs to 0
    // even when they refuse.
    int32_t seconds = 5;
    EXPECT_EQ(sio_get_timeout(port, &seconds), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(sio_set_timeout(port, 1), ERR_SERIAL_NOT_OPEN);
    uint8_t byte = 0;
    uint32_t count = 7;
    EXPECT_EQ(sio_send_data(port, &byte, 1, &count), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sio_read_data(port, &byte, 1, &count), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sio_bytes_available(port, &count), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_clear_buffer(port), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_close(port), ERR_SERIAL_NOT_OPEN);
  }
  // A null path counts as a failed open, while a null record is an invalid parameter.
  EXPECT_EQ(sio_open(nullptr, &failed), ERR_CANT_OPEN_SERIAL);
  EXPECT_EQ(sio_open("x", nullptr), ERR_INVALID_PARAM);
  // None of these refusals prints anything.
  EXPECT_EQ(messages.text(), "");
}

// A regular file opens but cannot be set up as a serial line, so sio_open returns
// ERR_CANT_SET_SERIAL and leaves its handle open.
TEST(SioNotOpen, FileThatIsNoSerialLineCannotBeSetUp) {
  MessageCapture messages;
  ferry::test::TempDir dir;
  const std::string path = dir.file("not_a_port");
  ferry::test::write_text(path, "x");
  sio_port file{};
  EXPECT_EQ(sio_open(path.c_str(), &file), ERR_CANT_SET_SERIAL);
  // The handle stays open for the caller to close.
  EXPECT_TRUE(sio_is_open(&file));
  // Reading the line settings of the file fails. The message shows the null settings text as
  // "(null)".
  EXPECT_EQ(sio_init(&file, nullptr, 0), ERR_CANT_GET_SERIAL);
  EXPECT_EQ(messages.text(), "Com Settings Parameter: (null) is Invalid.\n");
  // Closing succeeds and releases the handle that the failed open kept.
  EXPECT_EQ(sio_close(&file), ERR_NONE);
  EXPECT_FALSE(sio_is_open(&file));
}
