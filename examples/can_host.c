/* A host program in C: powers a CAN instrument on, reads its bridge status,
 * waits for what its nodes report through the device control table, prints
 * the events and powers the instrument off.
 *
 *   can_host [SYSTEM_TYPE]
 *
 * SYSTEM_TYPE (22, 29, 26 or 32; 26 when left out) picks the host's
 * configuration of the instrument: its system type and the nodes, turret
 * and zoom changer that type carries, as a host's system configuration
 * would give them. The bridge library TarnCANopen.dll (libTarnCANopen.so
 * on POSIX) is loaded from the folder FERRY_LIBRARY_DIR names: the maker's
 * library on a real instrument, or the simulated one of the ferry-sim
 * package, which plays back the instrument FERRY_SIM_INSTRUMENT describes.
 * Nothing here knows which of the two it talks to.
 *
 * A power-on that fails is tried once more, as an operator would. The
 * program waits until the instrument has been quiet for half a second
 * (20 s at most) and exits 0 when the instrument was powered on and off. */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/console.h"
#include "base/errors.h"
#include "base/hooks.h"
#include "base/sys_info.h"
#include "can/can_bridge.h"
#include "can/can_events.h"
#include "can/can_power.h"
#include "device/dev_cntrl.h"

/* The bridge this host is configured for. */
static const uint8_t bridge_mac[6] = {0x00, 0x50, 0xC2, 0x7A, 0x01, 0xF3};

/* The host's configuration of each system type it knows. */
typedef struct host_config {
  int32_t sys_type;
  sys_info_can_nodes expected;
  int32_t turret_type;
  int32_t zoom_type;
} host_config;

static const host_config configs[] = {
    {22, {.brush_motor = 1}, SYS_INFO_TURRET_ENCODED, SYS_INFO_ZOOM_MOTORIZED},
    {29, {.brush_motor = 1, .triple_pzt = 1}, SYS_INFO_TURRET_ENCODED, SYS_INFO_ZOOM_MOTORIZED},
    {26, {.wand = 1, .focus_ndw = 1, .aux_motor = 1}, SYS_INFO_TURRET_NONE, SYS_INFO_ZOOM_NONE},
    {32,
     {.wand = 1, .dd_zoom = 1, .dd_rs = 1, .focus_ndw = 1},
     SYS_INFO_TURRET_NONE,
     SYS_INFO_ZOOM_NONE},
};

static const host_config *config_of(int32_t sys_type) {
  size_t i;
  for (i = 0; i < sizeof configs / sizeof configs[0]; ++i)
    if (configs[i].sys_type == sys_type)
      return &configs[i];
  return NULL;
}

static void configure(sys_info *instr, const host_config *config, can_bridge *bridge) {
  memset(bridge, 0, sizeof *bridge);
  memcpy(bridge->mac, bridge_mac, sizeof bridge->mac);
  memset(instr, 0, sizeof *instr);
  instr->instrBdType = 8;
  instr->sys_type = config->sys_type;
  instr->can.expected = config->expected;
  instr->can.turret_type = config->turret_type;
  instr->can.zoom_type = config->zoom_type;
  instr->can.led_pwm_freq = 20000;
  instr->can.led_setup = 1;
  instr->can.llc_range_current[0] = 700;
  instr->can.llc_range_voltage[0] = 3000;
  instr->can.zoom_dd_target_vel = 1500;
  instr->can.syncgen_rate = 60;
  instr->can.bridge = bridge;
}

/* Every library message, on standard output after a mark of its own. A
 * message may arrive in pieces (a time stamp, then its text): the mark goes
 * before the first piece of each line. Messages come from the host's
 * thread and from the bridge library's (the PDO handler's), each line from
 * one thread: each thread knows whether its own line is open. */
static _Thread_local int line_open = 0;
static int library_message(const char *format, ...) {
  char text[1024];
  va_list args;
  int n;
  va_start(args, format);
  n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0)
    return n;
  printf("%s%s", line_open ? "" : "lib: ", text);
  line_open = text[strlen(text) - 1] != '\n';
  fflush(stdout);
  return n;
}

/* The wait ends when the instrument has been quiet for QUIET_MS, or after
 * 20 s in all. */
static const double quiet_s = 0.5, longest_s = 20.0;
static double last_event, deadline;
static int quiet_enough(int unused) {
  double now = u_clock_seconds();
  (void)unused;
  return now - last_event > quiet_s || now > deadline;
}

