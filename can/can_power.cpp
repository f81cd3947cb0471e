/*
 * Powers a CAN instrument on and off. can_inst_on checks the instrument, stops the automatic gain
 * control's thread through a hold shared by all instruments, and runs power_on_steps. Those steps
 * find, connect, configure and clear the bridge, bring up the nodes of the system's family (the
 * LED families a and b, or KPS), run the host's set-ups, check supplies, report the brush motor,
 * register the CAN event source and update the bridge configuration. A PowerOn record notes which
 * steps have completed so that power_on_failed undoes only those. can_inst_off tries every
 * shutdown step whatever fails and returns the first failure. Work that belongs to the host goes
 * through can_get_host_ops.
 */
#include "can/can_power.h"

#include <array>
#include <cstring>
#include <iterator>
#include <mutex>

#include "base/console.h"
#include "base/hooks.h"
#include "can/can_accessors.h"
#include "can/can_bridge.h"
#include "can/can_bridge_lib.h"
#include "can/can_enc_zoom.h"
#include "can/can_events.h"
#include "can/can_host_ops.h"
#include "can/can_internal.h"
#include "can/can_moves.h"
#include "device/dev_cntrl.h"
#include "platform/sync.h"
#include "serial/wave_monitor.h"

using namespace ferry::can;

