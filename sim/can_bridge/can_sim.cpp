// The simulated CAN bridge library: the bridge entry points over a virtual
// instrument, and the control interface of can_sim.h.

#include "sim/can_bridge/can_sim.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "can/can_bridge_lib.h"
#include "cansim_export.h"
#include "sim/description/instrument_description.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using ferry::sim::EventDesc;
using ferry::sim::InstrumentDesc;

// The abort code a read answers when neither a behaviour nor the node's dictionary holds the
// object; the call still returns CAN_LIB_OK.
constexpr uint32_t kNoSuchObject = 0x06020000;
constexpr uint8_t kRamper = 127;
constexpr uint8_t kNdWheel = 64;
constexpr uint8_t kMoving = 0x02;
// Searching carries the moving bit too, so a status read during the search gives 0x0A.
constexpr uint8_t kSearching = 0x08 | kMoving;
// PDOs handed to the handler in one call at most, as a bridge's packet does.
constexpr size_t kDeliveryBatch = 256;

uint32_t object_key(uint16_t index, uint8_t subindex) {
  // Index in the upper bits and subindex in the low eight, so every pair maps to its own key.
  // Example: 0x2041 subindex 11 gives 0x20410B.
  return uint32_t{index} << 8 | subindex;
}

Bytes le(uint32_t value, uint32_t size) {
  // Little-endian, padded with zero bytes past the fourth. Example: le(800, 2) gives {0x20, 0x03};
  // size 0 gives no bytes.
  Bytes bytes(size);
  for (uint32_t i = 0; i < size && i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

uint64_t le_value(const uint8_t *bytes, size_t size) {
  uint64_t value = 0;
  // Walks from the last byte down so the first byte ends least significant; bytes past the eighth
  // are ignored. Example: {0x20, 0x03} gives 800.
  for (size_t i = std::min<size_t>(size, 8); i-- > 0;)
    value = value << 8 | bytes[i];
  return value;
}

// One bus node: present says whether it answers, objects is its dictionary keyed by object_key,
// and the poll counters make status and velocity reads change over successive reads.
struct Node {
  bool present = false;
  uint8_t find_status = CAN_NODE_FOUND;
  // State polls after which CAN_GetNodeState answers operational; kNever keeps the node at
  // state_before.
  int32_t operational_after = 0;
  int32_t state_polls = 0;
  uint8_t state_before = 127;
  std::map<uint32_t, Bytes> objects;
  int32_t motion_polls = 0;
  int32_t moving_left = 0;
  // 1 or 2, set from the sign of a written target and copied to object 0x2047 when the motion
  // ends.
  uint8_t target_position = 1;
  // The disk's actual velocity reaches its target this many reads after
  // the disk is started.
  int32_t spin_up_polls = 0;
  int32_t spin_up_left = 0;
};

// A node that never becomes operational.
constexpr int32_t kNever = -1;

// The homing of the ND wheel: search and move are step counts (or milliseconds when in_ms), the
// _left fields count them down, and started marks the start for the millisecond form.
struct Homing {
  int32_t search = 0;
  int32_t move = 0;
  uint8_t result = 0;
  bool active = false;
  int32_t search_left = 0;
  int32_t move_left = 0;
  // Counted in milliseconds from the start rather than in steps.
  bool in_ms = false;
  Clock::time_point started;
};

// An event of the description waiting for its time; `left` sendings to go.
struct Scheduled {
  Clock::time_point due;
  size_t event;
  uint32_t left;
};

// after is the number of calls let through before the script fires; times is how many calls it
// fails, and zero or below never runs out.
struct Script {
  int32_t result;
  int32_t after;
  int32_t times;
};

// A times of zero is passed over, and one below zero never runs out.
struct AbortScript {
  uint8_t node;
  uint32_t key;
  uint32_t abort_code;
  int32_t transfer_result;
  int32_t times;
};

// One queued item: a PDO in pdo when is_pdo, otherwise an emergency in first, second, data and
// byte_value.
struct Outbound {
  bool is_pdo;
  can_pdo_record pdo;
  uint32_t first, second;
  uint8_t data[12];
  uint8_t byte_value;
};

struct LoggedAccess {
  cansim_access entry;
  Bytes data;
};

// The single simulator state; every field is read and written only under lock.
struct State {
  std::mutex lock;
  std::condition_variable wake; // the delivery thread's
  std::condition_variable idle; // flush and unregistration wait here

  std::vector<can_bridge_entry> bridges;
  uint8_t fw_major = 1, fw_minor = 0;
  uint8_t config_setting = 0;
  uint32_t config_value = 0;
  // A configuration set through the bridge waits here and takes effect at the next CAN_Connect.
  bool config_pending = false;
  uint8_t pending_setting = 0;
  uint32_t pending_value = 0;
  uint32_t last_error = 0;
  // The last error reads as 0 once resets_done reaches this count; below zero it never clears.
  int32_t resets_to_clear = 0;
  int32_t resets_done = 0;
  uint32_t connected_ip = 0;
  bool connected = false;

  std::array<Node, CAN_NODE_COUNT> nodes;
  Homing homing;
  int32_t ramp_busy_polls = 0;
  int32_t ramp_busy_left = 0;

  std::map<std::string, std::vector<Script>> scripts;
  std::vector<AbortScript> aborts;
  std::map<std::string, uint32_t> calls;
  std::vector<LoggedAccess> log;
  std::vector<uint32_t> registered_pdos;

  can_pdo_handler_fn pdo_handler = nullptr;
  can_emcy_handler_fn emcy_handler = nullptr;
  // outbox holds items not yet handed over; pdo_buffer holds PDOs already announced to the handler
  // and waiting for CAN_GetPDO.
  std::deque<Outbound> outbox;
  std::deque<can_pdo_record> pdo_buffer;
  // Raised by a due or queued overrun and passed with the next PDO handler call.
  bool overrun = false;
  // True while handlers run with the lock released; sim_flush waits until it is false again.
  bool delivering = false;
  // A delivery thread runs while the generation it started with is current.
  uint64_t generation = 0;
  std::thread *delivery = nullptr;
  // Lets stop_delivery tell whether it was called from the delivery thread itself.
  std::thread::id delivery_id;

  // The description's events and PDO overruns, scheduled again at every
  // registration of the handlers (a power-on).
  std::vector<EventDesc> events;
  std::vector<uint32_t> overruns_ms;
  std::vector<Scheduled> schedule;
  // The absolute due times of the current power-on, worked out from events and overruns_ms.
  std::vector<Clock::time_point> overrun_schedule;
  cansim_stats stats{};
  // Milliseconds of the description are this many real milliseconds.
  double time_scale = 1.0;
};

Clock::duration scaled(const State &s, uint32_t ms) {
  // Milliseconds become rounded microseconds. Example: 250 ms at scale 0.1 gives 25000 µs; a scale
  // of 0 makes every time due at once.
  return std::chrono::microseconds(static_cast<int64_t>(std::llround(ms * 1000.0 * s.time_scale)));
}

void apply_environment_description(State &s);

// Never destroyed: a host may still call in while the process ends.
// The first call reads the description FERRY_SIM_INSTRUMENT names.
State &state() {
  // Initialization of a function-local static runs once even when threads race; the description is
  // applied before any caller gets the state.
  static State *s = [] {
    auto *created = new State;
    apply_environment_description(*created);
    return created;
  }();
  return *s;
}

using Guard = std::unique_lock<std::mutex>;

// Counts the call and answers a scripted failure when one is due.
std::optional<int32_t> scripted(State &s, const char *name) {
  // Every call is counted, scripted or not. Example: after 2 and times 1 lets the first two calls
  // through, fails the third and then removes the script.
  ++s.calls[name];
  auto found = s.scripts.find(name);
  if (found == s.scripts.end() || found->second.empty())
    return std::nullopt;
  Script &script = found->second.front();
  if (script.after > 0) {
    --script.after;
    return std::nullopt;
  }
  int32_t result = script.result;
  if (script.times > 0 && --script.times == 0)
    found->second.erase(found->second.begin());
  return result;
}

// --- Delivery thread -------------------------------------------------------

bool has_handlers(const State &s) {
  return s.pdo_handler || s.emcy_handler;
}

Outbound outbound_of(const EventDesc &event) {
  Outbound item{};
  item.is_pdo = event.is_pdo;
  item.pdo.cob_id = event.cob_id;
  std::memcpy(item.pdo.data, event.data, sizeof event.data);
  item.first = event.first;
  item.second = event.second;
  std::memcpy(item.data, event.emcy_data, sizeof event.emcy_data);
  item.byte_value = event.byte_value;
  return item;
}

void set_bytes(State &s, uint8_t node, const ferry::sim::ObjectDesc &object);

// Moves the description's events that are due into the outbox, earliest
// first (description order among equals), at most one batch; raises the
// overrun flag when one is due. Returns the next due time, if any.
std::optional<Clock::time_point> release_due(State &s, Clock::time_point now) {
  // Each pass picks the earliest due item by a linear search. The event's object updates go into
  // the dictionary before the event is queued, so a read after delivery sees them. The batch limit
  // also bounds an event with a zero interval, which would otherwise stay due.
  for (size_t released = 0; released < kDeliveryBatch; ++released) {
    auto next = std::min_element(s.schedule.begin(), s.schedule.end(),
                                 [](const Scheduled &a, const Scheduled &b) {
                                   return a.due < b.due || (a.due == b.due && a.event < b.event);
                                 });
    if (next == s.schedule.end() || next->due > now)
      break;
    const EventDesc &event = s.events[next->event];
    for (const ferry::sim::ObjectDesc &update : event.updates)
      set_bytes(s, event.node, update);
    s.outbox.push_back(outbound_of(event));
    next->due += scaled(s, event.interval_ms);
    if (--next->left == 0)
      s.schedule.erase(next);
  }
  // Several overruns due at once raise the flag once but are each counted.
  std::erase_if(s.overrun_schedule, [&](Clock::time_point due) {
    if (due > now)
      return false;
    s.overrun = true;
    ++s.stats.overruns;
    return true;
  });
  // The earliest of both schedules, which the delivery thread sleeps until.
  std::optional<Clock::time_point> next_due;
  for (const Scheduled &item : s.schedule)
    next_due = next_due ? std::min(*next_due, item.due) : item.due;
  for (Clock::time_point due : s.overrun_schedule)
    next_due = next_due ? std::min(*next_due, due) : due;
  return next_due;
}

// Starts the description's events over: the instrument sends them anew
// after every power-on.
void schedule_events(State &s) {
  Clock::time_point now = Clock::now();
  s.schedule.clear();
  // Times count from this registration, and each event is sent repeat times.
  for (size_t i = 0; i < s.events.size(); ++i)
    s.schedule.push_back(Scheduled{now + scaled(s, s.events[i].at_ms), i, s.events[i].repeat});
  s.overrun_schedule.clear();
  for (uint32_t at_ms : s.overruns_ms)
    s.overrun_schedule.push_back(now + scaled(s, at_ms));
}

// When the handlers go, the description's events still to come are not
// sent; what was sent already waits for the next handlers.
void stop_schedule(State &s) {
  s.schedule.clear();
  s.overrun_schedule.clear();
}

void deliver(State &s, uint64_t generation) {
  // The lock is held throughout except while handlers run, so handlers may call back into the
  // library without deadlock.
  Guard guard(s.lock);
  for (;;) {
    std::optional<Clock::time_point> next_due = release_due(s, Clock::now());
    // Checked after releasing due events, so a stopped thread leaves without calling any handler.
    if (s.generation != generation)
      break;
    // With no handlers or nothing to hand over, the thread sleeps until the next due time or a
    // notify.
    if (!has_handlers(s) || (s.outbox.empty() && !s.overrun)) {
      if (next_due)
        s.wake.wait_until(guard, *next_due);
      else
        s.wake.wait(guard);
      continue;
    }
    std::vector<Outbound> emergencies;
    size_t pdos = 0;
    // PDOs of this batch move to pdo_buffer for CAN_GetPDO; emergencies are collected to be handed
    // over one by one.
    while (!s.outbox.empty() && pdos + emergencies.size() < kDeliveryBatch) {
      Outbound item = s.outbox.front();
      s.outbox.pop_front();
      if (item.is_pdo) {
        s.pdo_buffer.push_back(item.pdo);
        ++pdos;
      } else {
        emergencies.push_back(item);
      }
    }
    bool overrun = std::exchange(s.overrun, false);
    can_pdo_handler_fn pdo_handler = s.pdo_handler;
    can_emcy_handler_fn emcy_handler = s.emcy_handler;
    // The PDO handler is told how many PDOs wait in all, including those left from earlier passes.
    auto waiting = static_cast<int32_t>(s.pdo_buffer.size());
    s.stats.emergencies_sent += emergencies.size();
    s.delivering = true;
    guard.unlock();
    for (const Outbound &e : emergencies)
      if (emcy_handler)
        emcy_handler(e.first, e.second, e.data, e.byte_value);
    // The PDO handler is called only when this pass added PDOs or carries an overrun.
    if (pdo_handler && (pdos > 0 || overrun))
      pdo_handler(waiting, overrun ? 1 : 0);
    guard.lock();
    s.delivering = false;
    s.idle.notify_all();
  }
}

void start_delivery(State &s) {
  if (s.delivery)
    return;
  // The thread keeps the generation current at its start and ends once that changes.
  s.delivery = new std::thread([&s, generation = s.generation] { deliver(s, generation); });
  s.delivery_id = s.delivery->get_id();
}

// Stops the thread with the lock held on entry and on return. From the
// thread itself (a handler unregistering) it is only told to end.
void stop_delivery(State &s, Guard &guard) {
  if (!s.delivery)
    return;
  // Raising the generation makes the running loop break at its next pass.
  ++s.generation;
  s.wake.notify_all();
  std::thread *thread = std::exchange(s.delivery, nullptr);
  // A thread cannot join itself, so it is detached; back from the handler it relocks, finds the
  // generation changed and ends.
  if (std::this_thread::get_id() == s.delivery_id) {
    thread->detach();
    delete thread;
    return;
  }
  // The lock is let go while joining because the thread needs it to see the new generation.
  guard.unlock();
  thread->join();
  delete thread;
  guard.lock();
}

// --- Node behaviours ----------------------------------------------------------

uint8_t homing_step_ms(const State &s, Homing &h) {
  // Example: search 100 and move 50 at scale 1: before 100 ms reads give 0x0A, until 150 ms result
  // with the moving bit, then result alone and homing ends.
  Clock::duration elapsed = Clock::now() - h.started;
  if (elapsed < scaled(s, h.search))
    return kSearching;
  if (elapsed < scaled(s, h.search + h.move))
    return h.result | kMoving;
  h.active = false;
  return h.result;
}

uint8_t homing_step(const State &s, Homing &h) {
  if (h.in_ms)
    return homing_step_ms(s, h);
  // Each read takes one step. Example: search 2, move 1, result 0x01 give 0x0A, 0x0A, 0x03, then
  // 0x01 and homing ends.
  if (h.search_left > 0) {
    --h.search_left;
    return kSearching;
  }
  if (h.move_left > 0) {
    --h.move_left;
    return h.result | kMoving;
  }
  h.active = false;
  return h.result;
}

void start_homing(State &s) {
  s.homing.active = true;
  // Steps and the start time are both reset, so a homing can be started again.
  s.homing.search_left = s.homing.search;
  s.homing.move_left = s.homing.move;
  s.homing.started = Clock::now();
}

void after_write(State &s, uint8_t node_id, uint16_t index, uint8_t subindex, const Bytes &data) {
  Node &node = s.nodes[node_id];
  uint32_t value = static_cast<uint32_t>(le_value(data.data(), data.size()));
  if (index == 0x2034 && subindex == 0) {
    // The value is read as a signed 16-bit number: 0xFFFF is -1 and picks position 2. With no
    // motion polls the position is set at once.
    node.target_position = static_cast<int16_t>(value) >= 0 ? 1 : 2;
    node.moving_left = node.motion_polls;
    if (node.moving_left == 0)
      node.objects[object_key(0x2047, 0)] = le(node.target_position, 1);
  }
  if (index == 0x2000 && subindex == 0 && node_id != kRamper)
    node.spin_up_left = (value & 1) ? node.spin_up_polls : 0;
  // Writing 3 to 0x2020 on the ND wheel starts the homing.
  if (node_id == kNdWheel && index == 0x2020 && subindex == 0 && value == 3)
    start_homing(s);
  if (node_id == kRamper &&
      ((index == 0x2000 && subindex == 0) || (index == 0x2009 && subindex == 1)))
    s.ramp_busy_left = s.ramp_busy_polls;
}

// A read the node's behaviour answers rather than its dictionary.
std::optional<Bytes> behaviour_read(State &s, uint8_t node_id, uint16_t index, uint8_t subindex) {
  Node &node = s.nodes[node_id];
  if (index == 0x2021 && subindex == 0) {
    // The step is stored too, so the dictionary holds the last status given.
    if (node_id == kNdWheel && s.homing.active) {
      Bytes status = le(homing_step(s, s.homing), 1);
      node.objects[object_key(index, subindex)] = status;
      return status;
    }
    // Example: motion polls 2: the first read answers moving, the second answers moving and sets
    // 0x2047, the third falls through to the stored 0x2021.
    if (node.moving_left > 0) {
      if (--node.moving_left == 0)
        node.objects[object_key(0x2047, 0)] = le(node.target_position, 1);
      return le(kMoving, 1);
    }
  }
  if (index == 0x2005 && subindex == 0 && node_id != kRamper) {
    // The actual velocity: 0 while stopped, then up to the target.
    auto control = node.objects.find(object_key(0x2000, 0));
    auto target = node.objects.find(object_key(0x2004, 0));
    bool running =
        control != node.objects.end() && !control->second.empty() && (control->second[0] & 1);
    int64_t goal =
        target == node.objects.end()
            ? 0
            : static_cast<int32_t>(le_value(target->second.data(), target->second.size()));
    if (!running)
      return le(0, 4);
    if (node.spin_up_left > 0) {
      // The value is taken before the decrement. Example: spin-up polls 4 and target 1000 give 0,
      // 250, 500, 750, then 1000.
      int64_t done = node.spin_up_polls - node.spin_up_left--;
      return le(static_cast<uint32_t>(goal * done / node.spin_up_polls), 4);
    }
    return le(static_cast<uint32_t>(goal), 4);
  }
  if (node_id == kRamper && index == 0x2000 && subindex == 0) {
    // The ramper reads busy for ramp_busy_polls reads after a write that started a ramp.
    if (s.ramp_busy_left > 0) {
      --s.ramp_busy_left;
      return le(1, 1);
    }
    return le(0, 1);
  }
  return std::nullopt;
}

const AbortScript *due_abort(State &s, uint8_t node, uint32_t key) {
  for (auto it = s.aborts.begin(); it != s.aborts.end(); ++it) {
    if (it->node != node || it->key != key || it->times == 0)
      continue;
    // The entry may be erased below, so a thread-local copy is handed back in its place.
    static thread_local AbortScript answer;
    answer = *it;
    if (it->times > 0 && --it->times == 0)
      s.aborts.erase(it);
    return &answer;
  }
  return nullptr;
}

void log_access(State &s, bool write, uint8_t node, uint16_t index, uint8_t subindex,
                const uint8_t *data, uint32_t bytes, int32_t result, const can_sdo_status *status) {
  LoggedAccess logged{};
  logged.entry.kind = write ? 'W' : 'R';
  logged.entry.node = node;
  logged.entry.index = index;
  logged.entry.subindex = subindex;
  logged.entry.size = bytes;
  logged.entry.result = result;
  if (status) {
    logged.entry.transfer_result = status->result;
    logged.entry.abort_code = status->abort_code;
  }
  if (data) {
    logged.data.assign(data, data + bytes);
    // The logged value comes from at most the first eight bytes; an access without data records no
    // bytes and a value of 0.
    logged.entry.value = le_value(data, bytes);
  }
  s.log.push_back(std::move(logged));
}

int32_t sdo(bool write, const char *name, uint8_t node_id, uint16_t index, uint8_t subindex,
            void *data, uint32_t bytes, can_sdo_status *status) {
  State &s = state();
  Guard guard(s.lock);
  auto *buffer = static_cast<uint8_t *>(data);
  // A scripted failure is answered before the connection is checked and is logged without a
  // status.
  if (auto result = scripted(s, name)) {
    log_access(s, write, node_id, index, subindex, nullptr, bytes, *result, nullptr);
    return *result;
  }
  if (!s.connected)
    return CAN_LIB_NOT_CONNECTED;
  // Bad arguments and a missing connection return without being logged.
  if (!status || (!buffer && bytes > 0) || node_id >= CAN_NODE_COUNT)
    return -1;
  *status = can_sdo_status{0, CAN_SDO_DONE, 0};
  Node &node = s.nodes[node_id];
  if (!node.present) {
    log_access(s, write, node_id, index, subindex, nullptr, bytes, -3, nullptr);
    return -3;
  }
  uint32_t key = object_key(index, subindex);
  // An aborted transfer stores nothing and returns CAN_LIB_OK; the abort shows only in the status.
  if (const AbortScript *abort = due_abort(s, node_id, key)) {
    status->result = abort->transfer_result;
    status->abort_code = abort->abort_code;
    log_access(s, write, node_id, index, subindex, write ? buffer : nullptr, bytes, 1, status);
    return CAN_LIB_OK;
  }
  if (write) {
    Bytes value(buffer, buffer + bytes);
    node.objects[key] = value;
    after_write(s, node_id, index, subindex, value);
    log_access(s, true, node_id, index, subindex, buffer, bytes, 1, status);
    return CAN_LIB_OK;
  }
  std::optional<Bytes> value = behaviour_read(s, node_id, index, subindex);
  if (!value) {
    auto found = node.objects.find(key);
    if (found != node.objects.end())
      value = found->second;
  }
  // A missing object is also reported in the status, with a transfer result of 0, while the call
  // returns CAN_LIB_OK.
  if (!value) {
    status->result = 0;
    status->abort_code = kNoSuchObject;
    log_access(s, false, node_id, index, subindex, nullptr, bytes, 1, status);
    return CAN_LIB_OK;
  }
  // The buffer is zeroed first. Example: a one-byte object read into four bytes leaves the upper
  // three at 0; a four-byte object read into two keeps its low two bytes.
  std::memset(buffer, 0, bytes);
  std::memcpy(buffer, value->data(), std::min<size_t>(bytes, value->size()));
  log_access(s, false, node_id, index, subindex, buffer, bytes, 1, status);
  return CAN_LIB_OK;
}

// The objects a node of each kind carries from the start.
void default_objects(uint8_t node_id, Node &node) {
  // Every value is stored little-endian at the given size.
  auto set = [&node](uint16_t index, uint8_t subindex, uint32_t value, uint32_t size) {
    node.objects[object_key(index, subindex)] = le(value, size);
  };
  switch (node_id) {
  case 0x40: // focus and ND wheel
  case 0x42: // auxiliary motor
  case 0x44: // ring/spot disk
  case 0x46: // zoom disk
    set(0x2000, 0, 0, 1);
    set(0x2021, 0, 0, 1);
    set(0x2028, 0, 0, 2);
    set(0x2036, 0, 800, 2);
    set(0x2047, 0, 1, 1);
    set(0x2044, 8, 0x02, 1);
    break;
  case 0x3F: // brush motor: turret readable, 5 turret and 6 zoom positions
    set(0x2001, 0, 0x80, 1);
    set(0x2002, 0, 1, 1);
    set(0x2012, 0, 0, 1);
    node.objects[object_key(0x2015, 0)] = {0, 1, 2, 3, 4, 5};
    node.objects[object_key(0x2020, 1)] = {6, 5};
    break;
  case 0x3D: // LED
    set(0x2001, 0, 0, 2);
    break;
  case 0x3E: // triple PZT
  case 0x34: // large aperture
    set(0x1002, 0, 0, 4);
    break;
  case kRamper:
    set(0x2010, 1, 0x08, 1);
    set(0x2010, 2, 0, 2);
    // Subindex 1 of the four objects 0x2003 to 0x2006 starts at 1.
    for (uint16_t slot = 0; slot < 4; ++slot)
      set(static_cast<uint16_t>(0x2003 + slot), 1, 1, 1);
    set(0x6200, 1, 0, 1);
    set(0x2040, 0, 0, 2);
    set(0x2041, 11, 0, 2);
    set(0x2041, 2, 0x3F800000, 4); // 1.0f
    set(0x2041, 3, 0x3F800000, 4);
    set(0x2041, 20, 0, 2);
    break;
  default:
    break;
  }
}

// --- Control interface ------------------------------------------------------------

// Back to the starting state, with the lock held.
void reset_locked(State &s, Guard &guard) {
  // Handlers are cleared before the thread is stopped; stop_delivery may let the lock go while it
  // joins, and the fields below are cleared only after it returns. Stats other than dropped and
  // time_scale carry over.
  s.pdo_handler = nullptr;
  s.emcy_handler = nullptr;
  stop_delivery(s, guard);
  s.bridges.clear();
  s.fw_major = 1;
  s.fw_minor = 0;
  s.config_setting = 0;
  s.config_value = 0;
  s.config_pending = false;
  s.last_error = 0;
  s.resets_to_clear = 0;
  s.resets_done = 0;
  s.connected = false;
  s.connected_ip = 0;
  // Every node absent, the ramper too; only a description puts it back.
  s.nodes = {};
  s.homing = {};
  s.ramp_busy_polls = s.ramp_busy_left = 0;
  s.scripts.clear();
  s.aborts.clear();
  s.calls.clear();
  s.log.clear();
  s.registered_pdos.clear();
  // What was sent but never handed over is lost with the instrument.
  s.stats.dropped += s.outbox.size() + s.pdo_buffer.size();
  s.outbox.clear();
  s.pdo_buffer.clear();
  s.overrun = false;
  s.events.clear();
  s.overruns_ms.clear();
  stop_schedule(s);
}

void sim_reset() {
  State &s = state();
  Guard guard(s.lock);
  reset_locked(s, guard);
}

void set_bytes(State &s, uint8_t node, const ferry::sim::ObjectDesc &object) {
  // The node id is folded into range by the modulo.
  s.nodes[node % CAN_NODE_COUNT].objects[object_key(object.index, object.subindex)] = object.bytes;
}

void apply_node(State &s, const ferry::sim::NodeDesc &desc) {
  Node &node = s.nodes[desc.id];
  // The node starts over with its kind's default objects and then its identity. Example: version
  // 2.5 is stored at 0x1018/3 as 0x00020005. The description's objects come last and win.
  node = Node{};
  node.present = !desc.missing;
  default_objects(desc.id, node);
  node.objects[object_key(0x1018, 2)] = le(desc.product_id, 4);
  node.objects[object_key(0x1018, 3)] = le(uint32_t{desc.major} << 16 | desc.minor, 4);
  node.find_status = desc.find_status;
  node.operational_after = desc.operational_after;
  node.state_before = desc.state_before;
  node.motion_polls = desc.motion_polls;
  node.spin_up_polls = desc.spin_up_polls;
  for (const ferry::sim::ObjectDesc &object : desc.objects)
    set_bytes(s, desc.id, object);
}

void apply_bridge(State &s, const ferry::sim::BridgeDesc &bridge) {
  can_bridge_entry entry{};
  std::memcpy(entry.ip, bridge.ip, 4);
  std::memcpy(entry.mac, bridge.mac, 6);
  s.bridges.push_back(entry);
  // Firmware, configuration and error come from the last bridge applied; each call adds one more
  // bridge.
  s.fw_major = bridge.fw_major;
  s.fw_minor = bridge.fw_minor;
  s.config_setting = bridge.config_setting;
  s.config_value = bridge.config_value;
  s.last_error = bridge.error;
  s.resets_to_clear = bridge.resets_to_clear;
  s.ramp_busy_polls = bridge.ramp_busy_polls;
}

void apply_fault(State &s, const ferry::sim::FaultDesc &fault) {
  switch (fault.kind) {
  case ferry::sim::FaultKind::sdo_abort:
    s.aborts.push_back(AbortScript{fault.node, object_key(fault.index, fault.subindex),
                                   fault.abort_code, fault.transfer_result, fault.times});
    break;
  case ferry::sim::FaultKind::call_fails:
    // nth counts from 1, so nth 3 lets two calls through and fails the third.
    s.scripts[fault.call].push_back(Script{fault.result, fault.nth - 1, fault.times});
    break;
  case ferry::sim::FaultKind::pdo_overrun:
    s.overruns_ms.push_back(fault.at_ms);
    break;
  }
}

// The whole instrument of a description, in place of what was there. The
// ramper (node 127) is the bridge itself: always on the bus, its identity
// and objects set by a node of the description when there is one.
void apply_description(State &s, Guard &guard, const InstrumentDesc &desc) {
  // A described ramper replaces the default one, so 0x2010/1 is then taken from the bridge status,
  // and that ramper's own objects are applied once more so they win over it.
  reset_locked(s, guard);
  apply_bridge(s, desc.bridge);
  ferry::sim::NodeDesc ramper;
  ramper.id = kRamper;
  apply_node(s, ramper);
  for (const ferry::sim::NodeDesc &node : desc.nodes)
    apply_node(s, node);
  s.nodes[kRamper].objects[object_key(0x2010, 1)] = le(desc.bridge.status, 1);
  for (const ferry::sim::NodeDesc &node : desc.nodes)
    if (node.id == kRamper)
      for (const ferry::sim::ObjectDesc &object : node.objects)
        set_bytes(s, kRamper, object);
  if (desc.homing) {
    s.homing = Homing{};
    s.homing.search = desc.homing->search;
    s.homing.move = desc.homing->move;
    s.homing.result = desc.homing->result;
    s.homing.in_ms = desc.homing->in_ms;
  }
  // Events are only kept here; they are scheduled when handlers are registered.
  s.events = desc.events;
  for (const ferry::sim::FaultDesc &fault : desc.faults)
    apply_fault(s, fault);
}

void copy_message(const std::string &text, char *message, uint32_t bytes) {
  if (!message || bytes == 0)
    return;
  // Cut to fit and always ended with a NUL when there is room for one.
  size_t length = std::min<size_t>(text.size(), bytes - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

// Plays a description back, or, when it cannot be read, leaves an
// instrument without a bridge (so every host call fails cleanly) and says
// why in one line.
int32_t load_result(State &s, const ferry::sim::DescriptionResult &result, char *message,
                    uint32_t bytes) {
  Guard guard(s.lock);
  if (const auto *desc = std::get_if<InstrumentDesc>(&result)) {
    apply_description(s, guard, *desc);
    copy_message("", message, bytes);
    return 1;
  }
  // An unreadable description still resets everything, leaving no bridge to enumerate or connect
  // to.
  reset_locked(s, guard);
  copy_message(std::get<ferry::sim::DescriptionError>(result).message, message, bytes);
  return 0;
}

int32_t sim_load_description(const char *path, char *message, uint32_t bytes) {
  State &s = state();
  if (!path) {
    copy_message("no description file named", message, bytes);
    return 0;
  }
  return load_result(s, ferry::sim::read_description_file(path), message, bytes);
}

int32_t sim_load_description_text(const char *text, const char *name, char *message,
                                  uint32_t bytes) {
  State &s = state();
  // A null text reads as empty and a null name as "(text)".
  return load_result(s, ferry::sim::parse_description(text ? text : "", name ? name : "(text)"),
                     message, bytes);
}

void sim_set_time_scale(double scale) {
  State &s = state();
  Guard guard(s.lock);
  // Negative, infinite and NaN scales are ignored. Times already scheduled keep their due points;
  // intervals and millisecond homing use the new scale.
  if (std::isfinite(scale) && scale >= 0.0)
    s.time_scale = scale;
}

void sim_stats(cansim_stats *stats) {
  State &s = state();
  Guard guard(s.lock);
  if (stats) {
    *stats = s.stats;
    // Items still in the outbox and PDOs not yet read both count as waiting.
    stats->waiting = s.outbox.size() + s.pdo_buffer.size();
  }
}

// Before the first call is answered: the description the host named, if
// any. A description that cannot be read is reported once on standard
// error, the one place a simulator loaded into a host can speak.
void apply_environment_description(State &s) {
  const char *path = std::getenv("FERRY_SIM_INSTRUMENT");
  if (!path || !*path)
    return;
  char message[1024];
  if (!load_result(s, ferry::sim::read_description_file(path), message, sizeof message))
    std::fprintf(stderr, "ferry-sim: %s; the simulated bridge finds no bridge\n", message);
}

void sim_add_bridge(const uint8_t mac[6], const uint8_t ip[4]) {
  State &s = state();
  Guard guard(s.lock);
  can_bridge_entry entry{};
  std::memcpy(entry.ip, ip, 4);
  std::memcpy(entry.mac, mac, 6);
  s.bridges.push_back(entry);
}

void sim_set_firmware(uint8_t major, uint8_t minor) {
  State &s = state();
  Guard guard(s.lock);
  s.fw_major = major;
  s.fw_minor = minor;
}

void sim_set_configuration(uint8_t setting, uint32_t value) {
  State &s = state();
  Guard guard(s.lock);
  s.config_setting = setting;
  s.config_value = value;
  // Setting it here cancels a configuration waiting for the next connect.
  s.config_pending = false;
}

void sim_configuration(uint8_t *setting, uint32_t *value) {
  State &s = state();
  Guard guard(s.lock);
  if (setting)
    *setting = s.config_setting;
  if (value)
    *value = s.config_value;
}

void sim_set_last_error(uint32_t error, int32_t resets_to_clear) {
  State &s = state();
  Guard guard(s.lock);
  s.last_error = error;
  s.resets_to_clear = resets_to_clear;
  // The reset count starts over, so resets_to_clear counts from now.
  s.resets_done = 0;
}

uint32_t sim_connected_ip() {
  State &s = state();
  Guard guard(s.lock);
  return s.connected ? s.connected_ip : 0;
}

void sim_add_node(uint8_t node_id, uint32_t product_id, uint16_t major, uint16_t minor) {
  // Ids outside the node array are ignored; the node gets default objects and identity but no
  // description fields.
  if (node_id >= CAN_NODE_COUNT)
    return;
  State &s = state();
  Guard guard(s.lock);
  Node &node = s.nodes[node_id];
  node = Node{};
  node.present = true;
  default_objects(node_id, node);
  node.objects[object_key(0x1018, 2)] = le(product_id, 4);
  node.objects[object_key(0x1018, 3)] = le(uint32_t{major} << 16 | minor, 4);
}

void sim_remove_node(uint8_t node_id) {
  if (node_id >= CAN_NODE_COUNT)
    return;
  State &s = state();
  Guard guard(s.lock);
  s.nodes[node_id] = Node{};
}

void sim_set_find_status(uint8_t node_id, uint8_t status) {
  State &s = state();
  Guard guard(s.lock);
  s.nodes[node_id % CAN_NODE_COUNT].find_status = status;
}

void sim_set_operational_after(uint8_t node_id, int32_t polls, uint8_t state_before) {
  State &s = state();
  Guard guard(s.lock);
  Node &node = s.nodes[node_id % CAN_NODE_COUNT];
  node.operational_after = polls;
  // The poll count starts over. Example: 3 polls answer state_before twice, then operational from
  // the third.
  node.state_polls = 0;
  node.state_before = state_before;
}

void sim_set_object(uint8_t node_id, uint16_t index, uint8_t subindex, const void *bytes,
                    uint32_t size) {
  State &s = state();
  Guard guard(s.lock);
  const auto *first = static_cast<const uint8_t *>(bytes);
  s.nodes[node_id % CAN_NODE_COUNT].objects[object_key(index, subindex)] =
      first ? Bytes(first, first + size) : Bytes(size);
}

void sim_set_object_value(uint8_t node_id, uint16_t index, uint8_t subindex, uint32_t value,
                          uint32_t size) {
  // le pads or cuts the value to size bytes.
  Bytes bytes = le(value, size);
  sim_set_object(node_id, index, subindex, bytes.data(), size);
}

int32_t sim_object_value(uint8_t node_id, uint16_t index, uint8_t subindex, uint32_t *value) {
  State &s = state();
  Guard guard(s.lock);
  const Node &node = s.nodes[node_id % CAN_NODE_COUNT];
  auto found = node.objects.find(object_key(index, subindex));
  // 0 when the object is absent; value is then left untouched.
  if (found == node.objects.end())
    return 0;
  if (value)
    *value = static_cast<uint32_t>(le_value(found->second.data(), found->second.size()));
  return 1;
}

void sim_set_motion_polls(uint8_t node_id, int32_t polls) {
  State &s = state();
  Guard guard(s.lock);
  // Used by the next target write; a motion already running keeps its count.
  s.nodes[node_id % CAN_NODE_COUNT].motion_polls = polls;
}

void sim_set_homing(int32_t search_polls, uint8_t home_result, int32_t move_polls) {
  State &s = state();
  Guard guard(s.lock);
  // Step counts only; homing starts with a write of 3 to 0x2020 on the ND wheel.
  s.homing = Homing{};
  s.homing.search = search_polls;
  s.homing.move = move_polls;
  s.homing.result = home_result;
}

void sim_set_ramp_busy_polls(int32_t polls) {
  State &s = state();
  Guard guard(s.lock);
  s.ramp_busy_polls = polls;
}

void queue_locked(State &s, const Outbound &item) {
  s.outbox.push_back(item);
  s.wake.notify_all();
}

void sim_tick() {
  State &s = state();
  Guard guard(s.lock);
  // With no homing running a tick sends nothing.
  if (!s.homing.active)
    return;
  Outbound item{};
  item.is_pdo = true;
  item.pdo.cob_id = 0x280 | kNdWheel;
  // Ticks and status reads share one step count, so each one moves the homing on.
  item.pdo.data[0] = homing_step(s, s.homing);
  s.nodes[kNdWheel].objects[object_key(0x2021, 0)] = le(item.pdo.data[0], 1);
  queue_locked(s, item);
}

void sim_fail_call(const char *entry_point, int32_t result, int32_t after, int32_t times) {
  // A script with times 0 would never fail a call, so it is not added.
  if (!entry_point || times == 0)
    return;
  State &s = state();
  Guard guard(s.lock);
  s.scripts[entry_point].push_back(Script{result, after, times});
}

void sim_abort_sdo(uint8_t node, uint16_t index, uint8_t subindex, uint32_t abort_code,
                   int32_t transfer_result, int32_t times) {
  State &s = state();
  Guard guard(s.lock);
  s.aborts.push_back(
      AbortScript{node, object_key(index, subindex), abort_code, transfer_result, times});
}

uint32_t sim_call_count(const char *entry_point) {
  State &s = state();
  Guard guard(s.lock);
  auto found = s.calls.find(entry_point ? entry_point : "");
  return found == s.calls.end() ? 0 : found->second;
}

uint32_t sim_access_count() {
  State &s = state();
  Guard guard(s.lock);
  return static_cast<uint32_t>(s.log.size());
}

int32_t sim_access_entry(uint32_t i, cansim_access *entry) {
  State &s = state();
  Guard guard(s.lock);
  if (i >= s.log.size() || !entry)
    return 0;
  *entry = s.log[i].entry;
  return 1;
}

uint32_t sim_access_data(uint32_t i, void *buffer, uint32_t bytes) {
  State &s = state();
  Guard guard(s.lock);
  if (i >= s.log.size())
    return 0;
  const Bytes &data = s.log[i].data;
  // The full size is returned even when the buffer is smaller, so a caller can ask again with room
  // enough.
  if (buffer)
    std::memcpy(buffer, data.data(), std::min<size_t>(bytes, data.size()));
  return static_cast<uint32_t>(data.size());
}

void sim_clear_log() {
  State &s = state();
  Guard guard(s.lock);
  s.log.clear();
  // The call counts are cleared with the access log.
  s.calls.clear();
}

uint32_t sim_registered_pdos(uint32_t *cob_ids, uint32_t room) {
  State &s = state();
  Guard guard(s.lock);
  for (uint32_t i = 0; cob_ids && i < room && i < s.registered_pdos.size(); ++i)
    cob_ids[i] = s.registered_pdos[i];
  // The total registered is returned even when room is smaller.
  return static_cast<uint32_t>(s.registered_pdos.size());
}

int32_t sim_handlers_registered() {
  State &s = state();
  Guard guard(s.lock);
  return has_handlers(s) ? 1 : 0;
}

void sim_queue_pdo(uint32_t cob_id, const uint8_t data[8]) {
  Outbound item{};
  item.is_pdo = true;
  item.pdo.cob_id = cob_id;
  // A null data pointer sends eight zero bytes.
  if (data)
    std::memcpy(item.pdo.data, data, 8);
  State &s = state();
  Guard guard(s.lock);
  queue_locked(s, item);
}

void sim_queue_emcy(uint32_t first, uint32_t second, const uint8_t data[12], uint8_t byte_value) {
  // is_pdo stays false from the value-initialization, which marks this item as an emergency.
  Outbound item{};
  item.first = first;
  item.second = second;
  if (data)
    std::memcpy(item.data, data, 12);
  item.byte_value = byte_value;
  State &s = state();
  Guard guard(s.lock);
  queue_locked(s, item);
}

void sim_set_overrun() {
  State &s = state();
  Guard guard(s.lock);
  s.overrun = true;
  s.wake.notify_all();
}

int32_t sim_flush(uint32_t timeout_ms) {
  State &s = state();
  Guard guard(s.lock);
  // PDOs waiting in pdo_buffer do not hold flush back. Without handlers the outbox never drains,
  // so a non-empty outbox gives 0 when the wait times out.
  bool done = s.idle.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                              [&] { return s.outbox.empty() && !s.overrun && !s.delivering; });
  return done ? 1 : 0;
}

// Initialized by position, so the order must follow the members of cansim_api; the size leads so a
// caller can check it.
constexpr cansim_api kApi = {
    sizeof(cansim_api),
    sim_reset,
    sim_add_bridge,
    sim_set_firmware,
    sim_set_configuration,
    sim_configuration,
    sim_set_last_error,
    sim_connected_ip,
    sim_add_node,
    sim_remove_node,
    sim_set_find_status,
    sim_set_operational_after,
    sim_set_object,
    sim_set_object_value,
    sim_object_value,
    sim_set_motion_polls,
    sim_set_homing,
    sim_set_ramp_busy_polls,
    sim_tick,
    sim_fail_call,
    sim_abort_sdo,
    sim_call_count,
    sim_access_count,
    sim_access_entry,
    sim_access_data,
    sim_clear_log,
    sim_registered_pdos,
    sim_handlers_registered,
    sim_queue_pdo,
    sim_queue_emcy,
    sim_set_overrun,
    sim_flush,
    sim_load_description,
    sim_load_description_text,
    sim_stats,
    sim_set_time_scale,
};

} // namespace

// --- The bridge entry points ----------------------------------------------------

namespace {

enum class Needs { nothing, connection };

// One bridge call under the simulator's lock: the call is counted and a
// scripted failure answered first; a call that needs the connection is
// refused without it; then the call's own work runs (given the guard too
// when it must let the lock go to wait).
template <typename Work> int32_t bridge_call(const char *name, Needs needs, Work work) {
  // The calling form of the work is chosen at compile time: work that takes the guard may unlock
  // it while it waits.
  State &s = state();
  Guard guard(s.lock);
  if (std::optional<int32_t> scripted_result = scripted(s, name))
    return *scripted_result;
  if (needs == Needs::connection && !s.connected)
    return CAN_LIB_NOT_CONNECTED;
  if constexpr (std::is_invocable_v<Work &, State &, Guard &>)
    return work(s, guard);
  else
    return work(s);
}

} // namespace

extern "C" CANSIM_EXPORT int32_t CAN_EnumerateBridges(can_bridge_entry *entries, int32_t capacity) {
  return bridge_call("CAN_EnumerateBridges", Needs::nothing, [&](State &s) -> int32_t {
    if (!entries || capacity < 0)
      return -1;
    // The number copied is returned, not the number of bridges; a capacity of 0 copies none.
    size_t count = std::min<size_t>(s.bridges.size(), static_cast<size_t>(capacity));
    std::copy_n(s.bridges.begin(), count, entries);
    return static_cast<int32_t>(count);
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_Connect(uint32_t ip_address) {
  return bridge_call("CAN_Connect", Needs::nothing, [&](State &s) -> int32_t {
    for (const can_bridge_entry &bridge : s.bridges) {
      uint32_t ip = 0;
      // The first bridge whose four address bytes, read in memory order, equal ip_address is
      // connected; none gives -3.
      std::memcpy(&ip, bridge.ip, sizeof ip);
      if (ip != ip_address)
        continue;
      s.connected = true;
      s.connected_ip = ip_address;
      if (std::exchange(s.config_pending, false)) {
        s.config_setting = s.pending_setting;
        s.config_value = s.pending_value;
      }
      return CAN_LIB_OK;
    }
    return -3;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_Disconnect(void) {
  return bridge_call("CAN_Disconnect", Needs::nothing, [](State &s) -> int32_t {
    s.connected = false;
    s.connected_ip = 0;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_GetFirmwareVersion(uint8_t *major, uint8_t *minor) {
  return bridge_call("CAN_GetFirmwareVersion", Needs::connection, [&](State &s) -> int32_t {
    if (!major || !minor)
      return -1;
    *major = s.fw_major;
    *minor = s.fw_minor;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_GetBridgeConfiguration(uint8_t *setting, uint32_t *value) {
  return bridge_call("CAN_GetBridgeConfiguration", Needs::connection, [&](State &s) -> int32_t {
    if (!setting || !value)
      return -1;
    *setting = s.config_setting;
    *value = s.config_value;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_SetBridgeConfiguration(uint8_t setting, uint32_t value) {
  return bridge_call("CAN_SetBridgeConfiguration", Needs::connection, [&](State &s) -> int32_t {
    // GetBridgeConfiguration keeps answering the old values until the next connect applies these.
    s.config_pending = true;
    s.pending_setting = setting;
    s.pending_value = value;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_GetLastBridgeError(uint32_t *error) {
  return bridge_call("CAN_GetLastBridgeError", Needs::connection, [&](State &s) -> int32_t {
    if (!error)
      return -1;
    // Example: resets_to_clear 2 reports the error until two resets are done; 0 clears it at once
    // and below zero never.
    bool cleared = s.resets_to_clear >= 0 && s.resets_done >= s.resets_to_clear;
    *error = cleared ? 0 : s.last_error;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_ResetBridge(void) {
  return bridge_call("CAN_ResetBridge", Needs::connection, [](State &s) -> int32_t {
    ++s.resets_done;
    // A reset drops the connection; the caller connects again.
    s.connected = false;
    s.connected_ip = 0;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_EnumerateNodes(uint8_t *states) {
  return bridge_call("CAN_EnumerateNodes", Needs::connection, [&](State &s) -> int32_t {
    if (!states)
      return -1;
    // states must hold one byte per node in the array.
    for (size_t node = 0; node < s.nodes.size(); ++node)
      states[node] = s.nodes[node].present ? CAN_NODE_PRESENT : 0;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_FindNode(uint8_t node, uint8_t *status) {
  return bridge_call("CAN_FindNode", Needs::connection, [&](State &s) -> int32_t {
    if (!status || node >= CAN_NODE_COUNT)
      return -1;
    const Node &n = s.nodes[node];
    *status = n.present ? n.find_status : 0;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_GetNodeState(uint8_t node, uint8_t *node_state) {
  return bridge_call("CAN_GetNodeState", Needs::connection, [&](State &s) -> int32_t {
    if (!node_state || node >= CAN_NODE_COUNT)
      return -1;
    Node &n = s.nodes[node];
    if (!n.present) {
      *node_state = 0;
      return CAN_LIB_OK;
    }
    // Only present nodes count polls.
    ++n.state_polls;
    bool operational = n.operational_after != kNever && n.state_polls >= n.operational_after;
    *node_state = operational ? uint8_t{CAN_NODE_OPERATIONAL} : n.state_before;
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_SDORead(uint8_t node, uint16_t index, uint8_t subindex,
                                             void *data, uint32_t bytes, can_sdo_status *status) {
  return sdo(false, "CAN_SDORead", node, index, subindex, data, bytes, status);
}

extern "C" CANSIM_EXPORT int32_t CAN_SDOWrite(uint8_t node, uint16_t index, uint8_t subindex,
                                              void *data, uint32_t bytes, can_sdo_status *status) {
  return sdo(true, "CAN_SDOWrite", node, index, subindex, data, bytes, status);
}

extern "C" CANSIM_EXPORT int32_t CAN_RegisterPDO(can_pdo_desc descriptor) {
  return bridge_call("CAN_RegisterPDO", Needs::connection, [&](State &s) -> int32_t {
    // Every registration is recorded as given, duplicates included.
    s.registered_pdos.push_back(descriptor.cob_id);
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_UnregisterPDOs(void) {
  return bridge_call("CAN_UnregisterPDOs", Needs::connection, [](State &s) -> int32_t {
    s.registered_pdos.clear();
    return CAN_LIB_OK;
  });
}

extern "C" CANSIM_EXPORT int32_t CAN_RegisterEvents(can_pdo_handler_fn pdo_handler,
                                                    can_emcy_handler_fn emcy_handler) {
  return bridge_call("CAN_RegisterEvents", Needs::nothing, [&](State &s, Guard &guard) -> int32_t {
    bool had_handlers = has_handlers(s);
    s.pdo_handler = pdo_handler;
    s.emcy_handler = emcy_handler;
    // Events start over only when handlers appear where there were none; changed handlers keep the
    // thread and schedule, and the thread reads the new ones at its next pass.
    if (has_handlers(s)) {
      if (!had_handlers)
        schedule_events(s);
      start_delivery(s);
      s.wake.notify_all();
    } else {
      // Once this returns, no handler runs any more.
      stop_delivery(s, guard);
      stop_schedule(s);
    }
    return CAN_LIB_OK;
  });
}

#ifndef CANSIM_LEAVE_OUT_GET_PDO
extern "C" CANSIM_EXPORT int32_t CAN_GetPDO(can_pdo_record *record) {
  return bridge_call("CAN_GetPDO", Needs::nothing, [&](State &s) -> int32_t {
    if (!record)
      return -1;
    // -6 when no PDO waits; the call needs no connection, and each PDO taken counts as sent.
    if (s.pdo_buffer.empty())
      return -6;
    *record = s.pdo_buffer.front();
    s.pdo_buffer.pop_front();
    ++s.stats.pdos_sent;
    return CAN_LIB_OK;
  });
}
#endif

extern "C" CANSIM_EXPORT const cansim_api *cansim_control(void) {
  // The table of the control interface, the same for every caller.
  return &kApi;
}

// Every entry point has the type the library binds it by.
#ifndef CANSIM_LEAVE_OUT_GET_PDO
#define CANSIM_CHECK_TYPE(name, params, args)                                                      \
  static_assert(std::is_same_v<decltype(&name), name##_fn>, #name " differs from its binding");
// One check for each entry point of the list, comparing its type with the binding type of the same
// name.
CAN_BRIDGE_ENTRY_POINTS(CANSIM_CHECK_TYPE)
#undef CANSIM_CHECK_TYPE
#endif