static void print_decoded(const can_decoded_event *decoded) {
  const uint8_t *data = decoded->pdo.data;
  switch (decoded->code) {
  case CAN_EV_WAND_KEY1:
  case CAN_EV_WAND_KEY2:
  case CAN_EV_WAND_KEY3:
    printf("event: wand key %u\n", (unsigned)data[0]);
    break;
  case CAN_EV_RS_REPORT1:
  case CAN_EV_RS_REPORT2:
    printf("event: ring/spot disk report %u\n", (unsigned)data[2]);
    break;
  case CAN_EV_FOCUS_REPORT:
    printf("event: focus report\n");
    break;
  case CAN_EV_TURRET_POSITION:
    printf("event: turret at position %u\n", (unsigned)data[0]);
    break;
  case CAN_EV_ZOOM_MOVING:
    printf("event: zoom moving\n");
    break;
  case CAN_EV_ZOOM_POSITION:
    printf("event: zoom at position %d\n", (int)can_zoom_map(data[1]));
    break;
  case CAN_EV_ZOOM_MOVE_DONE:
    printf("event: zoom move finished\n");
    break;
  default:
    printf("event: code %d (COB-ID 0x%X)\n", (int)decoded->code, (unsigned)decoded->pdo.cob_id);
    break;
  }
}

/* Takes every entry waiting in the two lists; returns how many. */
static int take_events(void) {
  can_event_entry event;
  can_decoded_event decoded;
  int taken = 0;
  while (can_event_take(&event)) {
    printf("event: emergency 0x%X 0x%X, byte 0x%02X\n", (unsigned)event.emcy.first,
           (unsigned)event.emcy.second, (unsigned)event.emcy.byte_value);
    ++taken;
  }
  while (can_decoded_event_take(&decoded)) {
    print_decoded(&decoded);
    ++taken;
  }
  fflush(stdout);
  return taken;
}

static void report_bridge_status(sys_info *instr) {
  uint8_t status = 0;
  u_err_t err = can_read_bridge_status(instr, &status);
  if (err != ERR_NONE)
    printf("host: bridge status unreadable: %s\n", u_error_name(err));
  else
    printf("host: bridge status 0x%02X, external 12 V %s\n", (unsigned)status,
           (status & 0x08) ? "good" : "faulty");
}

/* Waits for the instrument's events until it has been quiet; returns how
 * many were taken. */
static int wait_for_events(sys_info *instr) {
  int seen = 0;
  last_event = u_clock_seconds();
  deadline = last_event + longest_s;
  u_abort_hook = quiet_enough;
  for (;;) {
    dev_record device;
    int32_t type = dev_data_read(DEV_TYPE_ALL, &device, true);
    int taken;
    if (type != DEV_TYPE_CAN || device.owner != instr)
      break;
    taken = take_events();
    if (taken > 0)
      last_event = u_clock_seconds();
    seen += taken;
  }
  u_abort_hook = u_abort_never;
  return seen;
}

int main(int argc, char **argv) {
  sys_info *instr = &sys_info_instruments[0];
  can_bridge bridge;
  const host_config *config;
  u_err_t err;
  int seen;

  config = config_of(argc > 1 ? (int32_t)strtol(argv[1], NULL, 10) : 26);
  if (!config || argc > 2) {
    fprintf(stderr, "usage: can_host [22|29|26|32]\n");
    return 2;
  }
  u_msg_hook = library_message;
  configure(instr, config, &bridge);
  if (dev_init_cntrl(false) != ERR_NONE)
    return 3;
  err = can_inst_on(instr);
  if (err != ERR_NONE) {
    printf("host: power-on failed: %s; trying once more\n", u_error_name(err));
    err = can_inst_on(instr);
  }
  if (err != ERR_NONE) {
    printf("host: power-on failed: %s\n", u_error_name(err));
    return 4;
  }
  report_bridge_status(instr);
  seen = wait_for_events(instr);
  err = can_inst_off(instr);
  /* What arrived after the last wait is still the host's to take. */
  seen += take_events();
  printf("host: %d events\n", seen);
  if (err != ERR_NONE) {
    printf("host: power-off failed: %s\n", u_error_name(err));
    return 5;
  }
  printf("host: done\n");
  return 0;
}