namespace {

// The prefix of the power-on's messages, the name of its entry point.
constexpr const char *kOn = "can_inst_on";

// --- System families -------------------------------------------------------------

template <size_t N> bool one_of(int32_t sys_type, const std::array<int32_t, N> &types) {
  // A plain linear scan, true on the first match; a type in no table is false.
  for (int32_t type : types)
    if (type == sys_type)
      return true;
  return false;
}

// The family tables hold sys_type values and share no member, so power_on_family's order of tests
// (a, then b, then KPS) never decides between two families.
constexpr std::array<int32_t, 6> kFamilyA = {11, 13, 22, 28, 31, 34};
constexpr std::array<int32_t, 2> kFamilyB = {29, 35};
constexpr std::array<int32_t, 4> kFamilyKps = {23, 25, 26, 30};
// KPS systems without PZT nodes.
constexpr std::array<int32_t, 2> kFamilyKpsNoPzt = {32, 33};
// All three are KPS types (30 with PZT nodes, 32 and 33 without).
constexpr std::array<int32_t, 3> kWaveMonitorTypes = {30, 32, 33};
// Both are family a types; only they read the whole zoom table at power-on.
constexpr std::array<int32_t, 2> kZoomTableTypes = {22, 31};
// A KPS type that requires the auxiliary motor node even when it is not expected, switches that
// motor off at power-on and sets bridge digital output 4.
constexpr int32_t kAuxMotorType = 26;
// The secondary type whose bridge digital output 1 is set while powered.
constexpr int32_t kDigitalOutType2 = 29;

// KPS covers both tables, with and without PZT nodes.
bool kps_family(int32_t sys_type) {
  return one_of(sys_type, kFamilyKps) || one_of(sys_type, kFamilyKpsNoPzt);
}

// --- Small helpers ---------------------------------------------------------------

void pause(uint32_t ms) {
  // Every wait also lets the host's idle hook run.
  u_sleep(ms);
  u_idle_hook();
}

// Checked in this order, so a null instrument reports ERR_SYS_INFO_NOT_AVAIL before any board
// test; a CAN board without a bridge record gives ERR_HW_FAIL.
u_err_t precondition(const sys_info *instr) {
  if (!instr)
    return ERR_SYS_INFO_NOT_AVAIL;
  if (!is_can_board(instr))
    return ERR_WRONG_INSTR_BOARD;
  return instr->can.bridge ? ERR_NONE : ERR_HW_FAIL;
}

// The node's own name goes with the request; product_id, when given, receives the node's product
// ID.
bool bring_up(sys_info *instr, uint8_t node, uint32_t *product_id = nullptr) {
  return get_operational_node(instr, node, can_node_name(node), product_id);
}

// Accepts the ID only if it is in the list; otherwise it logs the caller and the node's name and
// returns ERR_CAN_INVALID_PRODUCTID.
template <size_t N>
u_err_t check_product(const char *caller, uint8_t node, uint32_t id,
                      const std::array<uint32_t, N> &allowed) {
  for (uint32_t product : allowed)
    if (product == id)
      return ERR_NONE;
  u_msg_hook("%s: Invalid productID = %u for %s\n", caller, static_cast<unsigned>(id),
             can_node_name(node));
  return ERR_CAN_INVALID_PRODUCTID;
}

// The message goes through "%s", so a percent sign in it is printed, not read as a format.
u_err_t missing(const char *message) {
  u_msg_hook("%s", message);
  return ERR_CAN_NODE_MISSING;
}

// Reads a byte through one accessor, changes it, and writes it back through
// another (only when it changed, if so asked).
enum class Write { Always, WhenChanged };

// A failed read returns its error and writes nothing. kept receives the byte as read, before the
// change. With WhenChanged, a byte 0x03 given run_motor stays 0x03 and is not written; with Always
// it is written back anyway.
template <typename Read, typename WriteFn, typename Change>
u_err_t update_byte(sys_info *instr, Read read, WriteFn write, Change change,
                    Write when = Write::Always, uint8_t *kept = nullptr) {
  uint8_t value = 0;
  if (u_err_t err = read(instr, &value))
    return err;
  if (kept)
    *kept = value;
  uint8_t changed = change(value);
  if (when == Write::WhenChanged && changed == value)
    return ERR_NONE;
  return write(instr, changed);
}

// Bit 0 of a disk's control byte runs its motor; bit 1 of a keypress mode byte is the key bit set
// at power-on.
constexpr uint8_t kMotorRun = 0x01;
constexpr uint8_t kKeypressBit = 0x02;

uint8_t with_bits(uint8_t value, uint8_t bits) {
  return static_cast<uint8_t>(value | bits);
}
uint8_t without_bits(uint8_t value, uint8_t bits) {
  return static_cast<uint8_t>(value & ~bits);
}

// Stops the motors of the diffuser disks that are there; the first failure
// is the result, but both are tried.
u_err_t stop_disk_motors(sys_info *instr) {
  // Clears only the run bit: 0x03 becomes 0x02.
  auto stop = [](uint8_t value) { return without_bits(value, kMotorRun); };
  u_err_t first = ERR_NONE;
  if (instr->can.present.dd_zoom)
    first = update_byte(instr, can_read_zoom_dd_control, can_write_zoom_dd_control, stop);
  if (instr->can.present.dd_rs) {
    u_err_t err = update_byte(instr, can_read_rs_dd_control, can_write_rs_dd_control, stop);
    // The ring/spot disk is tried even after the zoom disk failed, but only the first error is
    // kept.
    if (first == ERR_NONE)
      first = err;
  }
  return first;
}

void close_ndw_event(sys_info *instr) {
  // Nulled after closing so that later tests of ndw_stopped see no event.
  plat_event_close(instr->can.ndw_stopped);
  instr->can.ndw_stopped = nullptr;
}

// --- The automatic gain control's hold ---------------------------------------------

// Power-ons of several instruments may overlap; the thread runs again when
// the last of them has ended.
struct AgcHolds {
  // The number of power-ons in progress: the thread is stopped on 0 to 1 and started again on 1 to
  // 0.
  std::mutex lock;
  int32_t count = 0;
};

AgcHolds &agc_holds() {
  // A function-local static, built once on first use; its construction is thread-safe in C++11 and
  // later.
  static AgcHolds holds;
  return holds;
}

void take_agc_hold(sys_info *instr) {
  AgcHolds &holds = agc_holds();
  std::lock_guard guard(holds.lock);
  // Post-increment: only the first hold stops the thread.
  if (holds.count++ == 0)
    can_get_host_ops()->can_agc_stop_thread(instr);
}

void release_agc_hold(sys_info *instr) {
  AgcHolds &holds = agc_holds();
  std::lock_guard guard(holds.lock);
  // A release with no hold outstanding changes nothing, so the count never goes below zero.
  if (holds.count > 0 && --holds.count == 0)
    can_get_host_ops()->can_agc_start_thread(instr);
}

// --- Bridge steps --------------------------------------------------------------------

u_err_t connect_bridge(const can_bridge &bridge) {
  // The address is copied byte for byte into the integer, in the order the bytes are stored.
  uint32_t ip = 0;
  std::memcpy(&ip, bridge.ip, sizeof ip);
  // Any result other than CAN_LIB_OK is logged with its code and becomes ERR_CAN_FINDING_BRIDGE.
  int32_t result = can_lib()->CAN_Connect(ip);
  if (result != CAN_LIB_OK) {
    u_msg_hook("%s: CAN_Connect canErr = %d\n", kOn, result);
    return ERR_CAN_FINDING_BRIDGE;
  }
  return ERR_NONE;
}

// Logs the call's name and code; every bridge call failure maps to ERR_CAN_BRIDGE_ERROR.
u_err_t bridge_call_failed(const char *call, int32_t result) {
  u_msg_hook("%s: %s canErr = %d\n", kOn, call, result);
  return ERR_CAN_BRIDGE_ERROR;
}

u_err_t read_firmware(can_bridge &bridge) {
  // The version is kept in the bridge record; the library's own version is then logged, a read
  // that reports no failure.
  int32_t result = can_lib()->CAN_GetFirmwareVersion(&bridge.fw_major, &bridge.fw_minor);
  if (result != CAN_LIB_OK)
    return bridge_call_failed("CAN_GetFirmwareVersion", result);
  u_msg_hook("Bridge firmware version: major = %hu, minor = %hu\n",
             static_cast<unsigned short>(bridge.fw_major),
             static_cast<unsigned short>(bridge.fw_minor));
  int major = 0, minor = 0;
  can_dll_version(&major, &minor);
  u_msg_hook("DLL version: major = %d, minor = %d\n", major, minor);
  return ERR_NONE;
}

// The setting and value the bridge must hold; both must match for no write.
constexpr uint8_t kBridgeSetting = 127;
constexpr uint32_t kBridgeValue = 1000;

// The bridge takes a new configuration when it is connected again.
u_err_t configure_bridge(const can_bridge &bridge) {
  const can_bridge_lib *lib = can_lib();
  uint8_t setting = 0;
  uint32_t value = 0;
  int32_t result = lib->CAN_GetBridgeConfiguration(&setting, &value);
  if (result != CAN_LIB_OK)
    return bridge_call_failed("CAN_GetBridgeConfiguration", result);
  // A bridge already so configured is neither written nor reconnected, sparing the two-second
  // wait.
  if (setting == kBridgeSetting && value == kBridgeValue)
    return ERR_NONE;
  result = lib->CAN_SetBridgeConfiguration(kBridgeSetting, kBridgeValue);
  if (result != CAN_LIB_OK)
    return bridge_call_failed("CAN_SetBridgeConfiguration", result);
  // The bridge is given two seconds after the write before the new connection.
  pause(2000);
  return connect_bridge(bridge);
}

// Resets the bridge until it reports no error, ten resets at most; the
// error is read once more after the last reset, so a bridge that reset
// cleared counts as cleared.
u_err_t clear_bridge_errors(sys_info *instr) {
  constexpr int kResets = 10;
  uint32_t error = 0;
  // At most eleven error reads with ten resets between them: if the error is gone after the third
  // reset, the fourth read returns ERR_NONE.
  for (int resets = 0;; ++resets) {
    int32_t result = can_lib()->CAN_GetLastBridgeError(&error);
    if (result != CAN_LIB_OK)
      return bridge_call_failed("CAN_GetLastBridgeError", result);
    if (error == 0)
      return ERR_NONE;
    if (resets == kResets)
      break;
    // A failed reset or reconnection ends the loop with its own error, not ERR_CAN_BRIDGE_ERROR.
    if (u_err_t err = can_reset_bridge(instr))
      return err;
    pause(2000);
    if (u_err_t err = connect_bridge(*instr->can.bridge))
      return err;
  }
  // Reached only when the eleventh read still reports an error; that error is logged.
  u_msg_stamped("%s: Unable to reset bridge with no errors after 10 tries: ", kOn);
  u_msg_hook("CAN_GetLastBridgeError = %d\n", static_cast<int>(error));
  return ERR_CAN_BRIDGE_ERROR;
}

// --- After the nodes: ramps, host set-ups, reports ------------------------------------

u_err_t power_on_family(sys_info *instr) {
  // The event decoder's zoom state is cleared before any family's nodes come up.
  can_events_reset_zoom_state();
  int32_t type = instr->sys_type;
  if (one_of(type, kFamilyA))
    return can_systype_a_on(instr);
  if (one_of(type, kFamilyB))
    return can_systype_b_on(instr);
  if (!kps_family(type))
    return ERR_WRONG_SYSTEM_TYPE;
  // Clearing these expectations keeps require_kps_nodes from demanding nodes these types lack.
  if (one_of(type, kFamilyKpsNoPzt)) {
    instr->can.expected.triple_pzt = 0;
    instr->can.expected.large_ap = 0;
  }
  // Every KPS type starts with the large aperture unused and the PZT state unknown (-1).
  instr->can.large_ap_in_use = 0;
  instr->can.pzt_state = -1;
  return can_kps_on(instr);
}

// The wave monitor's state and calibration, read from the device when the
// host has opened its link, then whatever the host sets up besides.
u_err_t set_up_wave_monitor(sys_info *instr) {
  // Without the host's link only the host's own set-up runs.
  if (instr->serial.wm_link) {
    if (u_err_t err = wm_update_status(instr))
      return err;
    wm_print_calibration(&instr->serial.wm);
  }
  return can_get_host_ops()->wave_monitor_setup(instr);
}

u_err_t host_set_ups(sys_info *instr) {
  const can_host_ops *ops = can_get_host_ops();
  // Missing ramp information does not stop the power-on; any other ramp error does.
  u_err_t err = ops->load_ramps(instr);
  if (err != ERR_NONE && err != ERR_NO_RAMP_INFO)
    return err;
  if (one_of(instr->sys_type, kWaveMonitorTypes))
    if (u_err_t wm = set_up_wave_monitor(instr))
      return wm;
  if (u_err_t pedestal = ops->pedestal_file_name(instr))
    return pedestal;
  // ERR_NO_RAMP_INFO from choosing the sleep mode is forgiven only in mode 1; in mode 2 it fails
  // the power-on.
  if (instr->can.sleep_mode == SYS_INFO_SLEEP_MODE1 ||
      instr->can.sleep_mode == SYS_INFO_SLEEP_MODE2) {
    err = ops->sleep_mode_choose(instr);
    if (err == ERR_NO_RAMP_INFO && instr->can.sleep_mode == SYS_INFO_SLEEP_MODE1)
      err = ERR_NONE;
    if (err != ERR_NONE)
      return err;
  }
  // The sync generator's rate is written last, after all host set-ups.
  return can_write_syncgen(instr, instr->can.syncgen_rate);
}

// The supplies and the faults of each PZT node there is, with the
// multiplexer on that node; the configured choice is put back afterwards.
u_err_t check_power(sys_info *instr) {
  // The check is run once with the multiplexer on each present node; the configured choice is put
  // back even when a check failed.
  const int32_t configured = instr->can.pzt_mux;
  u_err_t err = ERR_NONE;
  if (instr->can.present.triple_pzt) {
    instr->can.pzt_mux = SYS_INFO_PZT_MUX_TRIPLE;
    err = can_check_power_status(instr);
  }
  // The large aperture is skipped once the triple PZT's check has failed.
  if (err == ERR_NONE && instr->can.present.large_ap) {
    instr->can.pzt_mux = SYS_INFO_PZT_MUX_LARGE_AP;
    err = can_check_power_status(instr);
  }
  instr->can.pzt_mux = configured;
  return err;
}

// The status bit that says the position can be read; without it the position stays 0, which is
// printed as UNKNOWN.
constexpr uint8_t kTurretPositionReadable = 0x80;

u_err_t report_turret(sys_info *instr) {
  int32_t type = instr->can.turret_type;
  uint8_t position = 0;
  // Other turret types read nothing and print only the count and an unknown position.
  if (type == SYS_INFO_TURRET_ENCODED || type == SYS_INFO_TURRET_MOTORIZED) {
    u_msg_hook(type == SYS_INFO_TURRET_ENCODED ? "Encoded objective turret\n"
                                               : "Motorized objective turret\n");
    uint8_t status = 0;
    if (u_err_t err = can_read_turret_status(instr, &status))
      return err;
    if (status & kTurretPositionReadable)
      if (u_err_t err = can_read_turret(instr, &position))
        return err;
  }
  u_msg_hook("Num objective turret positions = %d\n", instr->can.turret_positions);
  if (position == 0)
    u_msg_hook("Current objective turret position = UNKNOWN\n");
  else
    u_msg_hook("Current objective turret position = %d\n", position);
  return ERR_NONE;
}

u_err_t report_brush_motor(sys_info *instr) {
  if (!instr->can.present.brush_motor)
    return ERR_NONE;
  // Called with both outputs null; only its error is used here.
  if (u_err_t err = can_get_brmtr_config(instr, nullptr, nullptr))
    return err;
  if (u_err_t err = report_turret(instr))
    return err;
  if (instr->can.zoom_type == SYS_INFO_ZOOM_ENCODED)
    u_msg_hook("Encoded zoom changer\n");
  else if (instr->can.zoom_type == SYS_INFO_ZOOM_MOTORIZED)
    u_msg_hook("Motorized zoom changer\n");
  // Only types 22 and 31 read the whole zoom table.
  if (one_of(instr->sys_type, kZoomTableTypes))
    if (u_err_t err = can_read_all_zoom(instr))
      return err;
  u_msg_hook("Num zoom changer positions = %d\n", instr->can.zoom_positions);
  // The host's light-level set-up runs only once the brush motor is known to be there and
  // reported.
  return can_get_host_ops()->light_level_setup(instr);
}

// The device control worker's test of the CAN event source: the event pump
// of the instrument that owns it.
bool can_events_ready(int64_t, void *owner) {
  // owner is the instrument given to dev_add_device; a null owner never reports ready.
  return owner && can_process_events(static_cast<sys_info *>(owner));
}

// What a power-on has done so far, so that a failure can undo exactly that.
struct PowerOn {
  // Each flag is set when its step has completed; power_on_failed undoes only the flagged steps.
  sys_info *instr;
  bool held = false;
  bool connected = false;
  bool source = false;
  bool handlers = false;
};

u_err_t register_event_source(PowerOn &on) {
  // The test is installed before the device is added, so the worker never sees the source without
  // it.
  dev_set_can_event_test(can_events_ready);
  // A host that has not set the device table up yet gets it here: the
  // source has nowhere else to go.
  if (u_err_t err = dev_init_cntrl(false))
    return err;
  if (u_err_t err = dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, on.instr))
    return err;
  // Both flags are set before the handlers are registered, so a failed registration is still
  // unregistered and its resources freed.
  on.source = true;
  on.handlers = true;
  return can_register_events(on.instr, true);
}

