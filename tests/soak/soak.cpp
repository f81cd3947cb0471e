// The soak run: randomized host use of the simulated instrument, counted.
//
// Each cycle picks an instrument (a bundled description, or the type-26
// instrument with an injected fault), powers it on (sometimes with an
// allocation failing), and while the host waits in dev_data_read a second
// thread makes the nodes send numbered events: emergencies always, wand
// keys on the KPS families. The host takes them, waits with and without
// time-outs, and sometimes gives up early through the abort hook; then it
// powers the instrument off and takes what is left.
//
// Checked throughout: every numbered event is taken once and in order,
// and at the end every one not taken is accounted for by a counted drop
// (the simulator's or the library's); a failed power-on leaves nothing
// behind (no connection, no registered source, no handlers, no PDOs, no
// memory-hook block). The sanitizer builds check the rest.
//
//   ferry_soak --library-dir DIR --instruments DIR [--cycles N] [--events N]
//              [--seconds S] [--seed N] [--time-scale X]
//
// It runs until both targets are reached or S seconds have passed, prints
// its counts, and exits 1 when a check failed.

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/hooks.h"
#include "base/sys_info.h"
#include "can/can_bridge.h"
#include "can/can_bridge_lib.h"
#include "can/can_events.h"
#include "can/can_power.h"
#include "device/dev_cntrl.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "sim/can_bridge/can_sim.h"
#include "support/test_support.h"

namespace {

struct Options {
  std::string library_dir;
  std::string instruments;
  uint64_t cycles = 100;
  uint64_t events = 10000;
  double seconds = 60;
  uint32_t seed = 1;
  double time_scale = 1e-3;
};

struct Counts {
  uint64_t cycles = 0, powered_on = 0, power_on_failed = 0, oom_injected = 0;
  uint64_t loads = 0, fault_loads = 0;
  uint64_t sent = 0, taken = 0, others_taken = 0, skipped = 0;
  uint64_t waits = 0, no_wait_reads = 0, aborted_waits = 0, timed_out_waits = 0;
  uint64_t failures = 0;
};

// The marker of a numbered event: byte 3 of a wand key PDO, the high byte
// of an emergency's first value.
constexpr uint8_t kMark = 0xA5;

// An instrument of the run: a description and the host's system type.
struct Instrument {
  std::string name;
  std::string text;
  int32_t sys_type;
  bool kps;
};

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Faults added to the type-26 instrument, each failing its power-on.
constexpr const char *kFaults[] = {
    "[[fault]]\nkind = \"node_missing\"\nnode = 64\n",
    "[[fault]]\nkind = \"never_operational\"\nnode = 66\n",
    "[[fault]]\nkind = \"sdo_abort\"\nnode = 64\nindex = 0x2044\nsubindex = 8\ntimes = 1\n",
    "[[fault]]\nkind = \"call_fails\"\ncall = \"CAN_RegisterEvents\"\n",
    "[[fault]]\nkind = \"call_fails\"\ncall = \"CAN_RegisterPDO\"\nnth = 2\n",
};

std::vector<Instrument> instruments(const std::string &dir) {
  std::vector<Instrument> list = {
      {"family-a-22", read_text(dir + "/family-a-22.toml"), 22, false},
      {"family-b-29", read_text(dir + "/family-b-29.toml"), 29, false},
      {"kps-26", read_text(dir + "/kps-26.toml"), 26, true},
      {"kps-32", read_text(dir + "/kps-32.toml"), 32, true},
      {"faults", read_text(dir + "/faults.toml"), 26, true},
  };
  for (const char *fault : kFaults)
    list.push_back({"kps-26 with a fault", list[2].text + "\n" + fault, 26, true});
  return list;
}

void configure(sys_info &instr, can_bridge &bridge, int32_t sys_type) {
  static const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x7A, 0x01, 0xF3};
  std::memset(&instr, 0, sizeof instr);
  std::memset(&bridge, 0, sizeof bridge);
  std::memcpy(bridge.mac, mac, sizeof mac);
  instr.instrBdType = 8;
  instr.sys_type = sys_type;
  instr.can.bridge = &bridge;
  instr.can.syncgen_rate = 60;
  sys_info_can_nodes &e = instr.can.expected;
  if (sys_type == 22 || sys_type == 29) {
    e.brush_motor = 1;
    e.triple_pzt = sys_type == 29;
    instr.can.turret_type = SYS_INFO_TURRET_ENCODED;
    instr.can.zoom_type = SYS_INFO_ZOOM_MOTORIZED;
  } else {
    e.wand = 1;
    e.focus_ndw = 1;
    e.dd_zoom = e.dd_rs = sys_type == 32;
  }
}

