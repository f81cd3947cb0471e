// The simulated instrument played back from descriptions: every bundled
// description powers on as its family should, every kind of fault gives
// the failure it stands for and leaves nothing behind, and a description
// that cannot be read gives one message naming file, line and key and an
// instrument without a bridge.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "acquisition/acquisition.h"
#include "can/can_fixture.h"
#include "can/can_power.h"
#include "device/dev_cntrl.h"

namespace ferry::test {
namespace {

// The folder of the bundled descriptions, fixed at build time.
const std::string kInstruments = FERRY_SIM_INSTRUMENTS_DIR;

// Waits for what the simulator's thread will deliver; the bound only keeps
// a lost event from hanging the suite.
bool eventually(const std::function<bool()> &condition) {
  // Polls every millisecond and gives up after 60 s.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The host's configuration of the system types of the bundled
// descriptions.
void configure(sys_info &instr, int32_t sys_type) {
  // Clears the expected nodes, turret, zoom and rate first, so a call for one type leaves nothing
  // behind from another. Types not listed keep only these cleared fields.
  instr.sys_type = sys_type;
  instr.can.expected = {};
  instr.can.turret_type = SYS_INFO_TURRET_NONE;
  instr.can.zoom_type = SYS_INFO_ZOOM_NONE;
  instr.can.syncgen_rate = 60;
  switch (sys_type) {
  // Type 29 is type 22 plus the triple PZT, through the fallthrough.
  case 29:
    instr.can.expected.triple_pzt = 1;
    [[fallthrough]];
  case 22:
    instr.can.expected.brush_motor = 1;
    instr.can.turret_type = SYS_INFO_TURRET_ENCODED;
    instr.can.zoom_type = SYS_INFO_ZOOM_MOTORIZED;
    break;
  // Type 32 is type 26 plus the dd zoom and dd rs nodes.
  case 32:
    instr.can.expected.dd_zoom = 1;
    instr.can.expected.dd_rs = 1;
    [[fallthrough]];
  case 26:
    instr.can.expected.wand = 1;
    instr.can.expected.focus_ndw = 1;
    break;
  }
}

class SimInstrument : public CanTest {
protected:
  // The simulator's delays follow the time scale of the test process, so descriptions play back at
  // the same speed as the host's waits.
  void SetUp() override {
    CanTest::SetUp();
    ASSERT_EQ(dev_init_cntrl(false), ERR_NONE);
    sim->set_time_scale(plat_time_scale());
  }

  void TearDown() override {
    // A test that failed while powered on can leave the CAN source registered; removing it here
    // keeps it from reaching the next test.
    if (dev_is_registered(DEV_CAN_HANDLE))
      dev_remove_device(DEV_CAN_HANDLE);
    // Scale 1.0 is set back before the base teardown.
    sim->set_time_scale(1.0);
    CanTest::TearDown();
  }

  // Loads a description (a file of the bundled ones, or a text); returns
  // the reader's message, empty when it was read.
  std::string load_file(const std::string &name) {
    // Starts as "unset", so a reader that does not write the message fails the check that success
    // goes with an empty message.
    char message[512] = "unset";
    int32_t loaded =
        sim->load_description((kInstruments + "/" + name).c_str(), message, sizeof message);
    // Loaded (1) must go with an empty message, and failure with a message.
    EXPECT_EQ(loaded == 1, message[0] == '\0') << message;
    return message;
  }
  std::string load_text(const std::string &text) {
    char message[512] = "unset";
    // "test.toml" is the file name used in the messages, which the malformed cases expect as their
    // prefix.
    int32_t loaded = sim->load_description_text(text.c_str(), "test.toml", message, sizeof message);
    EXPECT_EQ(loaded == 1, message[0] == '\0') << message;
    return message;
  }

  void expect_nothing_left(const std::string &what) {
    EXPECT_EQ(sim->connected_ip(), 0u) << what;
    EXPECT_FALSE(dev_is_registered(DEV_CAN_HANDLE)) << what;
    EXPECT_EQ(sim->handlers_registered(), 0) << what;
    // With a null buffer and length 0 the call is used only for its count of registered PDOs.
    EXPECT_EQ(sim->registered_pdos(nullptr, 0), 0u) << what;
    // ndw_stopped must be null after power-off or a failed power-on.
    EXPECT_EQ(instr.can.ndw_stopped, nullptr) << what;
  }
};

// --- Bundled descriptions ---------------------------------------------------

struct Bundled {
  const char *file;
  int32_t sys_type;
  // The PDOs the family registers, and the entries the host then takes.
  uint32_t pdos;
  uint32_t events;
  uint32_t decoded;
};

// For example, kps-32 registers 5 PDOs and then gives 1 event entry and 4 decoded entries.
constexpr Bundled kBundled[] = {
    {"family-a-22.toml", 22, 2, 1, 4},
    {"family-b-29.toml", 29, 2, 1, 1},
    {"kps-26.toml", 26, 3, 1, 3},
    {"kps-32.toml", 32, 5, 1, 4},
};

TEST_F(SimInstrument, EachBundledDescriptionPowersOnItsFamilyAndSendsItsEvents) {
  for (const Bundled &b : kBundled) {
    SCOPED_TRACE(b.file);
    // Each load replaces the previous description within the same test.
    ASSERT_EQ(load_file(b.file), "");
    // Events left from the previous description are dropped, so the counts below hold only this
    // one's events.
    drain_events();
    configure(instr, b.sys_type);
    ASSERT_EQ(can_inst_on(&instr), ERR_NONE) << messages.text();
    EXPECT_EQ(sim->registered_pdos(nullptr, 0), b.pdos);
    // Every event of the description arrives, decoded by the family.
    uint32_t events = 0, decoded = 0;
    // The counts must match exactly. If more arrive than expected, the loop runs on until the
    // 60-second bound and the assertion fails.
    ASSERT_TRUE(eventually([&] {
      can_process_events(&instr);
      can_events_pending(&events, &decoded);
      return events == b.events && decoded == b.decoded;
    })) << events
        << " events, " << decoded << " decoded";
    EXPECT_EQ(can_inst_off(&instr), ERR_NONE);
    expect_nothing_left(b.file);
  }
}

// faults.toml fails only the first power-on, and that failure leaves nothing. The second power-on
// succeeds after one bridge reset, lacks wand2 and large_ap, reports a bridge SDO error for the
// status read, and prints the overrun and handler messages.
TEST_F(SimInstrument, TheFaultsDescriptionFailsTheFirstPowerOnOnlyAndShowsEachFault) {
  ASSERT_EQ(load_file("faults.toml"), "");
  configure(instr, 26);
  EXPECT_EQ(can_inst_on(&instr), ERR_CAN_FINDING_BRIDGE);
  expect_nothing_left("first power-on");
  ASSERT_EQ(can_inst_on(&instr), ERR_NONE) << messages.text();
  EXPECT_EQ(sim->call_count("CAN_ResetBridge"), 1u);
  // These two nodes are not present after the successful power-on.
  EXPECT_FALSE(instr.can.present.wand2);
  EXPECT_FALSE(instr.can.present.large_ap);
  uint8_t status = 0;
  EXPECT_EQ(can_read_bridge_status(&instr, &status), ERR_CAN_SDO_BRIDGE_ERROR);
  // The messages come from the simulator's thread, so they are waited for.
  EXPECT_TRUE(eventually([&] {
    std::string text = messages.text();
    return text.find("ReceivePdo overrun.\n") != std::string::npos &&
           text.find("ReceivePdoHandler canErr = -1\n") != std::string::npos;
  }));
  EXPECT_EQ(can_inst_off(&instr), ERR_NONE);
}

// --- Fault kinds -------------------------------------------------------------

// The type-26 instrument of kps-26.toml, polled homing, without events.
const std::string kType26 = R"(
[bridge]
mac = "00:50:C2:7A:01:F3"
ip = "10.20.30.40"
firmware = [2, 5]
configuration = [127, 1000]
[[node]]
id = 72
[[node]]
id = 64
version = [4, 3]
[[node]]
id = 66
motion_polls = 1
[homing]
search_polls = 1
move_polls = 1
# faults
)";

// One fault: the base with `from` replaced by `to`.
struct FaultCase {
  // Names the case in traces and messages.
  const char *what;
  // Text that is replaced in kType26: mostly the "# faults" marker, but also a key, so that lines
  // can go into its table.
  const char *from;
  const char *to;
  // The result expected from can_inst_on.
  u_err_t power_on;
};

constexpr const char *kAdd = "# faults\n";

// Most cases put a [[fault]] table where the marker was. The bridge error is written in front of
// the bridge's configuration key, and the homing result after move_polls.
const FaultCase kFaults[] = {
    {"node missing", kAdd, "[[fault]]\nkind = \"node_missing\"\nnode = 64\n", ERR_CAN_NODE_MISSING},
    {"node never operational", kAdd, "[[fault]]\nkind = \"never_operational\"\nnode = 64\n",
     ERR_CAN_FOCUS_NDW_ERROR},
    {"node not found", kAdd, "[[fault]]\nkind = \"not_found\"\nnode = 66\n",
     ERR_CAN_AUX_MOTOR_ERROR},
    {"SDO abort", kAdd,
     "[[fault]]\nkind = \"sdo_abort\"\nnode = 127\nindex = 0x2010\nsubindex = 2\n",
     ERR_CAN_SDO_RAMP_ERROR},
    {"call fails at its first use", kAdd,
     "[[fault]]\nkind = \"call_fails\"\ncall = \"CAN_EnumerateBridges\"\n", ERR_CAN_FINDING_BRIDGE},
    {"call fails at its third use", kAdd,
     "[[fault]]\nkind = \"call_fails\"\ncall = \"CAN_GetNodeState\"\nnth = 3\nresult = -3\n",
     ERR_CAN_AUX_MOTOR_ERROR},
    {"bridge error that never clears", "configuration",
     "error = 7\nerror_clears_after_resets = -1\nconfiguration", ERR_CAN_BRIDGE_ERROR},
    {"homing fails", "move_polls = 1", "move_polls = 1\nresult = \"failed\"",
     ERR_CAN_NDW_HOME_ERROR},
    {"PDO overrun", kAdd, "[[fault]]\nkind = \"pdo_overrun\"\n", ERR_NONE},
};

std::string with_fault(const FaultCase &fault) {
  std::string text = kType26;
  // Replaces the first match only. `from` must occur in kType26: otherwise find gives npos and
  // replace throws std::out_of_range.
  text.replace(text.find(fault.from), std::string(fault.from).size(), fault.to);
  return text;
}

TEST_F(SimInstrument, EachKindOfFaultFailsThePowerOnItStandsForAndLeavesNothingBehind) {
  for (const FaultCase &fault : kFaults) {
    SCOPED_TRACE(fault.what);
    ASSERT_EQ(load_text(with_fault(fault)), "");
    configure(instr, 26);
    // Set after configure, which clears the expected nodes.
    instr.can.expected.aux_motor = 1;
    messages.clear();
    EXPECT_EQ(can_inst_on(&instr), fault.power_on) << messages.text();
    // Only the PDO overrun case powers on. It waits for the overrun message and powers off, so the
    // check below holds after a success as well.
    if (fault.power_on == ERR_NONE) {
      EXPECT_TRUE(eventually(
          [&] { return messages.text().find("ReceivePdo overrun.\n") != std::string::npos; }));
      EXPECT_EQ(can_inst_off(&instr), ERR_NONE);
    }
    expect_nothing_left(fault.what);
  }
}

// --- Descriptions that cannot be read ---------------------------------------

struct Malformed {
  const char *what;
  std::string text;
  // The one message: file, line, key and reason.
  const char *message;
};

const std::string kBridge = "[bridge]\nmac = \"00:50:C2:7A:01:F3\"\nip = \"10.20.30.40\"\n";

const Malformed kMalformed[] = {
    {"syntax", "[bridge\nmac = 1\n", "test.toml:1: "},
    {"table header without a key", kBridge + "[[ =]]\n",
     "test.toml:4: a table header must begin with a key"},
    {"no bridge", "[[node]]\nid = 5\n", "test.toml:1: bridge: is required"},
    {"unknown key", kBridge + "colour = 3\n",
     "test.toml:4: bridge.colour: is not a key of the description"},
    {"unknown table", kBridge + "[lamp]\nwatts = 5\n",
     "test.toml:4: lamp: is not a key of the description"},
    {"node number above 127", kBridge + "[[node]]\nid = 128\n",
     "test.toml:5: node[1].id: 128 is outside 1..127"},
    {"node number 0", kBridge + "[[node]]\nid = 0\n",
     "test.toml:5: node[1].id: 0 is outside 1..127"},
    {"node twice", kBridge + "[[node]]\nid = 64\n[[node]]\nid = 64\n",
     "test.toml:7: node[2].id: node 64 is described twice"},
    {"bad MAC", "[bridge]\nmac = \"00:50:C2\"\nip = \"10.20.30.40\"\n",
     "test.toml:2: bridge.mac: \"00:50:C2\" is not six hexadecimal bytes"},
    {"bad IP", "[bridge]\nmac = \"00:50:C2:7A:01:F3\"\nip = \"10.20.300.40\"\n",
     "test.toml:3: bridge.ip: \"10.20.300.40\" is not an IPv4 address"},
    {"value beyond its size",
     kBridge + "[[node]]\nid = 64\nobjects = [{ index = 0x2044, subindex = 8, size = 1, value = "
               "256 }]\n",
     "test.toml:6: node[1].objects[1].value: 256 is outside -128..255"},
    {"wrong type", kBridge + "firmware = \"2.5\"\n",
     "test.toml:4: bridge.firmware: must be an array of 2 integers"},
    {"unknown event", kBridge + "[[event]]\nkind = \"doorbell\"\n",
     "test.toml:5: event[1].kind: \"doorbell\" is not one of wand_key, emergency"},
    {"fault on a node not described", kBridge + "[[fault]]\nkind = \"node_missing\"\nnode = 9\n",
     "test.toml:6: fault[1].node: node 9 is not described"},
    {"acquisition entry point that does not exist",
     kBridge + "[acquisition]\nfail = { OpenDevise = 3 }\n",
     "test.toml:5: acquisition.fail.OpenDevise: is not an entry point of the acquisition library"},
    {"call that is not a bridge call", kBridge + "[[fault]]\nkind = \"call_fails\"\ncall = \"x\"\n",
     "test.toml:6: fault[1].call: \"x\" is not a bridge call"},
};

TEST_F(SimInstrument, AnUnreadableDescriptionGivesOneMessageAndAnInstrumentWithoutBridge) {
  for (const Malformed &bad : kMalformed) {
    SCOPED_TRACE(bad.what);
    // A good instrument first: nothing of it may stay.
    ASSERT_EQ(load_file("kps-26.toml"), "");
    std::string message = load_text(bad.text);
    // rfind with position 0 tests whether the message starts with the expected prefix.
    EXPECT_EQ(message.rfind(bad.message, 0), 0u) << message;
    // The reader gives its message as a single line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    configure(instr, 26);
    messages.clear();
    EXPECT_EQ(can_inst_on(&instr), ERR_CAN_FINDING_BRIDGE);
    EXPECT_NE(messages.text().find("found no CAN bridges"), std::string::npos) << messages.text();
    expect_nothing_left(bad.what);
  }
  char message[256];
  // A file that cannot be opened returns 0, and the message names the path.
  EXPECT_EQ(sim->load_description("/nonexistent/instrument.toml", message, sizeof message), 0);
  EXPECT_STREQ(message, "/nonexistent/instrument.toml: cannot be opened");
}

// The acquisition library of the package plays the description's frame
// grabber, read when it is first called.
TEST_F(SimInstrument, TheAcquisitionLibraryPlaysTheDescribedFrameGrabber) {
  // The environment variable names the description that the acquisition library reads at its first
  // call. It is undone at the end of the test.
  ScopedEnv instrument("FERRY_SIM_INSTRUMENT", (kInstruments + "/kps-32.toml").c_str());
  plat_set_library_dir(FERRY_ACQ_SIM_DIR);
  plat_dynlib *lib = plat_dynlib_load("CvAcq.dll");
  // The library folder is set back to the CAN simulator's before the assertion, so a failed load
  // does not leave the wrong folder for later tests.
  plat_set_library_dir(FERRY_CAN_SIM_DIR);
  ASSERT_NE(lib, nullptr);
  auto devices = reinterpret_cast<GetNumAcqDevices_fn>(plat_dynlib_symbol(lib, "GetNumAcqDevices"));
  auto cameras =
      reinterpret_cast<GetNumInputDevices_fn>(plat_dynlib_symbol(lib, "GetNumInputDevices"));
  // plat_dynlib_symbol results are null when an entry point is missing.
  ASSERT_TRUE(devices && cameras);
  // kps-32 describes two acquisition devices and one input device.
  EXPECT_EQ(devices(), 2);
  EXPECT_EQ(cameras(), 1);
  plat_dynlib_unload(lib);
}

} // namespace
} // namespace ferry::test