void remove_event_source() {
  if (dev_is_registered(DEV_CAN_HANDLE))
    dev_remove_device(DEV_CAN_HANDLE);
}

u_err_t update_bridge_config(sys_info *instr) {
  // Bridges with firmware 1.11 or older keep their configuration untouched.
  if (!can_fw_newer_than_1_11(instr))
    return ERR_NONE;
  uint16_t config = 0;
  if (u_err_t err = can_bridge_read_config(instr, &config))
    return err;
  // The trigger bit follows digital_scanner; disabling is logged only when the bit was set.
  if (instr->can.digital_scanner) {
    config |= CAN_BRIDGE_CONFIG_SCANNER_TRIGGER;
    u_msg_hook("Enabling PI digital scanner triggering mode\n");
  } else if (config & CAN_BRIDGE_CONFIG_SCANNER_TRIGGER) {
    config &= static_cast<uint16_t>(~CAN_BRIDGE_CONFIG_SCANNER_TRIGGER);
    u_msg_hook("Disabling PI digital scanner triggering mode\n");
  }
  // Both bits are set on every power-on; power-off clears only the power-on bit.
  config |= CAN_BRIDGE_CONFIG_POWER_ON | CAN_BRIDGE_CONFIG_ON_BIT13;
  return can_bridge_write_config(instr, config);
}