class Soak {
public:
  Soak(const Options &options, const cansim_api *sim)
      : options_(options), sim_(sim), random_(options.seed),
        instruments_(instruments(options.instruments)) {}

  int run() {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(options_.seconds * 1000));
    if (dev_init_cntrl(false) != ERR_NONE)
      return fail("dev_init_cntrl failed");
    while ((counts_.powered_on < options_.cycles || counts_.sent < options_.events) &&
           std::chrono::steady_clock::now() < end && counts_.failures == 0)
      cycle();
    finish();
    report(std::chrono::steady_clock::now() >= end);
    return counts_.failures == 0 ? 0 : 1;
  }

private:
  uint32_t pick(uint32_t below) {
    return std::uniform_int_distribution<uint32_t>(0, below - 1)(random_);
  }

  int fail(const std::string &what) {
    ++counts_.failures;
    std::fprintf(stderr, "soak: cycle %" PRIu64 ": %s\n", counts_.cycles, what.c_str());
    return 1;
  }

  // A new instrument now and then; the same one power-cycled otherwise.
  void maybe_load() {
    if (current_ && pick(10) >= 3)
      return;
    current_ = &instruments_[pick(static_cast<uint32_t>(instruments_.size()))];
    char message[512];
    if (!sim_->load_description_text(current_->text.c_str(), current_->name.c_str(), message,
                                     sizeof message))
      fail(std::string("description refused: ") + message);
    ++counts_.loads;
    counts_.fault_loads += current_->name.find("fault") != std::string::npos;
  }

  void cycle() {
    ++counts_.cycles;
    maybe_load();
    configure(instr_, bridge_, current_->sys_type);
    const long blocks = allocator_.live_blocks();
    const bool oom = pick(10) == 0;
    if (oom) {
      allocator_.fail_at(1 + pick(3));
      ++counts_.oom_injected;
    }
    u_err_t on = can_inst_on(&instr_);
    allocator_.never_fail();
    if (on != ERR_NONE) {
      ++counts_.power_on_failed;
      check_nothing_left(blocks);
      drain();
      return;
    }
    ++counts_.powered_on;
    exchange_events(pick(2 * kMeanEvents + 1));
    if (can_inst_off(&instr_) != ERR_NONE)
      fail("power-off failed");
    drain();
  }

  void check_nothing_left(long blocks) {
    if (sim_->connected_ip() != 0)
      fail("a failed power-on left the bridge connected");
    if (dev_is_registered(DEV_CAN_HANDLE))
      fail("a failed power-on left the event source registered");
    if (sim_->handlers_registered())
      fail("a failed power-on left the handlers installed");
    if (sim_->registered_pdos(nullptr, 0) != 0)
      fail("a failed power-on left PDOs registered");
    if (instr_.can.ndw_stopped)
      fail("a failed power-on left the ND wheel event");
    if (allocator_.live_blocks() != blocks)
      fail("a failed power-on left memory-hook blocks");
  }

  // The host waits while the nodes send `count` numbered events.
  void exchange_events(uint32_t count) {
    const bool kps = current_->kps;
    std::thread nodes([this, count, kps] {
      for (uint32_t i = 0; i < count; ++i) {
        if (kps && (i & 1)) {
          uint32_t n = next_pdo_++;
          uint8_t data[8] = {static_cast<uint8_t>(1 + n % 3), 0, 0, kMark};
          std::memcpy(data + 4, &n, 4);
          sim_->queue_pdo(0x180 | CAN_NODE_ID_WAND, data);
        } else {
          uint8_t data[12] = {};
          sim_->queue_emcy(uint32_t{kMark} << 24, next_emcy_++, data, 0);
        }
        if (i % 64 == 63)
          std::this_thread::yield();
      }
    });
    // Mode 0: the host gives up after a few asks of the abort hook; mode
    // 1: it reads without waiting; otherwise it waits, with a time-out
    // when the instrument falls quiet.
    const uint32_t mode = pick(8);
    // In mode 2 the host waits for one event more than comes: the wait
    // ends by its time-out.
    const uint64_t wanted = counts_.sent + count + (mode == 2 ? 1 : 0);
    aborting_after_ = mode == 0 ? static_cast<int32_t>(pick(4)) : -1;
    quiet_until_ = now_us() + kQuietUs;
    u_abort_hook = abort_after;
    int idle = 0;
    while (counts_.taken < wanted && idle < kIdleReads) {
      dev_record device;
      const bool wait = mode != 1;
      int32_t type = dev_data_read(DEV_TYPE_ALL, &device, wait);
      wait ? ++counts_.waits : ++counts_.no_wait_reads;
      if (type == DEV_TYPE_CAN) {
        take();
        idle = 0;
        quiet_until_ = now_us() + kQuietUs;
      } else if (mode == 0 && aborting_after_ == 0) {
        ++counts_.aborted_waits;
        break; // the host gave up; the rest arrives after the power-off
      } else {
        ++idle;
        wait ? ++counts_.timed_out_waits : 0;
      }
    }
    u_abort_hook = u_abort_never;
    nodes.join();
    counts_.sent += count;
  }

  static int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // The abort hook: gives up after a number of asks when told to, and
  // ends a wait (a time-out) when nothing arrived for a while.
  static std::atomic<int32_t> aborting_after_;
  static std::atomic<int64_t> quiet_until_;
  static int abort_after(int) {
    if (now_us() > quiet_until_.load())
      return 1;
    int32_t left = aborting_after_.load();
    if (left < 0)
      return 0;
    if (left == 0)
      return 1;
    aborting_after_.store(left - 1);
    return 0;
  }

  void take() {
    can_event_entry event;
    while (can_event_take(&event)) {
      if ((event.emcy.first >> 24) != kMark) {
        ++counts_.others_taken;
        continue;
      }
      in_order("emergency", event.emcy.second, expected_emcy_);
    }
    can_decoded_event decoded;
    while (can_decoded_event_take(&decoded)) {
      if (decoded.pdo.cob_id != (0x180u | CAN_NODE_ID_WAND) || decoded.pdo.data[3] != kMark) {
        ++counts_.others_taken;
        continue;
      }
      uint32_t n;
      std::memcpy(&n, decoded.pdo.data + 4, 4);
      in_order("PDO", n, expected_pdo_);
    }
  }

  // A numbered event must come after the one taken before it: never
  // again, never earlier. One that comes later than due means those
  // between were lost, which the end of the run must account for.
  void in_order(const char *what, uint32_t n, uint32_t &expected) {
    if (n < expected)
      fail(std::string(what) + " " + std::to_string(n) + " taken after " +
           std::to_string(expected - 1));
    counts_.skipped += n - expected;
    expected = n + 1;
    ++counts_.taken;
  }

  // Takes what arrived after the last wait.
  void drain() {
    while (can_process_events(&instr_))
      take();
  }

  // What was never taken must have been dropped where the drops are
  // counted: by the simulator when a new instrument replaced one with
  // events still to hand over, or by the library's full lists.
  void finish() {
    sim_->flush(10000);
    drain();
    sim_->stats(&stats_);
    can_events_dropped(&drops_);
    uint64_t counted = stats_.dropped + stats_.waiting + drops_.pdo_queue + drops_.emcy_queue +
                       drops_.event_list + drops_.decoded_list;
    uint64_t missing = counts_.sent - counts_.taken;
    if (missing > counted || counts_.skipped > counted)
      fail(std::to_string(missing) + " events not taken (" + std::to_string(counts_.skipped) +
           " skipped), " + std::to_string(counted) + " counted as dropped");
  }

  void report(bool time_bound) {
    std::printf("soak: seed %u, %" PRIu64 " power cycles (on and off)%s\n", options_.seed,
                counts_.powered_on, time_bound ? " (stopped by the time bound)" : "");
    std::printf("soak: %" PRIu64 " power-ons tried, %" PRIu64
                " failed (faults described or %" PRIu64 " allocation failures injected), "
                "%" PRIu64 " instrument loads (%" PRIu64 " with faults)\n",
                counts_.cycles, counts_.power_on_failed, counts_.oom_injected, counts_.loads,
                counts_.fault_loads);
    std::printf("soak: %" PRIu64 " numbered events sent, %" PRIu64
                " taken once and in order, %" PRIu64 " described events taken\n",
                counts_.sent, counts_.taken, counts_.others_taken);
    std::printf("soak: dropped: %" PRIu64 " by the simulator (instrument replaced), %" PRIu64
                " still waiting, %" PRIu64 " by the library's queues and lists\n",
                stats_.dropped, stats_.waiting,
                drops_.pdo_queue + drops_.emcy_queue + drops_.event_list + drops_.decoded_list);
    std::printf("soak: simulator handed over %" PRIu64 " PDOs and %" PRIu64 " emergencies, %" PRIu64
                " overruns\n",
                stats_.pdos_sent, stats_.emergencies_sent, stats_.overruns);
    std::printf("soak: %" PRIu64 " waits in dev_data_read (%" PRIu64 " timed out), %" PRIu64
                " reads without waiting, %" PRIu64 " waits the host gave up\n",
                counts_.waits, counts_.timed_out_waits, counts_.no_wait_reads,
                counts_.aborted_waits);
    std::printf("soak: %s\n", counts_.failures == 0 ? "all checks passed" : "CHECKS FAILED");
  }

  static constexpr uint32_t kMeanEvents = 100;
  // A wait ends after this long without an event; a cycle after this many
  // reads that brought nothing.
  static constexpr int64_t kQuietUs = 20000;
  static constexpr int kIdleReads = 20;

  Options options_;
  const cansim_api *sim_;
  std::mt19937 random_;
  std::vector<Instrument> instruments_;
  const Instrument *current_ = nullptr;
  ferry::test::FailingAllocator allocator_;
  sys_info instr_{};
  can_bridge bridge_{};
  Counts counts_;
  std::atomic<uint32_t> next_pdo_{0}, next_emcy_{0};
  uint32_t expected_pdo_ = 0, expected_emcy_ = 0;
  cansim_stats stats_{};
  can_events_drops drops_{};
};