// The power-on's steps after the automatic gain control's hold.
u_err_t power_on_steps(PowerOn &on) {
  sys_info *instr = on.instr;
  can_bridge &bridge = *instr->can.bridge;
  // A MAC address whose first byte is 255 is refused before any search.
  if (bridge.mac[0] == 255)
    return ERR_CAN_MACADDRESS_ERROR;
  if (u_err_t err = find_bridge(&bridge))
    return err;
  if (u_err_t err = connect_bridge(bridge))
    return err;
  // Set only after a successful connection, so a failed one is not disconnected.
  on.connected = true;
  if (u_err_t err = read_firmware(bridge))
    return err;
  if (u_err_t err = configure_bridge(bridge))
    return err;
  if (u_err_t err = clear_bridge_errors(instr))
    return err;
  if (u_err_t err = power_on_family(instr))
    return err;
  if (u_err_t err = host_set_ups(instr))
    return err;
  if (u_err_t err = check_power(instr))
    return err;
  if (u_err_t err = report_brush_motor(instr))
    return err;
  // The event source comes after all nodes are up and reported.
  if (u_err_t err = register_event_source(on))
    return err;
  if (u_err_t err = update_bridge_config(instr))
    return err;
  // The sleep timer starts only when configured, as the last step.
  if (instr->can.sleep_timer)
    if (u_err_t err = can_get_host_ops()->sleep_timer_start(instr))
      return err;
  return ERR_NONE;
}

// Leaves the instrument as it was before the power-on began. The light
// level goes back into the configuration on every failure, before the bus
// is let go; whether there is a wheel to ask is the host's to judge.
u_err_t power_on_failed(PowerOn &on, u_err_t err) {
  sys_info *instr = on.instr;
  // The host's store runs first, while the bus may still be reached, and also for failures before
  // the bridge was connected.
  if (instr)
    can_get_host_ops()->light_level_store(instr);
  // The source is removed before its handlers are unregistered and freed, and the bridge
  // disconnected after both.
  if (on.source)
    remove_event_source();
  if (on.handlers) {
    can_register_events(instr, false);
    can_events_free_resources();
  }
  if (on.connected)
    can_lib()->CAN_Disconnect();
  if (instr && instr->can.ndw_stopped)
    close_ndw_event(instr);
  // Releasing the hold lets the gain control's thread start again if this was the last power-on.
  if (on.held)
    release_agc_hold(instr);
  // The error is logged by name and returned unchanged.
  u_msg_stamped("%s: %s\n", kOn, u_error_name(err));
  return err;
}

// --- Node sequences ------------------------------------------------------------------

constexpr std::array<uint32_t, 3> kLedProducts = {0x2672137D, 0x2672150D, 0x26722381};
// The brush motor products accepted; the second is also the one whose zoom is read at power-on.
constexpr std::array<uint32_t, 2> kBrushMotorProducts = {0x267215D5, 0x267215D7};
constexpr uint32_t kMappedZoomProduct = 0x267215D7;

// Every scanner failure is reported as the scanner missing.
u_err_t verify_scanner_failed() {
  u_msg_hook("Scanner verification failed. Verify connections and configuration.\n");
  return ERR_CAN_DIGITAL_SCANNER_MISSING;
}

u_err_t set_up_scanner(sys_info *instr) {
  // Ramp 1 is selected and its amplitude read; an amplitude of exactly zero fails the
  // verification.
  if (instr->can.digital_scanner) {
    float amplitude = 0;
    if (u_err_t err = can_write_pi_ramp_select(instr, 1))
      return err;
    if (u_err_t err = can_read_pi_ramp_amplitude(instr, &amplitude))
      return err;
    if (amplitude == 0)
      return verify_scanner_failed();
  }
  if (instr->can.ddl_tables) {
    int32_t count = 0;
    // A failed DDL load loses its own error code; loading zero tables fails too.
    if (can_pi_load_ddl_tables(instr, &count) != ERR_NONE)
      return verify_scanner_failed();
    u_msg_hook("Loaded %d PI 751 digital scanner DDL tables\n", count);
    if (count == 0)
      return verify_scanner_failed();
  }
  return ERR_NONE;
}

u_err_t set_up_led(sys_info *instr) {
  sys_info_can &can = instr->can;
  // The LED level is zeroed before its PWM frequency, set-up and range are written.
  if (u_err_t err = can_write_llc(instr, 0))
    return err;
  if (u_err_t err = can_write_llc_pwmfreq(instr, can.led_pwm_freq))
    return err;
  if (u_err_t err = can_write_led_setup(instr, can.led_setup))
    return err;
  return can_set_llc_range(instr, can.llc_range);
}

// The LED-based families; the triple PZT belongs to family b.
u_err_t led_family_on(sys_info *instr, bool triple_pzt, const char *caller) {
  // Each missing node is reported before any node is brought up; the ramp node is always brought
  // up, the triple PZT only for family b.
  if (u_err_t err = precondition(instr))
    return err;
  sys_info_can &can = instr->can;
  if (u_err_t err = can_init_node_availability(instr))
    return err;
  if (can.expected.brush_motor && !can.present.brush_motor)
    return missing("Missing the CAN Dual Brush Motor node\n");
  if (triple_pzt && can.expected.triple_pzt && !can.present.triple_pzt)
    return missing("Missing the CAN Triple PZT node\n");
  if (!bring_up(instr, CAN_NODE_ID_RAMP))
    return ERR_CAN_RAMP_ERROR;
  if (triple_pzt && can.expected.triple_pzt) {
    if (!bring_up(instr, CAN_NODE_ID_TRIPLEPZT)) {
      // A node that cannot be brought up is marked absent.
      can.present.triple_pzt = 0;
      return ERR_CAN_TRIPLEPZT_ERROR;
    }
    can.pzt_state = -1;
  }
  if (u_err_t err = set_up_scanner(instr))
    return err;
  uint32_t id = 0;
  // id is reused for the brush motor after the LED's ID is stored.
  if (!bring_up(instr, CAN_NODE_ID_LED, &id))
    return ERR_CAN_LED_ERROR;
  if (u_err_t err = check_product(caller, CAN_NODE_ID_LED, id, kLedProducts))
    return err;
  can.bridge->led_product_id = id;
  if (can.expected.brush_motor) {
    if (!bring_up(instr, CAN_NODE_ID_BRUSHMOTOR, &id)) {
      can.present.brush_motor = 0;
      return ERR_CAN_BRMOTOR_ERROR;
    }
    if (u_err_t err = check_product(caller, CAN_NODE_ID_BRUSHMOTOR, id, kBrushMotorProducts))
      return err;
    can.bridge->brmotor_product_id = id;
  }
  if (u_err_t err = set_up_led(instr))
    return err;
  // The first reading gives the event decoder its starting zoom position.
  if (can.expected.brush_motor && can.bridge->brmotor_product_id == kMappedZoomProduct &&
      can.zoom_type != SYS_INFO_ZOOM_NONE) {
    // The position read is discarded; only the read's error is returned.
    int32_t position = 0;
    return can_read_zoom(instr, &position);
  }
  return ERR_NONE;
}