std::atomic<int32_t> Soak::aborting_after_{-1};
std::atomic<int64_t> Soak::quiet_until_{0};

// Library messages are counted, not printed: a soak prints its counts.
std::atomic<uint64_t> messages{0};
int count_message(const char *, ...) {
  ++messages;
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  CLI::App app{"Randomized host use of the simulated instrument, counted and checked.",
               "ferry_soak"};
  app.add_option("--library-dir", options.library_dir, "folder of the simulated bridge library")
      ->required();
  app.add_option("--instruments", options.instruments, "folder of the bundled descriptions")
      ->required();
  app.add_option("--cycles", options.cycles, "power cycles (on and off) to reach");
  app.add_option("--events", options.events, "numbered events to send");
  app.add_option("--seconds", options.seconds, "bound of the run's wall time");
  app.add_option("--seed", options.seed, "seed of the random choices");
  app.add_option("--time-scale", options.time_scale, "scale of every wait and pause");
  CLI11_PARSE(app, argc, argv);

  plat_set_library_dir(options.library_dir.c_str());
  plat_dynlib *lib = plat_dynlib_load(CAN_BRIDGE_LIB_NAME);
  auto control =
      lib ? reinterpret_cast<cansim_control_fn>(plat_dynlib_symbol(lib, CANSIM_CONTROL_SYMBOL))
          : nullptr;
  if (!control) {
    std::fprintf(stderr, "soak: no simulated bridge library in %s\n", options.library_dir.c_str());
    return 2;
  }
  const cansim_api *sim = control();
  plat_set_time_scale(options.time_scale);
  sim->set_time_scale(options.time_scale);
  u_msg_hook = count_message;
  int status = Soak(options, sim).run();
  std::printf("soak: %" PRIu64 " library messages\n", messages.load());
  std::fflush(stdout);
  sim->reset();
  plat_dynlib_unload(lib);
  return status;
}