// The KPS family's nodes, in the order they are reported and brought up.
struct KpsNode {
  // The flag is a member pointer into sys_info_can_nodes, used on both the present and the
  // expected records.
  uint8_t node;
  uint8_t sys_info_can_nodes::*flag;
  const char *status_line;
  // missing null means never required; failure ERR_NONE means a failed bring-up only marks the
  // node absent.
  const char *missing; // null: never required (the wands)
  u_err_t failure;     // ERR_NONE: a failure only marks it absent
};

// Entries are reported and brought up in this order, except the auxiliary motor, which comes up
// after the disks and the wheel.
constexpr KpsNode kKpsNodes[] = {
    {CAN_NODE_ID_TRIPLEPZT, &sys_info_can_nodes::triple_pzt, "  Triple PZT          : %s\n",
     "Missing the CAN Triple PZT node\n", ERR_CAN_TRIPLEPZT_ERROR},
    {CAN_NODE_ID_LARGEAP, &sys_info_can_nodes::large_ap, "  Large Aperture      : %s\n",
     "Missing the CAN Large Aperture node\n", ERR_CAN_LARGEAP_ERROR},
    {CAN_NODE_ID_WAND, &sys_info_can_nodes::wand, "  Primary Wand        : %s\n", nullptr,
     ERR_NONE},
    {CAN_NODE_ID_WAND2, &sys_info_can_nodes::wand2, "  Secondary Wand      : %s\n", nullptr,
     ERR_NONE},
    {CAN_NODE_ID_DD_ZOOM, &sys_info_can_nodes::dd_zoom, "  Zoom & Diffuser Disk: %s\n",
     "Missing the CAN Zoom & Diffuser Disk node\n", ERR_CAN_DD_ZOOM_ERROR},
    {CAN_NODE_ID_DD_RS, &sys_info_can_nodes::dd_rs, "  RoF & Diffuser Disk : %s\n",
     "Missing the CAN Ring/Spot & Diffuser Disk node\n", ERR_CAN_DD_RS_ERROR},
    {CAN_NODE_ID_FOCUS_NDW, &sys_info_can_nodes::focus_ndw, "  Focus & ND Wheel    : %s\n",
     "Missing the CAN Focus & ND Wheel node\n", ERR_CAN_FOCUS_NDW_ERROR},
    {CAN_NODE_ID_AUX_MOTOR, &sys_info_can_nodes::aux_motor, "  Auxiliary Motor     : %s\n",
     "Missing the CAN Auxiliary Motor node\n", ERR_CAN_AUX_MOTOR_ERROR},
};

// An ID not in the table falls back to the first entry; it is only asked for the auxiliary motor.
const KpsNode &kps_node(uint8_t node) {
  for (const KpsNode &entry : kKpsNodes)
    if (entry.node == node)
      return entry;
  return kKpsNodes[0];
}

u_err_t enumerate_kps_nodes(sys_info *instr) {
  sys_info_can &can = instr->can;
  // Every present flag is cleared first, so a failed enumeration leaves all KPS nodes absent.
  for (const KpsNode &entry : kKpsNodes)
    can.present.*entry.flag = 0;
  // States are indexed by node ID, so every ID in the table must be below CAN_NODE_COUNT.
  uint8_t states[CAN_NODE_COUNT] = {};
  int32_t result = can_lib()->CAN_EnumerateNodes(states);
  if (result != CAN_LIB_OK) {
    u_msg_stamped("%s: CAN_EnumerateNodes canErr = %d\n", "can_kps_on", result);
    return can_error_code(result);
  }
  u_msg_hook("Instrument CAN node status:\n");
  for (const KpsNode &entry : kKpsNodes) {
    can.present.*entry.flag = states[entry.node] == CAN_NODE_PRESENT;
    u_msg_hook(entry.status_line, can.present.*entry.flag ? "Yes" : "No");
  }
  return ERR_NONE;
}

u_err_t require_kps_nodes(const sys_info *instr) {
  const sys_info_can &can = instr->can;
  for (const KpsNode &entry : kKpsNodes) {
    // Type 26 requires the auxiliary motor whatever the expectation; the wands are never required
    // because their missing message is null.
    bool expected = can.expected.*entry.flag ||
                    (entry.node == CAN_NODE_ID_AUX_MOTOR && instr->sys_type == kAuxMotorType);
    if (entry.missing && expected && !(can.present.*entry.flag))
      return missing(entry.missing);
  }
  return ERR_NONE;
}

// Brings one present node up; a failure marks it absent.
u_err_t bring_up_kps_node(sys_info *instr, const KpsNode &entry) {
  // An absent node is skipped with no error; a wand that fails returns its failure, ERR_NONE.
  if (!(instr->can.present.*entry.flag) || bring_up(instr, entry.node))
    return ERR_NONE;
  instr->can.present.*entry.flag = 0;
  return entry.failure;
}

u_err_t bring_up_kps_nodes(sys_info *instr) {
  for (const KpsNode &entry : kKpsNodes) {
    if (entry.node == CAN_NODE_ID_AUX_MOTOR)
      continue; // brought up after the disks and the wheel
    if (u_err_t err = bring_up_kps_node(instr, entry))
      return err;
    // The PZT state is set unknown once the triple PZT is up.
    if (entry.node == CAN_NODE_ID_TRIPLEPZT && instr->can.present.triple_pzt)
      instr->can.pzt_state = -1;
  }
  return ERR_NONE;
}

// Both set their bit and keep the rest of the byte.
auto set_keypress = [](uint8_t value) { return with_bits(value, kKeypressBit); };
auto run_motor = [](uint8_t value) { return with_bits(value, kMotorRun); };

// Runs the diffuser disks' motors, turns the ring/spot disk to position 0
// and gives the disks' keys their bit 1, keeping what the nodes had.
u_err_t set_up_disks(sys_info *instr) {
  // The run bit is written only if not set already; the key byte is always written, and its value
  // as read is kept in the bridge record.
  sys_info_can &can = instr->can;
  if (can.present.dd_zoom) {
    if (u_err_t err = update_byte(instr, can_read_zoom_dd_control, can_write_zoom_dd_control,
                                  run_motor, Write::WhenChanged))
      return err;
    if (u_err_t err = update_byte(instr, can_read_zoom_keypress_mode, can_write_zoom_keypress_mode,
                                  set_keypress, Write::Always, &can.bridge->keypress_zoom))
      return err;
  }
  if (can.present.dd_rs) {
    if (u_err_t err = update_byte(instr, can_read_rs_dd_control, can_write_rs_dd_control, run_motor,
                                  Write::WhenChanged))
      return err;
    // The ring/spot disk goes to position 0 after its motor runs and before its key mode is set.
    if (u_err_t err = can_move_rs_disk(instr, 0, true))
      return err;
    if (u_err_t err = update_byte(instr, can_read_rs_keypress_mode, can_write_rs_keypress_mode,
                                  set_keypress, Write::Always, &can.bridge->keypress_rs))
      return err;
  }
  return ERR_NONE;
}

// Ten seconds for homing the ND wheel.
constexpr int32_t kHomingLimitMs = 10000;

u_err_t set_up_focus_ndw(sys_info *instr) {
  sys_info_can &can = instr->can;
  if (!can.present.focus_ndw)
    return ERR_NONE;
  // An event left from an earlier power-on is reused.
  if (!can.ndw_stopped) {
    can.ndw_stopped = plat_event_create("CAN_NDWHEEL_STOPPED", true, true, nullptr);
    if (!can.ndw_stopped) {
      u_msg_hook("%s: Error creating event to signal ND wheel is stopped\n", "can_kps_on");
      return ERR_INTERNAL_MB;
    }
  }
  // The event handlers are not installed yet: the wheel is polled.
  if (u_err_t err = can_home_ndw(instr, true, kHomingLimitMs)) {
    // The homing's own error is returned after the message.
    u_msg_hook("%s: Error homing the ND wheel\n", "can_kps_on");
    return err;
  }
  // The host's light-level mode follows the homing, before the focus key mode is set.
  if (u_err_t err = can_get_host_ops()->light_level_mode(instr))
    return err;
  return update_byte(instr, can_read_focus_keypress_mode, can_write_focus_keypress_mode,
                     set_keypress, Write::Always, &can.bridge->keypress_focus);
}

u_err_t set_disk_modes(sys_info *instr) {
  if (instr->can.present.dd_zoom) {
    // The zoom disk gets mode 0 and its configured target velocity; the ring/spot disk gets mode
    // 1.
    if (u_err_t err = can_write_zoom_dd_mode(instr, 0))
      return err;
    if (u_err_t err =
            can_write_zoom_dd_targetVel(instr, static_cast<int32_t>(instr->can.zoom_dd_target_vel)))
      return err;
  }
  if (instr->can.present.dd_rs)
    return can_write_rs_dd_mode(instr, 1);
  return ERR_NONE;
}

u_err_t set_up_aux_motor(sys_info *instr) {
  // Going through the table entry means a failure marks the motor absent and returns
  // ERR_CAN_AUX_MOTOR_ERROR; an absent motor is skipped.
  if (u_err_t err = bring_up_kps_node(instr, kps_node(CAN_NODE_ID_AUX_MOTOR)))
    return err;
  // Type 26 starts with its auxiliary motor switched off.
  if (instr->sys_type == kAuxMotorType)
    return can_switch_aux_motor(instr, false);
  return ERR_NONE;
}

u_err_t set_digital_output(sys_info *instr) {
  // Type 26 wins: it writes 4 even if sys_type2 is 29; sys_type2 29 writes 1; any other pair
  // writes nothing and waits for nothing.
  uint8_t outputs = 0;
  if (instr->sys_type == kAuxMotorType)
    outputs = 4;
  else if (instr->sys_type2 == kDigitalOutType2)
    outputs = 1;
  else
    return ERR_NONE;
  if (u_err_t err = can_bridge_write_digitalout(instr, outputs))
    return err;
  // A 100 ms wait after the write.
  pause(100);
  return ERR_NONE;
}

u_err_t kps_steps(sys_info *instr) {
  if (u_err_t err = enumerate_kps_nodes(instr))
    return err;
  if (u_err_t err = require_kps_nodes(instr))
    return err;
  if (u_err_t err = bring_up_kps_nodes(instr))
    return err;
  if (u_err_t err = set_up_disks(instr))
    return err;
  if (u_err_t err = set_up_focus_ndw(instr))
    return err;
  if (u_err_t err = set_disk_modes(instr))
    return err;
  if (u_err_t err = set_up_aux_motor(instr))
    return err;
  if (u_err_t err = set_digital_output(instr))
    return err;
  // The encoded zoom's backlash is set last, after every node is up.
  return kps_enc_zoom_set_backlash(instr);
}

// Power-off's record of its steps: each runs, the first failure stays.
struct FirstFailure {
  // Holds the first error noted; later ones are dropped.
  u_err_t code = ERR_NONE;
  void note(u_err_t err) {
    if (code == ERR_NONE)
      code = err;
  }
};

} // namespace

// Read under the lock, so the count is never seen mid-change.
extern "C" int32_t can_agc_holds(void) {
  AgcHolds &holds = agc_holds();
  std::lock_guard guard(holds.lock);
  return holds.count;
}

extern "C" u_err_t can_systype_a_on(sys_info *instr) {
  return led_family_on(instr, false, "can_systype_a_on");
}

extern "C" u_err_t can_systype_b_on(sys_info *instr) {
  return led_family_on(instr, true, "can_systype_b_on");
}

// The disks' stop result is ignored, so the KPS step's error is returned.
extern "C" u_err_t can_kps_on(sys_info *instr) {
  if (u_err_t err = precondition(instr))
    return err;
  u_err_t err = kps_steps(instr);
  // Disks left turning after a failure would run on unattended.
  if (err != ERR_NONE)
    stop_disk_motors(instr);
  return err;
}

extern "C" u_err_t can_inst_on(sys_info *instr) {
  PowerOn on{instr};
  if (u_err_t err = precondition(instr))
    return power_on_failed(on, err);
  // A source left registered by an earlier power-on is removed before anything else.
  remove_event_source();
  // A failed initialisation returns before the hold is taken, so nothing is released.
  if (instr->can.uses_agc)
    if (u_err_t err = can_get_host_ops()->can_agc_init(instr))
      return power_on_failed(on, err);
  take_agc_hold(instr);
  on.held = true;
  if (u_err_t err = power_on_steps(on))
    return power_on_failed(on, err);
  u_msg_stamped("Instrument ON\n");
  // On failure power_on_failed releases the hold instead.
  release_agc_hold(instr);
  return ERR_NONE;
}

extern "C" u_err_t can_inst_off(sys_info *instr) {
  if (!instr)
    return ERR_SYS_INFO_NOT_AVAIL;
  if (!is_can_board(instr))
    return ERR_WRONG_INSTR_BOARD;
  FirstFailure first;
  int32_t type = instr->sys_type;
  // Family a also zeroes its PIFOC offset; families a and b zero the LED level and set-up.
  if (one_of(type, kFamilyA))
    first.note(can_write_pifoc_offset(instr, 0, false));
  if (one_of(type, kFamilyA) || one_of(type, kFamilyB)) {
    first.note(can_write_llc(instr, 0));
    first.note(can_write_led_setup(instr, 0));
  }
  if (kps_family(type)) {
    const can_host_ops *ops = can_get_host_ops();
    first.note(ops->sleep_thread_stop(instr));
    // The thread is stopped directly; the hold count is left untouched.
    ops->can_agc_stop_thread(instr);
    close_ndw_event(instr);
    first.note(stop_disk_motors(instr));
  }
  // A failed read skips the write and is noted; only the power-on bit is cleared.
  if (can_fw_newer_than_1_11(instr)) {
    uint16_t config = 0;
    u_err_t err = can_bridge_read_config(instr, &config);
    if (err == ERR_NONE)
      err = can_bridge_write_config(instr,
                                    static_cast<uint16_t>(config & ~CAN_BRIDGE_CONFIG_POWER_ON));
    first.note(err);
  }
  if (instr->sys_type2 == kDigitalOutType2) {
    first.note(can_bridge_write_digitalout(instr, 0));
    pause(100);
  }
  // These run whatever failed before: the source goes, the handlers are unregistered and freed and
  // the bridge disconnected.
  remove_event_source();
  first.note(can_register_events(instr, false));
  can_events_free_resources();
  can_lib()->CAN_Disconnect();
  // What was learnt of the powered instrument goes with it.
  instr->can.present = sys_info_can_nodes{};
  kps_enc_zoom_free_cal(&instr->can.enc_zoom);
  u_msg_stamped("Instrument OFF\n");
  return first.code;
}
